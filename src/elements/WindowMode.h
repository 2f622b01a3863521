#pragma once

namespace pelmora {

class CoreContext;

// The window mode in force, as the model reaches it. Once the user has been sent to a web page the
// menu-bar window steps aside; the free window stays where it is. The window modes implement it, and
// the shell installs the one in force.
class WindowMode {
 public:
  virtual ~WindowMode() = default;
  virtual void closeMenuBarWindow() = 0;

  // The mode installed in `context`, or none.
  static WindowMode* of(CoreContext& context);
  // Installs `mode` (none: no window) in `context`; the caller keeps it alive while installed.
  static void install(CoreContext& context, WindowMode* mode);
};

}  // namespace pelmora
