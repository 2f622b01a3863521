#pragma once

// The local files of the transfer benchmarks: the large file's size, the bytes written, and the parts
// that curl sends one request each.

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <filesystem>

namespace pelmora::bench {

// 256 MiB unless PELMORA_BENCH_MIB says otherwise (to see that memory does not follow the size).
inline qint64 largeFileSize() {
  bool ok = false;
  const qint64 mib = qEnvironmentVariableIntValue("PELMORA_BENCH_MIB", &ok);
  return (ok && mib > 0 ? mib : 256) << 20;
}

inline std::filesystem::path nativePath(const QString& path) { return QFile::encodeName(path).toStdString(); }

// Writes whole blocks of 1 MiB to `file`, open for writing, until it holds at least `size` bytes. The
// bytes vary, so that nothing on the way can shrink them.
inline void writeBlocks(QFile& file, qint64 size) {
  QByteArray block(1 << 20, Qt::Uninitialized);
  for (int i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 131) % 251);
  for (qint64 written = 0; written < size; written += block.size()) file.write(block);
}

// Cuts the first `size` bytes of the file at `path` into files of `chunk` bytes in `folder` ("part0",
// "part1", …), then adds an empty file for the request that closes a session; their names in order, or
// none when a file could not be read or written.
inline QStringList cutIntoParts(const QString& path, qint64 size, qint64 chunk, const QString& folder) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  QStringList parts;
  for (qint64 offset = 0; offset < size; offset += chunk) {
    QFile out(folder + QStringLiteral("/part%1").arg(offset / chunk));
    if (!out.open(QIODevice::WriteOnly)) return {};
    out.write(file.read(chunk));
    parts << out.fileName();
  }
  QFile empty(folder + QStringLiteral("/empty"));
  if (!empty.open(QIODevice::WriteOnly)) return {};
  parts << empty.fileName();
  return parts;
}

}  // namespace pelmora::bench
