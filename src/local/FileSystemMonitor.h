#pragma once

#include "elements/CoreContext.h"
#include "platform/DirWatcher.h"
#include "platform/Scheduler.h"

#include <QObject>

#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace pelmora {

class LocalFolder;

// Keeps the local-folder rows in step with the disk. One per context, made on first use. It watches the account roots
// and the folders whose rows are loaded, in the tree or below the shown search results (not whole trees: watches are a
// limited resource, and changes in folders never loaded are ignored anyway), re-lists the loaded folder rows whose
// contents changed, re-points the rows of a moved item, lets an account find its folder again when the folder itself
// moved or vanished (and watches the folder's parent while it is gone, to see it come back), and notices finished
// downloads into the Downloads folder. The events of changes the program makes itself are not reported.
class FileSystemMonitor final : public QObject, public ContextService {
  Q_OBJECT

 public:
  using Paths = std::set<std::filesystem::path>;
  // Changed items by folder: the names inside it, each once, in the order they were seen.
  using Names = std::map<std::filesystem::path, std::vector<std::string>>;

  // The writes into a file still open for writing wait until it is closed, or until it has been quiet this
  // long, or at most the longest wait after the first of them.
  static constexpr Scheduler::Millis writeQuietPeriod{500};
  static constexpr Scheduler::Millis writeLongestWait{2000};

  // `open` makes the inotify descriptor; tests pass one that fails.
  explicit FileSystemMonitor(CoreContext& context, DirWatcher::OpenFunction open = nullptr);
  ~FileSystemMonitor() override;

  // The context's monitor, made on first use; ifMade() does not make it.
  static FileSystemMonitor& of(CoreContext& context);
  static FileSystemMonitor* ifMade(CoreContext& context);
  // The current context's monitor.
  static FileSystemMonitor& shared();

  // Watches the account's folder under its path (replacing an entry with the same path).
  void addFolder(const std::shared_ptr<LocalFolder>& folder);
  // Also called by an account that is going away: it only compares the address.
  void removeFolder(const LocalFolder& folder);
  // Re-lists every loaded folder row whose path is in the set and asks for the throttled reload.
  void reloadChangedFolders(const Paths& paths);
  // Hands each loaded folder row the names that changed in it and asks for the throttled reload.
  void applyChangedNames(const Names& names);
  // Re-lists every loaded folder row of every account, for when events were lost.
  void reloadAllFolders();
  // The item at `from` is now at `to`: the loaded rows of every account follow it (LocalFolder::rowsMoved).
  void itemMoved(const std::filesystem::path& from, const std::filesystem::path& to);
  // Watches exactly the roots, the loaded folders, the folders that hold shown search results and the
  // parents of the roots that are gone.
  void restartStream();
  // Applies the event rules to one batch; the watcher's batches arrive here.
  void handleEvents(const std::vector<FileEvent>& events);

  // The watched accounts by the path they were entered under.
  std::map<std::filesystem::path, std::shared_ptr<LocalFolder>> monitoredFolders() const;
  const DirWatcher& watcher() const { return watcher_; }

  // The local-folder account of the user's Downloads folder, while one is watched.
  std::weak_ptr<LocalFolder> downloadsFolder;

 private:
  void rootChanged(const std::filesystem::path& path);
  // A gone root's folder may be back at `path`: it is found again and watched, or it stays gone.
  void rootMayBeBack(const std::filesystem::path& path);
  void removeShownResults(const std::filesystem::path& path);
  void folderEntries(const std::shared_ptr<LocalFolder>& folder, Paths& into) const;
  void deferWrite(const std::filesystem::path& path);
  void settleWrite(const std::filesystem::path& path);
  void applyPendingWrites();

  CoreContext& context_;
  DirWatcher watcher_;
  std::map<std::filesystem::path, std::weak_ptr<LocalFolder>> monitoredFolders_;
  // The accounts whose folder is gone, by the path it had.
  std::map<std::filesystem::path, std::weak_ptr<LocalFolder>> goneFolders_;
  // Files written to while still open, not yet handed to their rows.
  Names pendingWrites_;
  ScheduledTask writesQuiet_;
  ScheduledTask writesLongestWait_;
};

}  // namespace pelmora
