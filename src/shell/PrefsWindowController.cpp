#include "PrefsWindowController.h"

#include "browser/AppMenuWindow.h"
#include "browser/MainWindow.h"
#include "browser/WindowController.h"
#include "desktop/WindowPlacement.h"
#include "shell/AppDelegate.h"
#include "shell/DropPrefsViewController.h"
#include "shell/SettingsViewController.h"

#include <QEvent>
#include <QTabWidget>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

namespace pelmora {

PrefsWindowController::PrefsWindowController(AppContext& context, AppDelegate& delegate)
    : QWidget(nullptr, Qt::Dialog),
      delegate_(delegate),
      tabs_(new QTabWidget(this)),
      settings_(new SettingsViewController(context, delegate, tabs_)),
      dropPrefs_(new DropPrefsViewController(context, tabs_)) {
  setObjectName(u"PrefsWindowController"_s);
  setWindowTitle(u"Preferences"_s);
  tabs_->addTab(settings_, u"General"_s);
  tabs_->addTab(dropPrefs_, u"Drop Pane"_s);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(tabs_);
  layout->setSizeConstraint(QLayout::SetFixedSize);
}

void PrefsWindowController::showPreferencesTab(int tab, bool keepTab) {
  if (!isVisible()) {
    // Over the free window; the tray window closes as the preferences come up, so they do not go on it.
    AppUI* mode = delegate_.appUI();
    QWidget* owner = mode != nullptr && dynamic_cast<AppMenuWindow*>(mode) == nullptr && mode->windowController()
                         ? mode->windowController()->window()
                         : nullptr;
    WindowPlacement::fitToLayout(this);
    WindowPlacement::placeDialog(this, owner);
  }
  show();
  raise();
  activateWindow();
  if (!keepTab) tabs_->setCurrentIndex(tab);
}

bool PrefsWindowController::event(QEvent* event) {
  // The tray window would stay above the preferences; the free window is a window like any other.
  if (event->type() == QEvent::WindowActivate) {
    if (auto* menuWindow = dynamic_cast<AppMenuWindow*>(delegate_.appUI())) menuWindow->close();
  }
  return QWidget::event(event);
}

}  // namespace pelmora
