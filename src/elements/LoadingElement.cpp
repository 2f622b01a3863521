/*
 * Builds the placeholder row from an account id alone; such rows all pass the same fixed id to the
 * base.
 */
#include "LoadingElement.h"

namespace pelmora {

std::shared_ptr<LoadingElement> LoadingElement::make(const QUuid& accountId) {
  return std::make_shared<LoadingElement>(MakeKey{}, accountId);
}

LoadingElement::LoadingElement(MakeKey key, const QUuid& accountId)
    : FileElement(key, accountId, elementId.toString(), QString(), QString(), false, std::nullopt, std::nullopt,
                  std::nullopt) {}

}  // namespace pelmora
