/*
 * Maps stored account kinds to the enum and kinds to icon keys.
 */
#include "Brand.h"

using namespace Qt::Literals::StringLiterals;

namespace pelmora {

std::optional<Brand> brandFromRaw(qint64 raw) {
  // Checked before the cast, where narrowing to int would turn 4294967298 into 2, a valid kind.
  if (raw < 0 || raw > 3) return std::nullopt;
  return static_cast<Brand>(raw);
}

QString placeholderIconKey(Brand brand) {
  switch (brand) {
    case Brand::oneDrive: return u"threeDots"_s;
    case Brand::dropbox: return u"dropboxGlyph"_s;
    case Brand::macOS: return u"starFolder"_s;
    case Brand::googleDrive: break;
  }
  return u"driveGlyph"_s;
}

}  // namespace pelmora
