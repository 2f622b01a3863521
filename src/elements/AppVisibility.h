#pragma once

namespace pelmora {

// What the accounts last heard of the window: shown in front, behind another program, or closed.
enum class AppVisibility : int { front = 0, background = 1, closed = 2 };

}  // namespace pelmora
