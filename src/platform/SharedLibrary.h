#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <mutex>

namespace pelmora {

// A shared library opened with dlopen at its first use instead of linked: a run that never needs it does
// not pay at start for loading it and the libraries it pulls in. It opens once, whatever the thread asks
// first, and stays open for the rest of the run. A wrapper resolves the functions it uses into a table.
class SharedLibrary {
 public:
  virtual ~SharedLibrary() = default;
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;

  // Opens it on the first call only; whether it opened with every function the wrapper asked for. A
  // failure is logged once.
  bool load();
  // Why load() failed, naming the library ("libcurl could not be loaded: …"); empty otherwise.
  QString failure() const;

 protected:
  // `label` names the library in messages; `fileName` is what dlopen is given: a soname or a path.
  SharedLibrary(QString label, QByteArray fileName);

  // Fills the wrapper's table through resolve(), right after the library opened; returns what went wrong
  // besides a missing function (a set-up call of the library that failed), or nothing.
  virtual QString bind() = 0;
  template <typename F>
  void resolve(F*& slot, const char* name) {
    slot = reinterpret_cast<F*>(symbol(name));
  }
  // Whether every resolve() so far found its function.
  bool resolvedAll() const { return missing_.isEmpty(); }

 private:
  void* symbol(const char* name);
  void open();

  QString label_;
  QByteArray fileName_;
  std::once_flag once_;
  void* handle_ = nullptr;
  QStringList missing_;
  QString failure_;
};

}  // namespace pelmora
