#include "FileUtil.h"

#include <QFile>
#include <QMimeDatabase>
#include <QMimeType>
#include <QRegularExpression>
#include <QStandardPaths>

#include <fcntl.h>
#include <sys/stat.h>
#include <limits>

using namespace Qt::Literals::StringLiterals;

namespace pelmora {

namespace {

std::filesystem::path component(const QString& name) {
  return std::filesystem::path(QFile::encodeName(name).toStdString());
}

// Taken when anything is there, a dangling link included: writing through it would land elsewhere.
bool isTaken(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

QString withExtension(const QString& base, const QString& extension) {
  return extension.isEmpty() ? base : base + u'.' + extension;
}

Timestamp fromStatx(const struct statx_timestamp& time) {
  return Timestamp::fromNanos(qint64(time.tv_sec) * 1000000000 + time.tv_nsec);
}

std::optional<struct statx> statPath(const std::filesystem::path& path) {
  struct statx info {};
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &info) != 0) return std::nullopt;
  return info;
}

}  // namespace

Result<void> FileUtil::checkName(const QString& name) {
  if (name.isEmpty() || name == u"." || name == u".." || name.contains(u'/') || name.contains(QChar(0)))
    return Error::invalid(u"“%1” is not a valid file name."_s.arg(name));
  return {};
}

std::pair<QString, QString> FileUtil::splitExtension(const QString& name) {
  const qsizetype dot = name.lastIndexOf(u'.');
  if (dot <= 0 || dot == name.size() - 1) return {name, QString()};
  return {name.left(dot), name.mid(dot + 1)};
}

Result<std::filesystem::path> FileUtil::uniqueUrl(const QString& name, const std::filesystem::path& folder) {
  if (auto valid = checkName(name); !valid) return valid.error();
  std::filesystem::path candidate = folder / component(name);
  if (!isTaken(candidate)) return candidate;
  const auto [base, extension] = splitExtension(name);
  for (qint64 n = 1;; ++n) {
    candidate = folder / component(withExtension(base + u" ("_s + QString::number(n) + u')', extension));
    if (!isTaken(candidate)) return candidate;
  }
}

Result<std::filesystem::path> FileUtil::duplicateName(const QString& name, const std::filesystem::path& folder) {
  if (auto valid = checkName(name); !valid) return valid.error();
  std::filesystem::path candidate = folder / component(name);
  if (!isTaken(candidate)) return candidate;

  const auto [base, extension] = splitExtension(name);
  QString stem = base;
  qint64 start = 1;
  if (base.endsWith(u" copy"_s)) {
    stem = base.chopped(5);
    start = 2;
  } else {
    const QRegularExpression numbered(u" copy ([0-9]*)$"_s);
    if (const auto match = numbered.match(base); match.hasMatch()) {
      stem = base.left(match.capturedStart());
      bool ok = false;
      const qint64 k = match.captured(1).toLongLong(&ok);
      start = ok && k < std::numeric_limits<qint64>::max() ? k + 1 : 1;
    }
  }
  for (qint64 n = start;; ++n) {
    const QString copyName = n <= 1 ? QString(stem + u" copy"_s) : QString(stem + u" copy "_s + QString::number(n));
    candidate = folder / component(withExtension(copyName, extension));
    if (!isTaken(candidate)) return candidate;
  }
}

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
  if ((info->stx_mask & STATX_SIZE) && !S_ISDIR(info->stx_mode)) attributes.size = qint64(info->stx_size);
  return attributes;
}

bool FileUtil::isDirectory(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_directory(path, error);
}

std::optional<qint64> FileUtil::fileSize(const std::filesystem::path& path) {
  const auto info = statPath(path);
  if (!info || !(info->stx_mask & STATX_SIZE) || S_ISDIR(info->stx_mode)) return std::nullopt;
  return qint64(info->stx_size);
}

QString FileUtil::mimeType(const QString& path) {
  const QString extension = splitExtension(path.section(u'/', -1)).second;
  if (!extension.isEmpty()) {
    const QList<QMimeType> types = QMimeDatabase().mimeTypesForFileName(u"x."_s + extension);
    if (!types.isEmpty()) return types.first().name();
  }
  return u"binary/octet-stream"_s;
}

std::optional<QString> FileUtil::kind(const QString& path) {
  const QString extension = splitExtension(path.section(u'/', -1)).second;
  if (extension.isEmpty()) return u"Folder"_s;
  const QList<QMimeType> types = QMimeDatabase().mimeTypesForFileName(u"x."_s + extension);
  if (types.isEmpty() || types.first().comment().isEmpty()) return std::nullopt;
  return types.first().comment();
}

}  // namespace pelmora
