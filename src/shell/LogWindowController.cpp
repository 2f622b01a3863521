/*
 * Stamps each line with a time, passes it to the log view and offers a Clear button. An accepted
 * close empties the view and then emits loggingStopped, so listeners find the text already gone;
 * hiding the window does neither.
 */
#include "LogWindowController.h"

#include "LogViewController.h"

#include <QCloseEvent>
#include <QDateTime>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

namespace pelmora {

LogWindowController::LogWindowController(Clock clock, QWidget* parent)
    : QWidget(parent, Qt::Window), clock_(std::move(clock)), view_(new LogViewController(this)) {
  setObjectName(u"LogWindowController"_s);
  setWindowTitle(u"Pelmora Log"_s);
  resize(640, 400);

  auto* clearButton = new QPushButton(u"Clear"_s, this);
  clearButton->setObjectName(u"clearButton"_s);
  connect(clearButton, &QPushButton::clicked, this, &LogWindowController::clear);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(clearButton);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(view_);
  layout->addLayout(buttons);
}

LogWindowController::~LogWindowController() = default;

QString LogWindowController::timestamp(const QDateTime& when) {
  const QDateTime local = when.toLocalTime();
  QString stamp = local.toString(u"yyyy-MM-dd'T'HH:mm:ss"_s);
  const int offset = local.offsetFromUtc();
  if (offset == 0) return stamp + u'Z';
  // The sign is taken apart first, as dividing a negative offset would put a minus into both
  // fields. For -12600 seconds this gives 210 minutes, then 3 and 30, and the stamp ends in
  // "-03:30".
  const int minutes = qAbs(offset) / 60;
  return stamp + (offset < 0 ? u'-' : u'+') + QString::number(minutes / 60).rightJustified(2, u'0') + u':' +
         QString::number(minutes % 60).rightJustified(2, u'0');
}

void LogWindowController::log(const QString& text) {
  const QDateTime now = clock_ ? clock_() : QDateTime::currentDateTime();
  // The view adds no line break of its own, so without this one the next entry would run on in the
  // same line.
  view_->append(timestamp(now) + u": "_s + text + u'\n');
}

void LogWindowController::clear() { view_->clear(); }

void LogWindowController::closed() {
  view_->clear();
  emit loggingStopped();
}

void LogWindowController::closeEvent(QCloseEvent* event) {
  QWidget::closeEvent(event);
  if (event->isAccepted()) closed();
}

}  // namespace pelmora

#include "moc_LogWindowController.cpp"
