/*
 * Turns copied rows into one clipboard item, and finds the first local file in an item that is
 * pasted. rows() writes the URLs in two formats; firstFileUrl() tries the plain URL list first and
 * then the file managers' list, filtering both through firstLocal().
 */
#include "Pasteboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace pelmora {

namespace {

std::optional<QUrl> firstLocal(const QList<QUrl>& urls) {
  for (const QUrl& url : urls)
    if (url.isValid() && url.isLocalFile()) return url;
  return std::nullopt;
}

// The URLs of the file managers' list: its first line says "copy" or "cut"; a paste here always copies.
QList<QUrl> copiedFiles(const QByteArray& list) {
  QList<QUrl> urls;
  const QList<QByteArray> lines = list.split('\n');
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const QByteArray line = lines[i].trimmed();
    if (!line.isEmpty()) urls.append(QUrl::fromEncoded(line, QUrl::StrictMode));
  }
  return urls;
}

}  // namespace

std::unique_ptr<QMimeData> Pasteboard::rows(const QList<QUrl>& fileUrls, const QStringList& names) {
  if (fileUrls.isEmpty() && names.isEmpty()) return nullptr;
  auto data = std::make_unique<QMimeData>();
  if (!fileUrls.isEmpty()) {
    data->setUrls(fileUrls);
    QByteArray copied("copy");
    // The newline goes before each URL, so the verb keeps the first line to itself.
    for (const QUrl& url : fileUrls) copied += '\n' + url.toEncoded();
    data->setData(copiedFilesType.toString(), copied);
  }
  if (!names.isEmpty()) data->setText(names.join(u'\n'));
  return data;
}

std::optional<QUrl> Pasteboard::firstFileUrl(const QMimeData* data) {
  if (!data) return std::nullopt;
  // A list holding nothing but web links falls through to the other format.
  if (data->hasUrls())
    if (std::optional<QUrl> url = firstLocal(data->urls())) return url;
  const QString copied = copiedFilesType.toString();
  if (data->hasFormat(copied)) return firstLocal(copiedFiles(data->data(copied)));
  return std::nullopt;
}

std::optional<QUrl> Pasteboard::clipboardFileUrl() { return firstFileUrl(QGuiApplication::clipboard()->mimeData()); }

}  // namespace pelmora
