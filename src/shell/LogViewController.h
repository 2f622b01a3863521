#pragma once

#include <QTextCharFormat>
#include <QWidget>

class QFont;
class QPlainTextEdit;

namespace pelmora {

// The content of the log window: a read-only text in the system's fixed font at 10 points.
class LogViewController final : public QWidget {
  Q_OBJECT

 public:
  explicit LogViewController(QWidget* parent = nullptr);
  ~LogViewController() override;

  // Appends the line; follows it only when the view was already scrolled to the end, so that someone
  // reading older lines is not moved.
  void append(const QString& line);
  void clear();

  QPlainTextEdit* textView() const { return textView_; }
  QFont font() const;

 private:
  QPlainTextEdit* textView_ = nullptr;
  QTextCharFormat textColorAttribute_;
};

}  // namespace pelmora
