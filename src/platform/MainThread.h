#pragma once

namespace pelmora {

// True on the thread that made the application object (or when there is none yet).
bool isMainThread();
void assertMainThread(const char* file, int line);

}  // namespace pelmora

#ifdef NDEBUG
#define PELMORA_ASSERT_MAIN_THREAD() ((void)0)
#else
#define PELMORA_ASSERT_MAIN_THREAD() ::pelmora::assertMainThread(__FILE__, __LINE__)
#endif
