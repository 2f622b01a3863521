/*
 * Holds pointers to the libcurl functions in use, filled at run time by bind(), so the program
 * needs libcurl's header to build but does not link to the library. The pointers are null until
 * bind() has run, and RuntimeLibrary takes the struct as its parameter to do the loading.
 */
#pragma once

#include "platform/RuntimeLibrary.h"

#include <curl/curl.h>

namespace pelmora {

// The functions of libcurl that the cloud transport calls.
struct CurlFunctions {
  // The file name carries the ABI number, as the bare "libcurl.so" often comes only with
  // development packages.
  static constexpr const char* kLabel = "libcurl";
  static constexpr const char* kFileName = "libcurl.so.4";

  // Each type is taken from curl's own header, so a call through the pointer is checked like a
  // direct one.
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
  decltype(&::curl_multi_perform) multi_perform = nullptr;
  decltype(&::curl_multi_poll) multi_poll = nullptr;
  decltype(&::curl_multi_wakeup) multi_wakeup = nullptr;

  QString bind(LibrarySymbols& symbols);
};

// libcurl, loaded when the first request is made: a run with local folders only never loads it.
class CurlLibrary final : public RuntimeLibrary<CurlFunctions> {
 public:
  using RuntimeLibrary::RuntimeLibrary;
};

}  // namespace pelmora
