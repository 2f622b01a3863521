#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QtGlobal>

#include <optional>

namespace pelmora::test {

// Sets environment variables for the lifetime of the guard (an empty value sets the variable empty), and
// puts back what they were.
class EnvironmentGuard {
 public:
  using Values = QList<QPair<const char*, QByteArray>>;

  explicit EnvironmentGuard(const Values& values) {
    for (const auto& [name, value] : values) {
      saved_.append({name, qEnvironmentVariableIsSet(name) ? std::optional<QByteArray>(qgetenv(name)) : std::nullopt});
      qputenv(name, value);
    }
  }
  ~EnvironmentGuard() {
    for (const auto& [name, value] : saved_) {
      if (value)
        qputenv(name, *value);
      else
        qunsetenv(name);
    }
  }
  EnvironmentGuard(const EnvironmentGuard&) = delete;
  EnvironmentGuard& operator=(const EnvironmentGuard&) = delete;

 private:
  QList<QPair<const char*, std::optional<QByteArray>>> saved_;
};

}  // namespace pelmora::test
