#pragma once

#include <QString>

namespace pelmora {

// The file kinds of Dropbox rows, told by their names.
class DropboxUtil {
 public:
  // The icon key of the file kind of `name`, from its last extension compared in lower case: "dbxPdf" for
  // Report.PDF, "dbxFile" for a name without an extension or with one of no known kind. Folder keys
  // never come out of it.
  static QString iconName(const QString& name);
};

}  // namespace pelmora
