/*
 * Supplies the defaults for a row with no menu, no clickable control and no tooltip of its own,
 * and the small helpers for building menu actions.
 */
#include "RowCell.h"

#include "Pasteboard.h"

#include <QAction>

namespace pelmora {

QList<QAction*> RowCell::menuItems(ViewController&, const QModelIndex&, QObject*) const { return {}; }

bool RowCell::click(ViewController&, const QModelIndex&, const QRect&, const QPoint&) const { return false; }

std::optional<QString> RowCell::toolTip(ViewController&, const QModelIndex&, const QRect&, const QPoint&) const {
  return std::nullopt;
}

QAction* RowCell::item(QObject* owner, const QString& title) { return new QAction(title, owner); }

// The owner is the action's parent and deletes it, as with item().
QAction* RowCell::separator(QObject* owner) {
  auto* action = new QAction(owner);
  action->setSeparator(true);
  return action;
}

std::optional<QUrl> RowCell::clipboardFileUrl() { return Pasteboard::clipboardFileUrl(); }

}  // namespace pelmora
