#pragma once

namespace pelmora {

class CoreContext;
struct SettingsTrouble;

// Tells the user about trouble with the settings file: each trouble goes to the log at once, and the first
// of each kind in a run also to an alert. The alert waits for a later turn of the main queue: a setting is
// written from anywhere, even from inside a reply handler, where a modal alert does not belong.
class SettingsTroubleReporter final {
 public:
  explicit SettingsTroubleReporter(CoreContext& context) : context_(&context) {}

  // Makes a reporter the trouble handler of the context's settings store.
  static void install(CoreContext& context);

  void operator()(const SettingsTrouble& trouble);

 private:
  CoreContext* context_;
  bool toldKeptCopy_ = false;
  bool toldNotSaved_ = false;
};

}  // namespace pelmora
