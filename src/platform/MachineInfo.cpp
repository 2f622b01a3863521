#include "MachineInfo.h"

#include <QFile>
#include <QStringDecoder>

namespace pelmora {

MachineInfo::MachineInfo(std::filesystem::path root) : root_(std::move(root)) {}

std::optional<QString> MachineInfo::model() const {
  QFile file(root_ / "sys/class/dmi/id/product_name");
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  // The file is a line of text; anything longer is not a model name.
  const QByteArray bytes = file.read(4096).trimmed();
  if (bytes.isEmpty()) return std::nullopt;
  QStringDecoder decoder(QStringDecoder::Utf8);
  const QString text = decoder.decode(bytes);
  if (decoder.hasError()) return std::nullopt;
  return text;
}

}  // namespace pelmora
