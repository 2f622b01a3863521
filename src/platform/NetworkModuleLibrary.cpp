#include "NetworkModuleLibrary.h"

#include "platform/Logging.h"
#include "platform/NetworkModule.h"

#include <QFile>
#include <QFileInfo>
#include <QPluginLoader>

#include <dlfcn.h>

#include <cstddef>
#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace pelmora {

namespace {

// The folders the dynamic loader searches for the program's own libraries, in its order: LD_LIBRARY_PATH,
// the program's run path ($ORIGIN expanded), the system's folders.
QStringList libraryFolders() {
  void* program = ::dlopen(nullptr, RTLD_LAZY);
  Dl_serinfo size{};
  if (!program || ::dlinfo(program, RTLD_DI_SERINFOSIZE, &size) != 0) return {};
  const auto buffer = std::make_unique<std::max_align_t[]>(size.dls_size / sizeof(std::max_align_t) + 1);
  auto* info = reinterpret_cast<Dl_serinfo*>(buffer.get());
  *info = size;
  if (::dlinfo(program, RTLD_DI_SERINFO, info) != 0) return {};
  QStringList folders;
  for (unsigned int i = 0; i < info->dls_cnt; ++i) folders << QFile::decodeName(info->dls_serpath[i].dls_name);
  return folders;
}

// `fileName` itself when it is a path, else the first of the library folders that holds it; empty: none.
QString locate(const QString& fileName) {
  if (fileName.contains(u'/')) return fileName;
  const QStringList folders = libraryFolders();
  for (const QString& folder : folders) {
    const QString candidate = folder + u'/' + fileName;
    if (QFileInfo::exists(candidate)) return candidate;
  }
  return {};
}

}  // namespace

NetworkModuleLibrary::NetworkModuleLibrary() : NetworkModuleLibrary(QStringLiteral(PELMORA_NETWORK_MODULE_NAME)) {}

NetworkModuleLibrary::NetworkModuleLibrary(QString fileName) : fileName_(std::move(fileName)) {}

NetworkModule* NetworkModuleLibrary::module() {
  if (!tried_) {
    tried_ = true;
    if (const QString reason = load(); !reason.isEmpty()) {
      failure_ = u"The network module could not be loaded: "_s + reason;
      qCWarning(lcPlatform).noquote() << failure_;
    }
  }
  return module_;
}

QString NetworkModuleLibrary::load() {
  const QString path = locate(fileName_);
  if (path.isEmpty()) return fileName_ + u" is in none of the program's library folders"_s;
  QPluginLoader loader(path);
  QObject* root = loader.instance();
  if (!root) return loader.errorString();
  module_ = qobject_cast<NetworkModule*>(root);
  if (!module_) return path + u" is not a network module of this build"_s;
  return {};
}

}  // namespace pelmora
