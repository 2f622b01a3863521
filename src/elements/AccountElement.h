#pragma once

namespace pelmora {

// The root row of an account. A root that is not enabled shows as unavailable and is left out of searches.
class AccountElement {
 public:
  virtual ~AccountElement() = default;
  virtual bool enabled() const = 0;
};

}  // namespace pelmora
