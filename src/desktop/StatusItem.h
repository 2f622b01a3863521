#pragma once

#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QRect>

#include <memory>

class QMenu;
class QSystemTrayIcon;
class QToolButton;

namespace pelmora {

// The icon in the desktop's tray. Where no tray exists when it is shown, a small frameless button that
// stays on top in the screen's top-right corner stands in, so the menu-bar mode still works.
class StatusItem final : public QObject {
  Q_OBJECT

 public:
  explicit StatusItem(QObject* parent = nullptr);
  ~StatusItem() override;

  // The icon gains a selected form of its own, drawn from it, unless it brings one.
  void setIcon(const QIcon& icon);
  QIcon icon() const { return icon_; }
  // A tray icon cannot be pressed down: while highlighted it shows the icon's selected form instead.
  void setHighlighted(bool highlighted);
  bool isHighlighted() const { return highlighted_; }
  // The image on screen now.
  QIcon shownIcon() const;
  void setToolTip(const QString& text);

  // With a menu a click opens the menu; without one a click emits clicked(). The menu is not owned.
  void setMenu(QMenu* menu);
  QMenu* menu() const;
  // Opens the menu at the icon now.
  void popUpMenu();

  void show();
  void hide();
  bool isVisible() const;
  bool usesStandIn() const { return standIn_ != nullptr; }
  QToolButton* standIn() const { return standIn_.get(); }

  // The icon on screen in global coordinates; empty while the tray has not told it.
  QRect geometry() const;
  // Whether a click at `globalPosition` hit the icon (such a click is not one outside the window).
  bool contains(const QPoint& globalPosition) const;

 signals:
  // A primary click while no menu is set, with the pointer's position.
  void clicked(const QPoint& pointer);

 private:
  void onClick();
  void showIcon();

  QIcon icon_;
  QString toolTip_;
  bool highlighted_ = false;
  QPointer<QMenu> menu_;
  std::unique_ptr<QSystemTrayIcon> tray_;
  std::unique_ptr<QToolButton> standIn_;
  // Where the stand-in was put. The window manager honours it, but Qt may for a moment report the
  // position inside the frame it reparented the button into.
  QRect standInGeometry_;
};

}  // namespace pelmora
