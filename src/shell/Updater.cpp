/*
 * Runs an update check as one asynchronous sequence: check() starts a GET, its finished handler
 * leads to replyFinished(), and that ends in fail(), offer() or upToDate(). get_ is set only while
 * a check runs and so doubles as the busy flag. A timeout or a refused redirect does not report by
 * itself: abortWith() notes the reason and aborts, and replyFinished() reports it. userInitiated_
 * decides whether failures and the lack of an update are shown; an offer does not depend on it.
 */
#include "Updater.h"

#include "elements/Alerts.h"
#include "elements/CoreContext.h"
#include "platform/NetworkAccess.h"
#include "platform/UpdateFeed.h"
#include "platform/UserDefaults.h"
#include "platform/Workspace.h"

#include <QPointer>

#include <utility>

using namespace Qt::Literals::StringLiterals;

namespace pelmora {

namespace {

const QString kUnableTitle = u"Unable to check for updates"_s;

bool isSecureLink(const QUrl& link) { return link.isValid() && link.scheme() == u"https"_s && !link.host().isEmpty(); }

}  // namespace

Updater::Updater(CoreContext& context, QUrl feed, QString runningVersion, QString runningBuild, QObject* parent)
    : QObject(parent),
      context_(context),
      feed_(std::move(feed)),
      runningVersion_(std::move(runningVersion)),
      runningBuild_(std::move(runningBuild)) {}

// A check in flight ends with the updater, silently.
Updater::~Updater() = default;

bool Updater::automaticChecksEnabled(const UserDefaults& defaults) {
  return defaults.boolean(QString::fromLatin1(automaticChecksKey));
}

bool Updater::automaticallyChecksForUpdates() const { return automaticChecksEnabled(context_.userDefaults()); }

void Updater::setAutomaticallyChecksForUpdates(bool on) {
  // Read before the write, or the two values would be the same and the signal would never be sent.
  // Setting true over true stores it again but emits nothing.
  const bool before = automaticallyChecksForUpdates();
  context_.userDefaults().setBool(QString::fromLatin1(automaticChecksKey), on);
  if (before != on) emit automaticallyChecksForUpdatesChanged(on);
}

// The host is compared as text, so plain http to localhost is refused although it may name the
// same machine.
QString Updater::refusalOf(const QUrl& address) {
  if (!address.isValid() || address.host().isEmpty()) return u"The update feed's address is not a valid web address."_s;
  if (address.scheme() == u"https"_s) return {};
  // Plain http only to this machine, where the tests serve their feeds.
  if (address.scheme() == u"http"_s && address.host() == u"127.0.0.1"_s) return {};
  return u"The update feed's address is not an https address."_s;
}

void Updater::checkForUpdates() { check(true); }

void Updater::checkForUpdatesInBackground() { check(false); }

void Updater::check(bool userInitiated) {
  if (get_) {
    // One check at a time; the user who asks during a quiet one hears how it ends.
    userInitiated_ = userInitiated_ || userInitiated;
    return;
  }
  // Set before the first fail(), which reads it to choose between an alert and the log alone.
  userInitiated_ = userInitiated;
  // Caught before refusalOf(), which would call an empty address invalid.
  if (feed_.isEmpty()) {
    fail(u"No update feed is set for this build."_s);
    return;
  }
  if (const QString refusal = refusalOf(feed_); !refusal.isEmpty()) {
    fail(refusal);
    return;
  }
  abortReason_.clear();
  WebGetRequest request;
  request.url = feed_;
  request.verifyRedirects = true;
  request.headers = {{"Accept", "application/rss+xml, application/xml;q=0.9, text/xml;q=0.8"},
                     {"User-Agent", QString(u"Pelmora/"_s + runningVersion_).toUtf8()}};
  request.maxBytes = kMaxFeedBytes;
  WebGetHandlers handlers;
  // A redirect is followed only to https: plain http to this machine is for the configured address alone.
  handlers.redirected = [this](const QUrl& target) {
    // A relative target takes the feed's scheme and host, so one from a plain http feed stays http
    // and is refused.
    const QUrl next = feed_.resolved(target);
    if (next.isValid() && !next.host().isEmpty() && next.scheme() == u"https"_s)
      get_->allowRedirect();
    else
      abortWith(
          u"The update feed redirected to an address that is not allowed. The new address is not an https "
          u"address."_s);
  };
  handlers.finished = [this](const WebGetAnswer& answer) { replyFinished(answer); };
  // The handlers reach the GET through get_, which is set only when get() returns, so they must
  // not be called from inside it.
  get_ = context_.network().get(request, std::move(handlers));
  QPointer<Updater> self(this);
  timeout_ = context_.scheduler().after(kTimeout, [self] {
    if (self) self->abortWith(u"The update feed did not answer within %1 seconds."_s.arg(kTimeout.count()));
  });
}

void Updater::abortWith(const QString& reason) {
  // The first reason wins: a timeout that follows a refused redirect changes nothing.
  if (!get_ || !abortReason_.isEmpty()) return;
  // Stored before the abort, so replyFinished() finds it even if abort() calls the handler at
  // once.
  abortReason_ = reason;
  get_->abort();
}

void Updater::replyFinished(const WebGetAnswer& answer) {
  // Ends the GET, which is calling here: it is not touched afterwards.
  const std::unique_ptr<WebGet> finished = std::move(get_);
  timeout_ = {};
  const QString aborted = std::exchange(abortReason_, {});
  if (!aborted.isEmpty()) {
    fail(aborted);
    return;
  }
  if (answer.tooLarge) {
    // The limit is written out here, so it must change with kMaxFeedBytes: 4 × 1024 × 1024 bytes
    // is 4 MiB.
    fail(u"The update feed is larger than 4 MiB."_s);
    return;
  }
  if (!answer.ok) {
    const int status = answer.httpStatus;
    if (status >= 400) {
      // The phrase is filled in last, so a %1 inside it is not taken for a place to fill.
      const QString& phrase = answer.reasonPhrase;
      fail(phrase.isEmpty() ? u"The update feed answered HTTP %1."_s.arg(status)
                            : u"The update feed answered HTTP %1 (%2)."_s.arg(status).arg(phrase));
    } else {
      fail(u"The update feed could not be loaded: %1."_s.arg(answer.errorText));
    }
    return;
  }
  const Result<std::vector<UpdateItem>> items = UpdateFeed::parse(answer.body);
  if (!items) {
    fail(items.error().description);
    return;
  }
  // The build decides; runningVersion_ is only shown and sent as the user agent.
  if (const std::optional<UpdateItem> newest = UpdateFeed::newestAbove(*items, runningBuild_))
    offer(*newest);
  else
    upToDate();
}

void Updater::fail(const QString& reason) {
  context_.log(u"Update check error:\n"_s + reason);
  if (!userInitiated_) return;
  if (Alerts* alerts = context_.alerts()) alerts->oneButtonAlert(kUnableTitle, reason, u"OK"_s);
}

void Updater::offer(const UpdateItem& item) {
  Alerts* alerts = context_.alerts();
  if (alerts == nullptr) return;
  // An item without a version is named by its build: build 120 gives "Pelmora 120 is available."
  const QString title = u"Pelmora %1 is available."_s.arg(item.version.isEmpty() ? item.build : item.version);
  const QString running = u"You have version %1 (%2)."_s.arg(runningVersion_, runningBuild_);
  // The feed comes from the network: only a secure web address is handed to the browser.
  if (!isSecureLink(item.link)) {
    alerts->oneButtonAlert(title, running + u" The update feed gives no secure address to download it from."_s,
                           u"OK"_s);
    return;
  }
  const int answer = alerts->twoButtonModal(
      title, running + u" Download opens its page in your browser; installing it is up to you."_s, u"Download"_s,
      u"Later"_s);
  if (answer == Alerts::firstButton) context_.workspace().openUrl(item.link);
}

void Updater::upToDate() {
  // A quiet check that finds nothing new ends here without even the log line that fail() writes.
  if (!userInitiated_) return;
  if (Alerts* alerts = context_.alerts())
    alerts->oneButtonAlert(u"Pelmora is up to date."_s,
                           u"Version %1 (%2) is the newest available."_s.arg(runningVersion_, runningBuild_), u"OK"_s);
}

}  // namespace pelmora

#include "moc_Updater.cpp"
