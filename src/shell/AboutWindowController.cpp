#include "AboutWindowController.h"

#include "AboutViewController.h"

#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

namespace pelmora {

namespace {

// Neither maximized nor resized: the window is as large as what it shows.
constexpr Qt::WindowFlags kFlags =
    Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;

}  // namespace

AboutWindowController::AboutWindowController(const QString& version, const QString& build)
    : QWidget(nullptr, kFlags), content_(new AboutViewController(version, build, this)) {
  setObjectName(u"AboutWindowController"_s);
  setWindowTitle(u"About Pelmora"_s);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(content_);
  layout->setSizeConstraint(QLayout::SetFixedSize);
}

}  // namespace pelmora
