#pragma once

#include "elements/SelectionDetail.h"

#include <memory>

namespace pelmora {

class FileElement;

// The selection summary's row of an element: the facts every element gives, then those its kind adds.
SelectionRow selectionRowFor(const std::shared_ptr<FileElement>& element);

}  // namespace pelmora
