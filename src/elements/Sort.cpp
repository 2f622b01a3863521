/*
 * Checks the range before the cast: 3 gives recent10, while -1 and 4 give none.
 */
#include "Sort.h"

namespace pelmora {

std::optional<Sort> sortFromRaw(qint64 raw) {
  if (raw < 0 || raw > 3) return std::nullopt;
  return static_cast<Sort>(raw);
}

}  // namespace pelmora
