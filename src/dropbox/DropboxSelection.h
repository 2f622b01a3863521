#pragma once

namespace pelmora {

class FileElement;
struct SelectionRow;

// What a Dropbox row adds to the selection summary: its kind and transfer. Nothing for a row of another
// kind.
void describeDropboxSelection(const FileElement& element, SelectionRow& row);

}  // namespace pelmora
