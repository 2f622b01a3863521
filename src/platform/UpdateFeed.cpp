/*
 * Turns an RSS document into a list of releases and picks the one to offer. parse() walks the XML
 * in a single pass and keeps an item only when its build splits into numbers. newestAbove() then
 * ranks items through compareBuilds(), which uses the same splitting, so both agree on what a
 * build number is. No state is kept between calls.
 */
#include "UpdateFeed.h"

#include <QStringList>
#include <QXmlStreamAttributes>
#include <QXmlStreamReader>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace pelmora::UpdateFeed {

namespace {

// A part has at most 18 digits, which fits a quint64, so the conversion cannot overflow. "2..1"
// and "1.0b" give none.
std::optional<std::vector<quint64>> buildParts(const QString& build) {
  if (build.isEmpty()) return std::nullopt;
  std::vector<quint64> parts;
  for (const QString& part : build.split(u'.')) {
    if (part.isEmpty() || part.size() > 18) return std::nullopt;
    for (const QChar c : part)
      if (c < u'0' || c > u'9') return std::nullopt;
    parts.push_back(part.toULongLong());
  }
  return parts;
}

QString attribute(const QXmlStreamAttributes& attributes, QStringView localName) {
  for (const QXmlStreamAttribute& each : attributes)
    if (each.name() == localName) return each.value().toString().trimmed();
  return {};
}

// Reads one <item>; the reader stands on its start and ends on its end.
UpdateItem readItem(QXmlStreamReader& reader) {
  UpdateItem item;
  QUrl enclosureUrl;
  while (reader.readNextStartElement()) {
    if (reader.name() == u"link"_s) {
      item.link = QUrl(reader.readElementText(QXmlStreamReader::SkipChildElements).trimmed(), QUrl::StrictMode);
    } else if (reader.name() == u"enclosure"_s) {
      const QXmlStreamAttributes attributes = reader.attributes();
      item.build = attribute(attributes, u"version");
      item.version = attribute(attributes, u"shortVersionString");
      enclosureUrl = QUrl(attribute(attributes, u"url"), QUrl::StrictMode);
      // Moves to the enclosure's end; otherwise the loop would take that end for the item's and
      // stop early.
      reader.skipCurrentElement();
    } else {
      reader.skipCurrentElement();
    }
  }
  // Decided after the loop because the link and the enclosure may come in either order.
  if (item.link.isEmpty()) item.link = enclosureUrl;
  return item;
}

}  // namespace

Result<std::vector<UpdateItem>> parse(const QByteArray& xml) {
  QXmlStreamReader reader(xml);
  std::vector<UpdateItem> items;
  if (reader.readNextStartElement()) {
    if (reader.name() != u"rss"_s) return Error::decode(u"The update feed is not an RSS feed."_s);
    while (reader.readNextStartElement()) {
      if (reader.name() != u"channel"_s) {
        reader.skipCurrentElement();
        continue;
      }
      while (reader.readNextStartElement()) {
        if (reader.name() != u"item"_s) {
          reader.skipCurrentElement();
          continue;
        }
        UpdateItem item = readItem(reader);
        if (buildParts(item.build)) items.push_back(std::move(item));
      }
    }
  }
  // Reading on to the end catches what is broken after the last item too.
  while (!reader.atEnd() && !reader.hasError()) reader.readNext();
  // The loops above also stop on an error, so items gathered before it are dropped here, not
  // returned as a short feed.
  if (reader.hasError())
    return Error::decode(
        u"The update feed could not be read: %1 (line %2)."_s.arg(reader.errorString()).arg(reader.lineNumber()));
  return items;
}

std::optional<int> compareBuilds(const QString& left, const QString& right) {
  const auto a = buildParts(left);
  const auto b = buildParts(right);
  if (!a || !b) return std::nullopt;
  const size_t count = std::max(a->size(), b->size());
  for (size_t i = 0; i < count; ++i) {
    const quint64 x = i < a->size() ? (*a)[i] : 0;
    // Parts compare as numbers and missing ones are 0: "2.10" is above "2.9", and "2.1" equals
    // "2.1.0".
    const quint64 y = i < b->size() ? (*b)[i] : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

std::optional<UpdateItem> newestAbove(const std::vector<UpdateItem>& items, const QString& runningBuild) {
  const UpdateItem* newest = nullptr;
  for (const UpdateItem& item : items) {
    // A running build that is not a number compares as none, counts as 0 here, and so nothing is
    // offered.
    if (compareBuilds(item.build, runningBuild).value_or(0) <= 0) continue;
    if (newest == nullptr || compareBuilds(item.build, newest->build).value_or(0) > 0) newest = &item;
  }
  if (newest == nullptr) return std::nullopt;
  return *newest;
}

}  // namespace pelmora::UpdateFeed
