#pragma once

#include "platform/Log.h"

#include <QString>
#include <QStringList>

namespace pelmora::test {

// A log window double that keeps every line.
class RecordingLog final : public Log {
 public:
  void log(const QString& text) override { lines.append(text); }
  bool contains(const QString& fragment) const {
    for (const QString& line : lines)
      if (line.contains(fragment)) return true;
    return false;
  }
  QStringList lines;
};

}  // namespace pelmora::test
