#pragma once

#include "platform/Result.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <sys/types.h>
#include <vector>

namespace pelmora {

// "Copy to Pelmora" and "Move to Pelmora" in the context menus of the file managers: files below the
// user's data folder that run `pelmora --service copy|move` with the selected files as arguments of their
// own, never through a shell string.
//  - Dolphin: one service menu with both actions, kio/servicemenus (executable, as KDE asks of desktop
//    files outside its own folders);
//  - Nemo: one action each, nemo/actions;
//  - Caja (with caja-actions installed): one action each, file-manager/actions;
//  - Nautilus: one script each, nautilus/scripts (under "Scripts"), run in the folder shown with the
//    selected names as arguments.
// Thunar keeps its custom actions in one file of the user's, which is left alone.
class FileManagerActions {
 public:
  struct File {
    QString path;  // relative to the data folder
    QByteArray contents;
    mode_t mode;
  };

  // `folder` is the data folder; `executable` the absolute path the actions run.
  FileManagerActions(QString folder, QString executable);

  // $XDG_DATA_HOME.
  static QString defaultFolder();
  // Every file, as installing writes it.
  std::vector<File> files() const;
  // Absolute paths of every file.
  QStringList filePaths() const;

  // Writes every file, replacing those there. A failure names each file that could not be written; the
  // others are written all the same.
  Result<void> install() const;
  // Makes the files that are there run this executable (the program may have moved since they were
  // written); creates none.
  Result<void> rewriteExisting() const;

 private:
  Result<void> write(const std::vector<File>& files, bool onlyExisting) const;

  QString folder_;
  QString executable_;
};

}  // namespace pelmora
