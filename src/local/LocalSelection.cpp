/*
 * A dynamic_cast on the element decides, so callers can pass elements of any kind here.
 */
#include "LocalSelection.h"

#include "elements/SelectionDetail.h"
#include "local/LocalFileElement.h"

namespace pelmora {

void describeLocalSelection(const FileElement& element, SelectionRow& row) {
  if (dynamic_cast<const LocalFileElement*>(&element)) row.kind = SelectionRow::Kind::local;
}

}  // namespace pelmora
