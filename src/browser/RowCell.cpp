#include "RowCell.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace pelmora {

QList<QAction*> RowCell::menuItems(ViewController&, const QModelIndex&, QObject*) const { return {}; }

bool RowCell::click(ViewController&, const QModelIndex&, const QRect&, const QPoint&) const { return false; }

std::optional<QString> RowCell::toolTip(ViewController&, const QModelIndex&, const QRect&, const QPoint&) const {
  return std::nullopt;
}

QAction* RowCell::item(QObject* owner, const QString& title) { return new QAction(title, owner); }

QAction* RowCell::separator(QObject* owner) {
  auto* action = new QAction(owner);
  action->setSeparator(true);
  return action;
}

std::optional<QUrl> RowCell::clipboardFileUrl() {
  const QMimeData* data = QGuiApplication::clipboard()->mimeData();
  if (!data || !data->hasUrls()) return std::nullopt;
  const QList<QUrl> urls = data->urls();
  if (urls.isEmpty() || !urls.first().isLocalFile()) return std::nullopt;
  return urls.first();
}

}  // namespace pelmora
