#pragma once

#include "platform/Timestamp.h"

#include <QtGlobal>

#include <optional>

namespace pelmora {

// The attributes of one file as the element tree stores them; all absent when they cannot be read.
struct FileAttributes {
  std::optional<Timestamp> lastModifiedDate;
  std::optional<Timestamp> createdDate;
  std::optional<qint64> size;  // absent for folders

  bool operator==(const FileAttributes&) const = default;
};

}  // namespace pelmora
