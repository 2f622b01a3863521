#include "CurlLibrary.h"

using namespace Qt::Literals::StringLiterals;

namespace pelmora {

CurlLibrary::CurlLibrary(QByteArray fileName) : SharedLibrary(u"libcurl"_s, std::move(fileName)) {}

const CurlFunctions* CurlLibrary::functions() { return load() ? &functions_ : nullptr; }

CurlLibrary& CurlLibrary::system() {
  // The library stays loaded for the whole run, as a linked one would.
  static CurlLibrary library;
  return library;
}

QString CurlLibrary::bind() {
  CurlFunctions& f = functions_;
  resolve(f.global_init, "curl_global_init");
  resolve(f.easy_init, "curl_easy_init");
  resolve(f.easy_setopt, "curl_easy_setopt");
  resolve(f.easy_getinfo, "curl_easy_getinfo");
  resolve(f.easy_cleanup, "curl_easy_cleanup");
  resolve(f.easy_strerror, "curl_easy_strerror");
  resolve(f.easy_pause, "curl_easy_pause");
  resolve(f.slist_append, "curl_slist_append");
  resolve(f.slist_free_all, "curl_slist_free_all");
  resolve(f.multi_init, "curl_multi_init");
  resolve(f.multi_setopt, "curl_multi_setopt");
  resolve(f.multi_add_handle, "curl_multi_add_handle");
  resolve(f.multi_remove_handle, "curl_multi_remove_handle");
  resolve(f.multi_socket_action, "curl_multi_socket_action");
  resolve(f.multi_info_read, "curl_multi_info_read");
  resolve(f.multi_cleanup, "curl_multi_cleanup");
  if (!resolvedAll()) return {};
  // Once per run, before any other call (the load itself runs once).
  if (const CURLcode started = f.global_init(CURL_GLOBAL_DEFAULT); started != CURLE_OK)
    return u"its set-up failed with code %1"_s.arg(int(started));
  return {};
}

}  // namespace pelmora
