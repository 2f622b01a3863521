#pragma once

#include <QObject>
#include <QString>

#include <memory>
#include <optional>

namespace pelmora {

class Account;
struct SelectionDetail;

// The names by which the parts of the program announce changes to each other.
enum class Notification {
  SelectionUpdated,
  Reachability,
  AccountsLoaded,
  AccountAdded,
  AccountRemoved,
  DropPaneChanged,
  DragShowsAppChanged,
  DropPaneTitlesToggled,
  ThrottledReload,
};

// "com.tamberlow.Pelmora.selectionUpdated", "reachability", ...
QString notificationName(Notification notification);
std::optional<Notification> notificationFromName(const QString& name);

// One typed signal per notification. Delivery is synchronous: every observer has run when a post returns.
// Observers connect with a context object, so that an observer that is gone is never called.
class Notifications final : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

  // Posts a notification that carries no object.
  void postNotification(Notification name);
  void postNotification(const QString& name);
  void postAccountAdded(const std::shared_ptr<Account>& account);
  void postSelectionUpdated(const SelectionDetail& detail);

 signals:
  void selectionUpdated(const pelmora::SelectionDetail& detail);
  void reachability();
  void accountsLoaded();
  void accountAdded(const std::shared_ptr<pelmora::Account>& account);
  void accountRemoved();
  void dropPaneChanged();
  void dragShowsAppChanged();
  void dropPaneTitlesToggled();
  void throttledReload();
};

}  // namespace pelmora
