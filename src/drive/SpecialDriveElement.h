#pragma once

#include <QString>

#include <optional>

namespace pelmora {

// The virtual folders whose listing is not a plain folder's: Shared With Me, Starred, Trash and Shared
// Drives. A listing of one sends its own `q`, and its own field selection when it has one.
class SpecialDriveElement {
 public:
  explicit SpecialDriveElement(const QString& query) : query(query) {}
  SpecialDriveElement(const QString& query, const QString& queryFields) : query(query), fields_(queryFields) {}
  virtual ~SpecialDriveElement() = default;

  std::optional<QString> queryFields() const {
    if (fields_.isNull()) return std::nullopt;
    return fields_;
  }

  const QString query;

 private:
  const QString fields_;
};

}  // namespace pelmora
