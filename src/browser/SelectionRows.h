#pragma once

#include "browser/RowKind.h"
#include "elements/SelectionDetail.h"

#include <memory>

namespace pelmora {

class FileElement;

// The selection summary's row of an element: the facts every element gives, then those its kind adds.
// `kind` is the row's kind as the outline worked it out for this element; only the kinds that can match
// it look at the element.
SelectionRow selectionRowFor(const std::shared_ptr<FileElement>& element, RowKind kind);

}  // namespace pelmora
