/*
 * Builds the whole About content in the constructor, as a centred column from icon to rights
 * notice. The widgets are children of the view and go with it; the two kept as members are those
 * the accessors hand out.
 */
#include "AboutViewController.h"

#include <QIcon>
#include <QLabel>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

namespace pelmora {

AboutViewController::AboutViewController(const QString& version, const QString& build, QWidget* parent)
    : QWidget(parent), versionField_(new QLabel(this)), copyrightField_(new QLabel(this)) {
  setObjectName(u"AboutViewController"_s);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(32, 24, 32, 24);
  layout->setSpacing(8);

  auto* icon = new QLabel(this);
  icon->setPixmap(QIcon(u":/icons/starFolderSmall"_s).pixmap(64, 64));
  icon->setAlignment(Qt::AlignHCenter);
  layout->addWidget(icon);

  auto* name = new QLabel(u"Pelmora"_s, this);
  QFont bold = name->font();
  bold.setBold(true);
  // A font sized in pixels reports a point size of -1, which must not be scaled; 10 points become
  // 14.
  if (bold.pointSizeF() > 0) bold.setPointSizeF(bold.pointSizeF() * 1.4);
  name->setFont(bold);
  name->setAlignment(Qt::AlignHCenter);
  layout->addWidget(name);

  versionField_->setObjectName(u"versionField"_s);
  // Version "1.2" with build "34" reads "Version 1.2 (34)".
  versionField_->setText(u"Version "_s + version + u" ("_s + build + u")"_s);
  versionField_->setAlignment(Qt::AlignHCenter);
  // Lets the user select the version with the mouse to copy it.
  versionField_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  layout->addWidget(versionField_);

  copyrightField_->setObjectName(u"copyrightField"_s);
  copyrightField_->setText(rightsNotice());
  copyrightField_->setAlignment(Qt::AlignHCenter);
  QFont small = copyrightField_->font();
  // The same guard for pixel-sized fonts; 10 points become 8.5.
  if (small.pointSizeF() > 0) small.setPointSizeF(small.pointSizeF() * 0.85);
  copyrightField_->setFont(small);
  layout->addWidget(copyrightField_);
}

QString AboutViewController::rightsNotice() { return u"Copyright © 2026 Tamberlow. All rights reserved."_s; }

}  // namespace pelmora

#include "moc_AboutViewController.cpp"
