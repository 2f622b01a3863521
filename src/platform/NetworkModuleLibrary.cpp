#include "NetworkModuleLibrary.h"

#include "platform/NetworkModule.h"

#include <QFile>
#include <QFileInfo>

using namespace Qt::Literals::StringLiterals;

namespace pelmora {

NetworkModuleLibrary::NetworkModuleLibrary(QByteArray fileName)
    : SharedLibrary(u"The network module"_s, std::move(fileName)) {}

NetworkModuleLibrary::~NetworkModuleLibrary() = default;

NetworkModule* NetworkModuleLibrary::module() { return load() ? module_.get() : nullptr; }

NetworkModuleLibrary& NetworkModuleLibrary::system() {
  // The module stays loaded for the whole run, as a linked library would.
  static NetworkModuleLibrary library(systemFileName());
  return library;
}

QByteArray NetworkModuleLibrary::systemFileName() {
  // An installed program finds it beside itself; the build tree's programs and tests where it was built.
  if (const QString self = QFileInfo(u"/proc/self/exe"_s).symLinkTarget(); !self.isEmpty()) {
    const QString beside = QFileInfo(self).absolutePath() + u'/' + QLatin1StringView(PELMORA_NETWORK_MODULE_NAME);
    if (QFileInfo::exists(beside)) return QFile::encodeName(beside);
  }
  return QByteArrayLiteral(PELMORA_NETWORK_MODULE_PATH);
}

QString NetworkModuleLibrary::bind() {
  NetworkModuleFactory* factory = nullptr;
  resolve(factory, kNetworkModuleFactory);
  if (!resolvedAll()) return {};
  module_.reset(factory());
  if (!module_) return u"it made no module"_s;
  return {};
}

}  // namespace pelmora
