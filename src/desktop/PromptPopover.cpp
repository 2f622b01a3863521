/*
 * Shows a message and a button in a Popover and runs a callback on a click. show() stores the
 * texts and a wrapped callback in the view, refreshes it and places the popover. A click reaches
 * onButtonClick(), which takes the wrapper out and runs it; the wrapper calls the caller's
 * callback first and hides the popover after it.
 */
#include "PromptPopover.h"

#include "Popover.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

namespace pelmora {

namespace {

constexpr int kMessageWidth = 260;

}  // namespace

PromptPopoverView::PromptPopoverView(QWidget* parent)
    : QWidget(parent), messageField_(new QLabel(this)), promptButton_(new QPushButton(this)) {
  setObjectName(u"PromptPopoverViewController"_s);
  messageField_->setObjectName(u"messageField"_s);
  messageField_->setWordWrap(true);
  messageField_->setFixedWidth(kMessageWidth);
  messageField_->setTextFormat(Qt::PlainText);
  promptButton_->setObjectName(u"promptButton"_s);
  promptButton_->setAutoDefault(false);
  promptButton_->setFocusPolicy(Qt::NoFocus);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(12, 12, 12, 12);
  layout->addWidget(messageField_);
  layout->addWidget(promptButton_, 0, Qt::AlignRight);
  QObject::connect(promptButton_, &QPushButton::clicked, this, [this] { onButtonClick(); });
}

void PromptPopoverView::refresh() {
  // A text that was not set leaves the widget as it is.
  if (message) messageField_->setText(*message);
  if (buttonText) promptButton_->setText(*buttonText);
}

void PromptPopoverView::onButtonClick() {
  // Taken before it runs: a second click that arrives before the popover has closed finds nothing.
  std::function<void()> callback = std::exchange(buttonCallback, nullptr);
  // Runs from the local copy, so the callable stays alive even when the callback destroys the
  // owner, whose destructor clears buttonCallback.
  if (callback) callback();
}

PromptPopover::PromptPopover() : view_(new PromptPopoverView()), popover_(new Popover(view_)) {}

PromptPopover::~PromptPopover() {
  // The owner may go from inside the callback, while the button still handles its click.
  view_->buttonCallback = nullptr;
  popover_->hide();
  // A direct delete could destroy the button while its clicked signal is still being emitted.
  popover_->deleteLater();
}

void PromptPopover::show(const QString& message, const QString& buttonText, QWidget* view,
                         std::function<void()> callback, const QRect& rect) {
  view_->message = message;
  view_->buttonText = buttonText;
  view_->refresh();
  // The wrapper holds a guarded pointer and not `this`, since the callback may destroy the
  // PromptPopover; the pointer turns null once the popover is deleted.
  QPointer<Popover> popover(popover_);
  view_->buttonCallback = [popover, callback = std::move(callback)] {
    if (callback) callback();
    if (popover) popover->hide();
  };
  popover_->showRelativeTo(view, rect);
}

}  // namespace pelmora
