#pragma once

#include "support/Spin.h"

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QRect>
#include <QStringList>

#include <gtest/gtest.h>

namespace pelmora::test {

// A helper program of the x11 checks, which reports on its standard output one line per event, each
// starting with a word ("ready X Y W H" once its window shows).
class HelperProcess : public QProcess {
 public:
  HelperProcess() = default;
  ~HelperProcess() override {
    if (state() != QProcess::NotRunning) {
      kill();
      waitForFinished();
    }
  }

  // Starts the program and answers where its content is on the screen; empty when it did not show.
  QRect startShown(const QString& program, const QStringList& arguments) {
    output_.clear();
    start(program, arguments);
    EXPECT_TRUE(spinUntil([&] { return !said("ready").isEmpty(); })) << "the helper did not show";
    const QList<QByteArray> ready = said("ready");
    if (ready.size() < 5) return {};
    return QRect(ready[1].toInt(), ready[2].toInt(), ready[3].toInt(), ready[4].toInt());
  }
  // Whether it says `word` (on a line of its own or first) before the wait runs out.
  bool waitFor(const QByteArray& word) {
    return spinUntil([&] { return !said(word).isEmpty(); });
  }
  // The words of the first line that begins with `word`, or none.
  QList<QByteArray> said(const QByteArray& word) {
    for (const QByteArray& line : read().split('\n'))
      if (line.startsWith(QByteArray(word + ' ')) || line == word) return line.split(' ');
    return {};
  }
  // What follows `word` on every line that begins with it.
  QList<QByteArray> lines(const QByteArray& word) {
    QList<QByteArray> found;
    for (const QByteArray& line : read().split('\n'))
      if (line.startsWith(QByteArray(word + ' '))) found << line.mid(word.size() + 1);
    return found;
  }
  // Forgets what it said so far, so that the next lines are read as the first.
  void forget() {
    read();
    output_.clear();
  }
  // Everything it said so far.
  const QByteArray& read() {
    output_ += readAllStandardOutput();
    return output_;
  }

 private:
  QByteArray output_;
};

}  // namespace pelmora::test
