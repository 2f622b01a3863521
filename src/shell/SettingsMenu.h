#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

#include <optional>

class QAction;
class QMenu;
class QToolButton;

namespace pelmora {

class AppDelegate;

// The gear menu of the browser's tool bar and of the Add Account view: pin, docking, the add-account items,
// the preferences, help, support mail, about and quit. Built once per button and kept with it; the pin
// state and the Add submenu are refreshed each time they open.
class SettingsMenu final : public QObject {
  Q_OBJECT

 public:
  // The menu of the button, made the first time.
  static SettingsMenu& of(QToolButton& button, AppDelegate& delegate);
  // Pops the button's menu up right-aligned with the button, 2 px below it.
  static void popUp(QToolButton& button, AppDelegate& delegate);

  ~SettingsMenu() override;

  QMenu& menu() const { return *menu_; }
  QMenu& addMenu() const { return *addMenu_; }
  QMenu& helpMenu() const { return *helpMenu_; }
  // Where the menu's top-left goes for the button: its right edge on the button's, 2 px below.
  QPoint popUpPosition() const;

  // The support mail: the address (none when empty), and a body naming the system and, when known, the
  // machine's model without control characters at either end. The body is encoded as a query value, so
  // "&", "=", "+" and "#" in a name stay in it.
  static QUrl supportMailUrl(const QString& address, const QString& system, const std::optional<QString>& model);
  void contactSupport();
  // Asks before installing the file managers' actions; on OK stores "rightClickService", removes the item
  // and installs them.
  void rightClickServiceAlert(QAction* sender);

 private:
  SettingsMenu(QToolButton& button, AppDelegate& delegate);
  void build();
  void refreshMain();
  void refreshAdd();
  void togglePin();

  QToolButton& button_;
  AppDelegate& delegate_;
  QMenu* menu_ = nullptr;
  QMenu* addMenu_ = nullptr;
  QMenu* helpMenu_ = nullptr;
  QAction* pinAction_ = nullptr;
};

}  // namespace pelmora
