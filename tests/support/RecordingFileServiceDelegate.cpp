/*
 * Turns the browser calls a file service makes into text lines in one ordered list, so a test can
 * compare a whole sequence at once. Two calls can do more than record: a refresh may run its
 * completion, and a removal may take the rows out of their parents, each under a flag the test
 * sets. A removal confirmation is held back until confirm() runs its action.
 */
#include "RecordingFileServiceDelegate.h"

#include "elements/FileElement.h"

using namespace Qt::Literals::StringLiterals;

namespace pelmora::test {

namespace {
// Two elements with ids a and b give "a,b"; an empty list gives an empty string, so removed() then
// records just "removed:".
QString ids(const FileServiceDelegate::ElementList& elements) {
  QStringList list;
  for (const auto& element : elements) list.append(element->id());
  return list.join(u',');
}
}  // namespace

void RecordingFileServiceDelegate::refreshFiles(OnceCallback<void()> completion) {
  calls.append(u"refreshFiles"_s);
  // With the flag off the completion is not kept, so a test cannot run it later.
  if (completeRefreshes && completion) completion();
}
void RecordingFileServiceDelegate::reload() { calls.append(u"reload"_s); }
void RecordingFileServiceDelegate::removed(const ElementList& elements) {
  calls.append(u"removed:"_s + ids(elements));
  if (!removesRows) return;
  for (const auto& element : elements)
    if (const auto parent = element->parent.lock()) parent->removeChild(*element);
}
void RecordingFileServiceDelegate::expand(const std::shared_ptr<FileElement>& element) {
  calls.append(u"expand:"_s + element->id());
}
void RecordingFileServiceDelegate::refreshCell(const std::shared_ptr<FileElement>& element) {
  calls.append(u"refreshCell:"_s + element->id());
}
void RecordingFileServiceDelegate::deselect(const std::shared_ptr<FileElement>& element) {
  calls.append(u"deselect:"_s + element->id());
}
void RecordingFileServiceDelegate::select(const std::shared_ptr<FileElement>& element) {
  calls.append(u"select:"_s + element->id());
}
void RecordingFileServiceDelegate::reloadAndSelect(const ElementList& elements) {
  calls.append(u"reloadAndSelect:"_s + ids(elements));
}
void RecordingFileServiceDelegate::confirmRemoval(const ElementList& elements, const QUuid& accountId, bool permanent,
                                                  OnceCallback<void()> action) {
  calls.append(u"confirmRemoval:"_s + ids(elements));
  // A newer confirmation replaces the one still pending.
  pendingRemoval = std::move(action);
  pendingPermanent = permanent;
  pendingAccountId = accountId;
}

void RecordingFileServiceDelegate::confirm() {
  if (pendingRemoval) pendingRemoval();
}

}  // namespace pelmora::test
