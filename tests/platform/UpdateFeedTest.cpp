// Reading the update feed and choosing the release to offer.
#include "platform/UpdateFeed.h"

#include <gtest/gtest.h>

using namespace pelmora;
using namespace Qt::Literals::StringLiterals;

namespace {

TEST(UpdateFeedTest, ItemsAreReadByLocalNameWhateverTheirPrefix) {
  // The prefixes a and b are bound to two unrelated namespaces, so neither the prefix nor the
  // namespace can be what identifies the attributes.
  const QByteArray xml =
      "<?xml version=\"1.0\"?>\n"
      "<rss version=\"2.0\" xmlns:a=\"urn:one\" xmlns:b=\"urn:two\"><channel><title>Pelmora</title>\n"
      "<item><title>2.2</title><link> https://example.org/2.2 </link>"
      "<enclosure url=\"https://example.org/p.tar.gz\" a:version=\"41\" a:shortVersionString=\"2.2\"/></item>\n"
      // No link: the enclosure's address stands in.
      "<item><enclosure url=\"https://example.org/p-2.3.tar.gz\" b:version=\"42.1\" b:shortVersionString=\"2.3\"/>"
      "</item>\n"
      // Without a build number that compares, an item is left out.
      "<item><link>https://example.org/x</link><enclosure version=\"beta\"/></item>\n"
      "<item><link>https://example.org/y</link></item>\n"
      "</channel></rss>\n";
  const auto items = UpdateFeed::parse(xml);
  ASSERT_TRUE(items) << items.error().description.toStdString();
  // Two of the four items remain, in feed order. The build comes from the version attribute and
  // the shown version from shortVersionString, and the spaces around the first link are gone.
  EXPECT_EQ(*items, (std::vector<UpdateItem>{{u"41"_s, u"2.2"_s, QUrl(u"https://example.org/2.2"_s)},
                                             {u"42.1"_s, u"2.3"_s, QUrl(u"https://example.org/p-2.3.tar.gz"_s)}}));
}

TEST(UpdateFeedTest, WhatIsNoFeedIsAnErrorThatSaysWhy) {
  struct Case {
    QByteArray xml;
    QString says;
  };
  // The first three are not well-formed XML: empty, cut short, and with content after the root
  // element. The last one is well-formed but has the wrong root, so it needs a different message.
  const std::vector<Case> cases{
      {"", u"could not be read"_s},
      {"<rss><channel><item><link>https://example.org</link>", u"could not be read"_s},
      {"<rss><channel></channel></rss><trailing/>", u"could not be read"_s},
      {"<feed xmlns=\"http://www.w3.org/2005/Atom\"></feed>", u"not an RSS feed"_s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xml.toStdString());
    const auto items = UpdateFeed::parse(c.xml);
    // Has to stop here on success, because error() may only be called when no value is held.
    ASSERT_FALSE(items);
    EXPECT_TRUE(items.error().description.contains(c.says)) << items.error().description.toStdString();
  }
  // A feed without items is valid and gives an empty list. Callers can thus tell "nothing
  // published" from "could not be read".
  const auto empty = UpdateFeed::parse("<rss version=\"2.0\"><channel/></rss>");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST(UpdateFeedTest, TheNewestBuildAboveTheRunningOneIsChosen) {
  // Only the build is filled in, because the choice depends on nothing else.
  const auto item = [](const char* build) { return UpdateItem{QString::fromLatin1(build), {}, {}}; };
  struct Case {
    std::vector<UpdateItem> items;
    QString running;
    std::optional<QString> chosen;
  };
  // The first case puts the newest item in the middle, so taking the first or last item would
  // fail. With 2.1 running, the second parts are 10 and 9 against 1, so 2.10 wins, where text
  // order would pick 2.9. 40.0 equals 40 and is no update, but 40.0.1 is, as its third part is 1
  // against 0.
  const std::vector<Case> cases{
      {{item("39"), item("41"), item("40")}, u"40"_s, u"41"_s},
      {{item("40"), item("39")}, u"40"_s, std::nullopt},
      {{}, u"40"_s, std::nullopt},
      // Parts compare as numbers, not as text; missing parts count as 0.
      {{item("9"), item("10")}, u"8"_s, u"10"_s},
      {{item("2.10"), item("2.9")}, u"2.1"_s, u"2.10"_s},
      {{item("40.0")}, u"40"_s, std::nullopt},
      {{item("40.0.1")}, u"40"_s, u"40.0.1"_s},
  };
  for (const Case& c : cases) {
    const auto newest = UpdateFeed::newestAbove(c.items, c.running);
    EXPECT_EQ(newest ? std::optional<QString>(newest->build) : std::nullopt, c.chosen) << c.running.toStdString();
  }
}

}  // namespace
