#pragma once

#include <functional>

namespace pelmora {

// True on the thread that made the application object (or when there is none yet).
bool isMainThread();
void assertMainThread(const char* file, int line);
// Runs `fn` on the main thread, on a later turn of its event loop: how another thread of ours hands its
// outcome back, as a socket's bytes arrive, by an event.
void onMainThread(std::function<void()> fn);

}  // namespace pelmora

#ifdef NDEBUG
#define PELMORA_ASSERT_MAIN_THREAD() ((void)0)
#else
#define PELMORA_ASSERT_MAIN_THREAD() ::pelmora::assertMainThread(__FILE__, __LINE__)
#endif
