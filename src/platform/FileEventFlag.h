#pragma once

#include <QFlags>
#include <QtGlobal>

#include <array>

class QDebug;
class QString;

namespace pelmora {

// What happened to a watched item, one bit per kind of change. The values are fixed so that logged and
// compared flag words mean the same thing everywhere.
enum class FileEventFlag : quint32 {
  none = 0,
  mustScanSubDirs = 0x1,
  userDropped = 0x2,
  kernelDropped = 0x4,
  eventIdsWrapped = 0x8,
  historyDone = 0x10,
  rootChanged = 0x20,
  mount = 0x40,
  unmount = 0x80,
  itemCreated = 0x100,
  itemRemoved = 0x200,
  itemInodeMetaMod = 0x400,
  itemRenamed = 0x800,
  itemModified = 0x1000,
  itemFinderInfoMod = 0x2000,
  itemChangeOwner = 0x4000,
  itemXattrMod = 0x8000,
  itemIsFile = 0x10000,
  itemIsDir = 0x20000,
  itemIsSymlink = 0x40000,
  ownEvent = 0x80000,
  itemIsHardlink = 0x100000,
  itemIsLastHardlink = 0x200000,
  itemCloned = 0x400000,
};
Q_DECLARE_FLAGS(FileEventFlags, FileEventFlag)
Q_DECLARE_OPERATORS_FOR_FLAGS(FileEventFlags)

// Every case: none first, then the options in ascending order.
inline constexpr std::array<FileEventFlag, 24> kAllFileEventFlags{
    FileEventFlag::none,
    FileEventFlag::mustScanSubDirs,
    FileEventFlag::userDropped,
    FileEventFlag::kernelDropped,
    FileEventFlag::eventIdsWrapped,
    FileEventFlag::historyDone,
    FileEventFlag::rootChanged,
    FileEventFlag::mount,
    FileEventFlag::unmount,
    FileEventFlag::itemCreated,
    FileEventFlag::itemRemoved,
    FileEventFlag::itemInodeMetaMod,
    FileEventFlag::itemRenamed,
    FileEventFlag::itemModified,
    FileEventFlag::itemFinderInfoMod,
    FileEventFlag::itemChangeOwner,
    FileEventFlag::itemXattrMod,
    FileEventFlag::itemIsFile,
    FileEventFlag::itemIsDir,
    FileEventFlag::itemIsSymlink,
    FileEventFlag::ownEvent,
    FileEventFlag::itemIsHardlink,
    FileEventFlag::itemIsLastHardlink,
    FileEventFlag::itemCloned,
};

// The name of one case ("none", "mustScanSubDirs", ...); empty for a value that is not a single case.
QString fileEventFlagName(FileEventFlag flag);
// "none" for 0, else the names of the options set, ascending, joined with ", " (unknown bits left out).
QString fileEventFlagsDescription(FileEventFlags flags);

QDebug operator<<(QDebug debug, FileEventFlags flags);

}  // namespace pelmora
