/*
 * Draws three quarters of a circle at the angle the browser's row animations give, keeping none of
 * its own.
 */
#include "LoadingTableCellView.h"

#include "RowAnimations.h"
#include "ViewController.h"

#include <QPainter>
#include <QPalette>
#include <QStyleOptionViewItem>

#include <cmath>

namespace pelmora {

void LoadingTableCellView::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index,
                                 ViewController& browser) const {
  // Painted means in view: the next frame turns the arc on, by the clock.
  RowAnimations& animations = browser.animations();
  animations.loadingPainted(index);
  // Qt measures arcs counter-clockwise from three o'clock in sixteenths of a degree. Subtracting
  // from 90 starts at the top and turns clockwise: a spinner angle of 30 gives 60, passed on as
  // 960.
  const int start = static_cast<int>(std::lround(90.0 - animations.spinnerAngle()));
  const int side = qMin(12, option.rect.height() - 4);
  const QRect circle(option.rect.left() + 4, option.rect.top() + (option.rect.height() - side) / 2, side, side);
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);
  painter->setPen(QPen(option.palette.color(QPalette::Disabled, QPalette::Text), 2));
  painter->drawArc(circle, start * 16, 270 * 16);
  painter->restore();
}

}  // namespace pelmora
