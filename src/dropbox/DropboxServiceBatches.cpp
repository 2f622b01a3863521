// The service's removals and moves, the batch jobs they follow to their end, and the revoking of links
// made only to be opened once.
#include "DropboxService.h"

#include "DropboxFileElement.h"
#include "elements/CoreContext.h"
#include "elements/FileServiceDelegate.h"
#include "platform/DropboxClient.h"
#include "platform/MainThread.h"

#include <QJsonObject>

#include <algorithm>
#include <unordered_map>

using namespace Qt::Literals::StringLiterals;

namespace pelmora {

namespace {

const QString kDeleteOneError = u"Delete single dropbox file error:\n"_s;
const QString kDeleteBatchError = u"Batch delete dropbox files error:\n"_s;
const QString kMoveError = u"Move dropbox files error:\n"_s;
// Failed revokes of shared links are logged under this heading, since the links were made for
// viewing a file on the web.
const QString kViewOnWebError = u"Dropbox view on web error:\n"_s;

// The Dropbox rows among `elements`, in their order.
std::vector<std::shared_ptr<DropboxFileElement>> dropboxRows(const DropboxService::ElementList& elements) {
  std::vector<std::shared_ptr<DropboxFileElement>> rows;
  // A null element or one of another service fails the cast and is left out, so the result can be
  // shorter than the input, or empty.
  for (const auto& element : elements)
    if (auto row = std::dynamic_pointer_cast<DropboxFileElement>(element)) rows.push_back(std::move(row));
  return rows;
}

// The tags of a union value and of what each tag holds: {".tag":"to","to":{".tag":"conflict",…}} reads
// "to/conflict/…".
QString tags(const QJsonValue& value) {
  QStringList found;
  QJsonValue current = value;
  // The limit of eight levels bounds the walk whatever the answer nests. A tag without a member of
  // its own name makes `current` undefined, which ends the loop after that tag was added.
  while (current.isObject() && found.size() < 8) {
    const QJsonObject object = current.toObject();
    const QString tag = object.value(".tag"_L1).toString();
    if (tag.isEmpty()) break;
    found << tag;
    current = object.value(tag);
  }
  // A value that is a bare string instead of an object is taken as its own tag.
  if (found.isEmpty() && value.isString()) found << value.toString();
  return found.isEmpty() ? u"unknown error"_s : found.join(u'/');
}

// An undefined entry turns into an empty object with an empty tag, so a missing entry counts as
// not succeeded.
bool succeeded(const QJsonValue& entry) { return entry.toObject().value(".tag"_L1).toString() == u"success"_s; }

// Wraps a failure detected here rather than by a client call, so that an outcome handles both
// kinds through the same error branch.
CloudError jobError(const QString& description) { return CloudError::make(Error::Kind::Unknown, 0, {}, description); }

}  // namespace

// The task handle is kept in `timers_`. Handles no longer pending are dropped on each call, so the
// list does not grow with the number of tasks ever scheduled.
void DropboxService::later(Scheduler::Millis delay, std::function<void()> action) {
  std::erase_if(timers_, [](const ScheduledTask& task) { return !task.isPending(); });
  timers_.push_back(CoreContext::current().scheduler().after(delay, std::move(action)));
}

// Takes one answer about a batch job, from its launch or from a check, and either ends the job by
// calling `outcome` or schedules the next check, whose answer comes back here. `started` is handed
// on unchanged through the rounds, so the time limit covers the whole job and not a single wait.
void DropboxService::followJob(JobCheck check, CloudResult<DropboxBatchJob> answer, Scheduler::Millis started,
                               Scheduler::Millis wait, JobOutcome outcome) {
  PELMORA_ASSERT_MAIN_THREAD();
  // Nobody is left to show the outcome to.
  if (account.expired()) return;
  if (!answer) {
    outcome(answer.error());
    return;
  }
  const QString& tag = answer->tag;
  if (tag == u"complete"_s) {
    // An answer without "entries" gives an empty array here, not an error; the outcomes of delete
    // and move then report their rows as having no outcome.
    outcome(answer->raw.value("entries"_L1).toArray());
    return;
  }
  if (tag != u"async_job_id"_s && tag != u"in_progress"_s) {
    outcome(jobError(tag == u"failed"_s ? u"The batch job failed: "_s + tags(answer->raw.value("failed"_L1))
                                        : u"The batch job answered \"%1\""_s.arg(tag)));
    return;
  }
  const QString jobId = answer->asyncJobId;
  // Only the launch has to supply the id. For an "in_progress" answer it was filled in from the
  // previous round before this method was called again.
  if (jobId.isEmpty() && tag == u"async_job_id"_s) {
    outcome(jobError(u"The batch job has no id"_s));
    return;
  }
  // The job to check is the one of the launch; later answers ("in_progress") carry no id.
  Scheduler& scheduler = CoreContext::current().scheduler();
  const Scheduler::Millis left = jobCheckLimit - (scheduler.now() - started);
  if (left <= Scheduler::Millis(0)) {
    outcome(jobError(u"The batch job was still running after two minutes"_s));
    return;
  }
  // The last wait is cut to the time that is left, so one check still happens at the limit. With a
  // wait of 8 s and 3 s left, the check runs after 3 s; if the job is still in progress then,
  // `left` is no longer positive and the job ends with an error. The following wait doubles the
  // uncut value, up to the longest one.
  const Scheduler::Millis delay = std::min(wait, left);
  const Scheduler::Millis next = std::min(wait * 2, longestJobCheckWait);
  const quint64 key = ++lastJob_;
  // While the job waits, its outcome lives in `jobs_` and the closures below carry only its key.
  // Whoever takes the entry first owns the one call.
  jobs_.emplace(key, std::move(outcome));
  later(delay, [weak = weak_from_this(), check, jobId, started, next, key] {
    const std::shared_ptr<DropboxService> self = weak.lock();
    if (!self) return;
    if (self->account.expired()) {
      // Taking the outcome and letting it go uncalled also releases the rows it captured.
      const JobOutcome dropped = self->takeJob(key);
      return;
    }
    // `check` is a pointer to a client method, so the same loop serves deletes and moves; the
    // launching method picks the check that matches its batch.
    self->track(
        (self->client().*check)(jobId, [weak, check, jobId, started, next, key](CloudResult<DropboxBatchJob> checked) {
          const std::shared_ptr<DropboxService> service = weak.lock();
          if (!service) return;
          JobOutcome outcome = service->takeJob(key);
          // An empty outcome means the entry was taken already, and the late answer is ignored.
          if (!outcome) return;
          if (checked && checked->asyncJobId.isEmpty()) checked->asyncJobId = jobId;
          service->followJob(check, std::move(checked), started, next, std::move(outcome));
        }));
  });
}

// Removes the outcome from `jobs_` while handing it over, so a second call with the same key gets
// an empty one. It is moved out before the erase destroys the entry.
DropboxService::JobOutcome DropboxService::takeJob(quint64 key) {
  const auto found = jobs_.find(key);
  if (found == jobs_.end()) return nullptr;
  JobOutcome outcome = std::move(found->second);
  jobs_.erase(found);
  return outcome;
}

void DropboxService::deleteElements(const ElementList& elements) {
  PELMORA_ASSERT_MAIN_THREAD();
  const std::vector<std::shared_ptr<DropboxFileElement>> rows = dropboxRows(elements);
  // The choice depends on the number of elements, not of Dropbox rows: one Dropbox row among three
  // elements still goes as a batch. An empty list also comes this way and ends at once in
  // `deleteBatch`.
  if (elements.size() != 1) {
    deleteBatch(rows);
    return;
  }
  if (rows.empty()) return;
  const std::shared_ptr<DropboxFileElement> row = rows.front();
  track(dropboxClient->deletePath(row->path, [weak = weak_from_this(), row](CloudResult<DropboxMetadata> answer) {
    const std::shared_ptr<DropboxService> self = weak.lock();
    if (!self) return;
    if (!answer) {
      CoreContext::current().log(kDeleteOneError + answer.error().description);
      return;
    }
    // The delegate hears of the removal only after the service has confirmed it; a failed delete
    // leaves the row shown.
    if (self->fileServiceDelegate_) self->fileServiceDelegate_->removed({row});
  }));
}

void DropboxService::deleteBatch(const std::vector<std::shared_ptr<DropboxFileElement>>& rows) {
  if (rows.empty()) return;
  QStringList paths;
  for (const auto& row : rows) paths << row->path;
  // Taken before the launch is sent, so the time the launch itself needs counts towards the job's
  // limit.
  const Scheduler::Millis started = CoreContext::current().scheduler().now();
  JobOutcome outcome = [weak = weak_from_this(), rows](CloudResult<QJsonArray> entries) {
    const std::shared_ptr<DropboxService> self = weak.lock();
    if (!self) return;
    if (!entries) {
      CoreContext::current().log(kDeleteBatchError + entries.error().description);
      return;
    }
    ElementList deleted;
    QStringList failures;
    // Entries are matched to rows by position, so `paths` must keep the order of `rows`. The loop
    // runs over the rows because the answer may be shorter: with three rows and the entries
    // success and failure, the first is reported removed, the second is logged with its tags and
    // the third as "no outcome".
    for (size_t i = 0; i < rows.size(); ++i) {
      const QJsonValue entry = entries->at(static_cast<qsizetype>(i));
      if (succeeded(entry))
        deleted << rows[i];
      else
        failures << rows[i]->path + u": "_s +
                        (entry.isUndefined() ? u"no outcome"_s : tags(entry.toObject().value("failure"_L1)));
    }
    if (!failures.isEmpty()) CoreContext::current().log(kDeleteBatchError + failures.join(u'\n'));
    if (!deleted.isEmpty() && self->fileServiceDelegate_) self->fileServiceDelegate_->removed(deleted);
  };
  // What a non-mutable lambda captures is const within it; behind a shared pointer the outcome can
  // still be moved out when the launch is answered.
  auto shared = std::make_shared<JobOutcome>(std::move(outcome));
  track(dropboxClient->deleteBatch(paths, [weak = weak_from_this(), started,
                                           shared](CloudResult<DropboxBatchJob> launched) {
    const std::shared_ptr<DropboxService> self = weak.lock();
    if (!self) return;
    self->followJob(&DropboxClient::deleteBatchCheck, std::move(launched), started, firstJobCheck, std::move(*shared));
  }));
}

void DropboxService::trash(const ElementList& elements, bool confirmed) {
  PELMORA_ASSERT_MAIN_THREAD();
  if (elements.isEmpty()) return;
  if (confirmed) {
    deleteElements(elements);
    return;
  }
  // Without a delegate nobody can confirm, so an unconfirmed request deletes nothing.
  if (!fileServiceDelegate_) return;
  fileServiceDelegate_->confirmRemoval(elements, accountId, false, [weak = weak_from_this(), elements] {
    if (const std::shared_ptr<DropboxService> self = weak.lock()) self->deleteElements(elements);
  });
}

void DropboxService::move(const ElementList& elements, const std::shared_ptr<FileElement>& target) {
  PELMORA_ASSERT_MAIN_THREAD();
  const auto folder = std::dynamic_pointer_cast<DropboxFileElement>(target);
  if (elements.isEmpty() || !folder) return;
  const std::vector<std::shared_ptr<DropboxFileElement>> rows = dropboxRows(elements);
  QStringList folderKeys;
  // The trailing "/" limits a prefix match to what lies below the folder: "/docs/" matches
  // "/docs/a.txt", but neither "/docs2/a.txt" nor "/docs" itself, so a folder is not taken to be
  // inside itself.
  for (const auto& row : rows)
    if (row->isFolder) folderKeys << DropboxFileElement::pathKey(row->path) + u'/';
  const QString destination = folder->path.isEmpty() ? u"/"_s : folder->path;

  // Keeps the paths as they were sent, because the row's own path may change before the outcome
  // arrives.
  struct Moving {
    std::shared_ptr<DropboxFileElement> row;
    QString from;
    QString to;
  };
  std::vector<Moving> moving;
  // Rows inside a moved folder, and the folder they lie in: they are not sent and stay in its row.
  std::vector<std::pair<std::shared_ptr<DropboxFileElement>, QString>> inside;
  QList<QPair<QString, QString>> relocations;
  for (const auto& row : rows) {
    // What lies inside a moved folder moves with it on the server.
    const QString key = DropboxFileElement::pathKey(row->path);
    const auto holder =
        std::find_if(folderKeys.cbegin(), folderKeys.cend(), [&](const QString& f) { return key.startsWith(f); });
    if (holder != folderKeys.cend()) {
      inside.emplace_back(row, *holder);
      continue;
    }
    const QString to = DropboxFileElement::joinPath(destination, row->name());
    // `moving` and `relocations` grow together, since the answer's entries are matched to `moving`
    // by index.
    moving.push_back({row, row->path, to});
    relocations.append({row->path, to});
  }
  if (relocations.isEmpty()) return;

  const Scheduler::Millis started = CoreContext::current().scheduler().now();
  JobOutcome outcome = [weak = weak_from_this(), moving, inside, folder](CloudResult<QJsonArray> entries) {
    const std::shared_ptr<DropboxService> self = weak.lock();
    if (!self) return;
    if (!entries) {
      CoreContext::current().log(kMoveError + entries.error().description);
      return;
    }
    QStringList failures;
    std::vector<std::shared_ptr<DropboxFileElement>> moved;
    // Old path key of each moved folder (with its trailing "/") -> the folder's row and its old path.
    std::unordered_map<QString, std::pair<DropboxFileElement*, QString>, IndexedArray::IdHash> movedFolders;
    for (size_t i = 0; i < moving.size(); ++i) {
      const Moving& m = moving[i];
      const QJsonValue entry = entries->at(static_cast<qsizetype>(i));
      if (!succeeded(entry)) {
        failures << m.from + u" \u2192 "_s + m.to + u": "_s +
                        (entry.isUndefined() ? u"no outcome"_s : tags(entry.toObject().value("failure"_L1)));
        continue;
      }
      const DropboxMetadata metadata =
          DropboxMetadata::parse(entry.toObject().value("success"_L1).toObject(), DropboxMetadata::Kind::File);
      // The path the service reports takes precedence; the requested one stands in when the answer
      // has none or an empty one.
      const QString now =
          metadata.pathLower.present() && !metadata.pathLower.value.isEmpty() ? metadata.pathLower.value : m.to;
      if (m.row->isFolder)
        movedFolders.emplace(DropboxFileElement::pathKey(m.from) + u'/', std::pair{m.row.get(), m.from});
      // The row, and every row loaded below it, follows; the folders forget their cursors.
      const QString old = m.row->path;
      m.row->updatePathPrefix(old, now);
      // The row leaves its old parent while `parent` still points there, and before the new
      // position is counted. This also holds when the target is the folder it is already in.
      if (const FileElement::Ptr up = m.row->parent.lock()) up->removeChild(*m.row);
      IndexedArray& into = folder->listedChildren();
      folder->insertChild(m.row, into.count());
      m.row->parent = folder;
      m.row->account = folder->account;
      moved.push_back(m.row);
    }
    // A dragged row inside a moved folder that is not among that folder's rows (a search result) follows
    // the folder's new path by itself.
    for (const auto& [row, folderKey] : inside) {
      const auto found = movedFolders.find(folderKey);
      if (found == movedFolders.end()) continue;
      const auto& [folderRow, oldPath] = found->second;
      bool below = false;
      // Climbs the parents to see whether the row hangs below the moved folder's row. If so, its
      // path was already rewritten together with the folder's; otherwise it is done here: with
      // "/a" moved to "/b/a", a search result "/a/x.txt" becomes "/b/a/x.txt".
      for (FileElement::Ptr up = row->parent.lock(); up && !below; up = up->parent.lock())
        below = up.get() == folderRow;
      if (!below) row->updatePathPrefix(oldPath, folderRow->path);
    }
    if (!failures.isEmpty()) CoreContext::current().log(kMoveError + failures.join(u'\n'));
    if (moved.empty()) return;
    // The rows were appended at the end, so one sort after the loop puts them in place, followed
    // by a single refresh for the whole batch.
    folder->sortChildren();
    if (self->fileServiceDelegate_) self->fileServiceDelegate_->refreshFiles();
  };
  auto shared = std::make_shared<JobOutcome>(std::move(outcome));
  track(dropboxClient->moveBatch(relocations, false,
                                 [weak = weak_from_this(), started, shared](CloudResult<DropboxBatchJob> launched) {
                                   const std::shared_ptr<DropboxService> self = weak.lock();
                                   if (!self) return;
                                   self->followJob(&DropboxClient::moveBatchCheck, std::move(launched), started,
                                                   firstJobCheck, std::move(*shared));
                                 }));
}

// Membership in `waitingRevokes_` decides whether the timer still has work. A url is held there
// once, so if it is scheduled twice, the timer that fires first sends the revoke and the other
// finds nothing.
void DropboxService::revokeSharedLinkLater(const QString& url, Scheduler::Millis delay) {
  PELMORA_ASSERT_MAIN_THREAD();
  waitingRevokes_.insert(url);
  later(delay, [weak = weak_from_this(), url] {
    const std::shared_ptr<DropboxService> self = weak.lock();
    // Not waiting any more: sent already, as the program quits.
    if (self && self->waitingRevokes_.remove(url)) self->revokeSharedLink(url, 0);
  });
}

void DropboxService::revokeWaitingLinksNow(OnceCallback<void()> done) {
  PELMORA_ASSERT_MAIN_THREAD();
  // Emptying the set first turns the timers still pending for these links into no-ops.
  const QSet<QString> waiting = std::exchange(waitingRevokes_, {});
  // Starting at the attempt number past the last retry wait means that a failure of these calls is
  // logged but not tried again.
  for (const QString& url : waiting) revokeSharedLink(url, revokeRetryWaits.size());
  // Nothing is in flight when no link was waiting or the account is gone. Otherwise `done` waits
  // for the running revokes too, including those sent before this call.
  if (revokesInFlight_ == 0) {
    done();
    return;
  }
  revokesAnswered_.push_back(std::move(done));
}

// `attempt` counts from 0 and indexes the wait before the next try. If there were two waits,
// attempts 0 and 1 could be followed by another, and attempt 2 would be the last.
void DropboxService::revokeSharedLink(const QString& url, size_t attempt) {
  if (account.expired()) return;
  ++revokesInFlight_;
  track(dropboxClient->revokeSharedLink(url, [weak = weak_from_this(), url, attempt](CloudResult<Done> answer) {
    const std::shared_ptr<DropboxService> self = weak.lock();
    if (!self) return;
    --self->revokesInFlight_;
    // Someone removed it already: what was asked for has happened.
    if (!answer && !answer.error().reason.startsWith(u"shared_link_not_found"_s)) {
      CoreContext::current().log(kViewOnWebError + answer.error().description);
      if (attempt < revokeRetryWaits.size()) {
        // Between tries the link counts as waiting again, so `revokeWaitingLinksNow` can send it
        // without letting the retry wait run out.
        self->waitingRevokes_.insert(url);
        self->later(revokeRetryWaits[attempt], [weak, url, attempt] {
          const std::shared_ptr<DropboxService> service = weak.lock();
          if (service && service->waitingRevokes_.remove(url)) service->revokeSharedLink(url, attempt + 1);
        });
      }
    }
    if (self->revokesInFlight_ > 0) return;
    // The list is emptied before the waiters run, so each is called once and one that registers
    // another does not change the vector being walked.
    std::vector<OnceCallback<void()>> waiters = std::exchange(self->revokesAnswered_, {});
    for (OnceCallback<void()>& waiter : waiters) waiter();
  }));
}

}  // namespace pelmora
