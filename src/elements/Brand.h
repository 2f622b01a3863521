#pragma once

#include <QString>

#include <optional>

namespace pelmora {

// The kind of an account; the raw values are the stored "type".
enum class Brand : int {
  googleDrive = 0,
  oneDrive = 1,  // no account class: stored records of it are skipped
  dropbox = 2,
  macOS = 3,  // a local folder
};

// The kind for a stored raw value; none outside 0 … 3.
std::optional<Brand> brandFromRaw(qint64 raw);
inline int rawValue(Brand brand) { return static_cast<int>(brand); }
// The icon key of the kind's placeholder row.
QString placeholderIconKey(Brand brand);

}  // namespace pelmora
