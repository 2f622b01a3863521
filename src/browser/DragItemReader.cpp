/*
 * Tests the drag's MIME formats before it reads its URLs.
 */
#include "DragItemReader.h"

#include "OutlineDragData.h"

#include <QMimeData>
#include <QUrl>

#include <algorithm>

namespace pelmora {

bool DragItemReader::hasExternalFiles(const QMimeData* data) {
  if (data == nullptr || data->hasFormat(QString::fromLatin1(OutlineDragData::outlineItemType)) || !data->hasUrls())
    return false;
  const QList<QUrl> urls = data->urls();
  // One local file among web addresses is enough; an empty list gives false.
  return std::any_of(urls.begin(), urls.end(), [](const QUrl& url) { return url.isLocalFile(); });
}

}  // namespace pelmora
