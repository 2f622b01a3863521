// The start-up benchmark's baseline: a bare Qt program that shows a tree view of 20 rows until it is
// ended. It links Qt Widgets alone, so its start is what any Qt program pays.
#include <QApplication>
#include <QStandardItemModel>
#include <QTreeView>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QStandardItemModel model;
  for (int i = 0; i < 20; ++i) model.appendRow(new QStandardItem(QStringLiteral("Folder %1").arg(i)));
  QTreeView view;
  view.setUniformRowHeights(true);
  view.setModel(&model);
  view.resize(400, 600);
  view.show();
  return QApplication::exec();
}
