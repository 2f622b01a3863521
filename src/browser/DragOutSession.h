#pragma once

#include "RowKind.h"
#include "elements/FileElement.h"
#include "platform/Result.h"

#include <QList>
#include <QString>
#include <QUrl>
#include <Qt>

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

class QEventLoop;

namespace pelmora {

class CloudFileElement;

// Whether a row may leave the outline in a drag, out of it or onto another row: file and folder rows that
// can be changed. Account roots, Loading and Show More rows, upload rows and Google Drive's fixed rows
// (My Drive, Shared With Me, Starred, Trash, Shared Drives and each shared drive) stay where they are.
bool mayBeDragged(const FileElement& element);
// The same for a row whose kind is known.
bool mayBeDragged(RowKind kind, const FileElement& element);

// What the files of one drag of rows are to other programs. Local rows are their file URLs from the
// start. Cloud rows are downloaded only when a receiver asks: the first request makes a new temporary
// folder, downloads every cloud row into it, waits in a local event loop until each has ended, and
// keeps the answer for every later request. A request that comes while the downloads run waits for the
// same answer.
//
// The session outlives the drag's data object: Qt deletes that object when the receiver ends or gives
// up, even while a request still waits here. Main thread only.
class DragOutSession final : public std::enable_shared_from_this<DragOutSession> {
  struct MakeKey {
    explicit MakeKey() = default;
  };

 public:
  // Takes the rows that may be dragged, in their order; the others are left out.
  static std::shared_ptr<DragOutSession> make(const QList<FileElement::Ptr>& rows);
  explicit DragOutSession(MakeKey) {}
  ~DragOutSession();
  DragOutSession(const DragOutSession&) = delete;
  DragOutSession& operator=(const DragOutSession&) = delete;

  // Whether a receiver can get any file of this drag.
  bool offersFiles() const { return !rows_.empty(); }

  // The file URLs for a receiver, in row order: local rows at once, cloud rows once they have been
  // downloaded completely. Rows that failed, were cancelled or are gone are left out and logged. Runs a
  // local event loop while downloads are under way.
  QList<QUrl> fileUrls();

  // The drag is over. When nothing was dropped the downloads still running are cancelled and the folder
  // goes: a receiver that only looked took nothing. Files handed out to a drop stay.
  void dragEnded(Qt::DropAction action);

  // The folder the cloud rows are downloaded into, once a request made it.
  const std::optional<std::filesystem::path>& folder() const { return folder_; }
  // Whether a request is waiting for downloads.
  bool isWaiting() const { return !waiting_.empty(); }

 private:
  enum class Ending : quint8 { pending, arrived, failed };
  struct Row {
    std::optional<QUrl> localUrl;           // a local row
    std::weak_ptr<CloudFileElement> cloud;  // a cloud row, held weakly
    QString name;                           // for the log
    std::optional<std::filesystem::path> destination;
    std::optional<qint64> statusId;  // the transfer this session started
    Ending ending = Ending::pending;
  };
  class RowWatch;

  void startDownloads();
  // A cloud row's download ended; none: it ended without an answer (its element went).
  void rowEnded(size_t index, const std::optional<Error>& error, bool gone);
  void answerIfDone();
  void removeFolder();
  QList<QUrl> localUrls() const;

  std::vector<Row> rows_;
  std::optional<std::filesystem::path> folder_;
  std::optional<QList<QUrl>> answer_;
  bool started_ = false;
  bool ended_ = false;
  int outstanding_ = 0;
  std::vector<QEventLoop*> waiting_;
};

}  // namespace pelmora
