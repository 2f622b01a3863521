#pragma once

#include <QList>
#include <QString>

namespace pelmora {

// One line of a checkbox list.
struct CheckboxItem {
  bool enabled = false;
  QString title;
  QString id;
  int tag = 0;
};

// What a checkbox list shows.
class CheckboxModel {
 public:
  virtual ~CheckboxModel() = default;
  virtual QList<CheckboxItem> items() const = 0;
  virtual void setItems(QList<CheckboxItem> items) = 0;
};

}  // namespace pelmora
