/*
 * Serves the update commands and the About window from two objects made on first need. Manual
 * checks, the checkbox and the start-up check all go through updaterController(), so they share
 * one updater and its setting. A factory has to be set before the first of these calls, since the
 * updater is not made again.
 */
#include "Plus.h"

#include "elements/CoreContext.h"
#include "platform/BuildSettings.h"
#include "platform/UserDefaults.h"
#include "shell/AboutWindowController.h"
#include "shell/Updater.h"

#include <QAction>
#include <QCheckBox>
#include <QMenu>

using namespace Qt::Literals::StringLiterals;

namespace pelmora {

Plus::Plus(CoreContext& context, QString version, QString build, QObject* parent)
    : QObject(parent), context_(context), version_(std::move(version)), build_(std::move(build)) {}

Plus::~Plus() = default;

Updater& Plus::updaterController() {
  if (!updater_) {
    updater_ = updaterFactory_ ? updaterFactory_()
                               : std::make_unique<Updater>(context_, BuildSettings::updateFeed(), version_, build_);
  }
  return *updater_;
}

void Plus::checkForUpdates() { updaterController().checkForUpdates(); }

void Plus::autoCheckUpdates(bool on) { updaterController().setAutomaticallyChecksForUpdates(on); }

QCheckBox* Plus::updateCheckbox(QWidget* parent) {
  auto* box = new QCheckBox(u"Automatically check for updates"_s, parent);
  box->setObjectName(u"updateCheckbox"_s);
  Updater& updater = updaterController();
  // Set before the connections are made, so showing the stored state does not write it back.
  box->setChecked(updater.automaticallyChecksForUpdates());
  connect(box, &QCheckBox::toggled, this, &Plus::autoCheckUpdates);
  // The two connections form a loop that ends by itself: setChecked() emits toggled() only when
  // the state really changes.
  connect(&updater, &Updater::automaticallyChecksForUpdatesChanged, box, &QCheckBox::setChecked);
  return box;
}

QAction* Plus::addUpdateCommand(QMenu& applicationMenu) {
  auto* action = new QAction(u"Check for Updates…"_s, &applicationMenu);
  action->setObjectName(u"checkForUpdatesItem"_s);
  connect(action, &QAction::triggered, this, &Plus::checkForUpdates);
  const QList<QAction*> items = applicationMenu.actions();
  // With two or more items the command goes before the second; otherwise the null position appends
  // it, which after a single item is index 1 as well.
  applicationMenu.insertAction(items.size() > 1 ? items.at(1) : nullptr, action);
  return action;
}

void Plus::checkAtStartup() {
  // The setting is read from the defaults, so no updater is made here while automatic checks are
  // off.
  if (Updater::automaticChecksEnabled(context_.userDefaults())) updaterController().checkForUpdatesInBackground();
}

void Plus::showAbout() {
  if (!aboutWindowController_) aboutWindowController_ = std::make_unique<AboutWindowController>(version_, build_);
  aboutWindowController_->show();
  aboutWindowController_->raise();
  aboutWindowController_->activateWindow();
}

}  // namespace pelmora

#include "moc_Plus.cpp"
