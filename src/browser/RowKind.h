#pragma once

#include <QString>

#include <cstdint>

namespace pelmora {

class FileElement;

// How the outline draws a row and which menu it offers, by the element's kind.
enum class RowKind : std::uint8_t {
  accountRoot,  // an account's root row (adopts AccountElement)
  loading,      // the "Loading" row of a folder being listed
  loadMore,     // the Show More row of a paged listing
  localFile,    // a file or folder of a local folder account
  file,         // every other row
  cloudFile,    // a cloud file or folder with its transfer
  driveFile,    // a Google Drive file or folder, and the Drive virtual rows
  dropboxFile,  // a Dropbox file or folder
  upload,       // the placeholder of a running upload (adopts UploadElement)
};

// File and folder rows, the ones that can be selected.
inline bool isFileRow(RowKind kind) {
  switch (kind) {
    case RowKind::accountRoot:
    case RowKind::loading:
    case RowKind::loadMore: return false;
    case RowKind::localFile:
    case RowKind::file:
    case RowKind::cloudFile:
    case RowKind::driveFile:
    case RowKind::dropboxFile:
    case RowKind::upload: return true;
  }
  return false;
}

RowKind rowKind(const FileElement& element);
bool isAccountRoot(const FileElement& element);
// The row's text: the name, and for an account root that cannot be used now, with "[Offline] " in front
// (or "[Inaccessible] " for a local folder that can no longer be reached).
QString rowTitle(const FileElement& element);

}  // namespace pelmora
