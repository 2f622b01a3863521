// The DriveService operations that change several items at once: trash and delete, stars, and moves
// within the account. Each sends one request per item through executeBatch and then repairs the tree
// from the outcome of each request, so that an item whose request failed stays as it was.
#include "DriveService.h"

#include "drive/DriveAccountElement.h"
#include "drive/DriveFileElement.h"
#include "drive/DriveVirtualFolders.h"
#include "drive/GoogleDriveAccount.h"
#include "elements/CoreContext.h"
#include "elements/FileServiceDelegate.h"
#include "elements/IndexedArray.h"
#include "platform/DriveClient.h"
#include "platform/MainThread.h"

#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace pelmora {

namespace {

// The prefixes end in a line break, so the log names the operation on one line and gives the
// reason on the next.
const QString kTrashError = u"Google drive batch execute error:\n"_s;
const QString kStarError = u"Google drive batch add/remove starred error:\n"_s;
const QString kMoveError = u"Google drive batch move error:\n"_s;

// Items on shared drives answer "not found" to changes that lack this.
DriveParams allDrives() { return {{u"supportsAllDrives"_s, u"true"_s}}; }

// Which of `count` calls succeeded. A failed whole logs its error after `prefix` and gives none; each
// failed call of a batch logs its own.
std::optional<std::vector<bool>> succeededCalls(const CloudResult<QList<DriveBatchPart>>& result, qsizetype count,
                                                const QString& prefix) {
  CoreContext& context = CoreContext::current();
  if (!result) {
    context.log(prefix + result.error().description);
    return std::nullopt;
  }
  // Everything starts as failed, so a call without an answer counts as a failure. For three calls
  // answered by one success and one error, the outcome is true, false, false, with two lines in
  // the log. The vector has exactly count entries, which lets callers index it by their own
  // element list.
  std::vector<bool> ok(static_cast<size_t>(count), false);
  for (qsizetype i = 0; i < count; ++i) {
    if (i >= result->size()) {
      context.log(prefix + u"Google Drive gave no answer for this call"_s);
      continue;
    }
    const DriveBatchPart& part = result->at(i);
    if (part.result)
      ok[static_cast<size_t>(i)] = true;
    else
      context.log(prefix + part.result.error().description);
  }
  return ok;
}

// The elements without the account's fixed rows, each of which is refused with a line after `prefix`.
QList<std::shared_ptr<DriveFileElement>> withoutFixedRows(const QList<std::shared_ptr<DriveFileElement>>& elements,
                                                          const QString& prefix, const QString& verb) {
  QList<std::shared_ptr<DriveFileElement>> kept;
  kept.reserve(elements.size());
  for (const auto& element : elements) {
    // Null entries are dropped without a log line, so callers can dereference whatever comes back.
    if (!element) continue;
    if (isFixedDriveRow(*element))
      CoreContext::current().log(prefix + fixedDriveRowText(*element, verb));
    else
      kept << element;
  }
  return kept;
}

// The parents a move takes the element out of: those its record names; else the folder that shows it,
// when that is a folder of Drive and not a view such as Starred, Shared With Me or the search results.
std::optional<QStringList> knownParents(const DriveFileElement& element, const FileElement& shownIn) {
  // A record that is present wins even when its list is empty; sendMoves then leaves out
  // removeParents. The row's place on screen counts only when the record says nothing about
  // parents.
  if (element.file && element.file->parents.present()) return element.file->parents.value;
  if (dynamic_cast<const DriveAccountElement*>(&shownIn) || dynamic_cast<const SpecialDriveElement*>(&shownIn))
    return std::nullopt;
  return QStringList{shownIn.id()};
}

}  // namespace

// The completion receives one part per call, in the order of the calls, and callers match parts to
// elements by index. With no calls the completion is not run at all, so nothing that must happen
// in any case belongs in it.
void DriveService::executeBatch(const QList<DriveCall>& calls, BatchCompletion completion) {
  PELMORA_ASSERT_MAIN_THREAD();
  if (calls.isEmpty()) return;
  // A single call goes out as a plain request and its answer is wrapped as a batch of one. Its
  // failure arrives as the error of the whole, so succeededCalls gives nullopt for it and not a
  // list with one false.
  if (calls.size() == 1) {
    googleDriveService->execute(calls.first(),
                                [completion = std::move(completion)](CloudResult<QJsonObject> answer) mutable {
                                  if (!answer) {
                                    completion(answer.error());
                                    return;
                                  }
                                  DriveBatchPart part;
                                  // The plain request hands over only the object, so the status of
                                  // a successful part is filled in here.
                                  part.status = 200;
                                  part.result = std::move(*answer);
                                  completion(QList<DriveBatchPart>{std::move(part)});
                                });
    return;
  }
  googleDriveService->batch(calls, std::move(completion));
}

void DriveService::trash(const QList<std::shared_ptr<DriveFileElement>>& given, bool confirmed, bool permanent) {
  PELMORA_ASSERT_MAIN_THREAD();
  // The fixed rows go before the question is asked, so the confirmation lists only what can really
  // be removed.
  const auto elements = withoutFixedRows(given, kTrashError, permanent ? u"deleted"_s : u"moved to the trash"_s);
  if (elements.isEmpty()) return;
  if (confirmed) {
    trashConfirmed(permanent, elements);
    return;
  }
  // Without a delegate there is nobody to confirm, and an unconfirmed removal must not go ahead.
  if (!fileServiceDelegate_) return;
  const FileServiceDelegate::ElementList rows(elements.cbegin(), elements.cend());
  // The callback keeps the elements alive until the user answers but holds the service weakly; if
  // the service is gone by then, the answer has no effect.
  fileServiceDelegate_->confirmRemoval(rows, accountId, permanent, [weakSelf = weak_from_this(), permanent, elements] {
    if (const auto self = weakSelf.lock()) self->trashConfirmed(permanent, elements);
  });
}

void DriveService::trashConfirmed(bool permanent, const QList<std::shared_ptr<DriveFileElement>>& given) {
  PELMORA_ASSERT_MAIN_THREAD();
  // After trash this second pass changes nothing. For a call that comes straight here it keeps out
  // fixed rows and null entries, which the loop below would dereference.
  const auto elements = withoutFixedRows(given, kTrashError, permanent ? u"deleted"_s : u"moved to the trash"_s);
  QList<DriveCall> calls;
  calls.reserve(elements.size());
  for (const auto& element : elements) {
    // Permanent removal deletes the file, while the trash is only a change of its trashed field.
    calls << (permanent ? DriveCall::deleteFile(element->ownId(), allDrives())
                        : DriveCall::updateFile(element->ownId(), QJsonObject{{u"trashed"_s, true}}, allDrives()));
  }
  executeBatch(calls, [weakSelf = weak_from_this(), elements](CloudResult<QList<DriveBatchPart>> result) {
    const auto self = weakSelf.lock();
    if (!self) return;
    const auto ok = succeededCalls(result, elements.size(), kTrashError);
    if (!ok) return;
    FileServiceDelegate::ElementList gone;
    // Calls were built in the order of elements, so index i means the same item in both. With
    // three items of which the second failed, gone holds the first and third, and the second keeps
    // its row.
    for (qsizetype i = 0; i < elements.size(); ++i)
      if ((*ok)[static_cast<size_t>(i)]) gone << elements[i];
    if (gone.isEmpty()) return;
    const auto owner = self->account.lock();
    const auto root = owner ? owner->driveRoot() : nullptr;
    // The Trash row is missing until the account was first listed; then there is nothing to list
    // again.
    if (root && root->trashElement) {
      self->listChildren(root->trashElement, std::nullopt, false, false, nullptr, [weakSelf](const IndexedArray&) {
        if (const auto again = weakSelf.lock()) again->requestRefresh();
      });
    }
    // This does not wait for the new listing of Trash, which asks for its own refresh when it
    // arrives.
    if (self->fileServiceDelegate_) self->fileServiceDelegate_->removed(gone);
  });
}

void DriveService::toggleStarred(const QList<std::shared_ptr<DriveFileElement>>& elements) {
  PELMORA_ASSERT_MAIN_THREAD();
  // A mixed selection becomes starred as a whole; the stars are taken away only when all items
  // have one. With one starred and one plain item the value is true, and a second toggle, once
  // both succeeded, gives false. The entries are dereferenced unchecked, so none may be null.
  const bool starred =
      !std::all_of(elements.cbegin(), elements.cend(), [](const auto& element) { return element->starred; });
  QList<DriveCall> calls;
  calls.reserve(elements.size());
  for (const auto& element : elements)
    calls << DriveCall::updateFile(element->ownId(), QJsonObject{{u"starred"_s, starred}}, allDrives());
  executeBatch(calls, [weakSelf = weak_from_this(), elements, starred](CloudResult<QList<DriveBatchPart>> result) {
    const auto self = weakSelf.lock();
    if (!self) return;
    const auto ok = succeededCalls(result, elements.size(), kStarError);
    if (!ok) return;
    for (qsizetype i = 0; i < elements.size(); ++i) {
      if (!(*ok)[static_cast<size_t>(i)]) continue;
      // The local flag changes only after the server accepted the call, so a failed item still
      // shows its real state.
      elements[i]->starred = starred;
      elements[i]->refreshRowView();
    }
    self->reloadStarred();
    self->requestRefresh();
  });
}

void DriveService::reloadStarred() {
  PELMORA_ASSERT_MAIN_THREAD();
  const auto owner = account.lock();
  const auto root = owner ? owner->driveRoot() : nullptr;
  if (!root || !root->starredElement) return;
  // The listing goes through the service of the Starred row itself, and the callback holds that
  // service weakly so that a pending listing does not keep it alive.
  const auto service = root->starredElement->driveService.lock();
  if (!service) return;
  service->listChildren(root->starredElement, std::nullopt, false, false, nullptr,
                        [weakService = std::weak_ptr<DriveService>(service)](const IndexedArray&) {
                          if (const auto again = weakService.lock()) again->requestRefresh();
                        });
}

// Moving takes up to two rounds: a lookup of unknown parents, then the move itself in sendMoves.
// The lookup is needed because a move names the folders to leave, and a row shown in a view does
// not reveal them.
void DriveService::move(const QList<std::shared_ptr<DriveFileElement>>& given,
                        const std::shared_ptr<DriveFileElement>& target) {
  PELMORA_ASSERT_MAIN_THREAD();
  if (!target) return;
  const auto elements = withoutFixedRows(given, kMoveError, u"moved"_s);
  // Ids of the selected folders, collected before the main loop because a file may come earlier in
  // the selection than its folder. If folder F and a file directly in F are both selected, only F
  // is sent and the file stays inside it.
  QSet<QString> folders;
  for (const auto& element : elements)
    if (element->isFolder) folders.insert(element->id());
  QList<std::shared_ptr<DriveFileElement>> sent;
  QList<std::optional<QStringList>> parents;
  QList<DriveCall> lookups;
  for (const auto& element : elements) {
    const FileElement::Ptr parent = element->parent.lock();
    // One element without a parent ends the whole move. No request has gone out at this point, so
    // nothing is left half moved.
    if (!parent) return;
    // It goes with its folder.
    if (folders.contains(parent->id())) continue;
    sent << element;
    // sent and parents grow together and share their indexes. An empty optional marks an element
    // that needs a lookup, and lookups holds one call for each of these, in the same order.
    parents << knownParents(*element, *parent);
    if (!parents.last())
      lookups << DriveCall::getFile(element->ownId(), DriveParams{{u"fields"_s, u"parents"_s}} + allDrives());
  }
  if (lookups.isEmpty()) {
    sendMoves(sent, parents, target);
    return;
  }
  // Shown in a view, not in its folder: the folder it leaves is asked for first.
  executeBatch(lookups,
               [weakSelf = weak_from_this(), sent, parents, target](CloudResult<QList<DriveBatchPart>> result) mutable {
                 const auto self = weakSelf.lock();
                 if (!self) return;
                 // The number of empty optionals equals the number of lookups sent, because
                 // parents has not changed since.
                 const qsizetype asked = std::count(parents.cbegin(), parents.cend(), std::nullopt);
                 const auto ok = succeededCalls(result, asked, kMoveError);
                 if (!ok) return;
                 QList<std::shared_ptr<DriveFileElement>> known;
                 QList<std::optional<QStringList>> knownParentIds;
                 // Counts through the answers, which exist only for elements without known
                 // parents. If the first of three elements is known and the other two are not, the
                 // second reads part 0 and the third part 1.
                 qsizetype answer = 0;
                 for (qsizetype i = 0; i < sent.size(); ++i) {
                   if (!parents[i]) {
                     // The counter advances before the check for failure; otherwise a failed
                     // lookup would shift the later elements onto the wrong answers.
                     const qsizetype part = answer++;
                     // A failed lookup is logged already; that element stays where it is.
                     if (!(*ok)[static_cast<size_t>(part)]) continue;
                     QStringList ids;
                     // Reading the result is valid because ok is true only for a part that has
                     // one. An answer without parents gives an empty array, and the move then
                     // names no folder to leave.
                     const QJsonArray listed = result->at(part).result->value(u"parents"_s).toArray();
                     for (const QJsonValue& id : listed) ids << id.toString();
                     parents[i] = ids;
                     // Storing the answer in the record lets knownParents find it next time, so
                     // another move from a view needs no lookup.
                     if (sent[i]->file) sent[i]->file->parents = {FieldState::Present, ids};
                   }
                   known << sent[i];
                   knownParentIds << parents[i];
                 }
                 // If all lookups of a batch failed and no other element was left, known is empty
                 // and executeBatch returns without sending anything.
                 self->sendMoves(known, knownParentIds, target);
               });
}

void DriveService::sendMoves(const QList<std::shared_ptr<DriveFileElement>>& sent,
                             const QList<std::optional<QStringList>>& parents,
                             const std::shared_ptr<DriveFileElement>& target) {
  PELMORA_ASSERT_MAIN_THREAD();
  QList<DriveCall> calls;
  for (qsizetype i = 0; i < sent.size(); ++i) {
    DriveParams params{{u"addParents"_s, target->id()}};
    // For former parents p1 and p2 the request carries removeParents "p1,p2". With none known the
    // parameter is left out, and the item only gains the target.
    const QStringList from = parents[i].value_or(QStringList());
    if (!from.isEmpty()) params.append({u"removeParents"_s, from.join(u',')});
    params += allDrives();
    // The body is empty because the parameters alone describe the move.
    calls << DriveCall::updateFile(sent[i]->ownId(), QJsonObject(), std::move(params));
  }
  executeBatch(calls, [weakSelf = weak_from_this(), sent, target](CloudResult<QList<DriveBatchPart>> result) {
    const auto self = weakSelf.lock();
    if (!self) return;
    const auto ok = succeededCalls(result, sent.size(), kMoveError);
    if (!ok) return;
    for (qsizetype i = 0; i < sent.size(); ++i) {
      if (!(*ok)[static_cast<size_t>(i)]) continue;
      const auto& element = sent[i];
      // The record is updated before the row is looked at, so it is right even for an element that
      // lost its parent row while the request ran. The target is the sole parent, as the former
      // ones were named for removal.
      if (element->file) element->file->parents = {FieldState::Present, QStringList{target->id()}};
      const FileElement::Ptr parent = element->parent.lock();
      if (!parent) continue;
      // The row leaves its old parent before its parent pointer changes, and sent keeps the
      // element alive in between. The account is taken from the target as well, so the row matches
      // its new place.
      parent->removeChild(*element);
      target->appendChild(element);
      element->parent = target;
      element->account = target->account;
    }
    // Sorting once after the loop puts all moved rows in place together.
    target->sortChildren();
    self->requestRefresh();
  });
}

}  // namespace pelmora
