#pragma once

#include <QString>

namespace pelmora {

// What a children container needs of its rows: an identity and a display name, both readable and writable.
class UniquelyIdentified {
 public:
  virtual ~UniquelyIdentified() = default;

  virtual QString id() const = 0;
  virtual void setId(const QString& id) = 0;
  virtual const QString& name() const = 0;
  virtual void setName(const QString& name) = 0;
};

}  // namespace pelmora
