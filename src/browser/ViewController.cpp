#include "ViewController.h"

#include "AccountSource.h"
#include "CloudFileTableCellView.h"
#include "DriveFileTableCellView.h"
#include "DropboxFileTableCellView.h"
#include "FileOutlineView.h"
#include "FileTableCellView.h"
#include "LoadMoreTableCellView.h"
#include "LoadingTableCellView.h"
#include "LocalFileTableCellView.h"
#include "OutlineDrop.h"
#include "OutlineModel.h"
#include "RootTableCellView.h"
#include "RowAnimations.h"
#include "RowCommands.h"
#include "RowDelegate.h"
#include "RowKind.h"
#include "SelectionCommands.h"
#include "SelectionRows.h"
#include "TouchBarModel.h"
#include "UploadTableCellView.h"
#include "browser/BrowserContext.h"
#include "desktop/AlertUtil.h"
#include "desktop/WindowPlacement.h"
#include "elements/Account.h"
#include "elements/AccountElement.h"
#include "elements/CoreContext.h"
#include "elements/Defaults.h"
#include "elements/FileElement.h"
#include "elements/LoadMoreElement.h"
#include "elements/Throttled.h"
#include "elements/UninitializedAccount.h"
#include "elements/UninitializedRootElement.h"
#include "platform/FileNames.h"
#include "platform/MainThread.h"
#include "platform/Notifications.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QHash>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMenu>
#include <QPointer>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace pelmora {

namespace {

QString brandName(Brand brand) {
  switch (brand) {
    case Brand::googleDrive: return u"Google Drive"_s;
    case Brand::oneDrive: return u"One Drive"_s;
    case Brand::dropbox: return u"Dropbox"_s;
    case Brand::macOS: break;
  }
  return u"Linux"_s;
}

// The panel of an upload: it takes a file, or the folder that is selected when "Upload" is pressed.
class UploadPanel final : public QFileDialog {
 public:
  explicit UploadPanel(QWidget* parent) : QFileDialog(parent) {
    setObjectName(u"UploadPanel"_s);
    setOption(QFileDialog::DontUseNativeDialog);
    setFileMode(QFileDialog::ExistingFile);
    setAcceptMode(QFileDialog::AcceptOpen);
    setLabelText(QFileDialog::Accept, u"Upload"_s);
  }

  // The item chosen, by its bytes.
  std::optional<std::filesystem::path> chosenPath() const {
    const QStringList chosen = selectedFiles();
    return chosen.size() == 1 ? FileNames::pathOfShown(chosen.first()) : std::nullopt;
  }

  void accept() override {
    const std::optional<std::filesystem::path> chosen = chosenPath();
    // A file dialog opens a chosen folder rather than returning it; here the folder is the answer. A name
    // that is not UTF-8 is no file to the file dialog, which reads it as text.
    if (chosen && (FileNames::isDirectory(*chosen) || !QFileInfo::exists(selectedFiles().constFirst()))) {
      QDialog::accept();
      return;
    }
    QFileDialog::accept();
  }
};

// The rows of the index from the top of the outline down, for ordering rows as they are shown.
QList<int> treePath(QModelIndex index) {
  QList<int> path;
  for (; index.isValid(); index = index.parent()) path.append(index.row());
  std::reverse(path.begin(), path.end());
  return path;
}

// Whether row `rowA` below the parent at `parentA` (its tree path) is shown above row `rowB` below
// `parentB`: their paths from the top, each the parent's path and then the row, compared item by item; a
// row comes before the rows below it.
bool shownBefore(const QList<int>& parentA, int rowA, const QList<int>& parentB, int rowB) {
  const qsizetype lengthA = parentA.size() + 1;
  const qsizetype lengthB = parentB.size() + 1;
  for (qsizetype i = 0; i < std::min(lengthA, lengthB); ++i) {
    const int a = i < parentA.size() ? parentA[i] : rowA;
    const int b = i < parentB.size() ? parentB[i] : rowB;
    if (a != b) return a < b;
  }
  return lengthA < lengthB;
}

// Calls `visit` with each selected row of the outline (which has one column), once, in the order the
// outline shows them: the rows of the selection's ranges whose cell can be selected.
// QItemSelectionModel::selectedRows() gives the same rows but checks each one against every range, which
// takes seconds for tens of thousands of rows picked one by one. Here each range's parent is placed once,
// the rows are sorted once, and each row is read once, with its visit.
template <typename Visit>
void forEachSelectedRow(const QItemSelectionModel& selection, Visit visit) {
  const QAbstractItemModel* model = selection.model();
  if (!model) return;
  const QItemSelection ranges = selection.selection();
  struct Parent {
    QModelIndex index;
    QList<int> path;
  };
  struct Row {
    int parent;
    int row;
  };
  std::vector<Parent> parents;
  QHash<QModelIndex, int> parentSlots;
  std::vector<Row> rows;
  int last = -1;
  for (const QItemSelectionRange& range : ranges) {
    if (range.left() > 0) continue;
    // Ranges mostly come in runs below one parent. A range whose first row is the row the last parent
    // has at that place lies below it, which is known without reading the row itself.
    const QModelIndex first = range.topLeft();
    if (last < 0 || model->index(first.row(), 0, parents[static_cast<size_t>(last)].index) != first) {
      const QModelIndex parent = range.parent();
      const auto found = parentSlots.constFind(parent);
      if (found != parentSlots.cend()) {
        last = *found;
      } else {
        last = static_cast<int>(parents.size());
        parentSlots.insert(parent, last);
        parents.push_back({parent, treePath(parent)});
      }
    }
    for (int row = range.top(); row <= range.bottom(); ++row) rows.push_back({last, row});
  }
  std::sort(rows.begin(), rows.end(), [&](const Row& a, const Row& b) {
    if (a.parent == b.parent) return a.row < b.row;
    return shownBefore(parents[static_cast<size_t>(a.parent)].path, a.row, parents[static_cast<size_t>(b.parent)].path,
                       b.row);
  });
  // A row in two ranges of one selection command is visited once.
  rows.erase(std::unique(rows.begin(), rows.end(),
                         [](const Row& a, const Row& b) { return a.parent == b.parent && a.row == b.row; }),
             rows.end());
  for (const Row& row : rows) {
    const QModelIndex index = model->index(row.row, 0, parents[static_cast<size_t>(row.parent)].index);
    if (model->flags(index) & Qt::ItemIsSelectable) visit(index);
  }
}

QModelIndexList selectedRowsInOrder(const QItemSelectionModel& selection) {
  QModelIndexList selected;
  forEachSelectedRow(selection, [&](const QModelIndex& index) { selected.append(index); });
  return selected;
}

}  // namespace

ViewController::ViewController(AccountSource& accounts, QWidget* parent)
    : QWidget(parent),
      context_(BrowserContext::current()),
      accounts_(accounts),
      model_(std::make_unique<OutlineModel>(accounts)),
      currentSelectionDetail_(SelectionDetail::empty()),
      rootCell_(std::make_unique<RootTableCellView>()),
      loadingCell_(std::make_unique<LoadingTableCellView>()),
      loadMoreCell_(std::make_unique<LoadMoreTableCellView>()),
      fileCell_(std::make_unique<FileTableCellView>()),
      localFileCell_(std::make_unique<LocalFileTableCellView>()),
      cloudFileCell_(std::make_unique<CloudFileTableCellView>()),
      dropboxFileCell_(std::make_unique<DropboxFileTableCellView>()),
      driveFileCell_(std::make_unique<DriveFileTableCellView>()),
      uploadCell_(std::make_unique<UploadTableCellView>()),
      animations_(std::make_unique<RowAnimations>(*this)),
      commands_(std::make_unique<RowCommands>(*this)),
      selectionCommands_(std::make_unique<SelectionCommands>(*this)),
      drop_(std::make_unique<OutlineDrop>(*this)) {
  PELMORA_ASSERT_MAIN_THREAD();
  setObjectName(u"ViewController"_s);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  outline_ = new FileOutlineView(this);
  layout->addWidget(outline_);
  outline_->setModel(model_.get());
  outline_->setItemDelegate(new RowDelegate(*this, outline_));
  outline_->setDisclosureRule([this](const QModelIndex& index) { return showsDisclosure(index); });
  outline_->setHoverMarking([this](const QModelIndex& index) { return isFileRow(model_->rowKindAt(index)); },
                            [this](const QModelIndex& index, bool marked) { model_->setHoverMarked(index, marked); });
  outline_->setHoverTracking(context_.defaults().hoverButtons.enabled().value_or(true));
  outline_->setDragHandler(drop_.get());
  connect(outline_, &QAbstractItemView::doubleClicked, this,
          [this](const QModelIndex& index) { commands_->doubleClicked(index); });
  connect(outline_, &FileOutlineView::altClicked, this,
          [this](const QModelIndex& index) { commands_->altClicked(index); });
  connect(outline_, &FileOutlineView::openSelectionWanted, this, [this] { commands_->openSelection(); });
  connect(outline_, &FileOutlineView::copyWanted, this, [this] { commands_->copySelection(); });
  connect(outline_, &FileOutlineView::pasteWanted, this, [this] { commands_->pasteIntoSelection(); });

  refreshFilesThrottle_ =
      std::make_unique<Throttled>(Scheduler::Millis(refreshFilesDelayMs), [this] { runThrottledReload(); });

  connect(outline_, &QTreeView::expanded, this, &ViewController::itemExpanded);
  connect(outline_, &QTreeView::collapsed, this, &ViewController::itemCollapsed);
  // Selection changes only schedule work: they are also reported from inside row removals.
  connect(outline_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this](const QItemSelection& selected, const QItemSelection& deselected) {
            model_->noteSelectionChange(selected, deselected);
            selectionChanged();
          });
  outline_->keepSelectionOnRightPress();
  connect(outline_, &FileOutlineView::contextMenuWanted, this, [this](const QModelIndex& index, const QPoint& at) {
    if (std::unique_ptr<QMenu> menu = contextMenu(index)) {
      menu->setAttribute(Qt::WA_DeleteOnClose);
      menu.release()->popup(at);
    }
  });

  Notifications& notifications = context_.notifications();
  connect(&notifications, &Notifications::accountAdded, this, [this](const std::shared_ptr<Account>& account) {
    if (account) accountAdded(account);
  });
  connect(&notifications, &Notifications::accountRemoved, this, [this] {
    // The removed account's row goes before the remaining one is looked at.
    reloadNow();
    expandSingleAccount();
  });
  // Posted when the setting that chooses the rows' icons changes: the icons the rows hold are out of date.
  connect(&notifications, &Notifications::throttledReload, this, [this] {
    model_->forgetIcons();
    refreshFiles();
  });

  const AccountSource::Accounts all = accounts_.accounts();
  for (const std::shared_ptr<Account>& account : all) {
    account->setFileServiceDelegate(this);
    account->setTransferDelegate(this);
  }
  if (context_.currentAppType == 2) resize(383, 600);
  expandSingleAccount();
}

ViewController::~ViewController() {
  // The accounts outlive the browser in tests; they must not call back into it.
  const AccountSource::Accounts all = accounts_.accounts();
  for (const std::shared_ptr<Account>& account : all) {
    account->setFileServiceDelegate(nullptr);
    account->setTransferDelegate(nullptr);
  }
}

// ---- Outline rules

bool ViewController::showsDisclosure(const QModelIndex& index) const {
  const Ptr element = model_->elementAt(index);
  if (!element) return false;
  if (dynamic_cast<const UninitializedRootElement*>(element.get())) return false;
  if (const auto* root = dynamic_cast<const AccountElement*>(element.get())) {
    if (accounts_.accountCount() == 1) return false;
    if (!root->enabled()) return false;
  }
  return element->isFolder;
}

const RowCell& ViewController::cellFor(const QModelIndex& index) const {
  if (!index.isValid()) return *fileCell_;
  switch (model_->rowKindAt(index)) {
    case RowKind::accountRoot: return *rootCell_;
    case RowKind::loading: return *loadingCell_;
    case RowKind::loadMore: return *loadMoreCell_;
    case RowKind::localFile: return *localFileCell_;
    case RowKind::cloudFile: return *cloudFileCell_;
    case RowKind::dropboxFile: return *dropboxFileCell_;
    case RowKind::driveFile: return *driveFileCell_;
    case RowKind::upload: return *uploadCell_;
    case RowKind::file: break;
  }
  return *fileCell_;
}

void ViewController::itemExpanded(const QModelIndex& index) {
  const Ptr element = model_->elementAt(index);
  if (!element) return;
  if (element->skipRefreshNextExpand) {
    // Expanded again by restoreExpansion: the rows are there already.
    element->skipRefreshNextExpand = false;
  } else {
    element->setExpanded(true);
    if (isAccountRoot(*element)) {
      if (!context_.searchQuery.isEmpty())
        element->search(context_.searchQuery);
      else if (!context_.filterText.isEmpty())
        element->searchDebounced(context_.filterText);
      else
        element->loadChildren(true);
    } else {
      element->loadChildren(true);
    }
    // A local folder lists at once and leaves the reload to its caller; a cloud listing asks again when
    // its rows arrive, which costs nothing more when nothing changed.
    refreshFiles();
  }
  updateWindowHeight();
}

void ViewController::itemCollapsed(const QModelIndex& index) {
  const Ptr element = model_->elementAt(index);
  if (!element) return;
  element->setExpanded(false);
  // The view keeps the rows below marked expanded; collapse them too, and mark the folders below that the
  // view never showed expanded.
  const IndexedArray::Elements children = element->children.elements();
  for (const Ptr& child : children) {
    if (!child->isExpanded()) continue;
    const QModelIndex row = model_->indexForElement(child);
    if (row.isValid() && outline_->isExpanded(row))
      outline_->collapse(row);
    else
      child->setExpanded(false);
  }
  updateWindowHeight();
}

void ViewController::keyPressEvent(QKeyEvent* event) { commands_->keyPressed(event); }

// ---- Selection summary

void ViewController::selectionChanged() {
  if (!throttledDetailSelection_) {
    throttledDetailSelection_ =
        std::make_unique<Throttled>(Scheduler::Millis(100), [this] { updateSelectionDetail(); });
  }
  throttledDetailSelection_->call();
}

void ViewController::updateSelectionDetail() {
  // From the model's record: the selection model's own answer checks every range it keeps.
  const QModelIndexList selected = model_->selectedRowsInOrder();
  std::vector<SelectionRow> rows;
  rows.reserve(static_cast<size_t>(selected.size()));
  for (const QModelIndex& index : selected)
    if (const Ptr& element = model_->elementAt(index))
      rows.push_back(selectionRowFor(element, model_->rowKindAt(index)));
  currentSelectionDetail_ = SelectionDetail::compute(rows, selected.size(), accounts_.hasSingleCloudAccount());
  context_.notifications().postSelectionUpdated(currentSelectionDetail_);
  if (downloadEnabledForSelection_ != currentSelectionDetail_.allDownloadable) {
    downloadEnabledForSelection_ = currentSelectionDetail_.allDownloadable;
    emit downloadEnabledForSelectionChanged(downloadEnabledForSelection_);
  }
  setUploadEnabledForSelection(currentSelectionDetail_.uploadable);
  if (showInFinderEnabledForSelection_ != currentSelectionDetail_.allLocal) {
    showInFinderEnabledForSelection_ = currentSelectionDetail_.allLocal;
    emit showInFinderEnabledForSelectionChanged(showInFinderEnabledForSelection_);
  }
}

void ViewController::flushSelectionDetail() {
  if (throttledDetailSelection_) throttledDetailSelection_->flush();
}

QModelIndexList ViewController::selectedRows() const { return selectedRowsInOrder(*outline_->selectionModel()); }

void ViewController::setUploadEnabledForSelection(bool enabled) {
  if (uploadEnabledForSelection_ == enabled) return;
  uploadEnabledForSelection_ = enabled;
  emit uploadEnabledForSelectionChanged(enabled);
}

// ---- Reloads

void ViewController::refreshFiles(OnceCallback<void()> completion) {
  PELMORA_ASSERT_MAIN_THREAD();
  // A call absorbed by a pending reload hands its completion to that reload.
  if (completion) reloadCompletions_.push_back(std::move(completion));
  refreshFilesThrottle_->call();
}

void ViewController::transferChanged(OnceCallback<void()> completion) { refreshFiles(std::move(completion)); }

void ViewController::runThrottledReload() {
  std::vector<OnceCallback<void()>> completions = std::move(reloadCompletions_);
  reloadCompletions_.clear();
  reloadNow();
  for (OnceCallback<void()>& completion : completions) completion();
}

void ViewController::reloadNow() {
  model_->reconcile();
  outline_->viewport()->update();
  updateWindowHeight();
}

void ViewController::reload() { reloadNow(); }

void ViewController::reloadAndSelect(const ElementList& elements) {
  reloadNow();
  QItemSelection selection;
  for (const Ptr& element : elements) {
    const QModelIndex row = model_->indexForElement(element);
    if (hasVisibleRow(row)) selection.select(row, row);
  }
  outline_->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void ViewController::selectOnly(const QModelIndex& index) {
  outline_->selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
  outline_->selectionModel()->select(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

bool ViewController::hasVisibleRow(const QModelIndex& index) const {
  if (!index.isValid()) return false;
  for (QModelIndex up = index.parent(); up.isValid(); up = up.parent())
    if (!outline_->isExpanded(up)) return false;
  return true;
}

void ViewController::removed(const ElementList& elements) {
  for (const Ptr& element : elements)
    if (const Ptr parent = element->parent.lock()) parent->removeChild(*element);
  // The row after the last removed one, looked up before the outline follows.
  Ptr next;
  if (!elements.isEmpty()) {
    const QModelIndex last = model_->indexForElement(elements.last());
    if (hasVisibleRow(last)) {
      const Ptr below = model_->elementAt(outline_->indexBelow(last));
      if (below && !isAccountRoot(*below)) next = below;
    }
  }
  reloadNow();
  if (next) {
    const QModelIndex row = model_->indexForElement(next);
    if (hasVisibleRow(row)) selectOnly(row);
  }
}

void ViewController::expand(const Ptr& element) {
  const QModelIndex row = model_->indexForElement(element);
  if (!row.isValid()) return;
  // A row that is expanded already gets no expand event to clear the mark restoreExpansion set, and its
  // next expansion by the user would list nothing.
  if (outline_->isExpanded(row)) {
    element->skipRefreshNextExpand = false;
    return;
  }
  outline_->expand(row);
}

void ViewController::expandIfCollapsed(const Ptr& element) {
  const QModelIndex row = model_->indexForElement(element);
  if (row.isValid() && !outline_->isExpanded(row)) outline_->expand(row);
}

void ViewController::refreshCell(const Ptr& element) { model_->refreshTag(element->tag); }

void ViewController::deselect(const Ptr& element) {
  const QModelIndex row = model_->indexForElement(element);
  if (hasVisibleRow(row))
    outline_->selectionModel()->select(row, QItemSelectionModel::Deselect | QItemSelectionModel::Rows);
}

void ViewController::select(const Ptr& element) {
  const QModelIndex row = model_->indexForElement(element);
  if (hasVisibleRow(row))
    outline_->selectionModel()->select(row, QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

// ---- Accounts

void ViewController::accountAdded(const std::shared_ptr<Account>& account) {
  account->setFileServiceDelegate(this);
  account->setTransferDelegate(this);
  refreshFiles();
  QPointer<ViewController> self(this);
  const std::weak_ptr<FileElement> root = account->rootElement;
  context_.scheduler().post([self, root] {
    const Ptr element = root.lock();
    if (!self || !element) return;
    // The throttled reload may not have shown the row yet.
    if (!self->model_->indexForElement(element).isValid()) self->reloadNow();
    const QModelIndex row = self->model_->indexForElement(element);
    if (row.isValid()) self->outline_->expand(row);
  });
}

void ViewController::expandOpenAccounts() {
  const AccountSource::Accounts all = accounts_.accounts();
  for (const std::shared_ptr<Account>& account : all) {
    if (!account->open) continue;
    const QModelIndex row = model_->indexForElement(account->rootElement);
    if (row.isValid() && !outline_->isExpanded(row)) outline_->expand(row);
  }
}

void ViewController::expandSingleAccount() {
  const AccountSource::Accounts all = accounts_.accounts();
  if (all.size() != 1) return;
  const QModelIndex row = model_->indexForElement(all.first()->rootElement);
  if (row.isValid() && !outline_->isExpanded(row)) outline_->expand(row);
}

int ViewController::menuBarWindowHeight(int rows, int accounts, std::optional<int> visibleScreenHeight) {
  const int height = rows * 20 + accounts * 14 + 44;
  return visibleScreenHeight ? std::min(height, *visibleScreenHeight - 20) : height;
}

void ViewController::updateWindowHeight() {
  if (context_.currentAppType != 1) return;
  std::optional<int> visible;
  if (const QScreen* screen = window()->screen()) visible = screen->availableGeometry().height();
  emit windowHeightWanted(menuBarWindowHeight(visibleRowCount(), static_cast<int>(accounts_.accountCount()), visible));
}

int ViewController::visibleRowCount() const {
  int rows = 0;
  for (QModelIndex row = model_->index(0, 0); row.isValid(); row = outline_->indexBelow(row)) ++rows;
  return rows;
}

QModelIndexList ViewController::visibleRows() const {
  QModelIndexList rows;
  const int bottom = outline_->viewport()->height();
  for (QModelIndex row = outline_->indexAt(QPoint(1, 1)); row.isValid(); row = outline_->indexBelow(row)) {
    if (outline_->visualRect(row).top() >= bottom) break;
    rows.append(row);
  }
  return rows;
}

bool ViewController::isInWindow() const { return isVisible(); }

// ---- Service callbacks

void ViewController::confirmRemoval(const ElementList& elements, const QUuid& accountId, bool permanent,
                                    OnceCallback<void()> action) {
  const std::shared_ptr<Account> account = accounts_.accountById(accountId);
  if (!account || !isInWindow()) return;
  const bool one = elements.size() == 1;
  const QString subject = one ? elements.first()->name() : u"selected files"_s;
  const QString noun = one ? u"item"_s : u"items"_s;
  const QString brand = brandName(account->brand);
  QString title;
  QString text;
  QString first;
  if (permanent) {
    title = u"Delete "_s + subject + u"?"_s;
    text = u"The "_s + noun + u" will be permanently deleted from "_s + brand + u"."_s;
    first = u"Delete"_s;
  } else {
    title = u"Move "_s + subject + u" to trash?"_s;
    text =
        u"The "_s + noun + u" will be moved to the trash in "_s + brand + u" and will no longer be displayed here."_s;
    first = u"Remove"_s;
  }
  auto shared = std::make_shared<OnceCallback<void()>>(std::move(action));
  AlertUtil::twoButtonDialog(this, title, text, first, u"Cancel"_s, [shared](int answer) {
    if (answer == AlertUtil::firstButton && *shared) (*shared)();
  });
}

void ViewController::showUploadPanel(OnceCallback<void(QUrl)> completion) {
  if (!isInWindow()) return;
  auto* panel = new UploadPanel(window());
  auto shared = std::make_shared<OnceCallback<void(QUrl)>>(std::move(completion));
  QPointer<ViewController> self(this);
  connect(panel, &QDialog::finished, panel, [panel, shared, self](int result) {
    const std::optional<std::filesystem::path> chosen = panel->chosenPath();
    panel->deleteLater();
    // The window watches clicks again before anything else happens, whatever the answer.
    if (self) emit self->panelShown(false);
    if (result != QDialog::Accepted || !chosen || !*shared) return;
    (*shared)(FileNames::fileUrl(*chosen));
  });
  panel->setWindowModality(Qt::WindowModal);
  WindowPlacement::keepAboveOwner(panel, window());
  panel->open();
  // Clicks in the panel are no clicks outside the window.
  emit panelShown(true);
}

void ViewController::reloadExpandedFolders(const QUuid& accountId) { relistFolders(accountId, nullptr); }

void ViewController::reloadChangedFolders(const QUuid& accountId, const QSet<QString>& ids) {
  relistFolders(accountId, &ids);
}

void ViewController::relistFolders(const QUuid& accountId, const QSet<QString>* ids) {
  const auto named = [ids](const FileElement& element) {
    return !ids || ids->contains(element.id()) || element.id() == u"root"_s;
  };
  // Only the rows on screen are listed again; rows scrolled out of sight are passed over.
  const QModelIndexList rows = visibleRows();
  const AccountSource::Accounts all = accounts_.accounts();
  for (const std::shared_ptr<Account>& account : all) {
    if (account->uuid != accountId) continue;
    const Ptr root = account->rootElement;
    const auto* rootElement = dynamic_cast<const AccountElement*>(root.get());
    const QModelIndex row = model_->indexForElement(root);
    if (row.isValid() && outline_->isExpanded(row) && rootElement && rootElement->enabled() && named(*root))
      root->loadChildren(false);
  }
  std::vector<Ptr> folders;
  for (const QModelIndex& row : rows) {
    const Ptr element = model_->elementAt(row);
    if (!element || !isFileRow(model_->rowKindAt(row)) || element->accountId != accountId) continue;
    if (outline_->isExpanded(row) && named(*element)) folders.push_back(element);
  }
  for (const Ptr& folder : folders) folder->loadChildren(false);
  refreshFiles();
}

std::optional<QString> ViewController::noDestinationReason(const AccountSource::Accounts& accounts) {
  QStringList unavailable;
  for (const std::shared_ptr<Account>& account : accounts) {
    const auto placeholder = std::dynamic_pointer_cast<UninitializedAccount>(account);
    if (!placeholder) return std::nullopt;
    const QString name = account->name.isEmpty() ? brandName(account->brand) : account->name;
    unavailable.append(u"\u201C"_s + name + u"\u201D ("_s + UninitializedAccount::text(placeholder->phase) + u')');
  }
  if (unavailable.isEmpty()) return std::nullopt;
  return u"No account can take the files, which stay where they are: "_s + unavailable.join(u", "_s) + u'.';
}

void ViewController::refuseFiles(const QString& reason) {
  CoreContext::current().log(u"Files not received:\n"_s + reason);
  if (isInWindow()) AlertUtil::oneButtonDialog(this, u"Unable to Receive the Files"_s, reason, u"OK"_s);
}

void ViewController::chooseDestinationAccount(quint8 kind, const QList<QUrl>& urls, quint8 mode) {
  const AccountSource::Accounts all = accounts_.accounts();
  if (const std::optional<QString> reason = noDestinationReason(all)) {
    refuseFiles(*reason);
    return;
  }
  // A lone account needs no question, so no window either: files opened while the window is closed go in.
  if (all.size() == 1) {
    all.first()->rootElement->receiveUrls(mode, urls);
    return;
  }
  // The question is a sheet on the window: without one shown, nothing is sent.
  if (!isInWindow()) return;
  std::vector<std::weak_ptr<Account>> candidates;
  QStringList options;
  for (const std::shared_ptr<Account>& account : all) {
    if (std::dynamic_pointer_cast<UninitializedAccount>(account)) continue;
    candidates.push_back(account);
    options.append(brandName(account->brand) + u": "_s + account->name);
  }
  const QString verb = kind == 0 ? u"Copy"_s : kind == 1 ? u"Move"_s : u"Send"_s;
  AlertUtil::twoButtonDropdownDialog(
      this, verb + u" to\u2026"_s, u"Select a destination"_s, options, u"OK"_s,
      [candidates, urls, mode](std::optional<int> chosen) {
        // "OK" on an empty list chooses no account.
        if (!chosen || *chosen < 0 || *chosen >= static_cast<int>(candidates.size())) return;
        if (const std::shared_ptr<Account> account = candidates[static_cast<size_t>(*chosen)].lock())
          account->rootElement->receiveUrls(mode, urls);
      });
}

// ---- Rows

void ViewController::loadMore(const QModelIndex& index) {
  const auto element = std::dynamic_pointer_cast<LoadMoreElement>(model_->elementAt(index));
  if (!element) return;
  const Ptr parent = element->parent.lock();
  if (!parent) return;
  // The page asked for is on its way: a second click would ask for it again.
  if (model_->isLoadingPage(index)) return;
  OnceCallback<void()> answered = model_->beginPageRequest(index);
  if (element->searchString) {
    const std::shared_ptr<Account> account = element->account.lock();
    // Without the account nothing is asked, and dropping the request frees the row again.
    if (!account) return;
    account->rootElement->searchMore(*element->searchString, element->nextPageToken, std::move(answered));
    return;
  }
  parent->loadMore(element->nextPageToken, std::move(answered));
}

}  // namespace pelmora

#include "moc_ViewController.cpp"
