/*
 * Tracks the current browser context as a chain: the constructor remembers the context in force
 * and takes its place, and the destructor puts the remembered one back. Contexts must therefore
 * end in the reverse order of their creation. Each one also installs a search field that reads its
 * query and filter strings live.
 */
#include "BrowserContext.h"

#include "elements/SearchField.h"
#include "platform/UserDefaults.h"

namespace pelmora {

namespace {
// The innermost live browser context.
BrowserContext* currentBrowser = nullptr;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

// The search field as the module-wide values hold it.
class BrowserSearchField final : public SearchField {
 public:
  explicit BrowserSearchField(const BrowserContext& context) : context_(context) {}
  // Text in either string is enough to make the field count as filled.
  bool empty() const override { return context_.searchQuery.isEmpty() && context_.filterText.isEmpty(); }
  QString query() const override { return context_.searchQuery; }
  QString filter() const override { return context_.filterText; }

 private:
  const BrowserContext& context_;
};
}  // namespace

BrowserContext::BrowserContext(std::unique_ptr<UserDefaults> defaults, Scheduler::Clock clock)
    : CoreContext(std::move(defaults), clock), previous_(currentBrowser) {
  currentBrowser = this;
  SearchField::install(*this, std::make_unique<BrowserSearchField>(*this));
}

BrowserContext::~BrowserContext() { currentBrowser = previous_; }

BrowserContext& BrowserContext::current() {
  // Callers need a live context; Q_ASSERT checks this in debug builds only.
  Q_ASSERT(currentBrowser != nullptr);
  return *currentBrowser;
}

}  // namespace pelmora
