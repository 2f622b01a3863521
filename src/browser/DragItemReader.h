#pragma once

class QMimeData;

namespace pelmora {

// Whether a drag brings files from outside the program: the window's drop and the outline's drop
// validation take other programs' files only through this test.
class DragItemReader final {
 public:
  // False for a drag of our own outline rows (they carry the outline's internal type, whatever else they
  // offer), and for drags without a file URL (text, web addresses); true when at least one file URL comes.
  static bool hasExternalFiles(const QMimeData* data);
};

}  // namespace pelmora
