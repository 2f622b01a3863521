#pragma once

#include "elements/CoreContext.h"

#include <QString>

#include <memory>

namespace pelmora {

// What the browser's search field holds, for the accounts that act differently while a search is shown.
// The browser installs it on its context; without it the field reads as empty.
class SearchField : public ContextService {
 public:
  // True when the field holds neither a submitted search nor typed text.
  static bool isEmpty(CoreContext& context);
  // The text last submitted with Return, and the text typed but not submitted; empty without a field.
  static QString submittedQuery(CoreContext& context);
  static QString typedText(CoreContext& context);
  static void install(CoreContext& context, std::unique_ptr<SearchField> field);

  virtual bool empty() const = 0;
  virtual QString query() const { return {}; }
  virtual QString filter() const { return {}; }
};

}  // namespace pelmora
