#pragma once

#include <QMimeData>
#include <QStringList>

#include <memory>

namespace pelmora {

class DragOutSession;

// The data of a drag of outline rows. It carries the outline's own type with no bytes, which tells
// Pelmora's drop targets that the drag is one of its own rows, and "text/uri-list" for other programs,
// made by the drag's session only when a receiver asks for it: cloud rows are downloaded then.
// Pelmora's own targets test for the outline type first and never ask for the URLs.
class OutlineDragData final : public QMimeData {
  Q_OBJECT

 public:
  static constexpr const char* outlineItemType = "com.tamberlow.Pelmora.outline.item";
  static constexpr const char* uriListType = "text/uri-list";

  explicit OutlineDragData(std::shared_ptr<DragOutSession> session);
  ~OutlineDragData() override;

  const std::shared_ptr<DragOutSession>& session() const { return session_; }

  QStringList formats() const override;
  bool hasFormat(const QString& mimeType) const override;

 protected:
  QVariant retrieveData(const QString& mimeType, QMetaType type) const override;

 private:
  const std::shared_ptr<DragOutSession> session_;
};

}  // namespace pelmora
