/*
 * Ties a claim on a key combination to an object's lifetime; the service must outlive the HotKey,
 * whose destructor calls it.
 */
#include "HotKey.h"

namespace pelmora {

HotKey::HotKey(HotKeyService& service, KeyCombination combination, HotKeyService::Handler handler)
    : service_(service), combination_(combination), id_(service.grab(combination, std::move(handler))) {}

HotKey::~HotKey() {
  // An id of 0 means the grab was refused, so there is nothing to release.
  if (id_ != 0) service_.release(id_);
}

KeyCombination HotKey::toggleWindowCombination() {
  return {Qt::Key_C, Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier};
}

void GlobalHotKey::set(KeyCombination combination, HotKeyService::Handler handler) {
  hotKey_.reset();
  hotKey_ = std::make_unique<HotKey>(service_, combination, std::move(handler));
}

}  // namespace pelmora
