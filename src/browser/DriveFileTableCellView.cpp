/*
 * Gives a Drive item's row a star at its end and hands the rest of the row to the cloud row, so
 * painting, clicks and tooltips all divide the row with the same two rectangles. The menu builders
 * put Drive actions around those of the base class, and their handlers hold the element weakly and
 * look it up again when triggered. Making a Google file is a chain of callbacks, from newFile
 * through createGoogleFile to googleFileCreated, with the browser and the folder checked again
 * along the way because either can go while an answer is awaited.
 */
#include "DriveFileTableCellView.h"

#include "FileOutlineView.h"
#include "OutlineModel.h"
#include "ViewController.h"
#include "browser/BrowserContext.h"
#include "desktop/AlertUtil.h"
#include "drive/DriveFileElement.h"
#include "drive/DriveService.h"
#include "drive/DriveVirtualFolders.h"
#include "drive/ExportFormats.h"
#include "drive/SpecialDriveElement.h"
#include "elements/FileServiceDelegate.h"

#include <QAction>
#include <QApplication>
#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QVariant>

#include <array>
#include <utility>

using namespace Qt::Literals::StringLiterals;

namespace pelmora {

namespace {

constexpr int starSide = 16;
// The width the cloud row gives up while the star shows: 16 + 4 = 20 px, so a row 300 px wide
// leaves it the first 280. The star's own place comes from statusButtonRect, and this slot has to
// cover it or the cloud controls would run under the star.
constexpr int starSlot = starSide + 4;

// Null both for a null pointer and for an element of another class, so a handler can pass
// weak.lock() straight in and test once.
std::shared_ptr<DriveFileElement> drive(const FileTableCellView::Ptr& element) {
  return std::dynamic_pointer_cast<DriveFileElement>(element);
}

bool isSpecial(const FileElement& element) { return dynamic_cast<const SpecialDriveElement*>(&element) != nullptr; }

// The export formats offered per kind of Google file, in menu order.
QList<ExportType> exportTypes(const QString& mimeType) {
  // The whole MIME type is compared, so any other type, an uploaded PDF for example, falls through
  // to the empty list and gets no export items.
  if (mimeType == u"application/vnd.google-apps.drawing")
    return {ExportType::jpeg, ExportType::png, ExportType::svg};
  if (mimeType == u"application/vnd.google-apps.document")
    return {ExportType::msWord, ExportType::pdf, ExportType::plainText};
  if (mimeType == u"application/vnd.google-apps.spreadsheet")
    return {ExportType::msExcel, ExportType::csv, ExportType::pdf};
  if (mimeType == u"application/vnd.google-apps.presentation") return {ExportType::msPowerPoint, ExportType::pdf};
  if (mimeType == u"application/vnd.google-apps.script") return {ExportType::json};
  return {};
}

}  // namespace

// ---- The star

bool DriveFileTableCellView::showsStar(const FileElement& element) {
  // An element of another class fails the cast and counts as not starred.
  const auto* row = dynamic_cast<const DriveFileElement*>(&element);
  return row && row->starred;
}

QRect DriveFileTableCellView::starRect(const QRect& row) { return statusButtonRect(row); }

// Paint, click and toolTip must all take the cloud row's area from here; if one used the full row,
// the controls would react beside the place where they are drawn.
QRect DriveFileTableCellView::controlsRow(const QRect& row, bool starShown) {
  return starShown ? row.adjusted(0, 0, -starSlot, 0) : row;
}

void DriveFileTableCellView::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index,
                                   ViewController& browser) const {
  const Ptr& element = browser.model().elementAt(index);
  if (!element || !showsStar(*element)) return CloudFileTableCellView::paint(painter, option, index, browser);
  // The row's background runs under the star too; the cloud row is drawn in front of it.
  QStyle* style = option.widget ? option.widget->style() : QApplication::style();
  style->drawPrimitive(QStyle::PE_PanelItemViewItem, &option, painter, option.widget);
  // Only the rectangle differs in the copy; the row's state, font and palette stay as they were
  // given.
  QStyleOptionViewItem rest = option;
  rest.rect = controlsRow(option.rect, true);
  CloudFileTableCellView::paint(painter, rest, index, browser);
  // Placed from the full rectangle, since the shortened one ends before the star, and drawn last
  // so that the cloud row cannot cover it.
  statusImage(browser.context(), u"starTemplate"_s).paint(painter, starRect(option.rect));
}

bool DriveFileTableCellView::click(ViewController& browser, const QModelIndex& index, const QRect& rect,
                                   const QPoint& position) const {
  // Held by value, which keeps the element alive through whatever the click sets off.
  const Ptr element = browser.model().elementAt(index);
  const bool star = element && showsStar(*element);
  if (star && starRect(rect).contains(position)) {
    showStarMenu(browser, element, starRect(rect));
    return true;
  }
  return CloudFileTableCellView::click(browser, index, controlsRow(rect, star), position);
}

std::optional<QString> DriveFileTableCellView::toolTip(ViewController& browser, const QModelIndex& index,
                                                       const QRect& rect, const QPoint& position) const {
  const Ptr& element = browser.model().elementAt(index);
  const bool star = element && showsStar(*element);
  // The star has no tooltip, and the base class is not asked because its part of the row ends
  // before the star.
  if (star && starRect(rect).contains(position)) return std::nullopt;
  return CloudFileTableCellView::toolTip(browser, index, controlsRow(rect, star), position);
}

void DriveFileTableCellView::showStarMenu(ViewController& browser, const Ptr& element, const QRect& star) const {
  // The popup call below does not wait for a choice, so the menu has to free itself: it is deleted
  // on closing, or with the browser if that goes first.
  auto* menu = new QMenu(&browser);
  menu->setObjectName(u"starMenu"_s);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  QAction* remove = item(menu, u"Remove from Starred"_s);
  const std::weak_ptr<FileElement> weak = element;
  // If the item goes while the menu is open, the lock gives null and the choice does nothing.
  QObject::connect(remove, &QAction::triggered, menu, [weak] {
    if (const auto row = drive(weak.lock())) row->toggleStarred();
  });
  menu->addAction(remove);
  // The star's rectangle is in viewport coordinates while popup takes global ones. The size hint
  // is read only now because it depends on the item added above.
  menu->popup(browser.outline().viewport()->mapToGlobal(menuPosition(star, menu->sizeHint())));
}

// ---- Menus

QList<QAction*> DriveFileTableCellView::primaryMenuItems(ViewController& browser, const Ptr& element,
                                                         QObject* owner) const {
  // Returns before the base class is asked, so a virtual folder gets none of the cloud row's items
  // either.
  if (isSpecial(*element)) return {};
  const auto row = drive(element);
  const std::weak_ptr<FileElement> weak = element;
  // The order of appending is the menu's order: exports, View on Web, the star item, the cloud
  // row's items, then Get Link.
  QList<QAction*> items = exportMenuItems(element, owner);
  if (row && row->webViewLink) {
    QAction* web = item(owner, u"View on Web"_s);
    QObject::connect(web, &QAction::triggered, owner, [weak] {
      if (const auto e = drive(weak.lock())) e->viewOnWeb();
    });
    items.append(web);
  }
  // A Drive root gets no star item. For the others the title follows the state at the moment the
  // menu is built.
  if (!dynamic_cast<const DriveRootElement*>(element.get())) {
    QAction* star = item(owner, row && row->starred ? u"Remove from Starred"_s : u"Add to Starred"_s);
    QObject::connect(star, &QAction::triggered, owner, [weak] {
      if (const auto e = drive(weak.lock())) e->toggleStarred();
    });
    items.append(star);
  }
  items += CloudFileTableCellView::primaryMenuItems(browser, element, owner);
  const auto* cloud = dynamic_cast<const CloudFileElement*>(element.get());
  if (!cloud || !cloud->isWebViewable()) return items;

  auto* linkMenu = new QMenu(u"Copy Link"_s, qobject_cast<QWidget*>(owner));
  // A menu's parent must be a widget. When the owner is some other QObject the cast gives null,
  // and the submenu would outlive the owner without this connection.
  if (!linkMenu->parent()) QObject::connect(owner, &QObject::destroyed, linkMenu, &QObject::deleteLater);
  QPointer<ViewController> view(&browser);
  const std::array<std::pair<QString, LinkType>, 4> kinds{{{u"With Current Permissions"_s, LinkType::get},
                                                           {u"For Shared Viewing"_s, LinkType::sharedViewer},
                                                           {u"For Shared Editing"_s, LinkType::sharedEditor},
                                                           {u"For Shared Commenting"_s, LinkType::sharedCommenter}}};
  for (const auto& [title, kind] : kinds) {
    QAction* entry = item(linkMenu, title);
    // The handler reads the link kind back from the action's data, so the data must stay as set
    // here.
    entry->setData(QVariant::fromValue(kind));
    QObject::connect(entry, &QAction::triggered, linkMenu, [this, weak, view, entry] {
      const Ptr e = weak.lock();
      if (e && view) sharedLink(*view, e, entry->data().value<LinkType>());
    });
    linkMenu->addAction(entry);
  }
  // The item reads "Get Link"; the submenu's own title is what shows when it stands alone.
  QAction* getLink = item(owner, u"Get Link"_s);
  // setMenu does not take ownership, which is why the submenu's lifetime is settled above.
  getLink->setMenu(linkMenu);
  linkMenu->setWindowTitle(u"Copy Link"_s);
  items.append(getLink);
  return items;
}

QList<QAction*> DriveFileTableCellView::folderMenuItems(ViewController& browser, const Ptr& element,
                                                        QObject* owner) const {
  if (isSpecial(*element)) return {};
  QList<QAction*> items = CloudFileTableCellView::folderMenuItems(browser, element, owner);
  // Only between two groups: without items from the base class the menu would begin with a
  // separator.
  if (!items.isEmpty()) items.append(separator(owner));
  const std::weak_ptr<FileElement> weak = element;
  QPointer<ViewController> view(&browser);
  const std::array<std::pair<QString, MimeType>, 3> kinds{{{u"New Document in "_s, MimeType::gDocument},
                                                           {u"New Spreadsheet in "_s, MimeType::gSpreadsheet},
                                                           {u"New Presentation in "_s, MimeType::gPresentation}}};
  for (const auto& [title, kind] : kinds) {
    // For a folder named Reports the first title reads "New Document in Reports…"; U+2026 is the
    // ellipsis.
    QAction* entry = item(owner, title + element->name() + QChar(0x2026));
    entry->setData(QVariant::fromValue(kind));
    QObject::connect(entry, &QAction::triggered, owner, [weak, view, entry] {
      const Ptr e = weak.lock();
      if (e && view) newFile(*view, e, entry->data());
    });
    items.append(entry);
  }
  return items;
}

QList<QAction*> DriveFileTableCellView::trailingMenuItems(ViewController& browser, const Ptr& element,
                                                          QObject* owner) const {
  if (isSpecial(*element)) return {};
  // An element that is not a Drive file has no trashed flag to test and goes on to the base class.
  if (const auto row = drive(element); row && row->trashed) return {};
  return CloudFileTableCellView::trailingMenuItems(browser, element, owner);
}

// ---- Exports

QList<QAction*> DriveFileTableCellView::exportMenuItems(const Ptr& element, QObject* owner) {
  const auto row = drive(element);
  if (!row) return {};
  QList<QAction*> items;
  const std::weak_ptr<FileElement> weak = element;
  const QList<ExportType> types = exportTypes(row->mimeType);
  for (const ExportType type : types) {
    QAction* entry = item(owner, menuTitle(type));
    // The item's text is the key to its format: exportAs turns it back into the type. Changing the
    // text after menuTitle set it would make the lookup fail and the export do nothing.
    QObject::connect(entry, &QAction::triggered, owner, [weak, entry] {
      if (const Ptr e = weak.lock()) exportAs(e, entry->text());
    });
    items.append(entry);
  }
  return items;
}

void DriveFileTableCellView::exportAs(const Ptr& element, const QString& title) {
  const std::optional<ExportType> type = exportTypeByMenuTitle(title);
  if (!type) return;
  // Unlike a download, an export is not noted as a finished download of the Downloads folder.
  if (const auto row = drive(element)) row->exportAs(*type);
}

// ---- New Google files

void DriveFileTableCellView::newFile(ViewController& browser, const Ptr& element, const QVariant& kind) {
  // The type must match exactly. An empty variant or one holding a plain int is refused here,
  // where value() might convert it or fall back to a default kind.
  if (!browser.isVisible() || kind.metaType() != QMetaType::fromType<MimeType>()) return;
  const MimeType type = kind.value<MimeType>();
  const QString word = kindWord(type);
  const std::weak_ptr<FileElement> weak = element;
  QPointer<ViewController> view(&browser);
  // An absent name is passed on as it is; createGoogleFile is the one that turns it away.
  AlertUtil::twoButtonInputDialog(&browser, u"New "_s + word, std::nullopt, u"Untitled "_s + word, u"OK"_s, false,
                                  [weak, view, type](const std::optional<QString>& name) {
                                    const Ptr folder = weak.lock();
                                    if (folder && view) createGoogleFile(*view, folder, name, type);
                                  });
}

void DriveFileTableCellView::createGoogleFile(ViewController& browser, const Ptr& element,
                                              const std::optional<QString>& name, MimeType kind) {
  const auto folder = drive(element);
  if (!name || !folder) return;
  const std::weak_ptr<FileElement> weak = element;
  QPointer<ViewController> view(&browser);
  // The folder is handed on still weak, so the new file can open even if its folder has gone by
  // then. Without the browser the chain ends here.
  folder->createFile(mimeTypeString(kind), *name, [weak, view](const Ptr& made) {
    if (view) googleFileCreated(*view, weak, made);
  });
}

void DriveFileTableCellView::googleFileCreated(ViewController& browser, const std::weak_ptr<FileElement>& folder,
                                               const Ptr& made) {
  // A null element means there is no file to show, and the folder is left as it was.
  if (!made) return;
  // A Google file not downloaded opens on the web.
  made->open();
  // Checked only after the file has opened, because opening does not need the folder; inserting,
  // refreshing and expanding do.
  const auto parent = drive(folder.lock());
  if (!parent) return;
  parent->insertChild(made, 0);
  // The account may have been removed while the file was being made, and its service with it: then
  // there is nothing to list again.
  if (const std::shared_ptr<DriveService> service = parent->driveService.lock()) {
    if (FileServiceDelegate* delegate = service->fileServiceDelegate()) delegate->refreshFiles();
  }
  // Comes last so that the new child is already in the folder when it expands.
  browser.expandIfCollapsed(parent);
}

// ---- Preferences

void DriveFileTableCellView::showSettings(ViewController& browser) { emit browser.preferencesWanted(0, false); }

}  // namespace pelmora
