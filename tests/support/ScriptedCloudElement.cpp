#include "support/ScriptedCloudElement.h"

#include "platform/Timestamp.h"

#include <QFile>

#include <filesystem>
#include <fstream>

using namespace Qt::Literals::StringLiterals;

namespace pelmora::test {

QStringList ScriptedCloudService::queuedNames() const {
  QStringList names;
  for (const auto& waiting : queue)
    if (const auto row = waiting.lock()) names.append(row->name());
  return names;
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
  Ptr row = make(service_, name, isFolder);
  // Ids stay apart when two listed rows share a name, as Drive allows.
  row->setId(id() + u'/' + name + u'#' + QString::number(listing.size()));
  listing.push_back(row);
  return row;
}

void ScriptedCloudElement::setChildren(const std::vector<FileElement::Ptr>& rows) {
  for (const auto& row : rows) row->parent = weak_from_this();
  children.replaceAll(rows);
}

void ScriptedCloudElement::start() {
  transferStatus->transferState = TransferState::began;
  transferStatus->startDate = Timestamp::now();
  transferStatus->fractionCompleted = 0.0;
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
  if (const auto& destination = transferStatus->destURL) std::ofstream(*destination) << bytes.toStdString();
  downloadEnded(std::nullopt);
}

void ScriptedCloudElement::fail(const QString& description) {
  removeFromQueue();
  downloadEnded(TransferError(SimpleError{description}));
}

void ScriptedCloudElement::enqueueDownload() {
  ++enqueued;
  service_->journal.append(u"enqueue "_s + name());
  service_->queue.push_back(std::static_pointer_cast<ScriptedCloudElement>(shared_from_this()));
}

void ScriptedCloudElement::downloadFolder(Completion childCompletion) {
  service_->journal.append(u"list "_s + name());
  const auto& destination = transferStatus->destURL;
  if (listingMakesFolder && destination) std::filesystem::create_directories(*destination);
  std::vector<FileElement::Ptr> rows(listing.begin(), listing.end());
  setChildren(rows);
  for (const Ptr& child : listing) {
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

void ScriptedCloudElement::removeFromQueue() {
  std::erase_if(service_->queue,
                [this](const std::weak_ptr<ScriptedCloudElement>& waiting) { return waiting.lock().get() == this; });
}

}  // namespace pelmora::test
