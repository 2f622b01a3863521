#pragma once

#include "platform/SystemLog.h"

#include <QString>
#include <QStringList>

namespace pelmora::test {

// A system log double that keeps every line.
class RecordingSystemLog final : public SystemLog {
 public:
  void write(const QString& text) override { lines.append(text); }
  QStringList lines;
};

}  // namespace pelmora::test
