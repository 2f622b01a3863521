/*
 * Shows log text in a read-only plain text widget that also answers two window keys. New text goes
 * in at the document's end through append, with the one character format set up in the
 * constructor, from which font() reads too.
 */
#include "LogViewController.h"

#include <QFontDatabase>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextCursor>
#include <QVBoxLayout>

namespace pelmora {

namespace {

// Ctrl+W closes the log window (logging stops); Ctrl+H only hides it, and logging goes on.
class KeyDownTextView final : public QPlainTextEdit {
 public:
  using QPlainTextEdit::QPlainTextEdit;

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    if (event->modifiers().testFlag(Qt::ControlModifier)) {
      // The modifier is tested as a flag, so Ctrl+Shift+W closes as well. close() sends the window
      // a close event while hide() sends none, and that difference decides whether the window's
      // close handling runs.
      if (event->key() == Qt::Key_W) {
        window()->close();
        return;
      }
      if (event->key() == Qt::Key_H) {
        window()->hide();
        return;
      }
    }
    QPlainTextEdit::keyPressEvent(event);
  }
};

}  // namespace

LogViewController::LogViewController(QWidget* parent) : QWidget(parent), textView_(new KeyDownTextView(this)) {
  setObjectName(QStringLiteral("LogViewController"));
  QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  fixed.setPointSize(10);
  textView_->setObjectName(QStringLiteral("textView"));
  textView_->setReadOnly(true);
  textView_->setFont(fixed);
  textView_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  textColorAttribute_.setFont(fixed);
  textColorAttribute_.setForeground(palette().text());

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(textView_);
}

LogViewController::~LogViewController() = default;

QFont LogViewController::font() const { return textColorAttribute_.font(); }

void LogViewController::append(const QString& line) {
  QScrollBar* bar = textView_->verticalScrollBar();
  // Read before the insertion, which can raise the maximum: at 120 of 120 the view counts as at
  // the end, but if the text grew first to 135, the same 120 would look scrolled back.
  const bool atEnd = bar->value() == bar->maximum();
  QTextCursor cursor(textView_->document());
  cursor.movePosition(QTextCursor::End);
  cursor.insertText(line, textColorAttribute_);
  if (atEnd) bar->setValue(bar->maximum());
}

void LogViewController::clear() { textView_->clear(); }

}  // namespace pelmora

#include "moc_LogViewController.cpp"
