// The operations of a local row that change the disk. Each works synchronously with the file operations
// and brings the rows up to date itself: the file-system monitor leaves out the events of the program's
// own changes.
#include "LocalFileElement.h"

#include "elements/Alerts.h"
#include "elements/CoreContext.h"
#include "elements/Defaults.h"
#include "elements/FileServiceDelegate.h"
#include "local/FileSystemMonitor.h"
#include "local/LocalAccountPort.h"
#include "platform/FileNames.h"
#include "platform/FileOps.h"
#include "platform/MainThread.h"

#include <QFile>

using namespace Qt::Literals::StringLiterals;
namespace fs = std::filesystem;

namespace pelmora {

namespace {

void showAlert(const QString& text) {
  if (Alerts* alerts = CoreContext::current().alerts()) alerts->oneButtonAlert(QString(), text, u"OK"_s);
}

// Why a name typed by the user cannot name an item inside its folder; none when it can.
std::optional<QString> nameProblem(const QString& name) {
  if (name.isEmpty()) return u"A name cannot be empty. Please choose another name."_s;
  if (name == u"." || name == u"..")
    return u"The name \"%1\" is reserved by the system. Please choose another name."_s.arg(name);
  if (name.contains(u'/'))
    return u"The name \"%1\" contains \"/\", which cannot be used in a name. Please choose another name."_s.arg(name);
  if (name.contains(QChar(0))) return u"A name cannot contain a null character. Please choose another name."_s;
  return std::nullopt;
}

// Checks a typed name; a refused one is explained in the alert rename failures use.
bool acceptName(const QString& name) {
  const auto problem = nameProblem(name);
  if (problem) showAlert(*problem);
  return !problem;
}

fs::path component(const QString& name) { return fs::path(QFile::encodeName(name).toStdString()); }

QString takenText(const QString& name) {
  const auto [stem, extension] = FileNames::splitExtension(name);
  return extension.isEmpty() ? QString(u"The name \""_s + stem + u"\" is already taken. Please choose another name."_s)
                             : QString(u"The name \""_s + stem + u"\" with extension \""_s + extension +
                                       u"\" is already taken. Please choose another name."_s);
}

// A New Folder or New File that failed: logged, and shown in the alert rename failures use.
void createFailed(const QString& prefix, const QString& name, const Error& error) {
  CoreContext::current().log(prefix + error.description);
  showAlert(error.kind == Error::Kind::Exists ? takenText(name) : error.description);
}

}  // namespace

void LocalFileElement::rename(const QString& newName) {
  PELMORA_ASSERT_MAIN_THREAD();
  if (!acceptName(newName)) return;
  CoreContext& context = CoreContext::current();
  // What the user left of the shown name keeps its bytes, also those that are not UTF-8.
  const fs::path target = url().parent_path() / FileNames::editedName(url().filename(), newName);
  if (FileOps::exists(target)) {
    showAlert(takenText(newName));
    return;
  }
  if (auto moved = context.fileOps().move(url(), target); !moved) {
    context.log(u"Local move error:\n"_s + moved.error().description);
    showAlert(moved.error().description);
    return;
  }
  // Same file, so the id stays; the rows below follow the new location.
  const fs::path from = url();
  setUrl(target);
  setName(newName);
  refreshRowView();
  // So does every other row below the old path: a search result and the row it shows, in every account.
  if (const auto folder = localAccount()) folder->rowsMoved(from, target);
  if (FileSystemMonitor* monitor = FileSystemMonitor::ifMade(context)) monitor->itemMoved(from, target);
}

void LocalFileElement::trash(bool /*confirmed*/, bool permanent) {
  PELMORA_ASSERT_MAIN_THREAD();
  CoreContext& context = CoreContext::current();
  const Result<void> done = permanent ? context.fileOps().remove(url()) : [&]() -> Result<void> {
    if (auto trashed = context.fileOps().trash(url()); !trashed) return trashed.error();
    return {};
  }();
  if (!done) {
    context.log(u"Local remove error:\n"_s + done.error().description);
    return;
  }
  if (FileServiceDelegate* delegate = fileServiceDelegate()) delegate->removed({shared_from_this()});
}

void LocalFileElement::createFolder(const QString& name, ElementCallback completion) {
  PELMORA_ASSERT_MAIN_THREAD();
  if (!acceptName(name)) return;
  CoreContext& context = CoreContext::current();
  const fs::path created = url() / component(name);
  if (auto made = context.fileOps().createFolder(created); !made) {
    createFailed(u"Local create dir error:\n"_s, name, made.error());
    return;
  }
  if (completion) completion(LocalFileElement::make(created, shared_from_this()));
}

void LocalFileElement::createFile(const QString& name, ElementCallback completion) {
  PELMORA_ASSERT_MAIN_THREAD();
  if (!acceptName(name)) return;
  CoreContext& context = CoreContext::current();
  const fs::path created = url() / component(name);
  // Made exclusively: an item of that name stays as it is, and no row stands for a file not made.
  if (auto made = context.fileOps().createFile(created); !made) {
    createFailed(u"Local create file error:\n"_s, name, made.error());
    return;
  }
  if (completion) completion(LocalFileElement::make(created, shared_from_this()));
}

void LocalFileElement::duplicate() {
  PELMORA_ASSERT_MAIN_THREAD();
  CoreContext& context = CoreContext::current();
  const fs::path folder = url().parent_path();
  auto target = FileNames::duplicateName(url().filename(), folder);
  Result<void> copied = target ? context.fileOps().copy(url(), *target) : Result<void>(target.error());
  if (!copied) {
    context.log(u"Local duplicate error:\n"_s + copied.error().description);
    showAlert(copied.error().description);
    return;
  }
  const auto parentRow = std::dynamic_pointer_cast<LocalFileElement>(parent.lock());
  if (!parentRow) return;
  const FileElement::Ptr shown = parentRow->placeArrivedRow(LocalFileElement::make(*target, parentRow));
  if (FileServiceDelegate* delegate = fileServiceDelegate()) {
    delegate->deselect(shared_from_this());
    delegate->reload();
    if (shown) delegate->select(shown);
  }
}

void LocalFileElement::toggleExclusion() {
  PELMORA_ASSERT_MAIN_THREAD();
  const auto folder = localAccount();
  if (!folder) return;
  folder->setExcluded(url(), !excludedDir);
  excludedDir = !excludedDir;
}

}  // namespace pelmora
