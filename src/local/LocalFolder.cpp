#include "LocalFolder.h"

#include "elements/AccountService.h"
#include "elements/CoreContext.h"
#include "elements/FileServiceDelegate.h"
#include "elements/LocalFolderKind.h"
#include "local/FileSystemMonitor.h"
#include "local/FileUtil.h"
#include "local/LocalAccountElement.h"
#include "platform/FileOps.h"
#include "platform/MainThread.h"

using namespace Qt::Literals::StringLiterals;
namespace fs = std::filesystem;

namespace pelmora {

namespace {

// The path without a trailing separator and without "." or ".." steps, so that plain comparisons work.
fs::path normal(const fs::path& path) {
  fs::path result = path.lexically_normal();
  if (!result.has_filename() && result.has_parent_path() && result != result.root_path()) result = result.parent_path();
  return result;
}

// Both normal.
bool isAtOrBelow(const fs::path& path, const fs::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p)
    if (p == path.end() || *p != *f) return false;
  return true;
}

}  // namespace

std::shared_ptr<LocalFolder> LocalFolder::make(const AccountConfig& config, const fs::path& folder) {
  auto account = std::make_shared<LocalFolder>(MakeKey{}, config, folder);
  attachRoot(account);
  return account;
}

LocalFolder::LocalFolder(MakeKey, const AccountConfig& config, const fs::path& folder)
    : Account(LocalFileElement::displayName(normal(folder)), config,
              LocalAccountElement::make(normal(folder), config.uuid)),
      isDownloadFolder(isDownloadsFolder(folder)),
      folderUrl(normal(folder)),
      excludedDirs(CoreContext::current().userDefaults(),
                   u"excluded-"_s + config.uuid.toString(QUuid::WithoutBraces).toUpper()),
      thumbnails_(CoreContext::current().scheduler()) {}

LocalFolder::~LocalFolder() {
  if (active_ && CoreContext::exists()) {
    if (FileSystemMonitor* monitor = FileSystemMonitor::ifMade(CoreContext::current())) monitor->removeFolder(*this);
  }
}

QString LocalFolder::displayName(const fs::path& folder) { return LocalFileElement::displayName(folder); }

namespace {

class LocalFolders final : public LocalFolderKind {
 public:
  std::shared_ptr<Account> make(const AccountConfig& config, const fs::path& folder) const override {
    return LocalFolder::make(config, folder);
  }
  QString displayName(const fs::path& folder) const override { return LocalFolder::displayName(folder); }
  std::optional<fs::path> folder(const Account& account) const override {
    if (const auto* local = dynamic_cast<const LocalFolder*>(&account)) return local->folderUrl;
    return std::nullopt;
  }
  std::optional<fs::path> downloadsDirectory() const override { return FileUtil::downloadsDirectory(); }
  void downloadEnded(const fs::path& path) const override {
    FileSystemMonitor* monitor = FileSystemMonitor::ifMade(CoreContext::current());
    const std::shared_ptr<LocalFolder> downloads = monitor ? monitor->downloadsFolder.lock() : nullptr;
    if (downloads) downloads->pendingCompletedDownloads.insert(path);
  }
};

}  // namespace

void LocalFolder::installKind(CoreContext& context) {
  LocalFolderKind::install(context, std::make_unique<LocalFolders>());
}

bool LocalFolder::isDownloadsFolder(const fs::path& folder) {
  const auto downloads = FileUtil::downloadsDirectory();
  return downloads && normal(*downloads) == normal(folder);
}

void LocalFolder::activate() {
  PELMORA_ASSERT_MAIN_THREAD();
  if (active_) return;
  active_ = true;
  const auto self = std::static_pointer_cast<LocalFolder>(rootElement->account.lock());
  FileSystemMonitor& monitor = FileSystemMonitor::shared();
  if (isDownloadFolder) monitor.downloadsFolder = self;
  monitor.addFolder(self);
}

void LocalFolder::deactivate() {
  PELMORA_ASSERT_MAIN_THREAD();
  if (!active_) return;
  active_ = false;
  FileSystemMonitor& monitor = FileSystemMonitor::shared();
  if (monitor.downloadsFolder.lock().get() == this) monitor.downloadsFolder.reset();
  monitor.removeFolder(*this);
}

std::shared_ptr<LocalAccountElement> LocalFolder::localRoot() const {
  return std::dynamic_pointer_cast<LocalAccountElement>(rootElement);
}

bool LocalFolder::isExcluded(const fs::path& folder) const { return excludedDirs.set().contains(displayPath(folder)); }

void LocalFolder::setExcluded(const fs::path& folder, bool excluded) {
  QSet<QString> set = excludedDirs.set();
  const QString path = displayPath(folder);
  if (excluded)
    set.insert(path);
  else
    set.remove(path);
  excludedDirs.setSet(std::move(set));
}

void LocalFolder::loadedFoldersChanged() {
  if (!active_) return;
  if (FileSystemMonitor* monitor = FileSystemMonitor::ifMade(CoreContext::current())) monitor->restartStream();
}

std::shared_ptr<LocalFileElement> LocalFolder::elementForPath(const fs::path& path) const {
  const auto root = localRoot();
  if (!root) return nullptr;
  const fs::path wanted = normal(path);
  if (wanted == folderUrl) return root;
  auto inner = wanted.begin();
  for (const fs::path& part : folderUrl) {
    if (part.empty()) continue;
    if (inner == wanted.end() || *inner != part) return nullptr;  // not inside this folder
    ++inner;
  }
  return root->findDescendant({inner, wanted.end()});
}

std::vector<std::shared_ptr<LocalFileElement>> LocalFolder::loadedElementsAt(const fs::path& path) const {
  std::vector<std::shared_ptr<LocalFileElement>> found;
  if (auto element = elementForPath(path)) found.push_back(std::move(element));
  if (const auto root = localRoot())
    for (auto& result : root->resultRowsAt(normal(path))) found.push_back(std::move(result));
  return found;
}

void LocalFolder::rowsMoved(const fs::path& from, const fs::path& to) {
  PELMORA_ASSERT_MAIN_THREAD();
  const auto root = localRoot();
  if (!root || !isAtOrBelow(normal(to), folderUrl)) return;
  root->repointRowsBelow(normal(from), normal(to));
  loadedFoldersChanged();
}

std::optional<FileEventFlag> LocalFolder::reresolveBookmark() {
  PELMORA_ASSERT_MAIN_THREAD();
  const auto root = localRoot();
  if (!root) return std::nullopt;
  const auto resolved = AccountService::bookmarkUrl(uuid);
  if (!resolved) {
    root->disable();
    root->requestReload();
    return FileEventFlag::itemRemoved;
  }
  folderUrl = normal(*resolved);
  root->setName(LocalFileElement::displayName(folderUrl));
  root->setUrl(folderUrl);
  if (!root->enabled()) {
    // Back (put back, made again, or its disk mounted again): usable again, with what it holds now.
    root->enable();
    if (root->isExpanded()) root->loadChildren(false);
    root->requestReload();
  }
  root->refreshRowView();
  return FileEventFlag::itemRenamed;
}

void LocalFolder::removeConfirmed(const ElementList& elements, bool permanent) {
  const ElementList copy = elements;
  for (const auto& element : copy) element->trash(true, permanent);
}

void LocalFolder::setFileServiceDelegate(FileServiceDelegate* delegate) { fileServiceDelegate = delegate; }

void LocalFolder::removeElements(const ElementList& elements, bool confirmed, bool permanent) {
  PELMORA_ASSERT_MAIN_THREAD();
  if (confirmed) {
    removeConfirmed(elements, permanent);
    return;
  }
  if (!fileServiceDelegate) return;
  const std::weak_ptr<LocalFileElement> weakRoot = localRoot();
  fileServiceDelegate->confirmRemoval(elements, uuid, permanent, [weakRoot, elements, permanent] {
    if (const auto root = weakRoot.lock())
      if (const auto folder = std::dynamic_pointer_cast<LocalFolder>(root->account.lock()))
        folder->removeConfirmed(elements, permanent);
  });
}

void LocalFolder::moveElements(const ElementList& elements, const std::shared_ptr<FileElement>& target) {
  target->moveElements(1, elements);
}

void LocalFolder::sortChanged() {
  rootElement->sortChildren();
  rootElement->requestReload();
}

}  // namespace pelmora
