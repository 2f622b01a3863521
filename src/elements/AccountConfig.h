#pragma once

#include "Brand.h"
#include "Sort.h"

#include <QString>
#include <QUuid>

#include <optional>

namespace pelmora {

// What every account is built from, and what the stored account list keeps of it.
struct AccountConfig {
  QUuid uuid;
  Brand brand = Brand::googleDrive;
  Sort sort = Sort::recent;
  // Carried and stored; nothing else reads it.
  bool open = true;
  // The Dropbox account identifier under which the client keeps the token; none for the other kinds.
  std::optional<QString> altId;
};

}  // namespace pelmora
