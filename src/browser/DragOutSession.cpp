/*
 * Turns the dragged rows into file URLs and blocks a receiver in a nested event loop while cloud
 * rows download. The first request starts the downloads; each completion reports through a
 * RowWatch to rowEnded, which lowers outstanding_, and at zero answerIfDone stores answer_ and
 * quits the waiting loops. A drag that ends without a drop takes a shorter path: it cancels,
 * removes the folder and settles on the local rows alone.
 */
#include "DragOutSession.h"

#include "browser/RowKind.h"
#include "cloud/CloudFileElement.h"
#include "elements/CoreContext.h"
#include "elements/TransferStatus.h"
#include "local/LocalFileElement.h"
#include "platform/MainThread.h"
#include "platform/PrivateTempDir.h"
#include "platform/Workspace.h"

#include <QEventLoop>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace pelmora {

bool mayBeDragged(const FileElement& element) { return mayBeDragged(rowKind(element), element); }

bool mayBeDragged(RowKind kind, const FileElement& element) {
  switch (kind) {
    case RowKind::localFile:
    case RowKind::file:
    case RowKind::cloudFile:
    case RowKind::driveFile:
    case RowKind::dropboxFile: return element.isModifiable();
    case RowKind::accountRoot:
    case RowKind::loading:
    case RowKind::loadMore:
    case RowKind::upload: return false;
  }
  return false;
}

// Rides along with one promise's completion. A download whose row goes away is never answered: its
// completion is destroyed uncalled, and this tells the session so that its wait still ends.
class DragOutSession::RowWatch {
 public:
  RowWatch(std::weak_ptr<DragOutSession> session, size_t index) : session_(std::move(session)), index_(index) {}
  // Runs when the last copy of the completion goes, since the lambda shares ownership of the
  // watch.
  ~RowWatch() {
    if (!answered_) tell(std::nullopt, true);
  }
  RowWatch(const RowWatch&) = delete;
  RowWatch& operator=(const RowWatch&) = delete;

  void answer(const std::optional<Error>& error) {
    if (answered_) return;
    // Set before telling, so the destructor doesn't report the same row again.
    answered_ = true;
    tell(error, false);
  }

 private:
  void tell(const std::optional<Error>& error, bool gone) const {
    // The session is held weakly: a download that outlives it reports to nobody.
    if (const std::shared_ptr<DragOutSession> session = session_.lock()) session->rowEnded(index_, error, gone);
  }

  std::weak_ptr<DragOutSession> session_;
  size_t index_;
  bool answered_ = false;
};

std::shared_ptr<DragOutSession> DragOutSession::make(const QList<FileElement::Ptr>& rows) {
  auto session = std::make_shared<DragOutSession>(MakeKey{});
  for (const FileElement::Ptr& element : rows) {
    if (!element || !mayBeDragged(*element)) continue;
    Row row;
    row.name = element->name();
    if (const auto* local = dynamic_cast<const LocalFileElement*>(element.get())) {
      row.localUrl = DesktopWorkspace::fileUrl(local->url());
    } else if (auto cloud = std::dynamic_pointer_cast<CloudFileElement>(element)) {
      row.cloud = cloud;
    } else {
      continue;  // a row that is no file anywhere: it moves within the outline only
    }
    session->rows_.push_back(std::move(row));
  }
  return session;
}

DragOutSession::~DragOutSession() = default;

QList<QUrl> DragOutSession::localUrls() const {
  QList<QUrl> urls;
  for (const Row& row : rows_)
    if (row.localUrl) urls << *row.localUrl;
  return urls;
}

QList<QUrl> DragOutSession::fileUrls() {
  PELMORA_ASSERT_MAIN_THREAD();
  // An empty list is an answer too, so a request whose rows all failed is not tried again.
  if (answer_) return *answer_;
  const bool anyCloud = std::any_of(rows_.begin(), rows_.end(), [](const Row& row) { return !row.localUrl; });
  // Nothing to download, or a drag that is over without a drop: a late request gets no new folder.
  if (!anyCloud || ended_) return localUrls();
  // Code run by the nested loop may drop the last other owner, and members are still used after
  // it.
  const auto keep = shared_from_this();
  if (!started_) startDownloads();
  // Downloads can all end inside startDownloads; quitting a loop that isn't running yet has no
  // effect, so entering it now would wait for nothing.
  if (answer_) return *answer_;
  QEventLoop loop;
  waiting_.push_back(&loop);
  loop.exec();
  // The loop lives on this stack frame and must leave the list before the return, or a later quit
  // would reach a dead object.
  waiting_.erase(std::find(waiting_.begin(), waiting_.end(), &loop));
  // The loop also ends when the application quits; the downloads then have not all ended.
  return answer_ ? *answer_ : localUrls();
}

void DragOutSession::startDownloads() {
  // Stays set even when no folder can be made: later requests then get the stored local rows.
  started_ = true;
  if (Result<std::filesystem::path> made = CloudFileElement::makeTempDirectory(); made)  // a failure is logged there
    folder_ = *made;
  if (!folder_) {
    answer_ = localUrls();
    return;
  }
  const QUrl into = DesktopWorkspace::fileUrl(*folder_);
  // Every row is counted before the first download starts: one may answer at once.
  for (const Row& row : rows_)
    if (!row.localUrl) ++outstanding_;
  // With three cloud rows outstanding_ is 3 here, and a first one that answers at once leaves 2.
  // Counted inside this loop it would go from 1 to 0 and settle the answer without the other two.
  for (size_t index = 0; index < rows_.size(); ++index) {
    if (rows_[index].localUrl) continue;
    const std::shared_ptr<CloudFileElement> element = rows_[index].cloud.lock();
    if (!element) {
      rowEnded(index, std::nullopt, true);
      continue;
    }
    auto watch = std::make_shared<RowWatch>(weak_from_this(), index);
    element->writePromise(into, [watch](std::optional<Error> error) { watch->answer(error); });
    Row& row = rows_[index];
    // A row that already ended is passed over. The status id marks this very transfer, so
    // dragEnded can tell it from a later one of the same element.
    if (row.ending == Ending::pending && isActive(element->transferStatus->transferState)) {
      row.destination = element->transferStatus->destURL;
      row.statusId = element->transferStatus->id();
    }
  }
  answerIfDone();
}

void DragOutSession::rowEnded(size_t index, const std::optional<Error>& error, bool gone) {
  PELMORA_ASSERT_MAIN_THREAD();
  // A row ends once; a second report would lower outstanding_ twice and release the waiting
  // requests too early.
  if (index >= rows_.size() || rows_[index].ending != Ending::pending) return;
  Row& row = rows_[index];
  const std::shared_ptr<CloudFileElement> element = row.cloud.lock();
  if (!gone && !error && element) {
    row.ending = Ending::arrived;
    // The destination known at the end replaces the one noted at the start, which stays if there
    // is none now.
    if (element->transferStatus->destURL) row.destination = element->transferStatus->destURL;
  } else {
    row.ending = Ending::failed;
    if (ended_) {  // cancelled here: nobody took the drag
      --outstanding_;
      answerIfDone();
      return;
    }
    const QString why =
        (gone || !element) ? u"the item is no longer there"_s : (error ? error->description : u"it did not arrive"_s);
    CoreContext::current().log(u"Drag out error:\n\""_s + row.name + u"\" was left out: "_s + why);
  }
  --outstanding_;
  answerIfDone();
}

void DragOutSession::answerIfDone() {
  if (answer_ || outstanding_ > 0 || !started_) return;
  QList<QUrl> urls;
  // Walking rows_ keeps the drag's order whatever order the downloads end in: local A, failed B
  // and arrived C give A, C.
  for (const Row& row : rows_) {
    if (row.localUrl) {
      urls << *row.localUrl;
    } else if (row.ending == Ending::arrived && row.destination && !row.cloud.expired() && !ended_) {
      urls << DesktopWorkspace::fileUrl(*row.destination);
    }
  }
  // Stored before the loops quit, because each waiting request reads it on waking. Quitting only
  // asks a loop to return, so waiting_ doesn't change during the walk.
  answer_ = urls;
  for (QEventLoop* loop : waiting_) loop->quit();
}

void DragOutSession::dragEnded(Qt::DropAction action) {
  PELMORA_ASSERT_MAIN_THREAD();
  // After a drop the downloads go on and the folder stays.
  if (action != Qt::IgnoreAction || ended_) return;
  // Set before cancelling: a completion that comes from the cancel is then counted without a log
  // entry, and no cloud file gets into the answer.
  ended_ = true;
  if (!started_) return;
  const auto keep = shared_from_this();
  for (Row& row : rows_) {
    if (row.ending != Ending::pending || !row.statusId) continue;
    const std::shared_ptr<CloudFileElement> element = row.cloud.lock();
    // The id must still match, so a transfer started on this element by someone else goes on.
    if (element && element->transferStatus->id() == *row.statusId && isActive(element->transferStatus->transferState))
      element->cancelDownload();
  }
  removeFolder();
  // Replaces even a complete answer, since its cloud files lay in the folder just removed.
  answer_ = localUrls();
  for (QEventLoop* loop : waiting_) loop->quit();
}

void DragOutSession::removeFolder() {
  if (!folder_) return;
  CoreContext& context = CoreContext::current();
  if (Result<void> removed = context.privateTemp().remove(*folder_); !removed)
    context.log(u"Clean up tmp file error:\n"_s + removed.error().description);
  // Forgotten even when the removal failed, so it is tried once only.
  folder_.reset();
}

}  // namespace pelmora
