// Items arriving in a local folder: dropped or pasted file URLs, rows dragged in the outline, cloud rows
// downloaded into it, and the answers to the name-conflict prompt. Everything runs synchronously on the
// main thread through the context's file operations, which keep the file-system monitor from reporting
// these changes: the rows are brought up to date here. A receiving account root that shows search results
// keeps them; the change goes into its rows set aside.
#include "LocalFileElement.h"

#include "elements/Alerts.h"
#include "elements/CoreContext.h"
#include "elements/MoveReport.h"
#include "elements/ReplacePrompt.h"
#include "elements/TransferStatus.h"
#include "local/FileSystemMonitor.h"
#include "local/LocalAccountPort.h"
#include "platform/FileNames.h"
#include "platform/FileOps.h"
#include "platform/MainThread.h"

#include <QFile>
#include <QUrl>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;
namespace fs = std::filesystem;

namespace pelmora {

namespace {

// The bytes of a dropped file URL's path, without a trailing separator; none for a URL that names no
// local item.
std::optional<fs::path> localPath(const QUrl& url) {
  const std::optional<fs::path> given = FileNames::localPath(url);
  if (!given) return std::nullopt;
  fs::path path = given->lexically_normal();
  if (!path.has_filename()) path = path.parent_path();
  if (!path.is_absolute() || !path.has_filename()) return std::nullopt;
  return path;
}

QUrl urlOf(const fs::path& path) { return FileNames::fileUrl(path); }

void relistFolderOf(const fs::path& path) {
  if (FileSystemMonitor* monitor = FileSystemMonitor::ifMade(CoreContext::current()))
    monitor->reloadChangedFolders({path.parent_path()});
}

// What failed in one drop or one answer to the prompt, shown together in the alert rename failures use
// once all of it was tried: a drop of many items onto a full disk is one alert, not one per item.
void showFailures(const QStringList& failures) {
  Alerts* alerts = CoreContext::current().alerts();
  if (failures.isEmpty() || !alerts) return;
  constexpr qsizetype kShown = 5;
  QString text = failures.first(std::min(kShown, failures.size())).join(u"\n\n"_s);
  if (failures.size() > kShown)
    text += u"\n\n%1 more could not be moved or copied (see the log)."_s.arg(failures.size() - kShown);
  alerts->oneButtonAlert(QString(), text, u"OK"_s);
}

// How one item arrives: a move or a copy, and which name was taken when it did not.
LocalFileElement::MoveOutcome moveOrCopy(bool isMove, const fs::path& source, const fs::path& target,
                                         QStringList& failures) {
  CoreContext& context = CoreContext::current();
  // An entry that cannot be read counts as absent here; the move itself never replaces one.
  if (FileOps::exists(target)) return LocalFileElement::MoveOutcome::nameTaken;
  bool copyInPlace = false;
  const Result<void> done =
      isMove ? context.fileOps().move(source, target, &copyInPlace) : context.fileOps().copy(source, target);
  if (done) return LocalFileElement::MoveOutcome::done;
  if (done.error().kind == Error::Kind::Exists && FileOps::exists(target))
    return LocalFileElement::MoveOutcome::nameTaken;
  context.log(u"Local move/copy error:\n"_s + done.error().description);
  failures.append(done.error().description);
  return copyInPlace ? LocalFileElement::MoveOutcome::partlyMoved : LocalFileElement::MoveOutcome::failed;
}

}  // namespace

LocalFileElement::MoveOutcome LocalFileElement::moveOrCopyUrl(bool isMove, const fs::path& source,
                                                              QStringList& failures) {
  PELMORA_ASSERT_MAIN_THREAD();
  const MoveOutcome outcome = moveOrCopy(isMove, source, url() / source.filename(), failures);
  // The source's folder drops the item after a move and keeps it after a copy.
  if (outcome == MoveOutcome::done || outcome == MoveOutcome::partlyMoved) relistFolderOf(source);
  return outcome;
}

LocalFileElement::MoveOutcome LocalFileElement::moveOrCopyElements(bool isMove, const Ptr& element,
                                                                   QStringList& failures) {
  PELMORA_ASSERT_MAIN_THREAD();
  const fs::path target = url() / element->url().filename();
  const MoveOutcome outcome = moveOrCopy(isMove, element->url(), target, failures);
  // What stays of a move's original keeps its row, and the copy gets one of its own when listed.
  if (outcome == MoveOutcome::partlyMoved) relistFolderOf(element->url());
  if (outcome != MoveOutcome::done || !isMove) return outcome;
  // The row goes with its item; the file-system monitor is not asked, the row itself is moved.
  const std::shared_ptr<LocalAccountPort> leftFolder = element->localAccount();
  if (const auto oldParent = element->parent.lock()) oldParent->removeChild(*element);
  element->parent = weak_from_this();
  element->account = account;
  element->accountId = accountId;
  element->setUrl(target);
  placeArrivedRow(element);
  if (leftFolder && leftFolder != localAccount()) leftFolder->loadedFoldersChanged();
  return outcome;
}

FileElement::Ptr LocalFileElement::placeArrivedRow(const Ptr& row) {
  PELMORA_ASSERT_MAIN_THREAD();
  row->parent = weak_from_this();
  appendChild(row);
  sortChildren();
  return row;
}

void LocalFileElement::receiveUrl(quint8 mode, const QUrl& url) { receiveUrls(mode, {url}); }

void LocalFileElement::receiveUrls(quint8 mode, const QList<QUrl>& urls) {
  PELMORA_ASSERT_MAIN_THREAD();
  const bool isMove = mode != 0;
  const auto keep = shared_from_this();
  bool anyDone = false;
  QList<QUrl> conflicts;
  QStringList failures;
  for (const QUrl& url : urls) {
    const std::optional<fs::path> source = localPath(url);
    if (!source) {
      const QString text = url.toDisplayString() + u" is not a local file"_s;
      CoreContext::current().log(u"Local move/copy error:\n"_s + text);
      failures.append(text);
      continue;
    }
    switch (moveOrCopyUrl(isMove, *source, failures)) {
      case MoveOutcome::done:
      case MoveOutcome::partlyMoved: anyDone = true; break;
      case MoveOutcome::nameTaken: conflicts.append(urlOf(*source)); break;
      case MoveOutcome::failed: break;
    }
  }
  if (anyDone) {
    listAgain();
    requestReload();
  }
  showFailures(failures);
  askAboutConflicts(isMove, conflicts);
}

void LocalFileElement::moveElements(quint8 code, const QList<FileElement::Ptr>& elements) {
  PELMORA_ASSERT_MAIN_THREAD();
  const bool isMove = code != 0;
  const auto keep = shared_from_this();
  if (MoveReport::refusesFixedRows(elements)) return;
  bool anyDone = false;
  QList<QUrl> conflicts;
  QStringList failures;
  const QList<FileElement::Ptr> copy = elements;
  for (const FileElement::Ptr& element : copy) {
    if (const auto local = std::dynamic_pointer_cast<LocalFileElement>(element)) {
      const fs::path source = local->url();
      switch (moveOrCopyElements(isMove, local, failures)) {
        case MoveOutcome::done:
        case MoveOutcome::partlyMoved: anyDone = true; break;
        case MoveOutcome::nameTaken: conflicts.append(urlOf(source)); break;
        case MoveOutcome::failed: break;
      }
      continue;
    }
    const std::weak_ptr<LocalFileElement> weak = std::static_pointer_cast<LocalFileElement>(keep);
    // A cloud item is downloaded and stays in its account, as between cloud accounts.
    const bool downloads = element->downloadInto(url(), [weak](bool) {
      const auto self = weak.lock();
      if (!self) return;
      self->listAgain();
      self->requestReload();
    });
    if (downloads) anyDone = true;
  }
  if (anyDone) {
    listAgain();
    requestReload();
  }
  showFailures(failures);
  askAboutConflicts(isMove, conflicts);
}

void LocalFileElement::askAboutConflicts(bool isMove, const QList<QUrl>& conflicts) {
  if (conflicts.isEmpty()) return;
  CoreContext& context = CoreContext::current();
  ReplacePrompt* prompt = context.replacePrompt();
  if (!prompt) {
    // Nobody to ask: nothing is replaced, and the log says what stayed where it was.
    for (const QUrl& url : conflicts)
      context.log(u"Local move/copy error:\nAn item named \""_s + url.fileName() +
                  u"\" already exists in this location."_s);
    return;
  }
  const std::weak_ptr<FileElement> weak = weak_from_this();
  prompt->present(conflicts, isMove, [weak, isMove](ReplaceResponse response, const QList<QUrl>& urls) {
    if (const auto self = std::static_pointer_cast<LocalFileElement>(weak.lock()))
      self->resolveConflicts(isMove, response, urls);
  });
}

void LocalFileElement::resolveConflicts(bool isMove, ReplaceResponse response, const QList<QUrl>& urls) {
  PELMORA_ASSERT_MAIN_THREAD();
  if (response == ReplaceResponse::stop) return;
  CoreContext& context = CoreContext::current();
  const auto keep = shared_from_this();
  const FileOps& ops = context.fileOps();
  QStringList failures;
  for (const QUrl& url : urls) {
    const std::optional<fs::path> source = localPath(url);
    if (!source) continue;
    Result<void> done;
    bool arrived = false;
    if (response == ReplaceResponse::replace) {
      done = ops.replace(*source, this->url() / source->filename(), !isMove, &arrived);
      if (!done && done.error().kind == Error::Kind::InvalidInput) {
        // The item would replace itself or go inside itself: it stays as it is, and the others go on.
        context.log(u"Local move error:\n"_s + done.error().description);
        failures.append(done.error().description);
        continue;
      }
    } else {
      Result<fs::path> target = FileNames::duplicateName(source->filename(), this->url());
      done = !target  ? Result<void>(target.error())
             : isMove ? ops.move(*source, *target, &arrived)
                      : ops.copy(*source, *target);
    }
    if (!done) {
      context.log(u"Local move error:\n"_s + done.error().description);
      failures.append(done.error().description);
      // The item arrived; what stays of its original is shown, and the others go on.
      if (arrived) {
        relistFolderOf(*source);
        continue;
      }
      showFailures(failures);
      return;
    }
    if (isMove) relistFolderOf(*source);
  }
  listAgain();
  requestReload();
  showFailures(failures);
}

void LocalFileElement::writePromise(const QUrl& url, ErrorCallback completion) {
  PELMORA_ASSERT_MAIN_THREAD();
  const auto keep = shared_from_this();
  const std::optional<fs::path> target = localPath(url);
  if (!target) {
    if (completion)
      completion(Error::invalid(u"Unable to move to "_s + url.toDisplayString() + u": it is not a local file"_s));
    return;
  }
  if (auto moved = CoreContext::current().fileOps().move(this->url(), *target); !moved) {
    if (completion) completion(moved.error());
    return;
  }
  if (const auto oldParent = parent.lock()) {
    oldParent->removeChild(*this);
    oldParent->requestReload();
  }
  if (completion) completion(std::nullopt);
}

}  // namespace pelmora
