#pragma once

#include <QLineEdit>

namespace pelmora {

// The browser's search field. Escape asks to cancel the search instead of reaching the window, and the
// down arrow, once released, asks to move into the outline.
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

 signals:
  void cancelRequested();
  void downArrowReleased();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;

 private:
  bool canBecomeFirstResponder_ = true;
};

}  // namespace pelmora
