#pragma once

#include "browser/AccountSource.h"
#include "elements/ChangesDelegate.h"
#include "elements/FileServiceDelegate.h"
#include "elements/SelectionDetail.h"
#include "elements/TransferDelegate.h"

#include <QList>
#include <QModelIndexList>
#include <QUrl>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

class QMenu;

namespace pelmora {

class Account;
class BrowserContext;
class CloudFileTableCellView;
class DriveFileTableCellView;
class DropboxFileTableCellView;
class FileOutlineView;
class FileTableCellView;
class LoadMoreTableCellView;
class LoadingTableCellView;
class LocalFileTableCellView;
class OutlineDrop;
class OutlineModel;
class RootTableCellView;
class RowAnimations;
class RowCell;
class RowCommands;
class SelectionCommands;
class Throttled;
class TouchBarModel;
class UploadTableCellView;

// The browser: the outline of every account's rows, and what the accounts and services ask of the window.
// Rows change in the element tree at once; the outline follows on a reload, throttled to one per 0.1 s
// after the end of the last one, or at once where the callers need it.
class ViewController final : public QWidget,
                             public FileServiceDelegate,
                             public TransferDelegate,
                             public ChangesDelegate {
  Q_OBJECT
  Q_PROPERTY(
      bool downloadEnabledForSelection READ downloadEnabledForSelection NOTIFY downloadEnabledForSelectionChanged)
  Q_PROPERTY(bool uploadEnabledForSelection READ uploadEnabledForSelection WRITE setUploadEnabledForSelection NOTIFY
                 uploadEnabledForSelectionChanged)
  Q_PROPERTY(bool showInFinderEnabledForSelection READ showInFinderEnabledForSelection NOTIFY
                 showInFinderEnabledForSelectionChanged)

 public:
  using Ptr = std::shared_ptr<FileElement>;
  static constexpr int refreshFilesDelayMs = 100;

  explicit ViewController(AccountSource& accounts, QWidget* parent = nullptr);
  ~ViewController() override;

  BrowserContext& context() const { return context_; }
  AccountSource& accounts() const { return accounts_; }
  OutlineModel& model() const { return *model_; }
  FileOutlineView& outline() const { return *outline_; }
  // The rows that change with time: pulsing names, spinning Loading rows.
  RowAnimations& animations() const { return *animations_; }
  // What keys, clicks, copy and paste do to the rows.
  RowCommands& commands() const { return *commands_; }
  // The commands of the multi-selection menu and the main menu, on the elements their actions carry.
  SelectionCommands& selectionCommands() const { return *selectionCommands_; }
  // The selected rows that can be selected, in the order the outline shows them.
  QModelIndexList selectedRows() const;
  // The touch bar's items for the accounts there are, made on first use.
  TouchBarModel& touchBar();

  // The main menu's and the touch bar's commands on the selected rows.
  // The rename prompt for the one selected row, when it may be renamed.
  void renameSelected();
  // Copies the sharing link of the one selected cloud row.
  void copyShareableLink();
  // Downloads each selected cloud row that may be downloaded; uploads in progress are left alone.
  void genericDownload();
  // The upload panel: for the one selected cloud folder, or the folder of the one selected cloud file; with
  // nothing selected, for the root of a lone account.
  void genericUpload();
  // The selected local rows in the file manager; asked also when none is selected.
  void genericShowInFinder();

  // FileServiceDelegate.
  void refreshFiles(OnceCallback<void()> completion = nullptr) override;
  void reload() override;
  void removed(const ElementList& elements) override;
  void expand(const Ptr& element) override;
  void refreshCell(const Ptr& element) override;
  void deselect(const Ptr& element) override;
  void select(const Ptr& element) override;
  void reloadAndSelect(const ElementList& elements) override;
  void confirmRemoval(const ElementList& elements, const QUuid& accountId, bool permanent,
                      OnceCallback<void()> action) override;
  // TransferDelegate.
  void transferChanged(OnceCallback<void()> completion = nullptr) override;
  void showUploadPanel(OnceCallback<void(QUrl)> completion) override;
  // ChangesDelegate.
  void reloadExpandedFolders(const QUuid& accountId) override;
  void reloadChangedFolders(const QUuid& accountId, const QSet<QString>& ids) override;

  // Makes the browser the account's delegates and shows its root, expanded.
  void accountAdded(const std::shared_ptr<Account>& account);
  // Expands the root of a lone account.
  void expandSingleAccount();
  // Expands the root of every account stored open, as hearing it added would have.
  void expandOpenAccounts();
  // Works out the height of the menu-bar window and asks for it (windowHeightWanted); only in that mode.
  void updateWindowHeight();
  // The menu-bar window's height for this many visible rows and accounts, kept 20 below the screen's
  // visible height when that is known.
  static int menuBarWindowHeight(int rows, int accounts, std::optional<int> visibleScreenHeight);
  // Sends files that arrive from outside the outline to the root of one account: at once when there is only
  // one (shown or not), else to the account the user picks in a sheet on the shown window; without a shown
  // window nothing is sent then. `kind`: 0 copy, 1 move, 2 send.
  void chooseDestinationAccount(quint8 kind, const QList<QUrl>& urls, quint8 mode);
  // Why files handed to the program can go nowhere: there are accounts, and each is a placeholder (still
  // loading, or its folder or service out of reach). None when an account can take them.
  static std::optional<QString> noDestinationReason(const AccountSource::Accounts& accounts);
  // Files that go nowhere: the log and, when the window is shown, a sheet on it say why; nothing moves.
  void refuseFiles(const QString& reason);

  // Whether the row shows a disclosure triangle.
  bool showsDisclosure(const QModelIndex& index) const;
  // The context menu for a right-click on the row, built anew: the multi-selection items for a row within a
  // selection of several, else the row's own; none when it offers none.
  std::unique_ptr<QMenu> contextMenu(const QModelIndex& clicked);
  // The cell that draws the row and builds its menu.
  const RowCell& cellFor(const QModelIndex& index) const;
  // The Show More row's button: asks for the next page, once until the answer arrives.
  void loadMore(const QModelIndex& index);
  // Expands the element's row when it is collapsed (after a folder or file was created in it).
  void expandIfCollapsed(const Ptr& element);

  // The rows of the outline's own drag under way, in their order; none between drags. Drops of our own drags
  // take their elements from here, never from the drag data (cloud rows would download).
  const QList<Ptr>& draggedItems() const { return draggedItems_; }
  void setDraggedItems(QList<Ptr> items) { draggedItems_ = std::move(items); }
  // Drags of the rows and drops on the outline.
  OutlineDrop& drop() const { return *drop_; }

  const SelectionDetail& currentSelectionDetail() const { return currentSelectionDetail_; }
  // Computes a summary still waiting for its throttle now, so that what reads it next sees the selection
  // as it is; nothing when none is waiting.
  void flushSelectionDetail();
  bool downloadEnabledForSelection() const { return downloadEnabledForSelection_; }
  bool uploadEnabledForSelection() const { return uploadEnabledForSelection_; }
  void setUploadEnabledForSelection(bool enabled);
  bool showInFinderEnabledForSelection() const { return showInFinderEnabledForSelection_; }

 signals:
  void windowHeightWanted(int height);
  // A panel of the browser's own opened (true) or closed again (false).
  void panelShown(bool open);
  void downloadEnabledForSelectionChanged(bool enabled);
  void uploadEnabledForSelectionChanged(bool enabled);
  void showInFinderEnabledForSelectionChanged(bool enabled);
  // A row asks for the preferences window on a tab.
  void preferencesWanted(int tab, bool keepTab);

 protected:
  // The keys the outline passes on.
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void itemExpanded(const QModelIndex& index);
  void itemCollapsed(const QModelIndex& index);
  void selectionChanged();
  void updateSelectionDetail();
  // The reload itself: the mirror follows the tree; selection and expansion stay with their rows.
  void reloadNow();
  void runThrottledReload();
  void selectOnly(const QModelIndex& index);
  bool hasVisibleRow(const QModelIndex& index) const;
  QModelIndexList visibleRows() const;
  int visibleRowCount() const;
  bool isInWindow() const;
  void relistFolders(const QUuid& accountId, const QSet<QString>* ids);

  BrowserContext& context_;
  AccountSource& accounts_;
  std::unique_ptr<OutlineModel> model_;
  FileOutlineView* outline_ = nullptr;
  std::unique_ptr<Throttled> refreshFilesThrottle_;
  std::vector<OnceCallback<void()>> reloadCompletions_;
  std::unique_ptr<Throttled> throttledDetailSelection_;
  SelectionDetail currentSelectionDetail_;
  QList<Ptr> draggedItems_;
  bool downloadEnabledForSelection_ = false;
  bool uploadEnabledForSelection_ = false;
  bool showInFinderEnabledForSelection_ = false;
  std::unique_ptr<RootTableCellView> rootCell_;
  std::unique_ptr<LoadingTableCellView> loadingCell_;
  std::unique_ptr<LoadMoreTableCellView> loadMoreCell_;
  std::unique_ptr<FileTableCellView> fileCell_;
  std::unique_ptr<LocalFileTableCellView> localFileCell_;
  std::unique_ptr<CloudFileTableCellView> cloudFileCell_;
  std::unique_ptr<DropboxFileTableCellView> dropboxFileCell_;
  std::unique_ptr<DriveFileTableCellView> driveFileCell_;
  std::unique_ptr<UploadTableCellView> uploadCell_;
  std::unique_ptr<RowAnimations> animations_;
  std::unique_ptr<RowCommands> commands_;
  std::unique_ptr<SelectionCommands> selectionCommands_;
  std::unique_ptr<OutlineDrop> drop_;
  std::unique_ptr<TouchBarModel> touchBar_;
};

}  // namespace pelmora
