/*
 * Keeps the installed window mode in a slot that is a service of the context, added by the first
 * install and reused by later ones.
 */
#include "WindowMode.h"

#include "elements/CoreContext.h"

#include <memory>

namespace pelmora {

namespace {

// Its address is the key, so the value has no meaning.
constexpr char kServiceKey = 0;

struct InstalledWindowMode final : ContextService {
  WindowMode* mode = nullptr;
};

InstalledWindowMode* installed(CoreContext& context) {
  return static_cast<InstalledWindowMode*>(context.service(&kServiceKey));
}

}  // namespace

WindowMode* WindowMode::of(CoreContext& context) {
  const InstalledWindowMode* slot = installed(context);
  return slot ? slot->mode : nullptr;
}

void WindowMode::install(CoreContext& context, WindowMode* mode) {
  InstalledWindowMode* slot = installed(context);
  if (!slot) {
    // Clearing a context that never had a mode adds no slot.
    if (!mode) return;
    slot =
        &static_cast<InstalledWindowMode&>(context.addService(&kServiceKey, std::make_unique<InstalledWindowMode>()));
  }
  // The slot stores a plain pointer and does not own the mode.
  slot->mode = mode;
}

}  // namespace pelmora
