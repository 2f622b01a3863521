/*
 * Checks the raw numbers of the account enums and the placeholder account shown while a real one
 * loads or cannot be reached. A config and a phase go into make, and out comes an account whose
 * root row already holds one loading child; the tests compare both with the config. Identity rests
 * on the uuid alone, and currentConfig builds a config from the account's present state.
 */
#include "elements/Account.h"

#include "elements/AccountElement.h"
#include "elements/FileElement.h"
#include "elements/LoadingElement.h"
#include "elements/UninitializedAccount.h"
#include "support/ContextTest.h"

using namespace Qt::Literals::StringLiterals;

namespace pelmora {
namespace {

TEST(BrandAndSortTest, RawValuesRoundTripAndOthersGiveNone) {
  for (int raw = 0; raw <= 3; ++raw) {
    // These assertions end the test on an empty optional, before the lines below dereference it.
    ASSERT_TRUE(brandFromRaw(raw).has_value()) << raw;
    ASSERT_TRUE(sortFromRaw(raw).has_value()) << raw;
    EXPECT_EQ(rawValue(*brandFromRaw(raw)), raw);
    EXPECT_EQ(rawValue(*sortFromRaw(raw)), raw);
  }
  // The round trip would also hold if two values were swapped, so the top number is tied to its
  // name here.
  EXPECT_EQ(brandFromRaw(3), Brand::macOS);
  EXPECT_EQ(sortFromRaw(3), Sort::recent10);
  // The shifted value is 4294967296, which becomes 0 when narrowed to 32 bits and would pass as
  // valid, so the range has to be checked on the full 64 bits.
  for (const qint64 raw : {qint64(4), qint64(-1), qint64(1) << 32, std::numeric_limits<qint64>::min()}) {
    EXPECT_FALSE(brandFromRaw(raw).has_value()) << raw;
    EXPECT_FALSE(sortFromRaw(raw).has_value()) << raw;
  }
}

class AccountTest : public test::ContextTest {};

TEST_F(AccountTest, PlaceholderShowsItsPhaseAndBrand) {
  struct Case {
    Brand brand;
    AccountLoadingPhase phase;
    QString text;
    QString icon;
  };
  // The text follows the phase and the icon follows the brand: dropbox keeps its glyph even in the
  // error phase.
  const Case cases[] = {
      {Brand::googleDrive, AccountLoadingPhase::loading, u"Loading..."_s, u"driveGlyph"_s},
      {Brand::oneDrive, AccountLoadingPhase::error, u"Unable to access"_s, u"threeDots"_s},
      {Brand::dropbox, AccountLoadingPhase::error, u"Unable to access"_s, u"dropboxGlyph"_s},
      {Brand::macOS, AccountLoadingPhase::loading, u"Loading..."_s, u"starFolder"_s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.toStdString() + " " + c.icon.toStdString());
    const AccountConfig config{QUuid::createUuid(), c.brand, Sort::zA, false, u"dbid:1"_s};
    const auto account = UninitializedAccount::make(config, c.phase);
    EXPECT_EQ(account->name, c.text);
    EXPECT_EQ(account->phase, c.phase);
    EXPECT_EQ(account->brand, c.brand);
    EXPECT_EQ(account->uuid, config.uuid);
    EXPECT_EQ(account->sort, Sort::zA);
    EXPECT_FALSE(account->open);
    EXPECT_EQ(account->altId, u"dbid:1"_s);
    EXPECT_EQ(account->config.uuid, config.uuid);

    const auto& root = account->rootElement;
    EXPECT_EQ(root->id(), u"root");
    EXPECT_EQ(root->name(), c.text);
    EXPECT_EQ(root->iconLink(), c.icon);
    EXPECT_EQ(root->accountId, config.uuid);
    EXPECT_TRUE(root->isFolder);
    // The row refers to its account weakly. The account owns its root row, so a strong pointer
    // back would form a cycle and neither would be freed.
    EXPECT_EQ(root->account.lock(), account);
    const auto* rootRow = dynamic_cast<const AccountElement*>(root.get());
    ASSERT_NE(rootRow, nullptr);
    EXPECT_FALSE(rootRow->enabled());
    // The count is asserted first because at(0) needs a child to exist.
    ASSERT_EQ(root->children.count(), 1);
    EXPECT_NE(dynamic_cast<const LoadingElement*>(root->children.at(0).get()), nullptr);
  }
}

TEST_F(AccountTest, AccountsAreTheSameByUuid) {
  AccountConfig config{QUuid::createUuid(), Brand::dropbox, Sort::recent, true, std::nullopt};
  const auto loading = UninitializedAccount::make(config, AccountLoadingPhase::loading);
  // The second account differs from the first in brand and phase but keeps the uuid, so the two
  // still count as the same.
  config.brand = Brand::macOS;
  const auto failed = UninitializedAccount::make(config, AccountLoadingPhase::error);
  config.uuid = QUuid::createUuid();
  const auto other = UninitializedAccount::make(config, AccountLoadingPhase::loading);
  EXPECT_TRUE(loading->sameId(*failed));
  EXPECT_FALSE(loading->sameId(*other));
}

TEST_F(AccountTest, CurrentConfigCarriesTheChangedSort) {
  const AccountConfig config{QUuid::createUuid(), Brand::googleDrive, Sort::recent, true, std::nullopt};
  const auto account = UninitializedAccount::make(config, AccountLoadingPhase::error);
  // Changed after make, so a config merely kept from creation would still say recent.
  account->sort = Sort::aZ;
  const AccountConfig current = account->currentConfig();
  EXPECT_EQ(current.sort, Sort::aZ);
  EXPECT_EQ(current.uuid, config.uuid);
  EXPECT_EQ(current.brand, Brand::googleDrive);
  EXPECT_FALSE(current.altId.has_value());
}

}  // namespace
}  // namespace pelmora
