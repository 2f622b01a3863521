/*
 * Finds the installed field under the address of kServiceKey; the key's value plays no part.
 * Callers need no null check, since the readers turn a missing field into an empty answer.
 */
#include "SearchField.h"

namespace pelmora {

namespace {
// The field's key among the context's services.
constexpr char kServiceKey = 0;
}  // namespace

bool SearchField::isEmpty(CoreContext& context) {
  // The cast relies on install being the only code that can use this file-local key.
  const auto* field = static_cast<const SearchField*>(context.service(&kServiceKey));
  return field == nullptr || field->empty();
}

QString SearchField::submittedQuery(CoreContext& context) {
  const auto* field = static_cast<const SearchField*>(context.service(&kServiceKey));
  return field == nullptr ? QString() : field->query();
}

QString SearchField::typedText(CoreContext& context) {
  const auto* field = static_cast<const SearchField*>(context.service(&kServiceKey));
  return field == nullptr ? QString() : field->filter();
}

void SearchField::install(CoreContext& context, std::unique_ptr<SearchField> field) {
  // The first field stays; a later one is destroyed with the argument.
  if (context.service(&kServiceKey) == nullptr) context.addService(&kServiceKey, std::move(field));
}

}  // namespace pelmora
