/*
 * Works out where windows go and applies the result to live widgets. The rectangle methods are
 * pure arithmetic on global coordinates and treat an invalid screen or work area as unknown.
 * placeDialog ties the rest together: it passes on the owner's stay-on-top state, links the native
 * windows, picks a screen and moves the dialog to the corner centredOn gives. scrolledFit measures
 * through fitToLayout, so calling it also resizes the content widget.
 */
#include "WindowPlacement.h"

#include <QCursor>
#include <QGuiApplication>
#include <QLayout>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace pelmora {

// With an icon at (1900, 0), 24 high, and a 300x400 window on a 1920x1080 screen, y is 0 + 24 + 2
// = 26. The right side would reach 2200, so x becomes 1920 - 300 - 10 = 1610.
QRect WindowPlacement::underStatusItem(const QRect& icon, const QSize& size, const QRect& screen,
                                       const QPoint& pointer) {
  const QRect anchor = icon.isEmpty() ? QRect(pointer, QSize(0, 0)) : icon;
  const int anchorTop = anchor.y();
  // Edges are summed from position and size because QRect::bottom() and right() answer one pixel
  // less.
  const int anchorBottom = anchor.y() + anchor.height();
  const bool opensAbove = screen.isValid() && anchorTop + anchor.height() / 2 > screen.y() + screen.height() / 2;

  int x = anchor.x();
  int y = opensAbove ? anchorTop - kDrop - size.height() : anchorBottom + kDrop;
  if (screen.isValid()) {
    const int maxX = screen.x() + screen.width();
    if (x + size.width() > maxX) x = maxX - size.width() - kRightMargin;
    // A window taller than the room above the icon still starts on the screen.
    if (opensAbove) y = std::max(y, screen.y());
  }
  return {QPoint(x, y), size};
}

// On a work area 1920 wide from x 0, the right edge gives x = 1920 - 250 = 1670.
std::optional<QRect> WindowPlacement::dockedToEdge(Qt::Edge edge, const QRect& workArea) {
  if (!workArea.isValid()) return std::nullopt;
  switch (edge) {
    case Qt::LeftEdge: return QRect(workArea.x(), workArea.y(), kDockedWidth, workArea.height());
    case Qt::RightEdge:
      return QRect(workArea.x() + workArea.width() - kDockedWidth, workArea.y(), kDockedWidth, workArea.height());
    default: return std::nullopt;
  }
}

QPoint WindowPlacement::centredOn(const QRect& over, const QSize& size, const QRect& workArea) {
  QPoint at(over.x() + (over.width() - size.width()) / 2, over.y() + (over.height() - size.height()) / 2);
  if (!workArea.isValid()) return at;
  // The order matters: max comes last, so the left edge wins when the size exceeds the area. At
  // width 1200 in an area of 1000 from 0, min gives at most -200 and max brings it to 0.
  at.setX(std::max(std::min(at.x(), workArea.x() + workArea.width() - size.width()), workArea.x()));
  at.setY(std::max(std::min(at.y(), workArea.y() + workArea.height() - size.height()), workArea.y()));
  return at;
}

namespace {

void layOutFromInside(QWidget* widget) {
  const QList<QWidget*> children = widget->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
  // Children go first, since a layout's size hint is built from theirs. Child windows take no part
  // in this layout.
  for (QWidget* child : children)
    if (!child->isWindow()) layOutFromInside(child);
  if (QLayout* layout = widget->layout()) {
    layout->invalidate();
    layout->activate();
  }
  widget->updateGeometry();
}

bool isShown(const QWidget* owner) { return owner != nullptr && owner->isVisible() && !owner->isMinimized(); }

}  // namespace

void WindowPlacement::fitToLayout(QWidget* window) {
  if (window == nullptr) return;
  window->ensurePolished();
  layOutFromInside(window);
  window->adjustSize();
}

QScreen* WindowPlacement::screenFor(const QWidget* owner) {
  if (isShown(owner) && owner->screen() != nullptr) return owner->screen();
  // screenAt answers null when the pointer is on no screen, hence the primary screen as last
  // resort.
  if (QScreen* screen = QGuiApplication::screenAt(QCursor::pos())) return screen;
  return QGuiApplication::primaryScreen();
}

void WindowPlacement::keepAboveOwner(QWidget* dialog, const QWidget* owner) {
  const QWidget* ownerWindow = owner != nullptr ? owner->window() : nullptr;
  if (dialog == nullptr || ownerWindow == nullptr || ownerWindow == dialog || !ownerWindow->isVisible()) return;
  // A shown window changes its stacking through its native window alone.
  const QWindow* native = ownerWindow->windowHandle();
  // The native flags come first because a window raised while shown gets the hint on its handle
  // below, not in its widget flags.
  const Qt::WindowFlags flags = native != nullptr ? native->flags() : ownerWindow->windowFlags();
  if (!flags.testFlag(Qt::WindowStaysOnTopHint)) return;
  if (dialog->isVisible()) {
    if (QWindow* handle = dialog->windowHandle()) handle->setFlags(handle->flags() | Qt::WindowStaysOnTopHint);
    return;
  }
  // Changing a widget's flags hides it, so this path is only for a dialog not yet visible.
  dialog->setWindowFlag(Qt::WindowStaysOnTopHint, true);
}

void WindowPlacement::placeDialog(QWidget* dialog, QWidget* owner) {
  if (dialog == nullptr) return;
  QWidget* ownerWindow = owner != nullptr ? owner->window() : nullptr;
  // An owner inside the dialog resolves to the dialog itself, which must not become its own
  // transient parent.
  if (ownerWindow == dialog) ownerWindow = nullptr;
  keepAboveOwner(dialog, ownerWindow);
  const bool onOwner = isShown(ownerWindow);
  // The transient parent goes to the window manager when the window is mapped.
  dialog->winId();
  if (QWindow* handle = dialog->windowHandle())
    handle->setTransientParent(onOwner ? ownerWindow->windowHandle() : nullptr);
  QScreen* screen = screenFor(ownerWindow);
  const QRect workArea = screen != nullptr ? screen->availableGeometry() : QRect();
  const QRect over = onOwner ? ownerWindow->frameGeometry() : workArea;
  // Without a shown owner or a known screen there is nothing to centre on, and the dialog stays
  // where it is.
  if (!over.isValid()) return;
  dialog->move(centredOn(over, dialog->frameGeometry().size(), workArea));
}

QSize WindowPlacement::scrolledFit(QWidget* content, const QScrollArea* scrollView, const QRect& workArea,
                                   int frameHeight) {
  // A scroll area asks for a size of its own, unrelated to its content's: the window takes the content's.
  fitToLayout(content);
  QSize size = content->size();
  // For content 400x1200, a work area 1000 high and a frame of 64, the height becomes 936 and the
  // width grows by the scroll bar's extent, so the bar does not cover content.
  if (workArea.isValid() && size.height() > workArea.height() - frameHeight) {
    size.setHeight(std::max(workArea.height() - frameHeight, 1));
    size.rwidth() +=
        scrollView->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, scrollView->verticalScrollBar());
  }
  return size;
}

}  // namespace pelmora
