/*
 * A line edit that turns Escape and the released down arrow into signals and filters drags by
 * their content. The three drag handlers share one test, so a drag refused on entry is also
 * refused on move and drop. Other keys and accepted text keep the usual line edit behaviour.
 */
#include "SearchTextField.h"

#include "browser/OutlineDragData.h"

#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMimeData>

namespace pelmora {

SearchTextField::SearchTextField(QWidget* parent) : QLineEdit(parent) {
  setObjectName(QStringLiteral("searchField"));
  setFocusPolicy(Qt::StrongFocus);
}

void SearchTextField::setCanBecomeFirstResponder(bool can) {
  canBecomeFirstResponder_ = can;
  // The policy governs focus by click and Tab; it does not take away focus the field already has,
  // and code can still call setFocus().
  setFocusPolicy(can ? Qt::StrongFocus : Qt::NoFocus);
}

bool SearchTextField::isFocused() const {
  if (!isVisible()) return false;
  // This is the focus widget the window remembers, which it keeps even while the window is not
  // active. A hidden field never counts as focused.
  const QWidget* focus = window()->focusWidget();
  return focus == nullptr || focus == this;
}

// Text alone is not enough: dragged files and outline rows may carry text as well, so either of
// their formats rules the drag out.
bool SearchTextField::takesDrag(const QMimeData* data) {
  return data != nullptr && data->hasText() && !data->hasUrls() &&
         !data->hasFormat(QString::fromLatin1(OutlineDragData::outlineItemType));
}

void SearchTextField::dragEnterEvent(QDragEnterEvent* event) {
  if (!takesDrag(event->mimeData())) {
    event->ignore();
    return;
  }
  QLineEdit::dragEnterEvent(event);
}

void SearchTextField::dragMoveEvent(QDragMoveEvent* event) {
  if (!takesDrag(event->mimeData())) {
    event->ignore();
    return;
  }
  QLineEdit::dragMoveEvent(event);
}

void SearchTextField::dropEvent(QDropEvent* event) {
  if (!takesDrag(event->mimeData())) {
    event->ignore();
    return;
  }
  QLineEdit::dropEvent(event);
}

void SearchTextField::keyPressEvent(QKeyEvent* event) {
  // Only a bare Escape cancels; with a modifier it goes to the line edit like other keys.
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    // Taken here: the window must not see Escape as well.
    event->accept();
    emit cancelRequested();
    return;
  }
  QLineEdit::keyPressEvent(event);
}

void SearchTextField::keyReleaseEvent(QKeyEvent* event) {
  // The signal goes out first, and the line edit still gets the release.
  if (event->key() == Qt::Key_Down) emit downArrowReleased();
  QLineEdit::keyReleaseEvent(event);
}

}  // namespace pelmora

#include "moc_SearchTextField.cpp"
