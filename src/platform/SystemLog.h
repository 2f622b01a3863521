#pragma once

class QString;

namespace pelmora {

// The system's own log, for failures that must be kept when no window of ours is there to show them.
// An interface because the real one writes outside the test's reach; tests use a recording double.
class SystemLog {
 public:
  virtual ~SystemLog() = default;
  virtual void write(const QString& text) = 0;
};

// syslog(3): the user facility at the notice level, under the program's name.
class SyslogSystemLog final : public SystemLog {
 public:
  void write(const QString& text) override;
};

}  // namespace pelmora
