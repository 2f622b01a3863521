/*
 * Draws the transfer controls of cloud rows, handles clicks on them, and builds the menus for
 * downloads, uploads and finished transfers. transferLook() turns a row's state into a look, and
 * painting, clicks and tool tips all use it with the same rectangle functions, so what is drawn
 * and what reacts stay in step. Menus, popovers and link requests outlast the call that starts
 * them, so their callbacks hold weak references and do nothing once the row is gone. A shared link
 * ends on the clipboard or in a message at the row.
 */
#include "CloudFileTableCellView.h"

#include "FileOutlineView.h"
#include "OutlineModel.h"
#include "RowAnimations.h"
#include "ViewController.h"
#include "browser/BrowserContext.h"
#include "cloud/CloudFileElement.h"
#include "desktop/MessagePopover.h"
#include "desktop/PromptPopover.h"
#include "drive/DriveFileElement.h"
#include "elements/UploadElement.h"
#include "local/FileUtil.h"
#include "platform/Workspace.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QIcon>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPointer>
#include <QStyle>
#include <QStyleOptionProgressBar>
#include <QStyleOptionViewItem>

#include <algorithm>
#include <cmath>
#include <map>

using namespace Qt::Literals::StringLiterals;

namespace pelmora {

namespace {

constexpr int buttonSide = 16;
constexpr int barWidth = 60;
constexpr int barHeight = 8;

// The status and upload images, each looked up once for the whole program, on first use.
class StatusImages final : public ContextService {
 public:
  // The address of kServiceKey identifies the service, not its value. The static casts rely on
  // nothing but a StatusImages being stored under that address.
  static StatusImages& of(CoreContext& context) {
    if (auto* made = static_cast<StatusImages*>(context.service(&kServiceKey))) return *made;
    return static_cast<StatusImages&>(context.addService(&kServiceKey, std::make_unique<StatusImages>()));
  }

  // References into a std::map stay valid when entries are added, so a returned icon can be kept
  // while others are looked up.
  const QIcon& icon(const QString& name) {
    auto found = icons_.find(name);
    if (found == icons_.end()) found = icons_.emplace(name, QIcon(u":/icons/"_s + name)).first;
    return found->second;
  }

 private:
  static constexpr char kServiceKey = 0;
  std::map<QString, QIcon> icons_;
};

// Gives null both for a null element and for one that is not a cloud row, so callers need a single
// test.
std::shared_ptr<CloudFileElement> cloud(const FileTableCellView::Ptr& element) {
  return std::dynamic_pointer_cast<CloudFileElement>(element);
}

bool isUploadRow(const FileElement& element) { return dynamic_cast<const UploadElement*>(&element) != nullptr; }

// A link good enough to hand on: an absolute web address.
std::optional<QUrl> usableLink(const QString& link) {
  // Strict mode rejects malformed text that QUrl would otherwise try to repair; spaces around the
  // link are removed first.
  const QUrl url(link.trimmed(), QUrl::StrictMode);
  if (!url.isValid() || url.host().isEmpty()) return std::nullopt;
  // QUrl keeps the scheme in lower case, so a link written in capitals passes as well.
  if (url.scheme() != u"https"_s && url.scheme() != u"http"_s) return std::nullopt;
  return url;
}

// Where the row's name is drawn, for a popover that points at it.
QRect nameRect(ViewController& browser, const QModelIndex& index) {
  const QRect row = browser.outline().visualRect(index);
  const FileElement::Ptr& element = browser.model().elementAt(index);
  const int left = row.left() + buttonSide + 8;
  const int width = element ? browser.outline().fontMetrics().horizontalAdvance(element->name()) : 0;
  // The inner max keeps the upper bound at 1 or more, since std::clamp needs its bounds in order.
  // For a row from 0 to right() 99 the name starts at 24, so a name 200 wide is cut to 75.
  return QRect(left, row.top(), std::clamp(width, 1, std::max(1, row.right() - left)), row.height());
}

}  // namespace

CloudFileTableCellView::CloudFileTableCellView() = default;

CloudFileTableCellView::~CloudFileTableCellView() = default;

// ---- The status area

CloudFileTableCellView::TransferLook CloudFileTableCellView::transferLook(const CloudFileElement& element,
                                                                          bool hovered) {
  // The order in each look is progress bar, button, image, tool tip. statusButtonClicked()
  // switches over the same states, so a new state or a changed button needs both places to agree.
  switch (element.transferStatus->transferState) {
    case TransferState::none:
    case TransferState::cancelled:
      // With no transfer to show, a folder that could not be listed says so.
      if (element.listingError) return {false, true, u"bangTemplate"_s, u"Error"_s};
      // The download button appears only under the pointer, unlike the buttons of the other
      // states. click() and toolTip() pass true for `hovered` to get the look the user sees at
      // that moment.
      return {false, hovered && element.isDownloadable, u"touchBarDownloadTemplate"_s, QString()};
    case TransferState::queued: return {false, true, u"xTemplate"_s, u"Remove from queue"_s};
    case TransferState::began:
    case TransferState::inProgress: return {true, true, u"xTemplate"_s, u"Cancel"_s};
    case TransferState::complete: return {false, true, u"downCaretTemplate"_s, QString()};
    case TransferState::error: return {false, true, u"bangTemplate"_s, u"Error"_s};
  }
  return {};
}

// Both painting and click() ask here, so an upload button that is not drawn cannot be clicked.
bool CloudFileTableCellView::showsUploadButton(const CloudFileElement& element, bool hovered) {
  return hovered && element.isFolder && element.acceptsDrops();
}

// QRect::right() is left + width - 1. In a row at x 0, 200 wide and 22 high, the button gets x =
// 199 - 16 - 3 = 180 and y = (22 - 16) / 2 = 3.
QRect CloudFileTableCellView::statusButtonRect(const QRect& row) {
  return QRect(row.right() - buttonSide - 3, row.top() + (row.height() - buttonSide) / 2, buttonSide, buttonSide);
}

// Leaves a gap of 4 between the two buttons: with the status button at x 180 this one is at 160
// and ends at 175.
QRect CloudFileTableCellView::uploadButtonRect(const QRect& row) {
  return statusButtonRect(row).translated(-(buttonSide + 4), 0);
}

// The bar moves left when the upload button shows. With the status button at x 180 it starts at
// 180 - 6 - 60 = 114, and with the upload button at 160 it starts at 94.
QRect CloudFileTableCellView::progressBarRect(const QRect& row, bool uploadButtonShown) {
  const QRect before = uploadButtonShown ? uploadButtonRect(row) : statusButtonRect(row);
  return QRect(before.left() - 6 - barWidth, row.top() + (row.height() - barHeight) / 2, barWidth, barHeight);
}

// Lines up the menu's right edge with the button's, 2 below it. A button at x 180, 16 wide, and a
// menu 120 wide give x = 76.
QPoint CloudFileTableCellView::menuPosition(const QRect& button, const QSize& size) {
  return QPoint(button.x() + button.width() - size.width(), button.y() + button.height() + 2);
}

void CloudFileTableCellView::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index,
                                   ViewController& browser) const {
  OutlineModel& model = browser.model();
  const auto* element = dynamic_cast<const CloudFileElement*>(model.elementAt(index).get());
  // A row that is no cloud element is left wholly to the base class.
  if (!element) return FileTableCellView::paint(painter, option, index, browser);
  const bool hovered = option.state.testFlag(QStyle::State_MouseOver);
  const TransferLook look = transferLook(*element, hovered);
  const bool upload = showsUploadButton(*element, hovered);
  const QRect bar = progressBarRect(option.rect, upload);

  // The name ends before the controls that show.
  QStyleOptionViewItem opt = option;
  // Each assignment replaces the one before, so the order must run from the rightmost control to
  // the leftmost. With the status button at 180, the upload button at 160 and the bar at 94, the
  // right edge goes 178, 158, 90.
  if (look.button) opt.rect.setRight(statusButtonRect(option.rect).left() - 2);
  if (upload) opt.rect.setRight(uploadButtonRect(option.rect).left() - 2);
  if (look.bar) opt.rect.setRight(bar.left() - 4);
  if (isUploadRow(*element)) {
    // An upload's row is drawn in the disabled colour, set for the highlighted text too so that
    // selecting the row does not change it.
    const QColor disabled = option.palette.color(QPalette::Disabled, QPalette::Text);
    opt.palette.setColor(QPalette::Text, disabled);
    opt.palette.setColor(QPalette::HighlightedText, disabled);
  }
  paintItem(painter, opt, index, browser, browser.animations().nameOpacity(index));

  QStyle* style = option.widget ? option.widget->style() : QApplication::style();
  if (look.bar) {
    // A running transfer whose fraction is not known yet keeps the value shown last.
    std::optional<double> fraction = element->transferStatus->fractionCompleted;
    // The model keeps the last known fraction for the row, since the cell itself holds no state
    // for single rows.
    if (fraction)
      model.setShownFraction(index, fraction);
    else
      fraction = model.shownFraction(index);
    QStyleOptionProgressBar progress;
    progress.initFrom(option.widget);
    // Without it the style lays the bar out vertically, and the groove of a row this low never fills.
    progress.state |= QStyle::State_Horizontal;
    progress.rect = bar;
    progress.minimum = 0;
    progress.maximum = 1000;
    // The fraction is scaled to the range 0 to 1000: 0.375 becomes 375. Values outside 0 to 1 are
    // clamped, and with no value known so far the bar is empty.
    progress.progress = static_cast<int>(std::lround(std::clamp(fraction.value_or(0.0), 0.0, 1.0) * 1000));
    progress.textVisible = false;
    style->drawControl(QStyle::CE_ProgressBar, &progress, painter, option.widget);
  } else {
    // Forgets the stored fraction once no bar shows, so that the next transfer in this row does
    // not begin with the old one's progress.
    model.setShownFraction(index, std::nullopt);
  }
  StatusImages& images = StatusImages::of(browser.context());
  if (look.button) images.icon(look.image).paint(painter, statusButtonRect(option.rect));
  if (upload) images.icon(u"uploadFileTemplate"_s).paint(painter, uploadButtonRect(option.rect));
}

bool CloudFileTableCellView::click(ViewController& browser, const QModelIndex& index, const QRect& rect,
                                   const QPoint& position) const {
  // The shared pointer keeps the element alive while the click is handled, even if the action
  // removes its row from the tree.
  const std::shared_ptr<CloudFileElement> element = cloud(browser.model().elementAt(index));
  if (!element) return false;
  // The pointer is over the row that takes the click.
  if (showsUploadButton(*element, true) && uploadButtonRect(rect).contains(position)) {
    element->showUploadPanel();
    return true;
  }
  const QRect button = statusButtonRect(rect);
  // A click in the button's place counts only if a button shows there. On an idle file that cannot
  // be downloaded and has no listing error, this returns false.
  if (!button.contains(position) || !transferLook(*element, true).button) return false;
  statusButtonClicked(browser, index, button);
  return true;
}

std::optional<QString> CloudFileTableCellView::toolTip(ViewController& browser, const QModelIndex& index,
                                                       const QRect& rect, const QPoint& position) const {
  const auto* element = dynamic_cast<const CloudFileElement*>(browser.model().elementAt(index).get());
  if (!element || !statusButtonRect(rect).contains(position)) return std::nullopt;
  const TransferLook look = transferLook(*element, true);
  // No value means there is no button under the pointer. A button without a text of its own still
  // returns a string, an empty one.
  if (!look.button) return std::nullopt;
  return look.toolTip;
}

void CloudFileTableCellView::statusButtonClicked(ViewController& browser, const QModelIndex& index,
                                                 const QRect& button) const {
  const std::shared_ptr<CloudFileElement> element = cloud(browser.model().elementAt(index));
  if (!element) return;
  // This reference points into the element, which the shared pointer above keeps alive for the
  // whole switch.
  const TransferStatus& status = *element->transferStatus;
  switch (status.transferState) {
    case TransferState::queued:
    case TransferState::began:
    case TransferState::inProgress:
      // By what the row transfers. Cancelling a folder's download as an upload would end the rows' look
      // and leave their requests running, files still arriving.
      if (isUploadRow(*element) || status.transferType == TransferType::upload)
        element->cancelUpload();
      else
        element->cancelDownload();
      return;
    case TransferState::complete: showCompletedMenu(browser, element, button); return;
    case TransferState::error: {
      // Without an error to describe there is nothing to put in the popover.
      if (!status.error) return;
      // The popover stays open after this function returns. By the time Dismiss is pressed the row
      // or the browser may be gone, so both are checked then.
      const std::weak_ptr<FileElement> weak = element;
      QPointer<ViewController> view(&browser);
      promptPopover().show(
          status.error->description(), u"Dismiss"_s, browser.outline().viewport(),
          [weak, view] {
            if (const Ptr e = weak.lock(); e && view) clear(*view, e);
          },
          button);
      return;
    }
    case TransferState::none:
    case TransferState::cancelled: {
      // A listing error goes before the download, just as in transferLook(): the button that shows
      // the error sign must not start a transfer.
      if (!element->listingError) {
        element->download();
        return;
      }
      // Dismissing acts on the element alone, so this callback needs no guard for the view.
      const std::weak_ptr<CloudFileElement> weak = element;
      promptPopover().show(
          *element->listingError, u"Dismiss"_s, browser.outline().viewport(),
          [weak] {
            if (const auto row = weak.lock()) row->dismissListingError();
          },
          button);
      return;
    }
  }
}

// ---- Finished transfers

bool CloudFileTableCellView::isInDownloads(const std::filesystem::path& destination,
                                           const std::filesystem::path& downloads) {
  // Normalising works on the text alone: "." and ".." are resolved without reading the disk, and
  // symbolic links are not followed.
  const std::filesystem::path file = destination.lexically_normal();
  std::filesystem::path folder = downloads.lexically_normal();
  // "/home/u/Downloads/" names the same folder as "/home/u/Downloads".
  if (!folder.has_filename() && folder.has_parent_path()) folder = folder.parent_path();
  auto in = file.begin();
  // Comparing whole components keeps similar names apart. "/home/u/Downloads/a/b.txt" matches
  // "/home/u/Downloads" in all four of the folder's parts, while "/home/u/Downloads2/b.txt" fails
  // at the last one.
  for (auto part = folder.begin(); part != folder.end(); ++part, ++in) {
    if (in == file.end() || *in != *part) return false;
  }
  // Every part of the folder matched; the folder's own path therefore counts as inside too.
  return true;
}

// Opening is offered only when both the downloads folder and the file's destination are known and
// the file lies within that folder.
bool CloudFileTableCellView::offersOpen(const CloudFileElement& element) {
  const std::optional<std::filesystem::path> downloads = FileUtil::downloadsDirectory();
  const std::optional<std::filesystem::path>& destination = element.transferStatus->destURL;
  return downloads && destination && isInDownloads(*destination, *downloads);
}

namespace {

void openDownload(ViewController& browser, const FileTableCellView::Ptr& element) {
  // The destination is read when the entry is chosen, not when the menu was built, because the
  // transfer may have been cleared in between.
  const auto row = cloud(element);
  if (row && row->transferStatus->destURL) browser.context().workspace().open(*row->transferStatus->destURL);
}

void revealDownload(ViewController& browser, const FileTableCellView::Ptr& element) {
  const auto row = cloud(element);
  if (row && row->transferStatus->destURL) browser.context().workspace().reveal({*row->transferStatus->destURL});
}

}  // namespace

void CloudFileTableCellView::showCompletedMenu(ViewController& browser, const Ptr& element, const QRect& button) const {
  const auto row = cloud(element);
  if (!row) return;
  // popup() returns at once, so the menu must outlive this function. It deletes itself on closing,
  // and the browser owns it until then.
  auto* menu = new QMenu(&browser);
  menu->setObjectName(u"completedMenu"_s);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  const std::weak_ptr<FileElement> weak = element;
  QPointer<ViewController> view(&browser);
  const auto on = [&](const QString& title, void (*action)(ViewController&, const Ptr&)) {
    QAction* entry = item(menu, title);
    // The handler copies what it needs, since the locals captured by `on` are gone when an entry
    // is chosen. With the menu as context object the connection ends with it.
    QObject::connect(entry, &QAction::triggered, menu, [weak, view, action] {
      if (const Ptr e = weak.lock(); e && view) action(*view, e);
    });
    menu->addAction(entry);
  };
  if (offersOpen(*row)) on(u"Open"_s, openDownload);
  on(u"Show in File Manager"_s, revealDownload);
  menu->addAction(separator(menu));
  on(u"Clear"_s, clear);
  QWidget* viewport = browser.outline().viewport();
  // The size hint is taken only now, after all entries are in, because the menu is placed by its
  // final width.
  menu->popup(viewport->mapToGlobal(menuPosition(button, menu->sizeHint())));
}

// Ends the display of a transfer in one of three ways: an upload's row is removed from its parent,
// a folder clears its transfer itself, and a file has its status reset and its cell refreshed.
void CloudFileTableCellView::clear(ViewController& browser, const Ptr& element) {
  const auto row = cloud(element);
  if (!row) return;
  if (isUploadRow(*row)) {
    // `row` still holds the element after the parent lets go of it, so it can be used on the next
    // line.
    if (const Ptr parent = row->parent.lock()) parent->removeChild(*row);
    row->reloadTransfers();
    return;
  }
  if (row->isFolder) {
    row->clearTransfer();
    return;
  }
  // The reset changes only the data; the refresh makes the row show it.
  row->transferStatus->reset();
  browser.refreshCell(row);
}

// ---- Menus

QList<QAction*> CloudFileTableCellView::primaryMenuItems(ViewController& browser, const Ptr& element,
                                                         QObject* owner) const {
  QList<QAction*> items = FileTableCellView::primaryMenuItems(browser, element, owner);
  const auto row = cloud(element);
  // Rows that cannot be downloaded keep just the entries of the base class.
  if (!row || !row->isDownloadable) return items;
  const std::weak_ptr<FileElement> weak = element;
  const auto add = [&](const QString& title, void (CloudFileElement::*verb)()) {
    QAction* entry = item(owner, title);
    // The connection lives as long as `owner`. If the element is gone by the time the entry is
    // chosen, cloud() gives null and nothing happens.
    QObject::connect(entry, &QAction::triggered, owner, [weak, verb] {
      if (const auto e = cloud(weak.lock())) ((*e).*verb)();
    });
    items.append(entry);
  };
  // Cancelling and starting exclude each other, so a transfer under way cannot be started a second
  // time from this menu.
  if (isActive(row->transferStatus->transferState)) {
    add(u"Cancel Download"_s, &CloudFileElement::cancelDownload);
  } else {
    add(u"Download"_s, &CloudFileElement::download);
    add(u"Download and Open"_s, &CloudFileElement::downloadAndOpen);
  }
  return items;
}

QList<QAction*> CloudFileTableCellView::folderMenuItems(ViewController& browser, const Ptr& element,
                                                        QObject* owner) const {
  QList<QAction*> items = FileTableCellView::folderMenuItems(browser, element, owner);
  const std::weak_ptr<FileElement> weak = element;
  QAction* upload = item(owner, u"Upload to "_s + element->name() + u"..."_s);
  QObject::connect(upload, &QAction::triggered, owner, [weak] {
    if (const auto e = cloud(weak.lock())) e->showUploadPanel();
  });
  items.append(upload);
  const QModelIndex row = browser.model().indexForElement(element);
  // Refreshing is offered only for a folder expanded in the outline. The index is tested first
  // because an element outside the model has no row to ask about.
  if (row.isValid() && browser.outline().isExpanded(row)) {
    QAction* refresh = item(owner, u"Refresh "_s + element->name());
    QObject::connect(refresh, &QAction::triggered, owner, [weak] {
      if (const Ptr e = weak.lock()) e->loadChildren(false);
    });
    items.append(refresh);
  }
  return items;
}

QList<QAction*> CloudFileTableCellView::completedMenuItems(ViewController& browser, const Ptr& element,
                                                           QObject* owner) const {
  const auto row = cloud(element);
  // Any state but complete gives an empty list, without even the separator, so a caller can append
  // the result as it is.
  if (!row || row->transferStatus->transferState != TransferState::complete) return {};
  const std::weak_ptr<FileElement> weak = element;
  QPointer<ViewController> view(&browser);
  QList<QAction*> items{separator(owner)};
  const auto add = [&](const QString& title, void (*action)(ViewController&, const Ptr&)) {
    QAction* entry = item(owner, title);
    QObject::connect(entry, &QAction::triggered, owner, [weak, view, action] {
      if (const Ptr e = weak.lock(); e && view) action(*view, e);
    });
    items.append(entry);
  };
  // The same conditions and actions as in showCompletedMenu(), with titles that name the download
  // because these entries stand among others.
  if (offersOpen(*row)) add(u"Open Download"_s, openDownload);
  add(u"Show in File Manager"_s, revealDownload);
  add(u"Clear Download"_s, clear);
  return items;
}

// ---- Sharing links

QString CloudFileTableCellView::noLinkText() { return u"No link was returned."_s; }

void CloudFileTableCellView::sharedLink(ViewController& browser, const Ptr& element,
                                        std::optional<LinkType> kind) const {
  const auto row = cloud(element);
  if (!row) return;
  // The answer may come after the row or the browser is gone; it is then dropped and the clipboard
  // stays as it was.
  const std::weak_ptr<FileElement> weak = element;
  QPointer<ViewController> view(&browser);
  // The cells live as long as their browser.
  CloudFileElement::LinkCallback answered = [this, weak, view](std::optional<QString> link,
                                                               std::optional<SimpleError> error) {
    const Ptr e = weak.lock();
    if (!e || !view) return;
    std::optional<QString> why;
    // An error without a description still needs a text here, because sharedLinkResult() tells
    // failure by this value being set.
    if (error) why = error->errorDescription.value_or(noLinkText());
    sharedLinkResult(*view, e, link, why);
  };
  // Drive has a kind of its own for an asker that names none: a link for viewing.
  if (const auto drive = std::dynamic_pointer_cast<DriveFileElement>(row))
    drive->shareLink(kind, std::move(answered));
  else
    row->shareLink(kind.value_or(LinkType::get), std::move(answered));
}

void CloudFileTableCellView::sharedLinkResult(ViewController& browser, const Ptr& element,
                                              const std::optional<QString>& link,
                                              const std::optional<QString>& error) const {
  const QModelIndex row = browser.model().indexForElement(element);
  // The row pulses for success and failure alike, provided it is still in the model.
  if (row.isValid()) browser.animations().pulse(row);
  // An error outweighs a link that came with it. With no error, a missing or unusable link leads
  // to the message below.
  const std::optional<QUrl> url = !error && link ? usableLink(*link) : std::nullopt;
  if (url) {
    // One item, as text and as a web address; it is no file URL, so nothing offers to paste it as one.
    auto* data = new QMimeData;
    // The text is the link exactly as received, while the URL entry holds the trimmed and parsed
    // form.
    data->setText(*link);
    data->setUrls({*url});
    // The clipboard takes ownership of the data, so it must not be deleted here.
    QGuiApplication::clipboard()->setMimeData(data);
    return;
  }
  // Without a usable link nothing is copied: the clipboard keeps what it held, and the user learns why.
  if (!row.isValid() || !browser.isVisible()) return;
  // With no error text the message gives the general reason, which covers both a missing link and
  // one that usableLink() refused.
  messagePopover().show(u"Unable to obtain shareable link\n\n"_s + error.value_or(noLinkText()),
                        browser.outline().viewport(), nameRect(browser, row));
}

// Gives code outside this file the same cached images that the rows are painted with.
const QIcon& CloudFileTableCellView::statusImage(CoreContext& context, const QString& name) {
  return StatusImages::of(context).icon(name);
}

// Made on first use and then reused, so all rows drawn by this cell object share one prompt. As
// this happens in a const method, the member has to be mutable.
PromptPopover& CloudFileTableCellView::promptPopover() const {
  if (!promptPopover_) promptPopover_ = std::make_unique<PromptPopover>();
  return *promptPopover_;
}

MessagePopover& CloudFileTableCellView::messagePopover() const {
  if (!messagePopover_) messagePopover_ = std::make_unique<MessagePopover>();
  return *messagePopover_;
}

}  // namespace pelmora
