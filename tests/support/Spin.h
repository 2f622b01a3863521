#pragma once

#include <chrono>
#include <functional>

namespace pelmora::test {

// Runs the event loop until `done` is true or the time is up; returns whether it became true.
// For real I/O (sockets, inotify, worker threads): our own timers are driven by the manual clock.
bool spinUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(5));

}  // namespace pelmora::test
