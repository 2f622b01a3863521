#pragma once

namespace pelmora {

class FileElement;
struct SelectionRow;

// What a local row adds to the selection summary: its kind. Nothing for a row of another kind.
void describeLocalSelection(const FileElement& element, SelectionRow& row);

}  // namespace pelmora
