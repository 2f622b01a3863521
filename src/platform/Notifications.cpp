/*
 * Maps notifications to their names and back, and turns each post into a Qt signal on the main
 * thread. Notifications without data go through postNotification(), by value or by name; an added
 * account and a selection change carry an object and have their own methods.
 */
#include "Notifications.h"

#include "Logging.h"
#include "MainThread.h"

namespace pelmora {

QString notificationName(Notification notification) {
  switch (notification) {
    // The one name with the bundle identifier in front: a lookup of plain "selectionUpdated" finds
    // nothing.
    case Notification::SelectionUpdated: return QStringLiteral(PELMORA_BUNDLE_ID ".selectionUpdated");
    case Notification::Reachability: return QStringLiteral("reachability");
    case Notification::AccountsLoaded: return QStringLiteral("accountsLoaded");
    case Notification::AccountAdded: return QStringLiteral("accountAdded");
    case Notification::AccountRemoved: return QStringLiteral("accountRemoved");
    case Notification::DropPaneChanged: return QStringLiteral("dropPaneChanged");
    case Notification::DragShowsAppChanged: return QStringLiteral("dragShowsAppChanged");
    case Notification::DropPaneTitlesToggled: return QStringLiteral("dropPaneTitlesToggled");
    case Notification::ThrottledReload: return QStringLiteral("throttledReload");
  }
  return {};
}

std::optional<Notification> notificationFromName(const QString& name) {
  // Tries each value from 0 up to ThrottledReload, so an enumerator with a higher value would not
  // be found by its name; the bound must move with the last one.
  for (int i = 0; i <= static_cast<int>(Notification::ThrottledReload); ++i) {
    const auto candidate = static_cast<Notification>(i);
    if (notificationName(candidate) == name) return candidate;
  }
  return std::nullopt;
}

void Notifications::postNotification(Notification name) {
  PELMORA_ASSERT_MAIN_THREAD();
  switch (name) {
    case Notification::Reachability: emit reachability(); return;
    case Notification::AccountsLoaded: emit accountsLoaded(); return;
    case Notification::AccountRemoved: emit accountRemoved(); return;
    case Notification::DropPaneChanged: emit dropPaneChanged(); return;
    case Notification::DragShowsAppChanged: emit dragShowsAppChanged(); return;
    case Notification::DropPaneTitlesToggled: emit dropPaneTitlesToggled(); return;
    case Notification::ThrottledReload: emit throttledReload(); return;
    // These signals need an argument that is not at hand here, so nothing is emitted and only a
    // warning is logged.
    case Notification::SelectionUpdated:
    case Notification::AccountAdded:
      qCWarning(lcPlatform) << "Notification" << notificationName(name) << "needs its object";
      return;
  }
}

void Notifications::postNotification(const QString& name) {
  // An unknown name is dropped without a log line.
  if (const auto notification = notificationFromName(name)) postNotification(*notification);
}

void Notifications::postAccountAdded(const std::shared_ptr<Account>& account) {
  PELMORA_ASSERT_MAIN_THREAD();
  emit accountAdded(account);
}

void Notifications::postSelectionUpdated(const SelectionDetail& detail) {
  PELMORA_ASSERT_MAIN_THREAD();
  emit selectionUpdated(detail);
}

}  // namespace pelmora

#include "moc_Notifications.cpp"
