#pragma once

#include "platform/Scheduler.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <chrono>
#include <memory>

namespace pelmora {

class CoreContext;
struct UpdateItem;
class UserDefaults;
class WebGet;
struct WebGetAnswer;

// Reads the update feed and tells the user whether a newer Pelmora exists. It only tells: downloading and
// installing stay the user's. Checks run when asked, and once at start-up while automatic checks are on;
// nothing checks on a timer.
class Updater final : public QObject {
  Q_OBJECT

 public:
  // The updater's own stored setting: whether it checks once at each start. Off until the user turns it on.
  static constexpr auto automaticChecksKey = "automaticallyCheckForUpdates";
  // How long a check waits for the feed.
  static constexpr std::chrono::seconds kTimeout{60};
  // Feeds larger than this are refused.
  static constexpr qint64 kMaxFeedBytes = 4 * 1024 * 1024;

  // `feed` is read as given: an https address, or plain http to 127.0.0.1 only; empty when the build
  // names none. The running version and build are what the feed's items are compared with.
  Updater(CoreContext& context, QUrl feed, QString runningVersion, QString runningBuild, QObject* parent = nullptr);
  ~Updater() override;

  // The user's "Check for Updates…": says what it found, an update, none, or why it could not tell.
  void checkForUpdates();
  // The start-up's check: speaks only when an update exists; failures go to the log.
  void checkForUpdatesInBackground();
  bool isChecking() const { return get_ != nullptr; }

  bool automaticallyChecksForUpdates() const;
  void setAutomaticallyChecksForUpdates(bool on);
  static bool automaticChecksEnabled(const UserDefaults& defaults);

  // Why the address may not be read from; empty when it may.
  static QString refusalOf(const QUrl& address);

 signals:
  void automaticallyChecksForUpdatesChanged(bool on);

 private:
  void check(bool userInitiated);
  void replyFinished(const WebGetAnswer& answer);
  void abortWith(const QString& reason);
  void fail(const QString& reason);
  void offer(const UpdateItem& item);
  void upToDate();

  CoreContext& context_;
  const QUrl feed_;
  const QString runningVersion_;
  const QString runningBuild_;
  std::unique_ptr<WebGet> get_;
  ScheduledTask timeout_;
  // Whether the check in flight was asked for by the user, who then hears every outcome.
  bool userInitiated_ = false;
  // Why the check in flight was stopped by us; empty while it runs.
  QString abortReason_;
};

}  // namespace pelmora
