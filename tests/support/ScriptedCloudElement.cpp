/*
 * Plays the cloud's side of downloads and uploads by hand. A file's row joins a queue of the
 * shared service, notes that in the journal and waits until the test starts, advances or ends it;
 * the ending calls take the row off the queue before they report to the base class. Folders go
 * further on their own: a download begins the scripted children at once, and an upload makes rows
 * for what the local folder holds, both descending into sub-folders. The queues hold weak
 * pointers, so waiting in one does not keep a row alive.
 */
#include "support/ScriptedCloudElement.h"

#include "elements/FileServiceDelegate.h"
#include "elements/TransferDelegate.h"
#include "platform/Timestamp.h"

#include <QFile>
#include <QUrl>

#include <filesystem>
#include <fstream>

using namespace Qt::Literals::StringLiterals;

namespace pelmora::test {

// Rows destroyed while waiting are skipped, so the result can be shorter than the queue itself.
QStringList ScriptedCloudService::queuedNames() const {
  QStringList names;
  for (const auto& waiting : queue)
    if (const auto row = waiting.lock()) names.append(row->name());
  return names;
}

QStringList ScriptedCloudService::queuedUploadNames() const {
  QStringList names;
  for (const auto& row : queuedUploads()) names.append(row->name());
  return names;
}

// Returns owning pointers, so the rows stay alive while the test plays them even if they leave the
// queue or their folder meanwhile.
std::vector<std::shared_ptr<ScriptedCloudElement>> ScriptedCloudService::queuedUploads() const {
  std::vector<std::shared_ptr<ScriptedCloudElement>> rows;
  for (const auto& waiting : uploadQueue)
    if (auto row = waiting.lock()) rows.push_back(std::move(row));
  return rows;
}

ScriptedCloudElement::Ptr ScriptedCloudElement::make(std::shared_ptr<ScriptedCloudService> service, const QString& name,
                                                     bool isFolder) {
  auto row = std::make_shared<ScriptedCloudElement>(MakeKey{}, std::move(service), name, isFolder);
  row->isDownloadable = true;
  row->readilyDownloadable = !isFolder;
  return row;
}

ScriptedCloudElement::ScriptedCloudElement(MakeKey key, std::shared_ptr<ScriptedCloudService> service,
                                           const QString& name, bool isFolder)
    : CloudFileElement(key, QUuid(), u"id-"_s + name, name, u"https://icons.example/"_s + name, isFolder),
      service_(std::move(service)) {}

ScriptedCloudElement::Ptr ScriptedCloudElement::addListed(const QString& name, bool isFolder) {
  // The suffix is the listing's size before the row is added: under a folder with id "id-Docs",
  // two rows named a.txt become "id-Docs/a.txt#0" and "id-Docs/a.txt#1".
  Ptr row = make(service_, name, isFolder);
  // Ids stay apart when two listed rows share a name, as Drive allows.
  row->setId(id() + u'/' + name + u'#' + QString::number(listing.size()));
  listing.push_back(row);
  return row;
}

void ScriptedCloudElement::setChildren(const std::vector<FileElement::Ptr>& rows) {
  // The link upwards is weak, as the parent already owns its children; a strong one would keep
  // both alive for good.
  for (const auto& row : rows) row->parent = weak_from_this();
  children.replaceAll(rows);
}

void ScriptedCloudElement::start() {
  transferStatus->transferState = TransferState::began;
  transferStatus->startDate = Timestamp::now();
  transferStatus->fractionCompleted = 0.0;
  // A started row no longer waits, so the names of queued rows leave it out from here on.
  removeFromQueue();
  markParentStarted();
}

void ScriptedCloudElement::progress(double fraction) {
  markParentStarted();
  transferStatus->transferState = TransferState::inProgress;
  transferStatus->fractionCompleted = fraction;
  refreshRowView();
}

void ScriptedCloudElement::arrive(const QByteArray& bytes) {
  removeFromQueue();
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the download's ending is reported. Without a destination nothing is written, but the
  // download still ends.
  if (const auto& destination = transferStatus->destURL) std::ofstream(*destination) << bytes.toStdString();
  downloadEnded(std::nullopt);
}

void ScriptedCloudElement::arriveFrom(const std::filesystem::path& file) {
  removeFromQueue();
  if (const auto& destination = transferStatus->destURL)
    std::filesystem::copy_file(file, *destination, std::filesystem::copy_options::overwrite_existing);
  // Reported last, so whoever hears the ending finds the copied file in place.
  downloadEnded(std::nullopt);
}

void ScriptedCloudElement::fail(const QString& description) {
  removeFromQueue();
  downloadEnded(TransferError(SimpleError{description}));
}

void ScriptedCloudElement::refreshRowView() {
  ++redraws;
  if (service_->fileServiceDelegate) service_->fileServiceDelegate->refreshCell(shared_from_this());
}

void ScriptedCloudElement::enqueueDownload() {
  ++enqueued;
  service_->journal.append(u"enqueue "_s + name());
  service_->queue.push_back(std::static_pointer_cast<ScriptedCloudElement>(shared_from_this()));
}

// Lists and begins the whole tree within this one call: sub-folders recurse at once, while files
// only join the queue. Each child gets its own copy of the completion.
void ScriptedCloudElement::downloadFolder(Completion childCompletion) {
  service_->journal.append(u"list "_s + name());
  const auto& destination = transferStatus->destURL;
  if (listingMakesFolder && destination) std::filesystem::create_directories(*destination);
  std::vector<FileElement::Ptr> rows(listing.begin(), listing.end());
  setChildren(rows);
  for (const Ptr& child : listing) {
    // The folder's own destination is handed to the child as the place to download into. A child
    // that refuses to begin is neither listed nor queued.
    if (child->beginDownload(TransferStatus::partOfDirTransfer, destination, std::nullopt, childCompletion)) {
      if (child->isFolder)
        child->downloadFolder(childCompletion);
      else
        child->enqueueDownload();
    }
  }
}

void ScriptedCloudElement::cancelQueuedDownload() {
  service_->journal.append(u"cancel queued "_s + name());
  removeFromQueue();
}

void ScriptedCloudElement::cancelRunningDownload() { service_->journal.append(u"cancel running "_s + name()); }

void ScriptedCloudElement::viewOnWeb() { ++webViews; }

// Links the row to its folder before beginUpload(), so the row already has a parent when its
// transfer begins. Only files are queued; a folder's row ends through fillFolderUpload() or its
// children.
ScriptedCloudElement::Ptr ScriptedCloudElement::addUploadRow(const std::filesystem::path& url, bool isFolder, int flags,
                                                             Completion completion) {
  auto row = std::make_shared<ScriptedCloudElement>(MakeKey{}, service_,
                                                    QFile::decodeName(QByteArray(url.filename().c_str())), isFolder);
  // Known by their local item, as the services' upload rows are.
  row->setId(QFile::decodeName(QByteArray(url.c_str())));
  row->uploadSource = url;
  // A folder's row holds only its upload rows: the Loading row goes, as the services' rows drop theirs.
  row->children.clear();
  row->parent = weak_from_this();
  // Inserting at index 0 puts the latest upload first: adding a.txt and then b.txt leaves b.txt
  // above a.txt.
  insertChild(row, 0);
  row->beginUpload(flags, std::move(completion));
  if (!isFolder) {
    service_->journal.append(u"upload "_s + row->name());
    service_->uploadQueue.push_back(row);
  } else {
    service_->journal.append(u"upload folder "_s + row->name());
  }
  return row;
}

void ScriptedCloudElement::uploadFile(const std::filesystem::path& url, Completion completion) {
  addUploadRow(url, false, 0, std::move(completion));
}

void ScriptedCloudElement::uploadFolder(const std::filesystem::path& url, Completion completion) {
  addUploadRow(url, true, TransferStatus::rootOfTransfer, std::move(completion))->fillFolderUpload(url);
}

// Works on the upload row of a folder, one level per call. A folder that cannot be read ends its
// row with the read error.
void ScriptedCloudElement::fillFolderUpload(const std::filesystem::path& url) {
  const Result<std::vector<DirEntry>> entries = folderUploadEntries(url);
  if (!entries) {
    uploadEnded(TransferError(entries.error()));
    return;
  }
  if (entries->empty()) {
    uploadEnded(std::nullopt);  // the folder itself is made: nothing more to wait for
    return;
  }
  // Every row first, so that a sub-folder that ends at once does not end this one early.
  std::vector<std::pair<Ptr, std::filesystem::path>> folders;
  for (const DirEntry& entry : *entries) {
    // Rows inside the folder carry no completion; the caller's went to the root row alone.
    Ptr row = addUploadRow(entry.path, entry.info.isDirectory(), TransferStatus::partOfDirTransfer, nullptr);
    if (row->isFolder) folders.emplace_back(row, entry.path);
  }
  // Each sub-folder may end during this call, when it is empty or unreadable; by now its siblings
  // all have rows.
  for (const auto& [row, path] : folders) row->fillFolderUpload(path);
}

void ScriptedCloudElement::showUploadPanelWithCompletion(Completion completion) {
  ++panelsAsked;
  if (completion) ++panelsWithCompletion;
  service_->journal.append(u"panel"_s);
  if (!service_->transferDelegate) return;
  // The panel may be answered long after it opens. The weak pointer lets the folder go away
  // meanwhile, and a late answer then does nothing.
  const std::weak_ptr<ScriptedCloudElement> weak = std::static_pointer_cast<ScriptedCloudElement>(shared_from_this());
  service_->transferDelegate->showUploadPanel([weak, completion = std::move(completion)](QUrl url) {
    if (const Ptr folder = weak.lock())
      folder->upload(std::filesystem::path(QFile::encodeName(url.toLocalFile()).toStdString()), completion);
  });
}

void ScriptedCloudElement::startUpload() {
  transferStatus->transferState = TransferState::began;
  transferStatus->startDate = Timestamp::now();
  transferStatus->fractionCompleted = 0.0;
  removeFromQueue();
  markParentStarted();
}

void ScriptedCloudElement::arriveUpload() {
  removeFromQueue();
  // Folder rows copy nothing and just end. The store is flat: a file from a sub-folder lands under
  // its bare name, and a later one of the same name overwrites it.
  if (service_->uploadStore && uploadSource && !isFolder)
    std::filesystem::copy_file(*uploadSource, *service_->uploadStore / uploadSource->filename(),
                               std::filesystem::copy_options::overwrite_existing);
  uploadEnded(std::nullopt);
}

void ScriptedCloudElement::failUpload(const QString& description) {
  removeFromQueue();
  uploadEnded(TransferError(SimpleError{description}));
}

void ScriptedCloudElement::stopUpload() {
  service_->journal.append(u"stop upload "_s + name());
  removeFromQueue();
  // A folder's row stays in place with its children; only a file's row is taken out of its parent.
  if (isFolder) return;
  if (const auto folder = parent.lock()) folder->removeChild(*this);
}

QStringList ScriptedCloudElement::uploadRowNames() const {
  QStringList names;
  for (const auto& row : children) {
    const auto* child = dynamic_cast<const ScriptedCloudElement*>(row.get());
    // Ordinary rows are skipped together with everything below them. A folder row Docs holding
    // a.txt yields "Docs", "a.txt".
    if (!child || !child->uploadSource) continue;
    names.append(child->name());
    names.append(child->uploadRowNames());
  }
  return names;
}

// Searches both queues, so callers need not know which one holds the row; a row in neither is left
// as it is. Expired entries never match and stay where they are.
void ScriptedCloudElement::removeFromQueue() {
  const auto isThis = [this](const std::weak_ptr<ScriptedCloudElement>& waiting) {
    return waiting.lock().get() == this;
  };
  std::erase_if(service_->queue, isThis);
  std::erase_if(service_->uploadQueue, isThis);
}

}  // namespace pelmora::test
