#pragma once

#include <QString>

#include <filesystem>
#include <optional>

namespace pelmora {

// The machine's model name, for the support mail.
class MachineInfo final {
 public:
  // `root` stands for "/": tests point it at a folder of their own.
  explicit MachineInfo(std::filesystem::path root = "/");

  // The firmware's product name; none when it is missing, empty or not valid UTF-8.
  std::optional<QString> model() const;

 private:
  std::filesystem::path root_;
};

}  // namespace pelmora
