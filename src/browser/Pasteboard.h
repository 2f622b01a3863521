#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>
#include <optional>

class QMimeData;

namespace pelmora {

// The clipboard formats of the browser. Copied rows go out as one clipboard item that other programs
// understand: the local files' URLs (which file managers also read from their own list of copied files)
// and every row's name as text.
class Pasteboard final {
 public:
  // File URLs, one a line.
  static constexpr QStringView fileUrlType = u"text/uri-list";
  // Any URL, web links too: the same list on this desktop.
  static constexpr QStringView urlType = u"text/uri-list";
  // "copy" or "cut", then the files' URLs, one a line: what file managers write and read.
  static constexpr QStringView copiedFilesType = u"x-special/gnome-copied-files";

  // The clipboard item for copied rows: `fileUrls` (the local rows', in row order) and `names` (every
  // row's, one a line). None when both are empty.
  static std::unique_ptr<QMimeData> rows(const QList<QUrl>& fileUrls, const QStringList& names);

  // The first file URL of the URL list, else of the file managers' list; URLs of other schemes are passed
  // over. None without one.
  static std::optional<QUrl> firstFileUrl(const QMimeData* data);
  // The same for the system clipboard.
  static std::optional<QUrl> clipboardFileUrl();
};

}  // namespace pelmora
