/*
 * Builds the root row of a placeholder account by handing FileElement fixed values, the text
 * "root" and three absent optionals among them, so that such rows differ only in account id, name
 * and icon link.
 */
#include "UninitializedRootElement.h"

using namespace Qt::Literals::StringLiterals;

namespace pelmora {

std::shared_ptr<UninitializedRootElement> UninitializedRootElement::make(const QUuid& accountId, const QString& name,
                                                                         const QString& iconLink) {
  return std::make_shared<UninitializedRootElement>(MakeKey{}, accountId, name, iconLink);
}

UninitializedRootElement::UninitializedRootElement(MakeKey key, const QUuid& accountId, const QString& name,
                                                   const QString& iconLink)
    : FileElement(key, accountId, u"root"_s, name, iconLink, true, std::nullopt, std::nullopt, std::nullopt) {}

}  // namespace pelmora
