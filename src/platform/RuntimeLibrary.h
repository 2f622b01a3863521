#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <mutex>

class QLibrary;

namespace pelmora {

// Finds the functions of an open library by name for a table, noting those it lacks.
class LibrarySymbols {
 public:
  explicit LibrarySymbols(QLibrary& library) : library_(library) {}

  template <typename F>
  void operator()(F*& slot, const char* name) {
    slot = reinterpret_cast<F*>(find(name));
  }
  const QStringList& missing() const { return missing_; }

 private:
  QFunctionPointer find(const char* name);

  QLibrary& library_;
  QStringList missing_;
};

// Opens the library `fileName` and hands it to `bind`; why that failed, naming the library by `label`
// ("libcurl could not be loaded: …"), or nothing. A failure is logged.
QString openRuntimeLibrary(const QString& fileName, const char* label,
                           const std::function<QString(LibrarySymbols&)>& bind);

// A shared library opened at its first use instead of linked: a run that never needs it does not pay at
// start for loading it and the libraries it pulls in. It opens once, whatever thread asks first, and stays
// open for the rest of the run. `Functions` is the table of what the program calls: it names the library
// (kLabel, kFileName) and fills itself in bind(), which answers what went wrong besides a missing function.
template <typename Functions>
class RuntimeLibrary {
 public:
  // `fileName` as the loader takes it; tests name one that does not exist.
  explicit RuntimeLibrary(QString fileName = QString::fromLatin1(Functions::kFileName))
      : fileName_(std::move(fileName)) {}
  RuntimeLibrary(const RuntimeLibrary&) = delete;
  RuntimeLibrary& operator=(const RuntimeLibrary&) = delete;

  // The functions, loading the library on the first call; null when it could not be (failure() says why).
  const Functions* functions() {
    std::call_once(once_, [this] {
      failure_ = openRuntimeLibrary(fileName_, Functions::kLabel,
                                    [this](LibrarySymbols& symbols) { return functions_.bind(symbols); });
    });
    return failure_.isEmpty() ? &functions_ : nullptr;
  }
  // Why the load failed, naming the library; empty otherwise.
  QString failure() const { return failure_; }

 private:
  QString fileName_;
  std::once_flag once_;
  Functions functions_;
  QString failure_;
};

}  // namespace pelmora
