/*
 * Draws an outline row through the widget's style and builds the actions of its context menu from
 * what the row's element allows. menuItems looks the element up and joins the groups in the order
 * the menu shows them. The actions hold the element weakly and, where they need it, the browser
 * through a QPointer, and look both up again when triggered, so a choice made after either is gone
 * does nothing. Renaming and making a folder go on through an input dialog whose answer is passed
 * to the element; a folder that was made comes back to childCreated.
 */
#include "FileTableCellView.h"

#include "OutlineModel.h"
#include "ViewController.h"
#include "desktop/AlertUtil.h"
#include "elements/FileElement.h"

#include <QAction>
#include <QApplication>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QStyle>
#include <QStyleOptionViewItem>

using namespace Qt::Literals::StringLiterals;

namespace pelmora {

void FileTableCellView::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index,
                              ViewController& browser) const {
  paintItem(painter, option, index, browser, 1.0);
}

// Takes the name from `option.text`, so the caller must have filled the option for this row; only
// the icon is fetched here. Below full opacity the row is drawn in two passes, so that the name
// alone fades while the background, selection and icon keep the painter's own opacity.
void FileTableCellView::paintItem(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index,
                                  ViewController& browser, double nameOpacity) {
  QStyleOptionViewItem opt = option;
  const QImage image = browser.model().icon(index);
  // Without an image the option keeps the decoration it came with.
  if (!image.isNull()) {
    opt.icon = QIcon(QPixmap::fromImage(image));
    opt.features |= QStyleOptionViewItem::HasDecoration;
    opt.decorationSize = QSize(16, 16);
  }
  QStyle* style = opt.widget ? opt.widget->style() : QApplication::style();
  if (nameOpacity >= 1.0) {
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);
    return;
  }
  // The row without its name, then the name alone at the opacity, where the style would put it.
  const QString name = opt.text;
  opt.text.clear();
  style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);
  // The text must be back before the rectangle is asked for: the style lays the row out from the
  // whole option, text included.
  opt.text = name;
  const QRect textRect = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, opt.widget);
  const QPalette::ColorGroup group = opt.state.testFlag(QStyle::State_Enabled) ? QPalette::Normal : QPalette::Disabled;
  const QPalette::ColorRole role =
      opt.state.testFlag(QStyle::State_Selected) ? QPalette::HighlightedText : QPalette::Text;
  // The style's own text margin, as it keeps it between the rectangle and the text.
  const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, opt.widget) + 1;
  // With a focus frame margin of 2, `margin` is 3, and a text rectangle 100 wide leaves 94 for the
  // name, the width it is also elided to.
  const QRect inner = textRect.adjusted(margin, 0, -margin, 0);
  painter->save();
  // Multiplied, not replaced: on a painter already at 0.5, a name opacity of 0.4 draws at 0.2.
  painter->setOpacity(painter->opacity() * nameOpacity);
  painter->setFont(opt.font);
  painter->setPen(opt.palette.color(group, role));
  painter->drawText(inner, Qt::AlignLeft | Qt::AlignVCenter,
                    opt.fontMetrics.elidedText(name, opt.textElideMode, inner.width()));
  painter->restore();
}

// Empty when the index has no element. `owner` is the context of the connections, so they end when
// it is destroyed.
QList<QAction*> FileTableCellView::menuItems(ViewController& browser, const QModelIndex& index, QObject* owner) const {
  const Ptr element = browser.model().elementAt(index);
  if (!element) return {};
  QList<QAction*> items = primaryMenuItems(browser, element, owner);
  if (element->isFolder) items += folderMenuItems(browser, element, owner);
  items += completedMenuItems(browser, element, owner);
  items += trailingMenuItems(browser, element, owner);
  return items;
}

QList<QAction*> FileTableCellView::primaryMenuItems(ViewController&, const Ptr& element, QObject* owner) const {
  QList<QAction*> items;
  // A shared pointer in the lambdas would keep the element alive for as long as the connections
  // last.
  const std::weak_ptr<FileElement> weak = element;
  if (element->canShowInfo()) {
    QAction* info = item(owner, u"Get Info"_s);
    QObject::connect(info, &QAction::triggered, owner, [weak] {
      if (const Ptr e = weak.lock()) e->showInfo();
    });
    items.append(info);
  }
  if (element->isModifiable()) {
    QAction* rename = item(owner, u"Rename"_s);
    QObject::connect(rename, &QAction::triggered, owner, [weak] {
      if (const Ptr e = weak.lock()) FileTableCellView::rename(e);
    });
    items.append(rename);
  }
  return items;
}

// Starts with its own separator, so it relies on coming after other entries. The element's name is
// put into the labels now and does not follow a later rename.
QList<QAction*> FileTableCellView::folderMenuItems(ViewController& browser, const Ptr& element, QObject* owner) const {
  QList<QAction*> items{separator(owner)};
  const std::weak_ptr<FileElement> weak = element;
  QPointer<ViewController> view(&browser);
  QAction* newFolder = item(owner, u"New Folder in "_s + element->name());
  QObject::connect(newFolder, &QAction::triggered, owner, [weak, view] {
    if (const Ptr e = weak.lock(); e && view) FileTableCellView::newFolder(*view, e);
  });
  items.append(newFolder);
  // Decides only whether the entry is offered; the URL itself is read when the entry is chosen.
  if (clipboardFileUrl()) {
    QAction* paste = item(owner, u"Paste in "_s + element->name());
    QObject::connect(paste, &QAction::triggered, owner, [weak] {
      if (const Ptr e = weak.lock()) FileTableCellView::paste(e);
    });
    items.append(paste);
  }
  return items;
}

// Adds nothing here; whatever it returns stands between the folder entries and the trash.
QList<QAction*> FileTableCellView::completedMenuItems(ViewController&, const Ptr&, QObject*) const { return {}; }

// The separator comes only together with the trash entry, so an element that can't be modified
// leaves no stray line at the menu's end.
QList<QAction*> FileTableCellView::trailingMenuItems(ViewController&, const Ptr& element, QObject* owner) const {
  if (!element->isModifiable()) return {};
  const std::weak_ptr<FileElement> weak = element;
  QAction* trash = item(owner, u"Move to Trash"_s);
  // A single row goes to the trash at once, without the question of a selection's deletion.
  QObject::connect(trash, &QAction::triggered, owner, [weak] {
    if (const Ptr e = weak.lock()) e->trash(true, false);
  });
  return {separator(owner), trash};
}

// Asks isModifiable again, as the element may have changed since the menu was built. The answer is
// passed on even when it holds no value.
void FileTableCellView::rename(const Ptr& element) {
  if (!element->isModifiable()) return;
  const std::weak_ptr<FileElement> weak = element;
  AlertUtil::twoButtonInputDialog(nullptr, u"Rename"_s, std::nullopt, element->name(), u"OK"_s, true,
                                  [weak](const std::optional<QString>& answer) {
                                    if (const Ptr e = weak.lock()) e->answerRename(answer);
                                  });
}

void FileTableCellView::newFolder(ViewController& browser, const Ptr& element) {
  if (!browser.isVisible()) return;
  const std::weak_ptr<FileElement> weak = element;
  QPointer<ViewController> view(&browser);
  AlertUtil::twoButtonInputDialog(&browser, u"New Folder"_s, std::nullopt, u"untitled folder"_s, u"OK"_s, false,
                                  [weak, view](const std::optional<QString>& answer) {
                                    const Ptr folder = weak.lock();
                                    if (!folder) return;
                                    // The browser is checked only once the folder is made: if it
                                    // has gone by then, the folder is still created and just not
                                    // shown.
                                    folder->answerNewFolder(answer, [weak, view](const Ptr& made) {
                                      if (view) childCreated(*view, weak, made);
                                    });
                                  });
}

// Does nothing when the parent is gone or no child was made. The child goes in at place 0 before
// the reload is requested and the parent expanded.
void FileTableCellView::childCreated(ViewController& browser, const std::weak_ptr<FileElement>& folder,
                                     const Ptr& child) {
  const Ptr parent = folder.lock();
  if (!parent || !child) return;
  parent->insertChild(child, 0);
  parent->requestReload();
  browser.expandIfCollapsed(parent);
}

// Reads the clipboard afresh, as it may have changed while the menu was open; without a file URL
// nothing happens.
void FileTableCellView::paste(const Ptr& element) {
  if (const std::optional<QUrl> url = clipboardFileUrl()) element->receiveUrl(0, *url);
}

}  // namespace pelmora
