/*
 * Loads a shared library, lets the caller's bind function fill its table through LibrarySymbols,
 * and turns a failure at any step into one logged message. An empty string means success.
 */
#include "RuntimeLibrary.h"

#include "platform/Logging.h"

#include <QLibrary>

using namespace Qt::Literals::StringLiterals;

namespace pelmora {

QFunctionPointer LibrarySymbols::find(const char* name) {
  const QFunctionPointer found = library_.resolve(name);
  if (!found) missing_ << QString::fromLatin1(name);
  return found;
}

QString openRuntimeLibrary(const QString& fileName, const char* label,
                           const std::function<QString(LibrarySymbols&)>& bind) {
  QLibrary library(fileName);
  library.setLoadHints(QLibrary::ResolveAllSymbolsHint);
  QString reason;
  if (!library.load()) {
    reason = library.errorString();
  } else {
    LibrarySymbols symbols(library);
    reason = bind(symbols);
    if (reason.isEmpty() && !symbols.missing().isEmpty()) reason = u"it lacks "_s + symbols.missing().join(u", "_s);
    // QLibrary's destructor does not unload, so after a success the functions found stay valid
    // although `library` goes out of scope here.
    if (!reason.isEmpty()) library.unload();
  }
  if (reason.isEmpty()) return {};
  const QString failure = QLatin1StringView(label) + u" could not be loaded: "_s + reason;
  qCWarning(lcPlatform).noquote() << failure;
  return failure;
}

}  // namespace pelmora
