#pragma once

namespace pelmora {

class FileElement;
struct SelectionRow;

// What a cloud row adds to the selection summary: whether it may be downloaded and where its transfer
// stands. Nothing for a row of another kind.
void describeCloudSelection(const FileElement& element, SelectionRow& row);

}  // namespace pelmora
