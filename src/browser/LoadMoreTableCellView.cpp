/*
 * Draws the paging row as a push button and turns a click inside it into a request for more rows.
 * Painting and click testing share the same helpers: the title comes from the model's loading
 * state and the button's width from that title, so the clickable area changes with the text.
 */
#include "LoadMoreTableCellView.h"

#include "OutlineModel.h"
#include "ViewController.h"

#include <QApplication>
#include <QFontMetrics>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionViewItem>

using namespace Qt::Literals::StringLiterals;

namespace pelmora {

QString LoadMoreTableCellView::showMoreTitle() { return u"\u22EF Show More"_s; }
QString LoadMoreTableCellView::loadingTitle() { return u"Loading..."_s; }

QString LoadMoreTableCellView::title(ViewController& browser, const QModelIndex& index) {
  return browser.model().isLoadingPage(index) ? loadingTitle() : showMoreTitle();
}

QRect LoadMoreTableCellView::buttonRect(const QStyleOptionViewItem& option, const QString& title) {
  // The button is 24 pixels wider than its text and 2 lower than the row: a title 80 wide in a row
  // 20 high gives 104 by 18.
  const int width = QFontMetrics(option.font).horizontalAdvance(title) + 24;
  return QRect(option.rect.left() + 2, option.rect.top() + 1, width, option.rect.height() - 2);
}

void LoadMoreTableCellView::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index,
                                  ViewController& browser) const {
  QStyleOptionButton button;
  button.text = title(browser, index);
  button.rect = buttonRect(option, button.text);
  button.palette = option.palette;
  button.fontMetrics = option.fontMetrics;
  button.state = QStyle::State_Raised;
  // Without the enabled flag the style draws the button greyed out while the page loads.
  if (!browser.model().isLoadingPage(index)) button.state |= QStyle::State_Enabled;
  QStyle* style = option.widget ? option.widget->style() : QApplication::style();
  style->drawControl(QStyle::CE_PushButton, &button, painter, option.widget);
}

bool LoadMoreTableCellView::click(ViewController& browser, const QModelIndex& index, const QRect& rect,
                                  const QPoint& position) const {
  // Only the fields buttonRect() reads are filled in.
  QStyleOptionViewItem option;
  option.rect = rect;
  option.font = browser.font();
  if (!buttonRect(option, title(browser, index)).contains(position)) return false;
  browser.loadMore(index);
  return true;
}

}  // namespace pelmora
