#include "AccountService.h"

#include "platform/AppContext.h"
#include "platform/FolderBookmark.h"
#include "platform/Logging.h"
#include "platform/UserDefaults.h"

using namespace Qt::Literals::StringLiterals;

namespace pelmora {

QString AccountService::bookmarkKey(const QUuid& uuid) {
  return u"bookmark-"_s + uuid.toString(QUuid::WithoutBraces).toUpper();
}

std::optional<std::filesystem::path> AccountService::bookmarkUrl(const QUuid& uuid) {
  const std::optional<QString> stored = AppContext::current().userDefaults().string(bookmarkKey(uuid));
  if (!stored) return std::nullopt;
  const auto bookmark = FolderBookmark::decode(*stored);
  if (!bookmark) return std::nullopt;
  auto resolved = bookmark->resolve();
  if (!resolved) {
    qCDebug(lcElements) << "Bookmark of" << uuid << "does not resolve:" << resolved.error().description;
    return std::nullopt;
  }
  return *resolved;
}

}  // namespace pelmora
