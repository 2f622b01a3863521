/*
 * Turns file event flags into readable text: one flag into its name, a set into a comma-separated
 * list, and a set sent to QDebug into that list inside a wrapper. The list comes from walking
 * kAllFileEventFlags, so names follow that order, and only flags found there are named.
 */
#include "FileEventFlag.h"

#include <QDebug>
#include <QString>
#include <QStringList>

using namespace Qt::Literals::StringLiterals;

namespace pelmora {

QString fileEventFlagName(FileEventFlag flag) {
  // Has no default label, so a compiler can warn when an enumerator is added without its name
  // here.
  switch (flag) {
    case FileEventFlag::none: return u"none"_s;
    case FileEventFlag::mustScanSubDirs: return u"mustScanSubDirs"_s;
    case FileEventFlag::userDropped: return u"userDropped"_s;
    case FileEventFlag::kernelDropped: return u"kernelDropped"_s;
    case FileEventFlag::eventIdsWrapped: return u"eventIdsWrapped"_s;
    case FileEventFlag::historyDone: return u"historyDone"_s;
    case FileEventFlag::rootChanged: return u"rootChanged"_s;
    case FileEventFlag::mount: return u"mount"_s;
    case FileEventFlag::unmount: return u"unmount"_s;
    case FileEventFlag::itemCreated: return u"itemCreated"_s;
    case FileEventFlag::itemRemoved: return u"itemRemoved"_s;
    case FileEventFlag::itemInodeMetaMod: return u"itemInodeMetaMod"_s;
    case FileEventFlag::itemRenamed: return u"itemRenamed"_s;
    case FileEventFlag::itemModified: return u"itemModified"_s;
    case FileEventFlag::itemFinderInfoMod: return u"itemFinderInfoMod"_s;
    case FileEventFlag::itemChangeOwner: return u"itemChangeOwner"_s;
    case FileEventFlag::itemXattrMod: return u"itemXattrMod"_s;
    case FileEventFlag::itemIsFile: return u"itemIsFile"_s;
    case FileEventFlag::itemIsDir: return u"itemIsDir"_s;
    case FileEventFlag::itemIsSymlink: return u"itemIsSymlink"_s;
    case FileEventFlag::ownEvent: return u"ownEvent"_s;
    case FileEventFlag::itemIsHardlink: return u"itemIsHardlink"_s;
    case FileEventFlag::itemIsLastHardlink: return u"itemIsLastHardlink"_s;
    case FileEventFlag::itemCloned: return u"itemCloned"_s;
  }
  // Reached only by a value that matches no enumerator above; the name is then a null string.
  return {};
}

QString fileEventFlagsDescription(FileEventFlags flags) {
  // An empty set would otherwise join to an empty string.
  if (flags.toInt() == 0) return u"none"_s;
  QStringList names;
  for (FileEventFlag flag : kAllFileEventFlags)
    if (flag != FileEventFlag::none && flags.testFlag(flag)) names << fileEventFlagName(flag);
  return names.join(u", "_s);
}

QDebug operator<<(QDebug debug, FileEventFlags flags) {
  // Puts back the caller's quoting and spacing on return, so the changes below stay within this
  // one value. An empty set prints as FileEventFlag(none).
  QDebugStateSaver saver(debug);
  debug.noquote().nospace() << "FileEventFlag(" << fileEventFlagsDescription(flags) << ')';
  return debug;
}

}  // namespace pelmora
