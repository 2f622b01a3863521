/*
 * Looks up the Downloads folder and reads file times and sizes through statx. Both readers share
 * statPath and then check the result mask, so a failed call or a field the file system does not
 * supply gives an absent value, not a zero.
 */
#include "FileUtil.h"

#include <QFile>
#include <QStandardPaths>
#include <QString>

#include <fcntl.h>
#include <sys/stat.h>

namespace pelmora {

namespace {

Timestamp fromStatx(const struct statx_timestamp& time) {
  // The seconds are widened to 64 bits before the multiplication: 2 s and 5 ns give 2000000005.
  return Timestamp::fromNanos(qint64(time.tv_sec) * 1000000000 + time.tv_nsec);
}

std::optional<struct statx> statPath(const std::filesystem::path& path) {
  struct statx info {};
  // With flags of 0 a symbolic link is followed, so the values are those of its target.
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &info) != 0) return std::nullopt;
  return info;
}

}  // namespace

std::optional<std::filesystem::path> FileUtil::downloadsDirectory() {
  const QString location = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
  if (location.isEmpty()) return std::nullopt;
  return std::filesystem::path(QFile::encodeName(location).toStdString());
}

FileAttributes FileUtil::attributes(const std::filesystem::path& path) {
  const auto info = statPath(path);
  if (!info) return {};
  FileAttributes attributes;
  if (info->stx_mask & STATX_MTIME) attributes.lastModifiedDate = fromStatx(info->stx_mtime);
  if (info->stx_mask & STATX_BTIME) attributes.createdDate = fromStatx(info->stx_btime);
  // A folder has a size in statx too, but it is not that of its contents, so it is left absent.
  if ((info->stx_mask & STATX_SIZE) && !S_ISDIR(info->stx_mode)) attributes.size = qint64(info->stx_size);
  return attributes;
}

std::optional<qint64> FileUtil::fileSize(const std::filesystem::path& path) {
  const auto info = statPath(path);
  if (!info || !(info->stx_mask & STATX_SIZE) || S_ISDIR(info->stx_mode)) return std::nullopt;
  return qint64(info->stx_size);
}

}  // namespace pelmora
