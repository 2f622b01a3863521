#pragma once

#include <QWidget>

class QLabel;

namespace pelmora {

// The About window's content: the product's name, "Version <version> (<build>)" and the rights notice.
class AboutViewController final : public QWidget {
  Q_OBJECT

 public:
  AboutViewController(const QString& version, const QString& build, QWidget* parent = nullptr);

  QLabel* versionField() const { return versionField_; }
  QLabel* copyrightField() const { return copyrightField_; }

  // The rights notice the About window shows.
  static QString rightsNotice();

 private:
  QLabel* versionField_;
  QLabel* copyrightField_;
};

}  // namespace pelmora
