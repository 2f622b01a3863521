#pragma once

#include "browser/FileDropAction.h"
#include "browser/FileOutlineView.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QUrl>
#include <QUuid>
#include <Qt>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QDrag;
class QMimeData;

namespace pelmora {

class FileElement;
class ViewController;

// The rows of the outline's own drag, indexed once: the checks below run on every pointer move.
class DraggedRows final {
 public:
  using Ptr = std::shared_ptr<FileElement>;

  explicit DraggedRows(QList<Ptr> rows);

  const QList<Ptr>& rows() const { return rows_; }
  // Whether a drop into `folder` would move any row: rows that are the folder itself or lie in it already
  // stay where they are. O(1).
  bool movesAnyInto(const FileElement& folder) const;
  // Whether a dragged row is an ancestor of `element` (by account and id, so that the same item listed in
  // two places counts): a folder cannot go into its own subtree. O(depth).
  bool holdsAncestorOf(const FileElement& element) const;
  // Whether every row comes from that account. O(1).
  bool allFromAccount(const QUuid& accountId) const;
  // The rows a drop into `folder` moves, in their order.
  QList<Ptr> rowsMovingInto(const FileElement& folder) const;

 private:
  using Key = std::pair<QUuid, QString>;
  static Key keyOf(const FileElement& element);
  static std::optional<Key> parentKeyOf(const FileElement& element);

  QList<Ptr> rows_;
  QHash<Key, int> ids_;
  // Rows by the key of their parent.
  QHash<Key, int> parents_;
  // Rows whose parent is the same item as themselves: counted in both tables above.
  QHash<Key, int> ownParents_;
  QHash<QUuid, int> accounts_;
  int present_ = 0;
};

// Drags of the outline's rows and drops on it. A drag carries the outline's own type and runs with Copy and
// Move offered, Copy proposed; while it runs the browser's draggedItems are its rows. A drop of our own rows
// is told by that type and moves the rows from draggedItems (never from the drag's data: cloud rows would
// download); files from other programs arrive as the file URLs of "text/uri-list", copied, moved or uploaded
// as fileDropAction says. Reading that list asks the other program, so it is read once while a drag is over
// the outline, not at each move.
class OutlineDrop final : public OutlineDragHandler {
 public:
  using Ptr = std::shared_ptr<FileElement>;
  // Runs a drag and answers its action. QDrag::exec by default; tests put their own.
  using DragRunner = std::function<Qt::DropAction(QDrag& drag, Qt::DropActions offered, Qt::DropAction proposed)>;

  // What a drop at one place would do: the action shown (IgnoreAction refuses it) and the row that takes it,
  // which may lie above the proposed one; no row at the top level.
  struct Verdict {
    Qt::DropAction action = Qt::IgnoreAction;
    Ptr target;
    bool ownRows = false;
    std::optional<FileDropAction> files;
  };

  explicit OutlineDrop(ViewController& browser);
  ~OutlineDrop() override;
  OutlineDrop(const OutlineDrop&) = delete;
  OutlineDrop& operator=(const OutlineDrop&) = delete;

  // The drop of `data` whose source offers `offered` onto `proposed` (none: the top level) at `childIndex`
  // among its children (-1: onto the row itself).
  Verdict validate(const QMimeData* data, Qt::DropActions offered, const Ptr& proposed, int childIndex);
  // Runs the drop the validation allows; answers the action taken, IgnoreAction when it was refused.
  Qt::DropAction drop(const QMimeData* data, Qt::DropActions offered, const Ptr& proposed, int childIndex);

  void setDragRunner(DragRunner runner) { runner_ = std::move(runner); }

  // OutlineDragHandler.
  void dragRows(const QModelIndex& pressed) override;
  Answer validateDrop(const QDropEvent& event, const QModelIndex& proposed, int childIndex) override;
  Qt::DropAction acceptDrop(const QDropEvent& event, const QModelIndex& proposed, int childIndex) override;
  void dragEntered() override;
  void dragLeft() override;

 private:
  // What a drag brings, as far as a drop here cares.
  struct Carried {
    bool ownRows = false;
    // Its file URLs; none for our own rows.
    QList<QUrl> files;
  };
  // Read from `data`, or kept from the first reading while the same drag is over the outline.
  Carried carried(const QMimeData* data);

  // The index of the browser's draggedItems, made again when they change.
  const DraggedRows* ownRows();
  Verdict validateOwnRows(const DraggedRows& rows, const Ptr& proposed, int childIndex) const;
  Verdict validateFiles(Qt::DropActions offered, const Ptr& proposed, int childIndex) const;
  // The target's account is one of the browser's and is no placeholder.
  bool accountTakesDrops(const FileElement& target) const;

  ViewController& browser_;
  DragRunner runner_;
  QList<Ptr> indexed_;
  std::optional<DraggedRows> rows_;
  // The drag over the outline, and what it carries once read.
  bool dragOver_ = false;
  const QMimeData* overData_ = nullptr;
  std::optional<Carried> overCarried_;
};

}  // namespace pelmora
