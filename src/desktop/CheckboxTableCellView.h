#pragma once

#include <QWidget>

class QCheckBox;

namespace pelmora {

// One row of a checkbox list: a checkbox carrying its item's title, state and tag.
class CheckboxTableCellView final : public QWidget {
 public:
  explicit CheckboxTableCellView(QWidget* parent = nullptr);

  QCheckBox* checkbox() const { return checkbox_; }
  int tag() const { return tag_; }
  void setTag(int tag) { tag_ = tag; }

  // The box's click. The list keeps no state of its own yet, so nothing follows it.
  void checkboxToggled() {}

 private:
  QCheckBox* checkbox_;
  int tag_ = 0;
};

}  // namespace pelmora
