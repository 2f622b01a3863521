/*
 * Turns a folder into a text value that can be stored, and finds the folder again from it later.
 * create() takes the device and inode from stat and a normalized absolute path, and encode() and
 * decode() carry these through JSON. decode() never looks at the disk, so only resolve() tells
 * whether the folder is still there. resolve() leaves its bookmark unchanged and returns a new one
 * for the caller to compare and store.
 */
#include "FolderBookmark.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>

using namespace Qt::Literals::StringLiterals;
namespace fs = std::filesystem;

namespace pelmora {

namespace {
// The path and the name text are percent-encoded so that names that are not UTF-8 survive the round trip.
const QByteArray kPathSafe = "/ -_.~()+,;=@!$&'[]";

Error notFound(const fs::path& path) {
  return Error{Error::Kind::NotFound, ENOENT, u"The folder \""_s % displayPath(path) % u"\" can no longer be found"_s};
}

// stat follows symlinks, so a link to the folder matches too; a path that cannot be read counts as
// no match.
bool isFolderWithId(const fs::path& path, const FileId& id) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_dev == id.device && st.st_ino == id.inode;
}
}  // namespace

Result<FolderBookmark> FolderBookmark::create(const fs::path& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) {
    // Saved first, since building the message may overwrite errno.
    const int err = errno;
    return Error{err == ENOENT ? Error::Kind::NotFound : Error::Kind::Io, err,
                 u"Unable to remember the folder \""_s % displayPath(folder) % u"\""_s};
  }
  if (!S_ISDIR(st.st_mode))
    return Error{Error::Kind::InvalidInput, ENOTDIR, u"\""_s % displayPath(folder) % u"\" is not a folder"_s};
  std::error_code ec;
  fs::path absolute = fs::absolute(folder, ec).lexically_normal();
  // "/data/photos/" keeps its trailing slash when normalized and becomes "/data/photos" here. With
  // the slash, parent_path() in resolve() would give the folder itself, and the search would look
  // inside it.
  if (absolute.has_parent_path() && !absolute.has_filename() && absolute != absolute.root_path())
    absolute = absolute.parent_path();
  return FolderBookmark{absolute, FileId{st.st_dev, st.st_ino}};
}

QString FolderBookmark::encode() const {
  QJsonObject object{
      {u"path"_s, QString::fromLatin1(QByteArray::fromStdString(path.native()).toPercentEncoding(kPathSafe))},
      {u"device"_s, QString::number(id.device)},
      {u"inode"_s, QString::number(id.inode)},
  };
  return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

Result<FolderBookmark> FolderBookmark::decode(const QString& value) {
  const QJsonDocument document = QJsonDocument::fromJson(value.toUtf8());
  const QJsonObject object = document.object();
  bool deviceOk = false;
  bool inodeOk = false;
  const QString pathText = object.value(u"path"_s).toString();
  FolderBookmark bookmark{QByteArray::fromPercentEncoding(pathText.toLatin1()).toStdString(),
                          FileId{object.value(u"device"_s).toString().toULongLong(&deviceOk),
                                 object.value(u"inode"_s).toString().toULongLong(&inodeOk)}};
  // A missing or non-string field reads as empty text, which fails the number or path check here.
  if (!document.isObject() || !deviceOk || !inodeOk || pathText.isEmpty() || !bookmark.path.is_absolute())
    return Error::decode(u"The stored folder bookmark cannot be read"_s);
  return bookmark;
}

Result<FolderBookmark> FolderBookmark::resolve() const {
  if (isFolderWithId(path, id)) return *this;
  const fs::path parent = path.parent_path();
  if (DIR* dir = ::opendir(parent.c_str())) {
    std::optional<fs::path> renamed;
    while (const struct dirent* entry = ::readdir(dir)) {
      // The inode in the entry spares a stat for each name; as inodes repeat across devices, a
      // match is still confirmed with stat.
      if (entry->d_ino != id.inode || entry->d_name == std::string_view(".") || entry->d_name == std::string_view(".."))
        continue;
      if (isFolderWithId(parent / entry->d_name, id)) {
        renamed = parent / entry->d_name;
        break;
      }
    }
    ::closedir(dir);
    if (renamed) return FolderBookmark{*renamed, id};
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return FolderBookmark{path, FileId{st.st_dev, st.st_ino}};
  return notFound(path);
}

}  // namespace pelmora
