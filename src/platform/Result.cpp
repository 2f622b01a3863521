#include "platform/Result.h"

#include <cstring>

using namespace Qt::Literals::StringLiterals;

namespace pelmora {

QString errnoText(int errnum) {
  const char* text = ::strerrordesc_np(errnum);
  return text ? QString::fromUtf8(text) : u"Error %1"_s.arg(errnum);
}

}  // namespace pelmora
