#pragma once

#include <QByteArray>

namespace pelmora::test {

// Arrays from this size up may be kept on disk.
inline constexpr qsizetype kDiskBackedFrom = qsizetype(64) << 20;

// Moves the pages of a large array's storage to an unlinked file in the temporary folder, mapped where they
// were: a fake that holds many large uploads holds them on disk, not in memory, and the array's copies,
// which share the storage, and its release work as before. An array below kDiskBackedFrom, or whose
// storage the C library did not map by itself (or under the address sanitizer's allocator), stays as it is.
// Returns whether it moved.
bool keepOnDisk(QByteArray& bytes);

}  // namespace pelmora::test
