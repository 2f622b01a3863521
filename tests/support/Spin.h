#pragma once

#include <chrono>
#include <functional>

namespace pelmora::test {

// How long a test waits for a real thing (a socket, inotify, a worker thread, another process, the X
// server) before it gives up. Wide on purpose: a loaded two-core machine running the sanitizer build is
// many times slower than a quiet one, and a wait that ends on its condition costs nothing when all is well.
inline constexpr std::chrono::milliseconds kRealWaitLimit = std::chrono::seconds(60);

// Runs the event loop until `done` is true or the time is up; returns whether it became true.
// For real I/O (sockets, inotify, worker threads): our own timers are driven by the manual clock.
bool spinUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = kRealWaitLimit);

}  // namespace pelmora::test
