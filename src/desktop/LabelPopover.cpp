/*
 * Shows a text beside a widget, in a top-level window that is made once and used again by each
 * show(). show() measures the widget in global coordinates, lets placement() choose the side, and
 * shows the window only after moving it and setting its taskbar state.
 */
#include "LabelPopover.h"

#include "WindowActivation.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScreen>
#include <QWidget>

namespace pelmora {

namespace {

constexpr int kPadding = 5;

}  // namespace

LabelPopover::LabelPopover(const QString& text)
    : window_(std::make_unique<QWidget>(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                                                     Qt::WindowDoesNotAcceptFocus |
                                                     Qt::WindowTransparentForInput)) {
  window_->setObjectName(QStringLiteral("LabelPopover"));
  window_->setAttribute(Qt::WA_ShowWithoutActivating);
  auto* layout = new QHBoxLayout(window_.get());
  layout->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
  labelField_ = new QLabel(window_.get());
  labelField_->setTextFormat(Qt::PlainText);  // an account's name, as the service gave it
  labelField_->setText(text);
  layout->addWidget(labelField_, 0, Qt::AlignCenter);
  window_->adjustSize();
}

LabelPopover::~LabelPopover() = default;

QPoint LabelPopover::placement(const QRect& target, const QSize& size, const QRect& screen) {
  // Centres by integer halves: a target with top 100 and height 40 and a label 20 high give 100 +
  // 20 - 10 = 110.
  const int y = target.top() + target.height() / 2 - size.height() / 2;
  const QPoint right(target.x() + target.width() + kGap, y);
  // Tests the whole label, so crossing the top or bottom edge also sends it to the left, at the
  // same y.
  if (screen.isEmpty() || screen.contains(QRect(right, size))) return right;
  return {target.x() - kGap - size.width(), y};
}

void LabelPopover::show(QWidget* view) {
  if (view == nullptr || view->window() == nullptr) return;
  const QRect target(view->mapToGlobal(QPoint(0, 0)), view->size());
  const QScreen* screen = view->window()->screen();
  window_->adjustSize();
  window_->move(placement(target, window_->size(), screen != nullptr ? screen->geometry() : QRect()));
  // Must precede show(), as it does nothing for a window that is already visible.
  WindowActivation::keepOffTaskbar(window_.get());
  window_->show();
}

void LabelPopover::close() { window_->hide(); }

}  // namespace pelmora
