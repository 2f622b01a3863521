/*
 * Puts the help view into a parentless top-level window; the unique_ptr from make owns the window,
 * which in turn owns the view as its Qt parent.
 */
#include "HelpWindowController.h"

#include "HelpViewController.h"

#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

namespace pelmora {

namespace {

constexpr QSize kHelpWindowSize(640, 720);

}  // namespace

std::unique_ptr<HelpWindowController> HelpWindowController::make(PlatformContext& context) {
  return std::make_unique<HelpWindowController>(context);
}

HelpWindowController::HelpWindowController(PlatformContext& context)
    : QWidget(nullptr, Qt::Window | Qt::WindowStaysOnTopHint), content_(new HelpViewController(context, this)) {
  setObjectName(u"HelpWindowController"_s);
  setWindowTitle(u"Pelmora Help"_s);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(content_);
  // A starting size only: the layout lets the view follow when the user resizes the window.
  resize(kHelpWindowSize);
}

}  // namespace pelmora
