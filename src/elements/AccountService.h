#pragma once

#include <QString>
#include <QUuid>

#include <filesystem>
#include <optional>

namespace pelmora {

// The accounts of the program. So far only the lookup of a local folder's stored bookmark.
class AccountService final {
 public:
  AccountService() = delete;

  // The user-defaults key of an account's bookmark: "bookmark-" and the uppercase uuid.
  static QString bookmarkKey(const QUuid& uuid);
  // The folder the bookmark stored for the account names now; none when nothing usable is stored or
  // the folder cannot be found.
  static std::optional<std::filesystem::path> bookmarkUrl(const QUuid& uuid);
};

}  // namespace pelmora
