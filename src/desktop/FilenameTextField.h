#pragma once

#include <QLineEdit>

namespace pelmora {

// A field that holds a file name: it selects the name without its extension when it is made and whenever
// it takes the keyboard focus, so that typing replaces the name and keeps the extension.
class FilenameTextField final : public QLineEdit {
 public:
  explicit FilenameTextField(const QString& text, QWidget* parent = nullptr);

  // The length of the name without its extension, in UTF-16 units: the last "." and what follows it are
  // left out, unless that dot is the first character (".bashrc" has no extension).
  static qsizetype baseNameLength(const QString& name);

  void selectBaseName();

 protected:
  void focusInEvent(QFocusEvent* event) override;
};

}  // namespace pelmora
