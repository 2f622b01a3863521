/*
 * Works out transfer progress and finds answer headers.
 */
#include "CloudHttpRequest.h"

#include <algorithm>

namespace pelmora {

double TransferProgress::fraction() const {
  if (total <= 0) return 0.0;
  return std::clamp(static_cast<double>(done) / static_cast<double>(total), 0.0, 1.0);
}

// The first of repeated headers wins; a missing one gives a null array.
QByteArray HttpAnswer::header(QByteArrayView name) const {
  for (const auto& [key, value] : headers) {
    if (name.compare(key, Qt::CaseInsensitive) == 0) return value;
  }
  return {};
}

}  // namespace pelmora
