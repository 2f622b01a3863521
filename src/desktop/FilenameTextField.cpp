#include "FilenameTextField.h"

#include <QFocusEvent>

using namespace Qt::Literals::StringLiterals;

namespace pelmora {

FilenameTextField::FilenameTextField(const QString& text, QWidget* parent) : QLineEdit(text, parent) {
  setObjectName(u"FilenameTextField"_s);
  selectBaseName();
}

qsizetype FilenameTextField::baseNameLength(const QString& name) {
  const qsizetype dot = name.lastIndexOf(u'.');
  return dot > 0 ? dot : name.size();
}

void FilenameTextField::selectBaseName() { setSelection(0, static_cast<int>(baseNameLength(text()))); }

void FilenameTextField::focusInEvent(QFocusEvent* event) {
  // The line edit selects everything for some focus reasons; the base name wins.
  QLineEdit::focusInEvent(event);
  selectBaseName();
}

}  // namespace pelmora
