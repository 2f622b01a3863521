#pragma once

#include <QWidget>

class QTabWidget;

namespace pelmora {

class AppContext;
class AppDelegate;
class DropPrefsViewController;
class SettingsViewController;

// The preferences window: the General and Drop Pane tabs. Made once and kept; closing it only hides it.
// Settings are written the moment a control changes: there is nothing to apply or cancel.
class PrefsWindowController final : public QWidget {
 public:
  PrefsWindowController(AppContext& context, AppDelegate& delegate);

  // Brings the window up, active, on tab `tab`; with `keepTab` on the tab it showed last. A window not on
  // the screen opens on the free window when that is shown, else on the screen with the pointer.
  void showPreferencesTab(int tab, bool keepTab);

  QTabWidget* tabViewController() const { return tabs_; }
  SettingsViewController* settingsViewController() const { return settings_; }
  DropPrefsViewController* dropPrefsViewController() const { return dropPrefs_; }

 protected:
  bool event(QEvent* event) override;

 private:
  AppDelegate& delegate_;
  QTabWidget* tabs_;
  SettingsViewController* settings_;
  DropPrefsViewController* dropPrefs_;
};

}  // namespace pelmora
