/*
 * Draws plain text with a link's looks and hands its address to the workspace on the press, not on
 * the release. All three mouse handlers accept their events, so no parent widget sees any part of
 * a click.
 */
#include "HyperTextField.h"

#include "elements/CoreContext.h"
#include "platform/Workspace.h"

#include <QMouseEvent>
#include <QPalette>
#include <QUrl>

using namespace Qt::Literals::StringLiterals;

namespace pelmora {

HyperTextField::HyperTextField(const QString& text, QWidget* parent) : QLabel(parent) {
  setObjectName(u"HyperTextField"_s);
  setTextFormat(Qt::PlainText);
  setText(text);
  setCursor(Qt::PointingHandCursor);
  QFont linkFont = font();
  linkFont.setUnderline(true);
  setFont(linkFont);
  setForegroundRole(QPalette::Link);
}

void HyperTextField::mousePressEvent(QMouseEvent* event) {
  event->accept();
  // Strict parsing makes a malformed address invalid, and an unset one gives an empty URL; either
  // way the press does nothing.
  const QUrl url(href_, QUrl::StrictMode);
  if (url.isValid() && !url.isEmpty()) CoreContext::current().workspace().openUrl(url);
}

void HyperTextField::mouseReleaseEvent(QMouseEvent* event) { event->accept(); }

void HyperTextField::mouseDoubleClickEvent(QMouseEvent* event) { event->accept(); }

}  // namespace pelmora

#include "moc_HyperTextField.cpp"
