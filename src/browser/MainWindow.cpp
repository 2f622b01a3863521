#include "MainWindow.h"

#include "browser/DragItemReader.h"
#include "browser/FileDropAction.h"
#include "browser/HandleView.h"
#include "browser/SearchTextField.h"
#include "platform/UserDefaults.h"

#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QVBoxLayout>
#include <QWindow>

using namespace Qt::Literals::StringLiterals;

namespace pelmora {

namespace {

constexpr int kHandleHeight = 8;

// Whether a part of the window under the drag takes it itself: the outline answers for its rows, and a drag
// it refuses must not end in the window's own drop; the search field takes text alone.
bool partTakesDrag(const QWidget& window, const QDropEvent& event) {
  for (const QWidget* part = window.childAt(event.position().toPoint()); part != nullptr && part != &window;
       part = part->parentWidget()) {
    if (!part->acceptDrops()) continue;
    if (qobject_cast<const SearchTextField*>(part) == nullptr || SearchTextField::takesDrag(event.mimeData()))
      return true;
  }
  return false;
}

// What a drop on the window shows and does: files from other programs go to an account of the user's
// choosing; drags of our own rows, drags without files and drags over a part that takes them get nothing.
std::optional<FileDropAction> windowDropAction(const QWidget& window, const QDropEvent& event) {
  if (!DragItemReader::hasExternalFiles(event.mimeData()) || partTakesDrag(window, event)) return std::nullopt;
  return fileDropAction(FileDropPlace::account, event.possibleActions());
}

}  // namespace

MainWindow::MainWindow(UserDefaults& defaults) : defaults_(defaults) {
  setObjectName(u"MainWindow"_s);
  setWindowTitle(u"Pelmora"_s);
  setAcceptDrops(true);
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(0);
  handle_ = new HandleView(this);
  handle_->setFixedHeight(kHandleHeight);
  handle_->hide();
  layout_->addWidget(handle_);
}

MainWindow::~MainWindow() = default;

void MainWindow::setContent(QWidget* content) {
  if (content_ == content) return;
  if (content_) {
    layout_->removeWidget(content_);
    content_->hide();
    content_->setParent(nullptr);
  }
  content_ = content;
  if (content_) {
    layout_->addWidget(content_, 1);
    content_->show();
  }
}

void MainWindow::applyMenuBarAppearance(bool movable) {
  // The menu-bar window's frame is placed under the status icon, never stored.
  setFrameAutosaveName({});
  menuBarAppearance_ = true;
  lastOnScreen_.reset();
  unframedFrame_.reset();
  const QRect frame = geometry();
  setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
  staysOnTop_ = true;
  setMinimumSize(kMenuMinimumSize);
  setMaximumSize(kMenuMaximumSize);
  setGeometry(frame.x(), frame.y(), kMenuWidth, frame.height());
  handle_->show();
  movable_ = movable;
}

void MainWindow::applyFreeWindowStyle() {
  menuBarAppearance_ = false;
  // Its frame changes with the style: the place it had in the other one is no place to return to.
  lastOnScreen_.reset();
  unframedFrame_.reset();
  setWindowFlags(Qt::Window);
  staysOnTop_ = false;
  setMinimumSize(0, 0);
  setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  handle_->hide();
  movable_ = true;
}

void MainWindow::setStaysOnTop(bool onTop) {
  staysOnTop_ = onTop;
  Qt::WindowFlags flags = windowFlags();
  flags.setFlag(Qt::WindowStaysOnTopHint, onTop);
  setFlagsKeepingTop(flags);
}

void MainWindow::setFlagsKeepingTop(Qt::WindowFlags flags) {
  if (isVisible() && windowHandle() != nullptr) {
    Qt::WindowFlags native = windowHandle()->flags();
    native.setFlag(Qt::WindowStaysOnTopHint, flags.testFlag(Qt::WindowStaysOnTopHint));
    windowHandle()->setFlags(native);
  } else {
    setWindowFlags(flags);
  }
}

void MainWindow::setFrameAutosaveName(const QString& name) {
  autosaveName_ = name;
  if (name.isEmpty()) return;
  if (const std::optional<QByteArray> stored = defaults_.data(name)) {
    restoring_ = true;
    restoreGeometry(*stored);
    restoring_ = false;
  }
}

void MainWindow::setVisible(bool visible) {
  if (!visible && isVisible()) {
    lastOnScreen_ = geometry().topLeft();
  } else if (visible && !isVisible() && lastOnScreen_ && geometry().topLeft() == *lastOnScreen_ &&
             windowHandle() != nullptr) {
    // Asked for explicitly, the position goes to the window manager with the window. The content's, not the
    // frame's: off screen Qt may not know the decorations, and would put the content where the frame was.
    windowHandle()->setPosition(*lastOnScreen_);
  }
  QWidget::setVisible(visible);
}

void MainWindow::setFrame(const QRect& frame) {
  const QSize decorations = frameGeometry().size() - geometry().size();
  move(frame.topLeft());
  resize(frame.size() - decorations);
  // A window just shown reads as undecorated until the window manager has framed it, and the title bar and
  // borders it adds then would push the frame past the size asked for.
  const bool framedLater = decorations.isNull() && !windowFlags().testFlag(Qt::FramelessWindowHint);
  unframedFrame_ = framedLater ? std::optional<QRect>(frame) : std::nullopt;
}

void MainWindow::refitOnceFramed() {
  if (!unframedFrame_ || (frameGeometry().size() - geometry().size()).isNull()) return;
  const QRect frame = *unframedFrame_;
  unframedFrame_.reset();
  setFrame(frame);
}

void MainWindow::saveFrame() {
  if (autosaveName_.isEmpty() || restoring_ || !isVisible()) return;
  defaults_.setData(autosaveName_, saveGeometry());
}

bool MainWindow::beginUserDrag(const QPoint& globalPosition) {
  movedByUser_ = false;
  if (!movable_) return false;
  dragStart_ = globalPosition;
  dragWindowStart_ = pos();
  dragDelta_ = {};
  initialFrameLocation_ = pos();
  return true;
}

void MainWindow::continueUserDrag(const QPoint& globalPosition) {
  if (!dragStart_) return;
  const QPoint delta = globalPosition - *dragStart_;
  if (delta == dragDelta_) return;
  dragDelta_ = delta;
  movedByUser_ = movedByUser_ || !delta.isNull();
  move(dragWindowStart_ + delta);
}

void MainWindow::endUserDrag() {
  if (!dragStart_) return;
  dragStart_.reset();
  emit userDragEnded(dragDelta_);
}

void MainWindow::closeEvent(QCloseEvent* event) {
  // The menu-bar mode closes its window itself: a close asked for by the user goes through it.
  if (event->spontaneous() && menuBarAppearance_) {
    event->ignore();
    emit closeRequested();
    return;
  }
  saveFrame();
  emit willClose();
  event->accept();
}

void MainWindow::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::ActivationChange && !isActiveWindow()) emit deactivated();
}

void MainWindow::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  refitOnceFramed();
  saveFrame();
}

void MainWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  refitOnceFramed();
  saveFrame();
  emit resized(frameGeometry().width());
}

// Presses that no child took land on the background, which moves the window like the handle does.
void MainWindow::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && beginUserDrag(event->globalPosition().toPoint())) {
    event->accept();
    return;
  }
  QWidget::mousePressEvent(event);
}

void MainWindow::mouseMoveEvent(QMouseEvent* event) {
  if (isUserDragging() && event->buttons().testFlag(Qt::LeftButton)) {
    continueUserDrag(event->globalPosition().toPoint());
    event->accept();
    return;
  }
  QWidget::mouseMoveEvent(event);
}

void MainWindow::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && isUserDragging()) {
    endUserDrag();
    event->accept();
    return;
  }
  QWidget::mouseReleaseEvent(event);
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event) { dragMoveEvent(event); }

void MainWindow::dragMoveEvent(QDragMoveEvent* event) {
  const std::optional<FileDropAction> action = windowDropAction(*this, *event);
  if (!action) {
    event->ignore();
    return;
  }
  event->setDropAction(action->shown);
  event->accept();
}

void MainWindow::dropEvent(QDropEvent* event) {
  const std::optional<FileDropAction> action = windowDropAction(*this, *event);
  if (!action) {
    event->ignore();
    return;
  }
  QList<QUrl> files;
  const QList<QUrl> urls = event->mimeData()->urls();
  for (const QUrl& url : urls)
    if (url.isLocalFile()) files.append(url);
  event->setDropAction(action->shown);
  event->accept();
  emit urlsDropped(files, action->mode);
}

}  // namespace pelmora

#include "moc_MainWindow.cpp"
