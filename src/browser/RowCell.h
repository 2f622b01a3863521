#pragma once

#include <QList>

#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

class QAction;
class QModelIndex;
class QObject;
class QPainter;
class QPoint;
class QRect;
class QStyleOptionViewItem;

namespace pelmora {

class FileElement;
class ViewController;

// The painter and menu builder of one kind of row. Cells keep no state: what a row needs between paints
// (its icon, a Show More request) lives on its node in the model. Everything they do to an element goes
// through the element's own verbs.
class RowCell {
 public:
  virtual ~RowCell() = default;

  // Draws the row; `option` already carries the row's rectangle and state.
  virtual void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index,
                     ViewController& browser) const = 0;
  // The row's context-menu items, in order, owned by `owner`; none when the row offers no menu.
  virtual QList<QAction*> menuItems(ViewController& browser, const QModelIndex& index, QObject* owner) const;
  // A left click at `position` (viewport coordinates) in the row drawn in `rect`; true when a control of
  // the cell took it.
  virtual bool click(ViewController& browser, const QModelIndex& index, const QRect& rect,
                     const QPoint& position) const;
  // The tooltip of a control of the cell at `position` (an empty one shows none); none where no control
  // has one, and the row's own tooltip shows.
  virtual std::optional<QString> toolTip(ViewController& browser, const QModelIndex& index, const QRect& rect,
                                         const QPoint& position) const;

 protected:
  static QAction* item(QObject* owner, const QString& title);
  static QAction* separator(QObject* owner);
  // The file URL a paste would take from the clipboard.
  static std::optional<QUrl> clipboardFileUrl();
};

}  // namespace pelmora
