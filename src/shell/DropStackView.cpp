/*
 * Shows one account as a drop target and turns a drop into a call on the account's root element.
 * The enter, move and drop handlers each ask acceptedAction what the drag may do; enter and move
 * just answer the source, while the drop also gathers file URLs through droppedUrls and posts them
 * to the scheduler. setReceiving keeps the hover look in step with receivingDrag_, which
 * paintEvent reads. An accepted enter turns that look on, and a leave or a drop turns it off.
 */
#include "DropStackView.h"

#include "browser/FileDropAction.h"
#include "browser/OutlineDragData.h"
#include "desktop/LabelPopover.h"
#include "elements/Account.h"
#include "elements/UninitializedAccount.h"
#include "local/LocalFileElement.h"
#include "platform/Scheduler.h"
#include "platform/Workspace.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFont>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QPalette>
#include <QUrl>

using namespace Qt::Literals::StringLiterals;

namespace pelmora {

namespace {

// Tied to the widths in the header: 5 + 35 + 5 gives the 45 of kIconOnlyWidth, so an icon without
// a title exactly fills its target.
constexpr int kInset = 5;

QString iconAsset(Brand brand) {
  switch (brand) {
    case Brand::oneDrive: return u"threeHorizontalDotsTemplate"_s;
    case Brand::dropbox: return u"dropboxIconSmall"_s;
    case Brand::macOS: return u"starFolderSmall"_s;
    // Google Drive takes the return below the switch. With no default label, a compiler that warns
    // about unhandled enumerators will point here when a brand is added.
    case Brand::googleDrive: break;
  }
  return u"driveIconSmall"_s;
}

}  // namespace

// `account` must not be null, since its brand is read below. The icon and title are taken from it
// once, here, and not refreshed later. The scheduler is kept by reference and must outlive the
// view.
DropStackView::DropStackView(std::shared_ptr<Account> account, bool titles, DraggedItems draggedItems,
                             Scheduler& scheduler, QWidget* parent)
    : QWidget(parent),
      account_(std::move(account)),
      titles_(titles),
      draggedItems_(std::move(draggedItems)),
      scheduler_(scheduler) {
  setObjectName(u"DropStackView"_s);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(kInset, kInset, kInset, kInset);
  imageView_ = new QLabel(this);
  imageView_->setObjectName(u"imageView"_s);
  imageView_->setFixedSize(kIconSize, kIconSize);
  imageView_->setPixmap(QIcon(u":/icons/"_s + iconAsset(account_->brand)).pixmap(kIconSize, kIconSize));
  // Drags go to the target, not to the icon.
  imageView_->setAcceptDrops(false);
  if (titles_) {
    layout->addWidget(imageView_, 0, Qt::AlignLeft | Qt::AlignVCenter);
    titleView_ = new QLabel(this);
    // Without this, QLabel would guess the format, and an account name containing tags could be
    // drawn as rich text.
    titleView_->setTextFormat(Qt::PlainText);
    titleView_->setText(account_->name);
    titleView_->setObjectName(u"titleView"_s);
    QFont font = titleView_->font();
    font.setPointSize(10);
    titleView_->setFont(font);
    titleView_->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(titleView_, 1, Qt::AlignLeft | Qt::AlignVCenter);
    // As wide as the pane's column: the widest title sets it.
    setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
  } else {
    layout->addWidget(imageView_, 0, Qt::AlignCenter);
    setFixedWidth(kIconOnlyWidth);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  }
  setAcceptDrops(true);
}

DropStackView::~DropStackView() = default;

LabelPopover& DropStackView::labelPopover() {
  if (!labelPopover_) labelPopover_ = std::make_unique<LabelPopover>(account_->name);
  return *labelPopover_;
}

std::optional<FileDropAction> DropStackView::acceptedAction(const QMimeData* data, Qt::DropActions offered) const {
  // A row that is still loading, or could not be restored, has nowhere to put files.
  if (data == nullptr || !account_ || !account_->rootElement ||
      dynamic_cast<const UninitializedAccount*>(account_.get()) != nullptr)
    return std::nullopt;
  // Format names are tested here, not contents. A drag of web links alone is therefore accepted
  // while it hovers and refused at the drop, when droppedUrls finds no local file.
  if (!data->hasFormat(QString::fromLatin1(OutlineDragData::outlineItemType)) &&
      !data->hasFormat(QString::fromLatin1(uriListType)))
    return std::nullopt;
  // Into a local folder the files move unless the source offers only Copy; onto a cloud account they are
  // uploaded as copies unless it offers only Move.
  return fileDropAction(account_->brand == Brand::macOS ? FileDropPlace::localFolder : FileDropPlace::cloudFolder,
                        offered);
}

QList<QUrl> DropStackView::droppedUrls(const QMimeData* data) const {
  QList<QUrl> urls;
  if (data == nullptr) return urls;
  // Tested before the URL list, so a drag carrying both formats is read from the rows. An empty
  // draggedItems_ must not be called, as that would throw; it counts as no rows.
  if (data->hasFormat(QString::fromLatin1(OutlineDragData::outlineItemType))) {
    // Our own rows: only the local ones have a file to hand over.
    const QList<FileElement::Ptr> rows = draggedItems_ ? draggedItems_() : QList<FileElement::Ptr>();
    // The cast gives null for a row that is not local, which is then skipped: two local rows and
    // one cloud row yield two URLs.
    for (const FileElement::Ptr& row : rows)
      if (const auto* local = dynamic_cast<const LocalFileElement*>(row.get()))
        urls.append(DesktopWorkspace::fileUrl(local->url()));
    return urls;
  }
  const QList<QUrl> offered = data->urls();
  for (const QUrl& url : offered)
    if (url.isValid() && url.isLocalFile()) urls.append(url);
  return urls;
}

void DropStackView::setReceiving(bool receiving) {
  receivingDrag_ = receiving;
  update();
  // A disabled label draws its pixmap greyed, which is the dimming.
  imageView_->setEnabled(!receiving);
  if (titleView_) titleView_->setForegroundRole(receiving ? QPalette::WindowText : QPalette::PlaceholderText);
  // With titles on, the name is already visible and no popover is needed. Below, closing tests the
  // pointer instead of calling labelPopover(), which would create a popover just to close it.
  if (titles_) return;
  if (receiving)
    labelPopover().show(this);
  else if (labelPopover_)
    labelPopover_->close();
}

void DropStackView::paintEvent(QPaintEvent*) {
  if (!receivingDrag_) return;
  QPainter painter(this);
  painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
  // The pen is 2 wide and centred on its path, so the path is pulled in by 1. On a target 45 wide
  // it runs at 1 and 44, and the strokes cover 0 to 2 and 43 to 45, with nothing clipped.
  painter.drawRect(QRectF(rect()).adjusted(1, 1, -1, -1));
}

void DropStackView::dragEnterEvent(QDragEnterEvent* event) {
  const std::optional<FileDropAction> action = acceptedAction(event->mimeData(), event->possibleActions());
  if (!action) {
    event->ignore();
    return;
  }
  // Set explicitly and followed by accept(); acceptProposedAction() would put the source's own
  // proposal back.
  event->setDropAction(action->shown);
  event->accept();
  setReceiving(true);
}

void DropStackView::dragMoveEvent(QDragMoveEvent* event) {
  // Asked again instead of remembered from the enter, because the account's root element may have
  // changed since.
  const std::optional<FileDropAction> action = acceptedAction(event->mimeData(), event->possibleActions());
  if (!action) {
    event->ignore();
    return;
  }
  event->setDropAction(action->shown);
  event->accept();
}

void DropStackView::dragLeaveEvent(QDragLeaveEvent* event) {
  setReceiving(false);
  event->accept();
}

void DropStackView::dropEvent(QDropEvent* event) {
  // Qt sends no leave event after a drop, so the hover look has to end here, before the refusal
  // below can return.
  setReceiving(false);
  const std::optional<FileDropAction> action = acceptedAction(event->mimeData(), event->possibleActions());
  // Read now, because the mime data belongs to the drag and may not outlast this event. The list
  // can be non-empty only when there is an action, which makes the later uses of `action` valid.
  const QList<QUrl> urls = action ? droppedUrls(event->mimeData()) : QList<QUrl>();
  // Nothing to hand over: the drag is refused, so its source keeps its files and says nothing was done.
  if (urls.isEmpty()) {
    event->ignore();
    return;
  }
  // The source is told `shown`, while the root element gets `mode`. The posted task holds the root
  // element and the URLs, not this view, so the pane may be gone when it runs.
  event->setDropAction(action->shown);
  event->accept();
  // The pane stays open; the mouse-up that ends the drag fades it.
  scheduler_.post([root = account_->rootElement, mode = action->mode, urls] { root->receiveUrls(mode, urls); });
}

}  // namespace pelmora
