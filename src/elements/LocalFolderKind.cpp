#include "LocalFolderKind.h"

namespace pelmora {

namespace {
// The kind's key among the context's services.
constexpr char kServiceKey = 0;
}  // namespace

const LocalFolderKind* LocalFolderKind::of(CoreContext& context) {
  return static_cast<const LocalFolderKind*>(context.service(&kServiceKey));
}

void LocalFolderKind::install(CoreContext& context, std::unique_ptr<LocalFolderKind> kind) {
  if (of(context) == nullptr) context.addService(&kServiceKey, std::move(kind));
}

}  // namespace pelmora
