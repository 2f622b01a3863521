#pragma once

#include "cloud/CloudFileElement.h"

#include <QByteArray>
#include <QStringList>

#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

namespace pelmora {
class FileServiceDelegate;
class TransferDelegate;
}  // namespace pelmora

namespace pelmora::test {

// Every ending a transfer's completion hears.
struct Heard {
  std::vector<TransferInfo> endings;
  CloudFileElement::Completion callback() {
    return [this](const TransferInfo& info) { endings.push_back(info); };
  }
};

class ScriptedCloudElement;

// The cloud service a test plays: the download and upload queues of the scripted rows and a journal of
// what the rows asked of it, in order ("enqueue a.txt", "cancel queued a.txt", "cancel running a.txt",
// "list Docs", "upload a.txt", "upload folder Docs", "stop upload a.txt", "panel").
struct ScriptedCloudService {
  std::deque<std::weak_ptr<ScriptedCloudElement>> queue;
  std::deque<std::weak_ptr<ScriptedCloudElement>> uploadQueue;
  QStringList journal;
  // Where uploads that arrive are copied to, by name, when set: the service's storage.
  std::optional<std::filesystem::path> uploadStore;
  // The browser the panel step asks; none: the panel step does nothing.
  TransferDelegate* transferDelegate = nullptr;
  // The browser that redraws a row whose transfer changed; none: only the row's count goes up.
  FileServiceDelegate* fileServiceDelegate = nullptr;

  // The rows waiting in the queue, by name.
  QStringList queuedNames() const;
  // The upload rows waiting in the upload queue, by name.
  QStringList queuedUploadNames() const;
  // The upload rows still waiting, oldest first.
  std::vector<std::shared_ptr<ScriptedCloudElement>> queuedUploads() const;
};

// A cloud row whose queueing, listing and cancels the test scripts. enqueueDownload() appends the row to
// its service's queue; the test then plays the service with start(), progress(), arrive() and fail().
// A folder's downloadFolder() makes its local folder and puts `listing` in as its children, each begun as
// part of the folder's transfer, as the real services do after listing the remote folder.
// Uploads into a folder put upload rows at its top and queue the files' rows in the service's upload
// queue; the test plays them with startUpload(), arriveUpload() and failUpload(), or cancels them.
class ScriptedCloudElement final : public CloudFileElement {
 public:
  using Ptr = std::shared_ptr<ScriptedCloudElement>;

  static Ptr make(std::shared_ptr<ScriptedCloudService> service, const QString& name, bool isFolder = false);
  ScriptedCloudElement(MakeKey key, std::shared_ptr<ScriptedCloudService> service, const QString& name, bool isFolder);

  // Makes a child row of this folder's next listing.
  Ptr addListed(const QString& name, bool isFolder = false);
  // Replaces the children with `rows` at once, as a browsing listing does.
  void setChildren(const std::vector<FileElement::Ptr>& rows);

  // The service's side of a running download.
  void start();
  void progress(double fraction);
  // Writes `bytes` to the destination and ends the download without error.
  void arrive(const QByteArray& bytes = "data");
  // Copies `file` to the destination and ends the download without error.
  void arriveFrom(const std::filesystem::path& file);
  void fail(const QString& description);

  // The service's side of a running upload, on an upload row.
  void startUpload();
  // Copies the source into the service's uploadStore (when there is one) and ends the upload without
  // error.
  void arriveUpload();
  void failUpload(const QString& description);

  void enqueueDownload() override;
  void downloadFolder(Completion childCompletion) override;
  void cancelQueuedDownload() override;
  void cancelRunningDownload() override;
  void viewOnWeb() override;
  void refreshRowView() override;
  void expandRow() override { ++expansions; }
  // Upload rows at the top of this folder, as the services make them: a file's row is queued; a folder's
  // row gets a row for every item folderUploadEntries() lists, and ends at once when there is none.
  void uploadFile(const std::filesystem::path& url, Completion completion) override;
  void uploadFolder(const std::filesystem::path& url, Completion completion) override;
  // Asks the service's browser for a file or folder, then uploads it here with `completion`.
  void showUploadPanelWithCompletion(Completion completion) override;
  // Leaves the upload queue; a file's upload row also leaves its folder.
  void stopUpload() override;
  // The upload rows below this row, by name, depth first.
  QStringList uploadRowNames() const;

  std::vector<Ptr> listing;
  // Whether downloadFolder() makes the local folder; off to see a folder's listing fail.
  bool listingMakesFolder = true;
  int redraws = 0;
  int webViews = 0;
  int enqueued = 0;
  int expansions = 0;
  // On an upload row: the local item it sends.
  std::optional<std::filesystem::path> uploadSource;
  // Panel steps asked for, and how many of them came with a completion.
  int panelsAsked = 0;
  int panelsWithCompletion = 0;

 private:
  void removeFromQueue();
  // Makes an upload row for `url` at the top of this folder and begins it.
  Ptr addUploadRow(const std::filesystem::path& url, bool isFolder, int flags, Completion completion);
  // Fills a folder's upload row with rows for what the folder holds.
  void fillFolderUpload(const std::filesystem::path& url);

  std::shared_ptr<ScriptedCloudService> service_;
};

}  // namespace pelmora::test
