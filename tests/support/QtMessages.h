#pragma once

#include <QString>

namespace pelmora::test {

// Fails the running test on any qWarning, qCritical or qFatal that no ExpectWarning allows.
void installQtMessageHandler();

// True when an ExpectWarning alive now allows this message (it then counts it).
bool allowWarning(const QString& message);

// Allows warnings that contain `fragment` while it lives, and fails if none came.
class ExpectWarning {
 public:
  explicit ExpectWarning(QString fragment);
  ~ExpectWarning();
  ExpectWarning(const ExpectWarning&) = delete;
  ExpectWarning& operator=(const ExpectWarning&) = delete;

  int count() const { return seen_; }

 private:
  friend bool allowWarning(const QString& message);
  QString fragment_;
  int seen_ = 0;
  ExpectWarning* previous_ = nullptr;
};

}  // namespace pelmora::test
