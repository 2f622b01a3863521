/*
 * Opens the library and has bind() fill the wrapper's table, once; later load() calls only report
 * whether failure_ stayed empty, which failure() explains.
 */
#include "SharedLibrary.h"

#include "platform/Logging.h"

#include <dlfcn.h>

using namespace Qt::Literals::StringLiterals;

namespace pelmora {

SharedLibrary::SharedLibrary(QString label, QByteArray fileName)
    : label_(std::move(label)), fileName_(std::move(fileName)) {}

bool SharedLibrary::load() {
  std::call_once(once_, [this] { open(); });
  return failure_.isEmpty();
}

QString SharedLibrary::failure() const { return failure_; }

void SharedLibrary::open() {
  QString reason;
  handle_ = ::dlopen(fileName_.constData(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_) {
    const char* text = ::dlerror();
    reason = text ? QString::fromLocal8Bit(text) : QString::fromLocal8Bit(fileName_);
  } else {
    reason = bind();
    // An error from bind() wins over missing names; with a and b absent, the reason reads "it
    // lacks a, b".
    if (reason.isEmpty() && !missing_.isEmpty()) reason = u"it lacks "_s + missing_.join(u", "_s);
    if (!reason.isEmpty()) {
      ::dlclose(handle_);
      // Pointers already resolved dangle after dlclose, so the table may be used only when load()
      // returned true.
      handle_ = nullptr;
    }
  }
  if (reason.isEmpty()) return;
  failure_ = label_ + u" could not be loaded: "_s + reason;
  qCWarning(lcPlatform).noquote() << failure_;
}

void* SharedLibrary::symbol(const char* name) {
  void* found = ::dlsym(handle_, name);
  if (!found) missing_ << QString::fromLatin1(name);
  return found;
}

}  // namespace pelmora
