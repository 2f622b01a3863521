#include "PrefsWindowController.h"

#include "browser/AppMenuWindow.h"
#include "shell/AppDelegate.h"
#include "shell/DropPrefsViewController.h"
#include "shell/SettingsViewController.h"

#include <QEvent>
#include <QTabWidget>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

namespace pelmora {

PrefsWindowController::PrefsWindowController(AppContext& context, AppDelegate& delegate)
    : QWidget(nullptr, Qt::Window),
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
