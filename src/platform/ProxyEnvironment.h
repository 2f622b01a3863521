#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <functional>

class QUrl;

namespace pelmora {

// The proxy a request takes from the environment, by the rules libcurl follows for the cloud calls, so that
// what goes through Qt's network access (icons, thumbnails, the update feed) goes the same way:
// <scheme>_proxy (in either case, but for http only in lower case: a web server may set HTTP_PROXY for
// the programs it runs), else all_proxy or ALL_PROXY; none for a host that no_proxy (or NO_PROXY) names.
// An empty variable counts as unset.
class ProxyEnvironment final {
 public:
  // The value of an environment variable; empty when unset.
  using Lookup = std::function<QByteArray(const char* name)>;

  // Reads the program's environment at each call.
  ProxyEnvironment();
  explicit ProxyEnvironment(Lookup lookup);

  // The proxy for `target` as the variable gives it ("proxy:3128", "http://user:secret@proxy:3128",
  // "socks5h://proxy"); empty: connect directly.
  QByteArray proxyFor(const QUrl& target) const;

  // Whether the no_proxy value `noProxy` names `host`: "*" names every host; otherwise names separated by
  // commas or blanks, each the host itself or a domain it lies in (a leading or trailing dot aside), case
  // aside; for an IPv4 address, the same address, or a network in CIDR notation.
  static bool exempts(QByteArrayView noProxy, QByteArrayView host);

 private:
  QByteArray variable(const char* lower, const char* upper) const;

  Lookup lookup_;
};

}  // namespace pelmora
