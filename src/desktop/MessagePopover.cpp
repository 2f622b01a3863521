/*
 * Shows a wrapped message in a Popover. show() stores the text in the view, lets refresh() copy it
 * into the label, and then shows the popover, which takes its size from the content at that
 * moment.
 */
#include "MessagePopover.h"

#include "Popover.h"

#include <QLabel>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

namespace pelmora {

namespace {

constexpr int kMessageWidth = 260;

}  // namespace

MessagePopoverView::MessagePopoverView(QWidget* parent) : QWidget(parent), messageField_(new QLabel(this)) {
  setObjectName(u"MessagePopoverViewController"_s);
  messageField_->setObjectName(u"messageField"_s);
  messageField_->setWordWrap(true);
  // With the width fixed, a longer message makes the popover taller, not wider.
  messageField_->setFixedWidth(kMessageWidth);
  messageField_->setTextFormat(Qt::PlainText);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(12, 12, 12, 12);
  layout->addWidget(messageField_);
}

void MessagePopoverView::refresh() {
  if (message) messageField_->setText(*message);
}

MessagePopover::MessagePopover() : view_(new MessagePopoverView()), popover_(new Popover(view_)) {}

MessagePopover::~MessagePopover() {
  popover_->hide();
  // Deferred so that an event being handled inside the popover can finish; the view is its child
  // and is deleted with it.
  popover_->deleteLater();
}

void MessagePopover::show(const QString& message, QWidget* view, const QRect& rect) {
  view_->message = message;
  view_->refresh();
  popover_->showRelativeTo(view, rect);
}

}  // namespace pelmora
