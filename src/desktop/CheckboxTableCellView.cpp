/*
 * Builds one row: a checkbox inset 4 pixels at the sides and not at all above or below, whose
 * clicks go to checkboxToggled().
 */
#include "CheckboxTableCellView.h"

#include <QCheckBox>
#include <QHBoxLayout>

using namespace Qt::Literals::StringLiterals;

namespace pelmora {

CheckboxTableCellView::CheckboxTableCellView(QWidget* parent) : QWidget(parent), checkbox_(new QCheckBox(this)) {
  setObjectName(u"CheckboxTableCellView"_s);
  checkbox_->setObjectName(u"checkbox"_s);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(4, 0, 4, 0);
  layout->addWidget(checkbox_);
  // clicked is not emitted by setChecked(), so filling a row does not count as a toggle.
  connect(checkbox_, &QCheckBox::clicked, this, [this] { checkboxToggled(); });
}

}  // namespace pelmora
