/*
 * Reads service addresses through a lookup backed by a hash, which stands in for the process
 * environment. Each test hands its values to readFrom, then compares the addresses and the list of
 * problems that come back. A variable with its own value takes precedence over the shared origin,
 * and a value that is set but unusable leaves its addresses empty and adds to the problems.
 */
#include "platform/ServiceAddresses.h"

#include <gtest/gtest.h>

#include <QHash>

using namespace pelmora;
using namespace Qt::Literals::StringLiterals;

namespace {

// QHash::value returns a null QString for a name the hash lacks, which is how an unset variable
// looks here. The lambda holds the hash by reference, so it is good only during this call.
ServiceAddresses readFrom(const QHash<QString, QString>& environment, QStringList* problems) {
  return ServiceAddresses::read(
      [&environment](const char* name) { return environment.value(QString::fromLatin1(name)); }, problems);
}

TEST(ServiceAddressesTest, OneOriginStandsForEveryAddressNotSetOnItsOwn) {
  QStringList problems;
  const ServiceAddresses addresses = readFrom({{u"PELMORA_CLOUD_URL"_s, u"http://127.0.0.1:8080/"_s},
                                               {u"PELMORA_DROPBOX_CONTENT_URL"_s, u"http://127.0.0.1:9000"_s},
                                               {u"PELMORA_DROPBOX_APP_KEY"_s, u" fake-key "_s}},
                                              &problems);
  EXPECT_TRUE(problems.isEmpty());
  EXPECT_EQ(addresses.driveBase, QUrl(u"http://127.0.0.1:8080/"_s));
  EXPECT_EQ(addresses.googleAuthorize, QUrl(u"http://127.0.0.1:8080/o/oauth2/v2/auth"_s));
  EXPECT_EQ(addresses.googleToken, QUrl(u"http://127.0.0.1:8080/token"_s));
  EXPECT_EQ(addresses.dropboxApi, QUrl(u"http://127.0.0.1:8080/"_s));
  // The one address with its own variable keeps port 9000, while its neighbours follow the shared
  // origin on 8080.
  EXPECT_EQ(addresses.dropboxContent, QUrl(u"http://127.0.0.1:9000"_s));
  EXPECT_EQ(addresses.dropboxAuthorize, QUrl(u"http://127.0.0.1:8080/oauth2/authorize"_s));
  EXPECT_EQ(addresses.dropboxToken, QUrl(u"http://127.0.0.1:8080/oauth2/token"_s));
  // The key was given as " fake-key ", so the spaces around it must be trimmed.
  EXPECT_EQ(addresses.dropboxAppKey, u"fake-key"_s);
  EXPECT_FALSE(addresses.googleClientId);
}

TEST(ServiceAddressesTest, AnythingButAnHttpAddressIsLeftOutAndNamed) {
  for (const QString& bad : {u"file:///tmp/x"_s, u"127.0.0.1:8080"_s, u"http://"_s, u"ftp://host/"_s}) {
    SCOPED_TRACE(bad.toStdString());
    QStringList problems;
    const ServiceAddresses addresses =
        readFrom({{u"PELMORA_DRIVE_URL"_s, bad}, {u"PELMORA_CLOUD_URL"_s, bad}}, &problems);
    EXPECT_FALSE(addresses.driveBase);
    EXPECT_FALSE(addresses.dropboxToken);
    // One problem for each variable, not for each address it feeds, in the order drive first.
    // ASSERT keeps at(0) below from reading an empty list.
    ASSERT_EQ(problems.size(), 2);
    EXPECT_TRUE(problems.at(0).startsWith(u"PELMORA_DRIVE_URL is \""_s + bad));
  }
  QStringList problems;
  const ServiceAddresses nothing = readFrom({}, &problems);
  EXPECT_TRUE(problems.isEmpty());
  EXPECT_FALSE(nothing.driveBase || nothing.dropboxApi || nothing.dropboxAppKey);
}

}  // namespace
