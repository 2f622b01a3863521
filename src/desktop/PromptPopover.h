#pragma once

#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QPushButton;

namespace pelmora {

class Popover;

// The content of a PromptPopover: a message and one button.
class PromptPopoverView final : public QWidget {
 public:
  explicit PromptPopoverView(QWidget* parent = nullptr);

  QLabel* messageField() const { return messageField_; }
  QPushButton* promptButton() const { return promptButton_; }

  std::function<void()> buttonCallback;
  std::optional<QString> message;
  std::optional<QString> buttonText;

  // Shows the stored message and button title.
  void refresh();
  // The button's action: runs the callback once.
  void onButtonClick();

 private:
  QLabel* messageField_;
  QPushButton* promptButton_;
};

// A message with one button that runs a callback, beside a view; for example a transfer's error with
// "Dismiss". Made on first use and shown again for every message.
class PromptPopover final {
 public:
  PromptPopover();
  ~PromptPopover();
  PromptPopover(const PromptPopover&) = delete;
  PromptPopover& operator=(const PromptPopover&) = delete;

  // Shows `message` and a button titled `buttonText` beside `rect` of `view` (the whole view when empty).
  // The button runs `callback`, then the popover closes. A new showing replaces the texts and the callback.
  void show(const QString& message, const QString& buttonText, QWidget* view, std::function<void()> callback,
            const QRect& rect = QRect());

  PromptPopoverView* promptPopoverView() const { return view_; }
  Popover* popover() const { return popover_; }

 private:
  PromptPopoverView* view_;
  Popover* popover_;
};

}  // namespace pelmora
