#pragma once

#include <QtGlobal>

#include <optional>

namespace pelmora {

// The order of an account's listings; the raw values are the stored "sort".
enum class Sort : int {
  recent = 0,    // newest modification first
  aZ = 1,        // name A to Z, folders first
  zA = 2,        // name Z to A, folders first
  recent10 = 3,  // newest first, and Google Drive lists 10 items per page
};

// The order for a stored raw value; none outside 0 … 3.
std::optional<Sort> sortFromRaw(qint64 raw);
inline int rawValue(Sort sort) { return static_cast<int>(sort); }

}  // namespace pelmora
