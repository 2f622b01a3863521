/*
 * Builds a tool button's gear menu and carries out its commands, mostly by passing them to the
 * application delegate. of() finds or makes the one instance, which is a child of its button and
 * goes with it. build() runs once; what may change later is read from the stored defaults or the
 * delegate as the menus open. The support mail and the consent for the file managers' actions are
 * handled here.
 */
#include "SettingsMenu.h"

#include "browser/AppUI.h"
#include "browser/AppWindow.h"
#include "elements/Alerts.h"
#include "elements/Defaults.h"
#include "platform/BuildSettings.h"
#include "platform/MachineInfo.h"
#include "platform/Workspace.h"
#include "shell/AppContext.h"
#include "shell/AppDelegate.h"
#include "shell/Logger.h"

#include <QAction>
#include <QMenu>
#include <QPointer>
#include <QSysInfo>
#include <QToolButton>

using namespace Qt::Literals::StringLiterals;

namespace pelmora {

namespace {

constexpr int kPinTag = 2;

// A string without control characters at either end (a firmware name may end in a NUL or a newline).
QString trimmedOfControls(const QString& text) {
  // For "Model 5" followed by a newline and a NUL, `end` drops from 9 to 7 and the name is left.
  // Spaces and control characters inside the text stay; a text of nothing but control characters
  // becomes empty.
  qsizetype begin = 0;
  qsizetype end = text.size();
  while (begin < end && text.at(begin).category() == QChar::Other_Control) ++begin;
  while (end > begin && text.at(end - 1).category() == QChar::Other_Control) --end;
  return text.mid(begin, end - begin);
}

}  // namespace

SettingsMenu& SettingsMenu::of(QToolButton& button, AppDelegate& delegate) {
  // The button's child list serves as the registry, so no separate map has to be kept. An existing
  // menu keeps the delegate it was made with.
  if (auto* existing = button.findChild<SettingsMenu*>(QString(), Qt::FindDirectChildrenOnly)) return *existing;
  return *new SettingsMenu(button, delegate);
}

void SettingsMenu::popUp(QToolButton& button, AppDelegate& delegate) {
  SettingsMenu& settings = of(button, delegate);
  // popup() returns at once instead of waiting for a choice; the actions run later through their
  // signals.
  settings.menu().popup(settings.popUpPosition());
}

SettingsMenu::SettingsMenu(QToolButton& button, AppDelegate& delegate)
    : QObject(&button), button_(button), delegate_(delegate) {
  build();
}

// The menu is made without a parent, so it is deleted by hand, and its submenus go with it.
SettingsMenu::~SettingsMenu() { delete menu_; }

QPoint SettingsMenu::popUpPosition() const {
  // For a button 30 wide and 24 high and a menu 200 wide, the local point is (-170, 26), which
  // puts both right edges in line.
  return button_.mapToGlobal(QPoint(button_.width() - menu_->sizeHint().width(), button_.height() + 2));
}

void SettingsMenu::build() {
  QPointer<SettingsMenu> self(this);
  menu_ = new QMenu();
  menu_->setObjectName(u"SettingsMainMenu"_s);

  pinAction_ = menu_->addAction(u"Always On Top"_s, this, &SettingsMenu::togglePin);
  pinAction_->setCheckable(true);
  pinAction_->setProperty("tag", kPinTag);
  menu_->addAction(u"Move to Left Edge"_s, this, [this] { delegate_.moveToEdge(Qt::LeftEdge); });
  menu_->addAction(u"Move to Right Edge"_s, this, [this] { delegate_.moveToEdge(Qt::RightEdge); });
  menu_->addSeparator();

  addMenu_ = menu_->addMenu(u"Add"_s);
  addMenu_->setObjectName(u"SettingsAddMenu"_s);
  menu_->addAction(u"Preferences…"_s, this, [this] { delegate_.showPreferencesTab(0, true); });
  menu_->addSeparator();

  helpMenu_ = menu_->addMenu(u"Help"_s);
  helpMenu_->setObjectName(u"SettingsHelpMenu"_s);
  helpMenu_->addAction(u"Check for Updates…"_s, this, [this] { delegate_.checkForUpdates(); });
  helpMenu_->addAction(u"Pelmora Help"_s, this, [this] { delegate_.openHelp(); });
  helpMenu_->addAction(u"Contact Support"_s, this, &SettingsMenu::contactSupport);
  helpMenu_->addAction(u"About"_s, this, [this] { delegate_.showAboutWindow(); });
  // The log window and the file managers' actions are reached from here and nowhere else.
  helpMenu_->addSeparator();
  helpMenu_->addAction(u"Show Log"_s, this, [this] {
    if (Logger* logger = delegate_.logger()) logger->showLogWindow();
  });
  QAction* logAtLaunch = helpMenu_->addAction(u"Show Log at Launch"_s);
  logAtLaunch->setCheckable(true);
  // Flips what is stored, whatever the item shows.
  connect(logAtLaunch, &QAction::triggered, this, [this] {
    BoolDefault& setting = delegate_.context().defaults().showLoggerAtLaunch;
    setting.setEnabled(!setting.enabled());
  });
  // Reads the default anew at each opening, so a change made elsewhere shows in the check mark.
  connect(helpMenu_, &QMenu::aboutToShow, this, [this, logAtLaunch] {
    logAtLaunch->setChecked(delegate_.context().defaults().showLoggerAtLaunch.enabled());
  });
  // Tested once, as the menu is built. The action is passed to its own handler so that it can be
  // taken out after consent.
  if (!delegate_.context().defaults().rightClickService.enabled()) {
    QAction* enable = helpMenu_->addAction(u"Enable File Manager Actions…"_s);
    connect(enable, &QAction::triggered, this, [this, enable] { rightClickServiceAlert(enable); });
  }

  menu_->addAction(u"Quit Pelmora"_s, this, [this] { delegate_.quit(); });

  connect(menu_, &QMenu::aboutToShow, this, &SettingsMenu::refreshMain);
  connect(addMenu_, &QMenu::aboutToShow, this, &SettingsMenu::refreshAdd);
}

// setChecked() emits toggled() but not triggered(), to which togglePin() is connected, so
// refreshing the mark does not flip the setting.
void SettingsMenu::refreshMain() { pinAction_->setChecked(delegate_.context().defaults().pinnedWindow.enabled()); }

void SettingsMenu::refreshAdd() {
  // The items are the submenu's own: clearing deletes them.
  addMenu_->clear();
  addMenu_->addActions(delegate_.addAccountMenuItems(addMenu_));
}

void SettingsMenu::togglePin() {
  // The stored setting decides the direction, not the check mark, which Qt has already flipped
  // when triggered() arrives. Setting the mark explicitly brings it in line with the store.
  // Without a user interface only the setting and the mark change.
  BoolDefault& pinned = delegate_.context().defaults().pinnedWindow;
  AppUI* appUI = delegate_.appUI();
  if (pinned.enabled()) {
    pinned.setEnabled(false);
    pinAction_->setChecked(false);
    if (appUI) appUI->unpin();
  } else {
    pinned.setEnabled(true);
    pinAction_->setChecked(true);
    if (appUI) appUI->pin();
  }
}

QUrl SettingsMenu::supportMailUrl(const QString& address, const QString& system,
                                  const std::optional<QString>& model) {
  // The body starts with a line break, so its first line is blank. System "S" and model "A&B" with
  // a trailing newline give "%0ALinux%3A%20S%0AModel%3A%20A%26B" once encoded; a model of control
  // characters alone adds no line.
  QString body = u"\nLinux: "_s + system;
  if (model) {
    const QString trimmed = trimmedOfControls(*model);
    if (!trimmed.isEmpty()) body += u"\nModel: "_s + trimmed;
  }
  // Every character but letters, digits and "-._~" is escaped: the body is one query value.
  const QByteArray encoded = QUrl::toPercentEncoding(body);
  // The "@" is exempt from escaping so that the address keeps its usual form.
  QUrl url = QUrl::fromEncoded("mailto:" + QUrl::toPercentEncoding(address, "@") + "?body=" + encoded,
                               QUrl::StrictMode);
  // If strict parsing refuses the result, the mail still opens with the address but without the
  // body.
  if (!url.isValid()) url = QUrl(u"mailto:"_s + address);
  return url;
}

void SettingsMenu::contactSupport() {
  const QUrl url =
      supportMailUrl(BuildSettings::supportAddress(), QSysInfo::prettyProductName(), MachineInfo().model());
  delegate_.context().workspace().openUrl(url);
}

void SettingsMenu::rightClickServiceAlert(QAction* sender) {
  Alerts* alerts = delegate_.context().alerts();
  // With no way to ask, nothing is stored or installed.
  if (alerts == nullptr) return;
  const int answer = alerts->twoButtonModal(
      u"Enable copying and moving files with Right Click Menu"_s,
      u"This will add copy and move options to the right click menu for files and folders in your file manager."
      "\n\nIf this is enabled, these menu items can only be removed in your file manager's settings or its "
      "scripts folder."_s,
      u"OK"_s, u"Cancel"_s);
  // Any other answer leaves the setting and the menu item as they were, so the question can be
  // asked again.
  if (answer != Alerts::firstButton) return;
  delegate_.context().defaults().rightClickService.setEnabled(true);
  if (sender != nullptr) {
    helpMenu_->removeAction(sender);
    // This runs inside the action's own triggered() signal, so the deletion has to wait until that
    // has returned.
    sender->deleteLater();
  }
  delegate_.enableFileManagerActions();
}

}  // namespace pelmora

#include "moc_SettingsMenu.cpp"
