#pragma once

#include <QLineEdit>

class QMimeData;

namespace pelmora {

// The browser's search field. Escape asks to cancel the search instead of reaching the window, and the
// down arrow, once released, asks to move into the outline. It takes dragged text; files dragged onto it
// go on to the window's drop.
class SearchTextField final : public QLineEdit {
  Q_OBJECT

 public:
  explicit SearchTextField(QWidget* parent = nullptr);

  // Whether a click or Tab may focus the field; the browser turns it off while its window appears, so
  // that the outline keeps the keyboard.
  bool canBecomeFirstResponder() const { return canBecomeFirstResponder_; }
  void setCanBecomeFirstResponder(bool can);

  // The field is its window's focus, or the window has no focus at all.
  bool isFocused() const;
  // Whether a drag of `data` is the field's: text, without URLs or the outline's rows.
  static bool takesDrag(const QMimeData* data);

 signals:
  void cancelRequested();
  void downArrowReleased();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  // A drag that is not the field's is ignored, and so reaches the window.
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  bool canBecomeFirstResponder_ = true;
};

}  // namespace pelmora
