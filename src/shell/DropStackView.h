#pragma once

#include "browser/FileDropAction.h"
#include "elements/FileElement.h"

#include <QList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QMimeData;

namespace pelmora {

class Account;
class LabelPopover;
class Scheduler;

// One target of the drop pane: an account's icon, with its name beside it when titles are on. Files
// dropped on it go into the account's root folder. A hovering drag draws a frame around it and dims the
// icon; with titles off the account's name shows in a small label beside it.
class DropStackView final : public QWidget {
 public:
  using DraggedItems = std::function<QList<FileElement::Ptr>()>;

  static constexpr int kIconSize = 35;
  // The width of a target without its title.
  static constexpr int kIconOnlyWidth = 45;
  static constexpr const char* uriListType = "text/uri-list";

  // `draggedItems` answers the rows of the outline's own drag under way: an own drag is read from them,
  // never from its data (asking for a cloud row's data would download it).
  // The files of a drop are handed to the account on the next turn of `scheduler`'s queue, once the drop
  // has been answered: a name conflict may ask the user, and the dragging program must not wait for that.
  DropStackView(std::shared_ptr<Account> account, bool titles, DraggedItems draggedItems, Scheduler& scheduler,
                QWidget* parent = nullptr);
  ~DropStackView() override;

  const std::shared_ptr<Account>& account() const { return account_; }
  QLabel* imageView() const { return imageView_; }
  QLabel* titleView() const { return titleView_; }
  bool isReceivingDrag() const { return receivingDrag_; }
  // Made on first use with the account's name.
  LabelPopover& labelPopover();
  bool hasLabelPopover() const { return labelPopover_ != nullptr; }

  // The action this target takes for a drag offering `offered` with `data`; none when it takes none.
  std::optional<FileDropAction> acceptedAction(const QMimeData* data, Qt::DropActions offered) const;
  // The file URLs a drop of `data` brings.
  QList<QUrl> droppedUrls(const QMimeData* data) const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void setReceiving(bool receiving);

  std::shared_ptr<Account> account_;
  bool titles_;
  DraggedItems draggedItems_;
  Scheduler& scheduler_;
  QLabel* imageView_ = nullptr;
  QLabel* titleView_ = nullptr;
  std::unique_ptr<LabelPopover> labelPopover_;
  bool receivingDrag_ = false;
};

}  // namespace pelmora
