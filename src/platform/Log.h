#pragma once

class QString;

namespace pelmora {

// The user-visible log. The log window implements it; it keeps a line only while it is shown.
class Log {
 public:
  virtual ~Log() = default;
  virtual void log(const QString& text) = 0;
};

}  // namespace pelmora
