#pragma once

namespace pelmora {

class CheckboxTableViewController;
class Popover;

// A checkbox list in a popover: the list, and the popover that shows it and that its Done closes.
class CheckboxTablePopover final {
 public:
  CheckboxTablePopover();
  ~CheckboxTablePopover();
  CheckboxTablePopover(const CheckboxTablePopover&) = delete;
  CheckboxTablePopover& operator=(const CheckboxTablePopover&) = delete;

  CheckboxTableViewController* viewController() const { return viewController_; }
  Popover* popover() const { return popover_; }

 private:
  CheckboxTableViewController* viewController_;
  Popover* popover_;
};

}  // namespace pelmora
