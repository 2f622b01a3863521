#pragma once

namespace pelmora {

class FileElement;
struct SelectionRow;

// What a Google Drive row adds to the selection summary: its kind, transfer, star and trash, and what it
// is beyond an item (an upload row, a virtual folder, My Drive). Nothing for a row of another kind.
void describeDriveSelection(const FileElement& element, SelectionRow& row);

}  // namespace pelmora
