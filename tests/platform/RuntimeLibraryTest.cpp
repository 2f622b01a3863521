#include "platform/RuntimeLibrary.h"

#include "platform/CurlLibrary.h"
#include "support/QtMessages.h"

#include <gtest/gtest.h>

using namespace pelmora;
using namespace Qt::Literals::StringLiterals;

namespace {

// A library that cannot be opened, or that lacks a function the program calls (another library under the
// expected name), is refused with the reason, which is logged once however often the functions are asked
// for; the real one gives every function.
TEST(RuntimeLibraryTest, ALibraryIsTakenOnlyWithEveryFunction) {
  struct Case {
    const char* fileName;
    QString failure;
  };
  const Case cases[] = {
      {"libpelmora-missing-curl.so.4",
       u"libcurl could not be loaded: Cannot load library libpelmora-missing-curl.so.4: "
       u"(libpelmora-missing-curl.so.4: cannot open shared object file: No such file or directory)"_s},
      {"libcrypto.so.3",
       u"libcurl could not be loaded: it lacks curl_global_init, curl_easy_init, curl_easy_setopt, "
       u"curl_easy_getinfo, curl_easy_cleanup, curl_easy_strerror, curl_easy_pause, curl_slist_append, "
       u"curl_slist_free_all, curl_multi_init, curl_multi_setopt, curl_multi_add_handle, "
       u"curl_multi_remove_handle, curl_multi_socket_action, curl_multi_info_read, curl_multi_cleanup, "
       u"curl_multi_perform, curl_multi_poll, curl_multi_wakeup"_s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fileName);
    test::ExpectWarning logged(u"libcurl could not be loaded"_s);
    CurlLibrary library(QString::fromLatin1(c.fileName));
    EXPECT_EQ(library.functions(), nullptr);
    EXPECT_EQ(library.functions(), nullptr);
    EXPECT_EQ(library.failure(), c.failure);
    EXPECT_EQ(logged.count(), 1);
  }

  CurlLibrary real;
  const CurlFunctions* functions = real.functions();
  ASSERT_NE(functions, nullptr) << real.failure().toStdString();
  EXPECT_TRUE(real.failure().isEmpty());
  EXPECT_NE(functions->multi_cleanup, nullptr);
  EXPECT_NE(functions->easy_strerror(CURLE_OK), nullptr);
}

}  // namespace
