#pragma once

#include "platform/Result.h"

#include <QString>

#include <filesystem>
#include <functional>
#include <optional>
#include <utility>

class QUrl;

namespace pelmora {

// The rules every service follows for file names: free and duplicate names in a folder, names that stay
// inside their folder, extensions, kinds and MIME types, and the file URL of a path by its bytes. Paths
// are bytes; names are the text a user or a service gave, turned into bytes as file names are.
class FileNames final {
 public:
  FileNames() = delete;

  // A path in `folder` where nothing exists yet: the name itself, else "base (n).ext" for n = 1, 2, ...
  // Only the last extension is kept apart ("a.b.c" gives "a.b (1).c"). An entry that exists counts as
  // taken even when it is a dangling link. A name that would leave the folder is refused.
  static Result<std::filesystem::path> uniqueUrl(const QString& name, const std::filesystem::path& folder);
  // The same, where a path for which `isReserved` answers true is taken as well: a download in flight
  // holds its destination before anything exists there.
  static Result<std::filesystem::path> uniqueUrl(const QString& name, const std::filesystem::path& folder,
                                                 const std::function<bool(const std::filesystem::path&)>& isReserved);

  // Where a duplicate of the item called `name` (one component, as bytes) in `folder` goes, named as file
  // managers name copies: the name itself when free, else "stem copy.ext", "stem copy 2.ext", ...
  // continuing the number of a name that already ends in " copy" or " copy N" (case-sensitive). The bytes
  // of the name are kept, also where they are not UTF-8.
  static Result<std::filesystem::path> duplicateName(const std::filesystem::path& name,
                                                     const std::filesystem::path& folder);

  // The file name for `typed`, which the user typed over the shown name of `current` (one component):
  // the parts at its start and end that were left as shown keep their bytes, so an edit of a name that is
  // not UTF-8 keeps its undecodable bytes; the rest is written as UTF-8.
  static std::filesystem::path editedName(const std::filesystem::path& current, const QString& typed);

  // The file URL of a path by its bytes: bytes that are not UTF-8 are percent-encoded, as a file manager
  // reads them from a list of URLs, and come back whole from localPath().
  static QUrl fileUrl(const std::filesystem::path& path);
  // The path of a local file URL by its bytes, percent-encoded ones included; none for a URL that names no
  // local item (another scheme, or a host).
  static std::optional<std::filesystem::path> localPath(const QUrl& url);

  // The path by its bytes of an absolute path shown as text, as a file dialog shows it: bytes that are not
  // UTF-8 read as replacement characters there, and the one entry of the folder that reads as the shown name
  // gives them back. None where no entry, or more than one, reads so.
  static std::optional<std::filesystem::path> pathOfShown(const QString& shown);

  // True for a folder, or a link to one; false when it cannot be read.
  static bool isDirectory(const std::filesystem::path& path);
  // The MIME type for the name's extension; "binary/octet-stream" when the extension has none.
  static QString mimeType(const QString& path);
  // "Folder" for a folder, whatever its name; for a file, the description of the type its name matches
  // (an extension, or a whole name such as "Makefile"); none when no type but the default one matches.
  static std::optional<QString> kind(const QString& path, bool isFolder);

  // The name without its last extension, and that extension ("" when there is none). A leading dot does
  // not start an extension (".profile" has none).
  static std::pair<QString, QString> splitExtension(const QString& name);
  // Refuses names that would not stay inside their folder: empty, ".", "..", or with "/" or NUL.
  static Result<void> checkName(const QString& name);
};

}  // namespace pelmora
