#include "SearchTextField.h"

#include <QKeyEvent>

namespace pelmora {

SearchTextField::SearchTextField(QWidget* parent) : QLineEdit(parent) {
  setObjectName(QStringLiteral("searchField"));
  setFocusPolicy(Qt::StrongFocus);
}

void SearchTextField::setCanBecomeFirstResponder(bool can) {
  canBecomeFirstResponder_ = can;
  setFocusPolicy(can ? Qt::StrongFocus : Qt::NoFocus);
}

bool SearchTextField::isFocused() const {
  if (!isVisible()) return false;
  const QWidget* focus = window()->focusWidget();
  return focus == nullptr || focus == this;
}

void SearchTextField::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    // Taken here: the window must not see Escape as well.
    event->accept();
    emit cancelRequested();
    return;
  }
  QLineEdit::keyPressEvent(event);
}

void SearchTextField::keyReleaseEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Down) emit downArrowReleased();
  QLineEdit::keyReleaseEvent(event);
}

}  // namespace pelmora

#include "moc_SearchTextField.cpp"
