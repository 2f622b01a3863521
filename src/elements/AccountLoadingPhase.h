#pragma once

namespace pelmora {

// The state of a placeholder account: still loading, or failed to be restored.
enum class AccountLoadingPhase : int { loading = 0, error = 1 };

}  // namespace pelmora
