/*
 * Connects the view's item events to the cell for each row's kind. Painting, tooltips and
 * left-button releases all look the cell up by index and pass it the row's rectangle, so a cell
 * can place its controls the same way for drawing and for hit testing. Whatever a cell declines
 * goes back to the view or to the base delegate.
 */
#include "RowDelegate.h"

#include "OutlineModel.h"
#include "RowCell.h"
#include "ViewController.h"

#include <QAbstractItemView>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QToolTip>

namespace pelmora {

RowDelegate::RowDelegate(ViewController& browser, QObject* parent) : QStyledItemDelegate(parent), browser_(browser) {}

void RowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  // The option is const, so a copy is filled from the index's data and then given the hover state.
  QStyleOptionViewItem opt = option;
  initStyleOption(&opt, index);
  // The cells show their hover buttons on the outline's mark of the row under the pointer.
  opt.state.setFlag(QStyle::State_MouseOver, browser_.model().isHoverMarked(index));
  browser_.cellFor(index).paint(painter, opt, index, browser_);
}

QSize RowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
  return QSize(option.rect.width(), rowHeight);
}

bool RowDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                            const QModelIndex& index) {
  if (event && view && index.isValid() && event->type() == QEvent::ToolTip) {
    // Three answers: no value falls through to the base class and the row's own tooltip, an empty
    // text hides the tooltip, and other text is shown. The last two return true, which keeps the
    // row's own tooltip away.
    if (const std::optional<QString> tip =
            browser_.cellFor(index).toolTip(browser_, index, option.rect, event->pos())) {
      if (tip->isEmpty())
        QToolTip::hideText();
      else
        QToolTip::showText(event->globalPos(), *tip, view);
      return true;
    }
  }
  return QStyledItemDelegate::helpEvent(event, view, option, index);
}

bool RowDelegate::editorEvent(QEvent* event, QAbstractItemModel*, const QStyleOptionViewItem& option,
                              const QModelIndex& index) {
  // Controls act on release, not on press. Returning false leaves the event to the view's normal
  // handling; this type test also makes the cast below valid.
  if (event->type() != QEvent::MouseButtonRelease) return false;
  const auto* mouse = static_cast<QMouseEvent*>(event);
  if (mouse->button() != Qt::LeftButton) return false;
  return browser_.cellFor(index).click(browser_, index, option.rect, mouse->position().toPoint());
}

}  // namespace pelmora

#include "moc_RowDelegate.cpp"
