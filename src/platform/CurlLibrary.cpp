/*
 * Fills the table of libcurl functions by symbol name, then runs libcurl's global set-up, which
 * has to come before its other calls. An empty string means nothing went wrong in the set-up,
 * while names that were not found are left in `symbols.missing()` for the caller to look at.
 */
#include "CurlLibrary.h"

using namespace Qt::Literals::StringLiterals;

namespace pelmora {

QString CurlFunctions::bind(LibrarySymbols& symbols) {
  symbols(global_init, "curl_global_init");
  symbols(easy_init, "curl_easy_init");
  symbols(easy_setopt, "curl_easy_setopt");
  symbols(easy_getinfo, "curl_easy_getinfo");
  symbols(easy_cleanup, "curl_easy_cleanup");
  symbols(easy_strerror, "curl_easy_strerror");
  symbols(easy_pause, "curl_easy_pause");
  symbols(slist_append, "curl_slist_append");
  symbols(slist_free_all, "curl_slist_free_all");
  symbols(multi_init, "curl_multi_init");
  symbols(multi_setopt, "curl_multi_setopt");
  symbols(multi_add_handle, "curl_multi_add_handle");
  symbols(multi_remove_handle, "curl_multi_remove_handle");
  symbols(multi_socket_action, "curl_multi_socket_action");
  symbols(multi_info_read, "curl_multi_info_read");
  symbols(multi_cleanup, "curl_multi_cleanup");
  symbols(multi_perform, "curl_multi_perform");
  symbols(multi_poll, "curl_multi_poll");
  symbols(multi_wakeup, "curl_multi_wakeup");
  // With a symbol missing, `global_init` itself may still be null, so the set-up is skipped.
  if (!symbols.missing().isEmpty()) return {};
  // Before any other call, once per load; libcurl counts its set-ups, so each context's load may make one.
  if (const CURLcode started = global_init(CURL_GLOBAL_DEFAULT); started != CURLE_OK)
    return u"its set-up failed with code %1"_s.arg(int(started));
  return {};
}

}  // namespace pelmora
