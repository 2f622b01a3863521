#include "OutlineDragData.h"

#include "browser/DragOutSession.h"

#include <QByteArray>
#include <QList>
#include <QUrl>
#include <QVariant>
#include <QVariantList>

using namespace Qt::Literals::StringLiterals;

namespace pelmora {

OutlineDragData::OutlineDragData(std::shared_ptr<DragOutSession> session) : session_(std::move(session)) {
  setData(QString::fromLatin1(outlineItemType), QByteArray());
}

OutlineDragData::~OutlineDragData() = default;

QStringList OutlineDragData::formats() const {
  QStringList types = QMimeData::formats();
  if (session_ && session_->offersFiles()) types << QString::fromLatin1(uriListType);
  return types;
}

bool OutlineDragData::hasFormat(const QString& mimeType) const { return formats().contains(mimeType); }

QVariant OutlineDragData::retrieveData(const QString& mimeType, QMetaType type) const {
  if (mimeType != QLatin1String(uriListType)) return QMimeData::retrieveData(mimeType, type);
  if (!session_ || !session_->offersFiles()) return {};
  // The wait below runs the event loop, and Qt may delete this object meanwhile (the receiver ended the
  // drop or gave up): keep the session in a local and touch no member after the call.
  const std::shared_ptr<DragOutSession> session = session_;
  const QList<QUrl> urls = session->fileUrls();
  if (type.id() == QMetaType::QVariantList) {
    QVariantList list;
    for (const QUrl& url : urls) list << QVariant(url);
    return list;
  }
  QByteArray bytes;
  for (const QUrl& url : urls) bytes += url.toEncoded() + "\r\n";
  return bytes;
}

}  // namespace pelmora

#include "moc_OutlineDragData.cpp"
