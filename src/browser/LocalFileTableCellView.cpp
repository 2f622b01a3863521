/*
 * Adds to the base file row what only items on the local disk offer: a reveal button at the row's
 * end and further menu commands. Painting and clicking both place the button with the same
 * function, so they agree on where it is. The menu overrides build on the base class's groups, and
 * their actions hold the element and the browser weakly, looking both up again when triggered.
 * Commands particular to local files go through a cast that yields null for other elements.
 */
#include "LocalFileTableCellView.h"

#include "OutlineModel.h"
#include "ViewController.h"
#include "browser/BrowserContext.h"
#include "desktop/AlertUtil.h"
#include "elements/Defaults.h"
#include "local/LocalFileElement.h"
#include "platform/Workspace.h"

#include <QAction>
#include <QApplication>
#include <QIcon>
#include <QPainter>
#include <QPointer>
#include <QStyle>
#include <QStyleOptionViewItem>

using namespace Qt::Literals::StringLiterals;

namespace pelmora {

namespace {

constexpr int buttonSide = 16;

// Null for a null element as well as for one of another kind, so a single test of the result also
// covers an element that has expired.
std::shared_ptr<LocalFileElement> local(const FileTableCellView::Ptr& element) {
  return std::dynamic_pointer_cast<LocalFileElement>(element);
}

}  // namespace

// QRect::right() is the last pixel inside the row, not the one after it. A row at 0,0 that is 200
// wide and 24 high has its right at 199, so the button starts at x 180, y 4 and leaves 4 pixels
// free behind it.
QRect LocalFileTableCellView::statusButtonRect(const QRect& row) {
  return QRect(row.right() - buttonSide - 3, row.top() + (row.height() - buttonSide) / 2, buttonSide, buttonSide);
}

void LocalFileTableCellView::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index,
                                   ViewController& browser) const {
  const bool hovered = option.state.testFlag(QStyle::State_MouseOver);
  QStyleOptionViewItem opt = option;
  // The base row is drawn in a narrowed copy so that a long name ends before the button; the
  // button itself is placed from the full rectangle, as it is in click().
  if (hovered) opt.rect.setRight(statusButtonRect(option.rect).left() - 2);
  FileTableCellView::paint(painter, opt, index, browser);
  if (!hovered) return;
  // The reveal button shows only while the pointer is over the row.
  QStyle* style = option.widget ? option.widget->style() : QApplication::style();
  const QIcon reveal = style->standardIcon(QStyle::SP_DirOpenIcon, nullptr, option.widget);
  reveal.paint(painter, statusButtonRect(option.rect));
}

bool LocalFileTableCellView::click(ViewController& browser, const QModelIndex& index, const QRect& rect,
                                   const QPoint& position) const {
  // The test uses the position alone, not the hover state; elsewhere in the row it returns false
  // without revealing anything.
  if (!statusButtonRect(rect).contains(position)) return false;
  if (const Ptr element = browser.model().elementAt(index)) reveal(browser, element);
  return true;
}

void LocalFileTableCellView::reveal(ViewController& browser, const Ptr& element) {
  if (const auto item = local(element)) browser.context().workspace().reveal({item->url()});
}

// Builds the group in display order: Open, the base items, Duplicate, Show in File Manager, then
// the search exclusion.
QList<QAction*> LocalFileTableCellView::primaryMenuItems(ViewController& browser, const Ptr& element,
                                                         QObject* owner) const {
  QList<QAction*> items;
  // An open menu must not keep the element alive, and the browser may be gone by the time an
  // action fires, so each lambda checks what it captured before using it.
  const std::weak_ptr<FileElement> weak = element;
  QPointer<ViewController> view(&browser);
  // A package is a folder that still gets Open; plain folders do not.
  if (!element->isFolder || element->isPackage()) {
    QAction* open = item(owner, u"Open"_s);
    QObject::connect(open, &QAction::triggered, owner, [weak] {
      if (const Ptr e = weak.lock()) e->open();
    });
    items.append(open);
  }
  items += FileTableCellView::primaryMenuItems(browser, element, owner);
  QAction* duplicate = item(owner, u"Duplicate"_s);
  QObject::connect(duplicate, &QAction::triggered, owner, [weak] {
    if (const auto e = local(weak.lock())) e->duplicate();
  });
  items.append(duplicate);
  QAction* show = item(owner, u"Show in File Manager"_s);
  QObject::connect(show, &QAction::triggered, owner, [weak, view] {
    if (const Ptr e = weak.lock(); e && view) reveal(*view, e);
  });
  items.append(show);
  const auto folder = local(element);
  // A setting that was never stored counts as off. The title is picked from the folder's state
  // while the menu is built, whereas the action toggles the state found when it is triggered.
  if (folder && folder->isFolder && browser.context().defaults().simpleLocalSearch.enabled().value_or(false)) {
    QAction* exclusion = item(owner, folder->excludedDir ? u"Include in Search"_s : u"Exclude from Search"_s);
    QObject::connect(exclusion, &QAction::triggered, owner, [weak, view] {
      const auto e = local(weak.lock());
      if (!e) return;
      e->toggleExclusion();
      // The folder's icon shows whether it is left out of the search.
      if (view) view->model().forgetIcon(view->model().indexForElement(e));
    });
    items.append(exclusion);
  }
  return items;
}

QList<QAction*> LocalFileTableCellView::folderMenuItems(ViewController& browser, const Ptr& element,
                                                        QObject* owner) const {
  QList<QAction*> items = FileTableCellView::folderMenuItems(browser, element, owner);
  const std::weak_ptr<FileElement> weak = element;
  QPointer<ViewController> view(&browser);
  QAction* newFile = item(owner, u"New File in "_s + element->name());
  QObject::connect(newFile, &QAction::triggered, owner, [weak, view] {
    if (const Ptr e = weak.lock(); e && view) LocalFileTableCellView::newFile(*view, e);
  });
  items.append(newFile);
  return items;
}

// Passes the answer on to the folder, including the empty optional, and lets it decide what to
// make. Both callbacks hold the folder and the browser weakly: if the folder is gone when the
// answer comes, nothing is made, and if the browser is gone once the file exists, only the update
// of the rows is skipped.
void LocalFileTableCellView::newFile(ViewController& browser, const Ptr& element) {
  if (!local(element)) return;
  const std::weak_ptr<FileElement> weak = element;
  QPointer<ViewController> view(&browser);
  AlertUtil::twoButtonInputDialog(nullptr, u"New File"_s, std::nullopt, u"untitledFile.txt"_s, u"OK"_s, false,
                                  [weak, view](const std::optional<QString>& answer) {
                                    const Ptr folder = weak.lock();
                                    if (!folder) return;
                                    folder->answerNewFile(answer, [weak, view](const Ptr& made) {
                                      if (view) childCreated(*view, weak, made);
                                    });
                                  });
}

}  // namespace pelmora
