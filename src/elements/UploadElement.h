#pragma once

namespace pelmora {

// Marks the upload placeholder rows, which the listings keep at the top of a folder.
class UploadElement {
 public:
  virtual ~UploadElement() = default;
};

}  // namespace pelmora
