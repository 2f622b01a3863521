/*
 * Makes the list first and the popover around it, then points the list back at the popover so that
 * closePopover() can reach it.
 */
#include "CheckboxTablePopover.h"

#include "CheckboxTableViewController.h"
#include "Popover.h"

namespace pelmora {

CheckboxTablePopover::CheckboxTablePopover()
    : viewController_(new CheckboxTableViewController()), popover_(new Popover(viewController_)) {
  viewController_->containingPopover = popover_;
}

CheckboxTablePopover::~CheckboxTablePopover() {
  popover_->hide();
  popover_->deleteLater();
}

}  // namespace pelmora
