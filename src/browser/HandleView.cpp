/*
 * Turns presses, moves and releases of the left button on the handle into the main window's user
 * drag, which holds the drag's state itself. Positions are passed in global coordinates, because
 * the handle moves along with the window and its local ones would shift under the pointer.
 */
#include "HandleView.h"

#include "browser/MainWindow.h"

#include <QMouseEvent>

using namespace Qt::Literals::StringLiterals;

namespace pelmora {

HandleView::HandleView(QWidget* parent) : QWidget(parent) {
  setObjectName(u"HandleView"_s);
  setCursor(Qt::OpenHandCursor);
  setMouseTracking(true);
}

MainWindow* HandleView::mainWindow() const { return qobject_cast<MainWindow*>(window()); }

void HandleView::mousePressEvent(QMouseEvent* event) {
  setCursor(Qt::ClosedHandCursor);
  if (MainWindow* main = mainWindow(); main != nullptr && event->button() == Qt::LeftButton)
    main->beginUserDrag(event->globalPosition().toPoint());
  event->accept();
}

void HandleView::mouseMoveEvent(QMouseEvent* event) {
  // Mouse tracking delivers moves with no button held too; those put the open hand back and leave
  // the window alone.
  if (!event->buttons().testFlag(Qt::LeftButton)) {
    setCursor(Qt::OpenHandCursor);
    return;
  }
  setCursor(Qt::ClosedHandCursor);
  if (MainWindow* main = mainWindow()) main->continueUserDrag(event->globalPosition().toPoint());
  event->accept();
}

void HandleView::mouseReleaseEvent(QMouseEvent* event) {
  setCursor(Qt::OpenHandCursor);
  if (MainWindow* main = mainWindow(); main != nullptr && event->button() == Qt::LeftButton) main->endUserDrag();
  event->accept();
}

}  // namespace pelmora

#include "moc_HandleView.cpp"
