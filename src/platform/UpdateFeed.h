#pragma once

#include "Result.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <optional>
#include <vector>

namespace pelmora {

// One release offered by the update feed: an RSS 2.0 item whose enclosure carries the build number and
// the version shown to people.
struct UpdateItem {
  QString build;    // the enclosure's "version", e.g. "41"
  QString version;  // the enclosure's "shortVersionString", e.g. "2.2"; may be empty
  QUrl link;        // the item's page: its <link>, else the enclosure's url

  bool operator==(const UpdateItem&) const = default;
};

namespace UpdateFeed {

// The items of a feed, in the feed's order. Attributes are read by local name, whatever prefix the feed
// gives them. Items without a build number that compares are left out. Malformed XML, or a document that
// is not RSS, is an error whose description says why.
Result<std::vector<UpdateItem>> parse(const QByteArray& xml);

// Compares two build numbers made of decimal parts joined by dots ("41", "2.10.1"); missing parts count
// as 0. None when either is not such a number.
std::optional<int> compareBuilds(const QString& left, const QString& right);

// The item with the highest build above `runningBuild`; the first of equals. None when nothing is newer.
std::optional<UpdateItem> newestAbove(const std::vector<UpdateItem>& items, const QString& runningBuild);

}  // namespace UpdateFeed

}  // namespace pelmora
