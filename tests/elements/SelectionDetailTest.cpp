/*
 * Checks how a selection of rows is reduced to a set of yes/no flags. Small builders make rows of
 * each kind by hand, a table feeds them to SelectionDetail::compute(), and the names of the flags
 * that came out true are compared with the expected ones as sets, so their order does not matter.
 * A separate test starts from a real FileElement, to cover the step from element to row that the
 * hand-made rows skip.
 */
#include "elements/FileElement.h"
#include "elements/SelectionDetail.h"
#include "support/ContextTest.h"
#include "support/SelectionFlags.h"

#include <gtest/gtest.h>

#include <QSet>
#include <QStringList>

#include <initializer_list>
#include <vector>

using namespace pelmora;
using namespace Qt::Literals::StringLiterals;
using pelmora::test::trueFlags;

namespace {

using Row = SelectionRow;
using Kind = SelectionRow::Kind;
using Role = SelectionRow::DriveRole;

// The three ids differ so that mixing kinds also mixes accounts: a drive file beside a dropbox
// file loses allSameAccount.
const QUuid localAccount = QUuid::fromString(u"{00000000-0000-0000-0000-000000000001}"_s);
const QUuid driveAccount = QUuid::fromString(u"{00000000-0000-0000-0000-000000000002}"_s);
const QUuid dropboxAccount = QUuid::fromString(u"{00000000-0000-0000-0000-000000000003}"_s);

Row localFile() {
  Row row;
  row.kind = Kind::local;
  row.accountId = localAccount;
  // isDownloadable is left at its default, and no case with a local row expects allDownloadable.
  row.isModifiable = row.canShowInfo = true;
  return row;
}
Row localFolder(bool package) {
  Row row = localFile();
  // A package is a folder too, but counts as a file in the flags: it gains
  // atLeastOneLocalNotFolder, which a plain folder does not.
  row.isFolder = true;
  row.isPackage = package;
  return row;
}
Row driveFile(TransferState state = TransferState::none, bool starred = false, bool trashed = false) {
  Row row;
  row.kind = Kind::drive;
  row.accountId = driveAccount;
  row.isModifiable = row.canShowInfo = row.isDownloadable = true;
  row.transferState = state;
  row.starred = starred;
  row.trashed = trashed;
  return row;
}
Row driveVirtualFolder() {
  Row row = driveFile();
  // Keeps isDownloadable from driveFile(), so the row expects allDownloadable but, unlike a root,
  // not uploadable.
  row.driveRole = Role::virtualFolder;
  row.isModifiable = row.canShowInfo = false;
  return row;
}
// My Drive, or a shared drive's root.
Row driveFixedFolder() {
  // The reverse of the virtual folder: nothing may be done to the row itself, yet uploadable is
  // expected, because files can be put into it.
  Row row = driveFile();
  row.driveRole = Role::root;
  row.isModifiable = row.canShowInfo = row.isDownloadable = false;
  return row;
}
// There is no star to pass, because dropbox rows do not count against allStarred: a lone dropbox
// file expects it, and only an unstarred drive file takes it away in the table.
Row dropboxFile(TransferState state = TransferState::none) {
  Row row;
  row.kind = Kind::dropbox;
  row.accountId = dropboxAccount;
  row.isModifiable = row.canShowInfo = row.isDownloadable = true;
  row.transferState = state;
  return row;
}
Row placeholder() {
  // The kind and the abilities stay at their defaults, which is why the case expects
  // containsImmutable. It still expects allDrive: that flag is lost to local and dropbox rows, not
  // to a row of no kind.
  Row row;
  row.accountId = driveAccount;
  return row;
}

struct Case {
  const char* name;
  std::vector<Row> rows;
  QString expectedTrue;  // every other flag is false
  // Rows that are selected but have no element behind them. One beside a drive file makes the
  // count 2 against 1 known row, which costs allDownloadable, allWebViewable and allCloud, while
  // renameable and shareable stay.
  qsizetype extraRowsWithoutElement = 0;
  // Passed on to compute(). The case that sets it has no row naming an account, and still expects
  // uploadable.
  bool singleCloudAccount = false;
};

// Some flags start true and are cleared by rows: with nothing selected, trashable, showsInfo,
// allDrive and allStarred hold, whereas allLocal and allCloud need at least one row. Uploadable,
// shareable and renameable are expected with one known row at most, so two dropbox files of the
// same account have none of them.
TEST(SelectionDetailTest, FlagsFollowTheSelectedRows) {
  // The transfer cases differ in small ways. Two queued files lose both allDownloadable and
  // trashable; one running beside a finished one loses only allDownloadable; a cancelled and a
  // failed one keep both and count as completed. A file already in the trash loses trashable and
  // nothing else.
  const Case cases[] = {
      {"nothing selected", {}, u"trashable showsInfo allDrive allStarred"_s},
      {"one local file",
       {localFile()},
       u"allDuplicatable allLocal allSameAccount atLeastOneLocalNotFolder trashable renameable showsInfo "
       u"allStarred"_s},
      {"one plain local folder",
       {localFolder(false)},
       u"allDuplicatable allLocal allSameAccount trashable renameable showsInfo allStarred"_s},
      {"one local package",
       {localFolder(true)},
       u"allDuplicatable allLocal allSameAccount atLeastOneLocalNotFolder trashable renameable showsInfo "
       u"allStarred"_s},
      {"one drive file",
       {driveFile()},
       u"allDownloadable allWebViewable allCloud allSameAccount uploadable shareable trashable renameable "
       u"showsInfo allDrive"_s},
      {"one starred drive file",
       {driveFile(TransferState::none, true)},
       u"allDownloadable allWebViewable allCloud allSameAccount uploadable shareable trashable renameable "
       u"showsInfo allDrive allStarred"_s},
      {"a drive file and a dropbox file",
       {driveFile(), dropboxFile()},
       u"allDownloadable allCloud atLeastOneDropbox trashable showsInfo"_s},
      {"two drive files both queued",
       {driveFile(TransferState::queued), driveFile(TransferState::queued)},
       u"atLeastOneActiveTransfer allActiveTransfers allWebViewable allCloud allSameAccount showsInfo "
       u"allDrive"_s},
      {"a drive file in the trash",
       {driveFile(TransferState::none, false, true)},
       u"allDownloadable allWebViewable allCloud allSameAccount uploadable shareable renameable showsInfo "
       u"allDrive"_s},
      {"the shared with me row",
       {driveVirtualFolder()},
       u"allDownloadable allCloud allSameAccount containsImmutable allDrive"_s},
      {"my drive, which takes uploads but is no item to share",
       {driveFixedFolder()},
       u"allCloud allSameAccount uploadable containsImmutable allDrive"_s},
      {"a starred drive file and a local file",
       {driveFile(TransferState::none, true), localFile()},
       u"atLeastOneLocalNotFolder trashable showsInfo allStarred"_s},
      {"one dropbox file",
       {dropboxFile()},
       u"allDownloadable allCloud allSameAccount atLeastOneDropbox uploadable shareable trashable renameable "
       u"showsInfo allStarred"_s},
      {"a cancelled and a failed transfer",
       {dropboxFile(TransferState::cancelled), dropboxFile(TransferState::error)},
       u"atLeastOneCompletedTransfer allDownloadable allCloud allSameAccount atLeastOneDropbox trashable "
       u"showsInfo allStarred"_s},
      {"one active and one idle download",
       {dropboxFile(TransferState::inProgress), dropboxFile(TransferState::complete)},
       u"atLeastOneActiveTransfer atLeastOneCompletedTransfer allCloud allSameAccount atLeastOneDropbox "
       u"trashable showsInfo allStarred"_s},
      {"a row without an element beside a drive file",
       {driveFile()},
       u"allSameAccount uploadable shareable trashable renameable showsInfo allDrive"_s,
       1},
      {"rows without elements while the only account is a cloud account",
       {},
       u"uploadable trashable showsInfo allDrive allStarred"_s,
       2,
       true},
      {"a placeholder row", {placeholder()}, u"allSameAccount containsImmutable allDrive allStarred"_s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto rowCount = qsizetype(c.rows.size()) + c.extraRowsWithoutElement;
    const SelectionDetail detail = SelectionDetail::compute(c.rows, rowCount, c.singleCloudAccount);
    // Skipping empty parts turns an empty expectation into no names, not into one empty name.
    const QStringList expected = c.expectedTrue.split(u' ', Qt::SkipEmptyParts);
    const QStringList actual = trueFlags(detail);
    EXPECT_EQ(QSet<QString>(actual.begin(), actual.end()), QSet<QString>(expected.begin(), expected.end()))
        << actual.join(u' ').toStdString();
    // Follows the rows passed in, not rowCount: two rows without elements give a count of 2 and
    // still no selected elements.
    EXPECT_EQ(detail.selectedElements.size(), c.rows.size());
  }
}

TEST(SelectionDetailTest, TheEmptySummaryIsTheSummaryOfNoRows) {
  EXPECT_EQ(trueFlags(SelectionDetail::empty()), trueFlags(SelectionDetail::compute({})));
  EXPECT_TRUE(SelectionDetail::empty().selectedElements.empty());
}

class SelectionDetailElementTest : public test::ContextTest {};

TEST_F(SelectionDetailElementTest, AnElementOfNoKnownKindIsNeitherLocalNorCloud) {
  const FileElement::Ptr element =
      FileElement::make(driveAccount, u"e1"_s, u"Plain"_s, u"threeDots"_s, false, std::nullopt, std::nullopt, 3);
  const std::vector<Row> rows = {Row::forElement(element)};
  const SelectionDetail detail = SelectionDetail::compute(rows);
  ASSERT_EQ(detail.selectedElements.size(), 1U);
  EXPECT_EQ(detail.selectedElements[0], element);
  // Compared as one joined string, so here the order in which trueFlags() lists the names matters
  // too. Unlike the bare placeholder, this row can be trashed and renamed, and it is not
  // immutable.
  EXPECT_EQ(trueFlags(detail).join(u' '), u"allSameAccount trashable renameable showsInfo allDrive allStarred"_s);
}

}  // namespace
