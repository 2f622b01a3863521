#pragma once

#include "platform/SharedLibrary.h"

#include <curl/curl.h>

namespace pelmora {

// The functions of libcurl that the cloud transport calls.
struct CurlFunctions {
  decltype(&::curl_global_init) global_init = nullptr;
  decltype(&::curl_easy_init) easy_init = nullptr;
  decltype(&::curl_easy_setopt) easy_setopt = nullptr;
  decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&::curl_easy_strerror) easy_strerror = nullptr;
  decltype(&::curl_easy_pause) easy_pause = nullptr;
  decltype(&::curl_slist_append) slist_append = nullptr;
  decltype(&::curl_slist_free_all) slist_free_all = nullptr;
  decltype(&::curl_multi_init) multi_init = nullptr;
  decltype(&::curl_multi_setopt) multi_setopt = nullptr;
  decltype(&::curl_multi_add_handle) multi_add_handle = nullptr;
  decltype(&::curl_multi_remove_handle) multi_remove_handle = nullptr;
  decltype(&::curl_multi_socket_action) multi_socket_action = nullptr;
  decltype(&::curl_multi_info_read) multi_info_read = nullptr;
  decltype(&::curl_multi_cleanup) multi_cleanup = nullptr;
};

// libcurl, loaded when the first request is made: a run with local folders only never loads it.
class CurlLibrary final : public SharedLibrary {
 public:
  // `fileName` as dlopen takes it; tests name one that does not exist.
  explicit CurlLibrary(QByteArray fileName = "libcurl.so.4");

  // The functions, loading the library on the first call; null when it could not be (failure() says why).
  const CurlFunctions* functions();

  // The one the program's transports use.
  static CurlLibrary& system();

 protected:
  QString bind() override;

 private:
  CurlFunctions functions_;
};

}  // namespace pelmora
