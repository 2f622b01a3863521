#pragma once

#include "browser/OutlineDragData.h"

#include <QList>
#include <QPoint>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <optional>

class QVBoxLayout;

namespace pelmora {

class HandleView;
class UserDefaults;

// The browser window, in both modes. It moves itself when the user drags its background or its handle
// (a move left to the window manager never delivers the mouse release), keeps its frame under an
// autosave name in the free mode, and takes file drops from other programs.
class MainWindow final : public QWidget {
  Q_OBJECT

 public:
  // The frame of the menu-bar appearance.
  static constexpr int kMenuWidth = 383;
  static constexpr QSize kMenuMinimumSize{250, 100};
  static constexpr QSize kMenuMaximumSize{1000, 5000};
  // Marks drags that start in the outline; the window refuses them.
  static constexpr const char* kOutlineItemType = OutlineDragData::outlineItemType;

  explicit MainWindow(UserDefaults& defaults);
  ~MainWindow() override;

  // Shows `content` as the only child; the previous content is taken out, not deleted.
  void setContent(QWidget* content);
  QWidget* content() const { return content_; }

  // Frameless, above other windows, no taskbar entry, 383 wide with the height kept.
  void applyMenuBarAppearance(bool movable);
  // Titled, resizable, with a taskbar entry.
  void applyFreeWindowStyle();
  bool isMenuBarAppearance() const { return menuBarAppearance_; }

  // Keeps the window above others. Goes through the native window while it exists: changing the widget's
  // flags on a visible window hides it, recreates it and shifts it by the frame.
  void setStaysOnTop(bool onTop);
  bool staysOnTop() const { return staysOnTop_; }

  // Restores the frame stored under `name` and stores every later change there; empty stops storing.
  void setFrameAutosaveName(const QString& name);
  QString frameAutosaveName() const { return autosaveName_; }
  // Sets the frame (decorations included) in global coordinates. Before the window manager has framed the
  // window its decorations are not known: the frame is set again once they are.
  void setFrame(const QRect& frame);

  void setMovable(bool movable) { movable_ = movable; }
  bool isMovable() const { return movable_; }

  // A drag of the window by the user: press, moves, release, in global coordinates. Answers whether
  // the press started one.
  bool beginUserDrag(const QPoint& globalPosition);
  void continueUserDrag(const QPoint& globalPosition);
  void endUserDrag();
  // Whether the user moved the window since the last press on its background or handle.
  bool movedByUser() const { return movedByUser_; }
  bool isUserDragging() const { return dragStart_.has_value(); }

  // The frame's origin at the last press that started a drag.
  std::optional<QPoint> initialFrameLocation() const { return initialFrameLocation_; }

  // Shown again, the window comes back where it was last on screen (unless it was placed meanwhile):
  // a window manager places a window that never asked for a position anew at every showing.
  void setVisible(bool visible) override;

 signals:
  // The user asked to close the window (its close button or the window manager).
  void closeRequested();
  // The window is about to close.
  void willClose();
  // The window lost the keyboard focus.
  void deactivated();
  void resized(int width);
  // Files from other programs dropped on the window, with the mode of their drop (see FileDropAction).
  void urlsDropped(const QList<QUrl>& urls, quint8 mode);
  // A drag of the window ended with the mouse release; `moved` is the frame's move since the press.
  void userDragEnded(const QPoint& moved);

 protected:
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void saveFrame();
  // Sets again a frame that was set before the window manager framed the window, once it has.
  void refitOnceFramed();
  void setFlagsKeepingTop(Qt::WindowFlags flags);

  UserDefaults& defaults_;
  QVBoxLayout* layout_ = nullptr;
  HandleView* handle_ = nullptr;
  QPointer<QWidget> content_;
  QString autosaveName_;
  bool restoring_ = false;
  bool menuBarAppearance_ = false;
  bool staysOnTop_ = false;
  bool movable_ = true;
  bool closingOnRequest_ = false;
  std::optional<QPoint> dragStart_;
  QPoint dragWindowStart_;
  QPoint dragDelta_;
  std::optional<QPoint> initialFrameLocation_;
  bool movedByUser_ = false;
  // Where the window's content was when it last left the screen, in this style.
  std::optional<QPoint> lastOnScreen_;
  // A frame set while the decorations were not known yet.
  std::optional<QRect> unframedFrame_;
};

}  // namespace pelmora
