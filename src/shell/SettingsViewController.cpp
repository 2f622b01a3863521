/*
 * Builds a column of setting rows once, in the constructor, and hands each click on its own
 * checkboxes to a member function that writes the setting back. Rows pass through addView, which
 * adds them to the layout and to arrangedSubviews_ together, so the order of the constructor's
 * calls is the order on screen. Boxes take their state from the stored defaults at that moment and
 * do not follow later changes made elsewhere.
 */
#include "SettingsViewController.h"

#include "browser/AppUI.h"
#include "browser/MainWindow.h"
#include "browser/WindowController.h"
#include "elements/Defaults.h"
#include "platform/Notifications.h"
#include "shell/AppContext.h"
#include "shell/AppDelegate.h"
#include "shell/Plus.h"

#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

namespace pelmora {

SettingsViewController::SettingsViewController(AppContext& context, AppDelegate& delegate, QWidget* parent)
    : QWidget(parent), context_(context), delegate_(delegate), stackView_(new QVBoxLayout(this)) {
  setObjectName(u"SettingsViewController"_s);
  stackView_->setAlignment(Qt::AlignTop);
  const Defaults& defaults = context_.defaults();
  addCheckbox(u"Launch Pelmora on login"_s, u"launchOnLogin"_s, defaults.launchOnLogin.enabled(),
              &SettingsViewController::launchOnLogin);
  addCheckbox(u"Open window with Ctrl+Alt+Super+C"_s, u"hotkeyEnabled"_s, defaults.hotkeyEnabled.enabled(),
              &SettingsViewController::toggleHotkey);
  // enabled() is an optional here, and value_or sets the box when it holds nothing: this one then
  // starts checked, the other optional ones unchecked. dragUnsnapToggled repeats the fallback of
  // true, so change both together.
  addCheckbox(u"Drag window to undock from the tray"_s, u"dragMenuUnsnap"_s,
              defaults.dragMenuUnsnap.enabled().value_or(true), &SettingsViewController::dragUnsnapToggled);
  addCheckbox(u"Focus Search when opened from the tray"_s, u"focusSearch"_s,
              defaults.focusSearch.enabled().value_or(false), &SettingsViewController::focusSearch);
  addCheckbox(u"Open files with the enter key"_s, u"enterOpens"_s, defaults.enterOpens.enabled().value_or(false),
              &SettingsViewController::enterOpensToggled);
  // Plus makes this box, so it gets no action from this class, but addView still gives it the
  // common height rule and its place in the list.
  addView(delegate_.plus().updateCheckbox(this));
  addSeparator();
  addSectionLabel(u"Cloud"_s);
  addCheckbox(u"Alt + click downloads and opens"_s, u"optionClickDownloadOpen"_s,
              defaults.optionClickDownloadOpen.enabled().value_or(false), &SettingsViewController::optionClickToggled);
  addSeparator();
  addSectionLabel(u"Local Folder"_s);
  addCheckbox(u"Search file contents in addition to file name"_s, u"searchLocalFileContents"_s,
              defaults.searchLocalFileContents.enabled().value_or(false),
              &SettingsViewController::searchFileContentsToggled);
  addCheckbox(u"Display the image icon instead of images"_s, u"localImageGenericIcon"_s,
              defaults.localImageGenericIcon.enabled().value_or(false), &SettingsViewController::loadImagesToggled);
}

// Qt flips a box before it emits clicked, so an action that reads isChecked() gets the new state:
// a box that starts unchecked yields true on its first click.
QCheckBox* SettingsViewController::addCheckbox(const QString& title, const QString& name, bool checked, Action action) {
  auto* box = new QCheckBox(title, this);
  box->setObjectName(name);
  box->setChecked(checked);
  // Only the user's click acts: the actions set boxes themselves without acting again.
  connect(box, &QCheckBox::clicked, this, [this, box, action] { (this->*action)(box); });
  addView(box);
  return box;
}

void SettingsViewController::addView(QWidget* view) {
  // Every row keeps its full height however small the window is.
  QSizePolicy policy = view->sizePolicy();
  policy.setVerticalPolicy(QSizePolicy::Fixed);
  // sizePolicy() returned a copy, so the change counts only once it is set back; the horizontal
  // policy stays as the view had it.
  view->setSizePolicy(policy);
  stackView_->addWidget(view);
  arrangedSubviews_.append(view);
}

void SettingsViewController::addSeparator() {
  auto* line = new QFrame(this);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  addView(line);
}

void SettingsViewController::addSectionLabel(const QString& title) {
  auto* label = new QLabel(title, this);
  QPalette palette = label->palette();
  // Without a group argument setColor changes all groups, so the label shows the disabled text
  // colour while it stays enabled.
  palette.setColor(QPalette::WindowText, palette.color(QPalette::Disabled, QPalette::WindowText));
  label->setPalette(palette);
  addView(label);
}

void SettingsViewController::launchOnLogin(QCheckBox* sender) {
  BoolDefault& launchOnLogin = context_.defaults().launchOnLogin;
  launchOnLogin.setEnabled(sender->isChecked());
  delegate_.setLaunchAtLogin(launchOnLogin.enabled());
}

void SettingsViewController::toggleHotkey(QCheckBox* sender) {
  // Follows the stored setting rather than the box, so the box, the setting and the hot key cannot drift
  // apart.
  BoolDefault& hotkeyEnabled = context_.defaults().hotkeyEnabled;
  // Example: the setting is on but the box has come to show off. The click flips the box to on,
  // the setting gives false, and setChecked(false) brings the box back in step while the hot key
  // goes off.
  const bool on = !hotkeyEnabled.enabled();
  sender->setChecked(on);
  delegate_.setToggleHotKey(on);
  hotkeyEnabled.setEnabled(on);
}

void SettingsViewController::dragUnsnapToggled(QCheckBox* sender) {
  OptionalBoolDefault& dragMenuUnsnap = context_.defaults().dragMenuUnsnap;
  dragMenuUnsnap.setEnabled(sender->isChecked());
  // The open tray window follows at once; the free window moves anyway.
  AppUI* appUI = delegate_.appUI();
  // The setting is already stored, so leaving here skips only the live update.
  if (appUI == nullptr || appUI->appType() != 1 || appUI->windowController() == nullptr) return;
  if (MainWindow* window = appUI->windowController()->window())
    window->setMovable(dragMenuUnsnap.enabled().value_or(true));
}

void SettingsViewController::focusSearch(QCheckBox* sender) {
  context_.defaults().focusSearch.setEnabled(sender->isChecked());
}

void SettingsViewController::enterOpensToggled(QCheckBox* sender) {
  context_.defaults().enterOpens.setEnabled(sender->isChecked());
}

void SettingsViewController::optionClickToggled(QCheckBox* sender) {
  context_.defaults().optionClickDownloadOpen.setEnabled(sender->isChecked());
}

void SettingsViewController::searchFileContentsToggled(QCheckBox* sender) {
  context_.defaults().searchLocalFileContents.setEnabled(sender->isChecked());
}

void SettingsViewController::loadImagesToggled(QCheckBox* sender) {
  context_.defaults().localImageGenericIcon.setEnabled(sender->isChecked());
  // Posted after the store, so a receiver that reads the setting sees the new value.
  context_.notifications().postNotification(Notification::ThrottledReload);
}

}  // namespace pelmora
