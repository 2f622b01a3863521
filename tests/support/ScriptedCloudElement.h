#pragma once

#include "cloud/CloudFileElement.h"

#include <QByteArray>
#include <QStringList>

#include <deque>
#include <memory>
#include <vector>

namespace pelmora::test {

class ScriptedCloudElement;

// The cloud service a test plays: the download queue of the scripted rows and a journal of what the rows
// asked of it, in order ("enqueue a.txt", "cancel queued a.txt", "cancel running a.txt", "list Docs").
struct ScriptedCloudService {
  std::deque<std::weak_ptr<ScriptedCloudElement>> queue;
  QStringList journal;

  // The rows waiting in the queue, by name.
  QStringList queuedNames() const;
};

// A cloud row whose queueing, listing and cancels the test scripts. enqueueDownload() appends the row to
// its service's queue; the test then plays the service with start(), progress(), arrive() and fail().
// A folder's downloadFolder() makes its local folder and puts `listing` in as its children, each begun as
// part of the folder's transfer, as the real services do after listing the remote folder.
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
  void fail(const QString& description);

  void enqueueDownload() override;
  void downloadFolder(Completion childCompletion) override;
  void cancelQueuedDownload() override;
  void cancelRunningDownload() override;
  void viewOnWeb() override;
  void refreshRowView() override { ++redraws; }

  std::vector<Ptr> listing;
  // Whether downloadFolder() makes the local folder; off to see a folder's listing fail.
  bool listingMakesFolder = true;
  int redraws = 0;
  int webViews = 0;
  int enqueued = 0;

 private:
  void removeFromQueue();

  std::shared_ptr<ScriptedCloudService> service_;
};

}  // namespace pelmora::test
