/*
 * Picks the proxy for a URL from environment variables, following curl's conventions. proxyFor
 * first asks exempts whether the no_proxy list names the host, then looks for a variable of the
 * URL's scheme, then for the one that covers all schemes. An empty result means a direct
 * connection.
 */
#include "ProxyEnvironment.h"

#include <QUrl>

#include <arpa/inet.h>

#include <cstdint>
#include <optional>
#include <utility>

namespace pelmora {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::optional<std::uint32_t> ipv4(QByteArrayView text) {
  in_addr address{};
  // inet_pton needs a terminated string, which a view does not promise, hence the copy.
  if (::inet_pton(AF_INET, text.toByteArray().constData(), &address) != 1) return std::nullopt;
  // In host order the first part of the address is in the top bits, where inNetwork's mask starts.
  return ntohl(address.s_addr);
}

// A network "a.b.c.d" or "a.b.c.d/bits" against an address. As for curl, bits that are missing, 0 or not
// a number compare the whole address, and more than 32 name nothing.
bool inNetwork(std::uint32_t address, QByteArrayView network) {
  int bits = 32;
  const qsizetype slash = network.indexOf('/');
  if (slash >= 0) {
    QByteArrayView digits = network.sliced(slash + 1);
    qsizetype length = 0;
    while (length < digits.size() && length < 4 && digits[length] >= '0' && digits[length] <= '9') ++length;
    // At most four digits are read, enough to tell a number above 32 without overflowing the int.
    bits = length == 0 ? 0 : digits.first(length).toByteArray().toInt();
    if (bits > 32) return false;
    if (bits == 0) bits = 32;
    network = network.first(slash);
  }
  const std::optional<std::uint32_t> base = ipv4(network);
  if (!base) return false;
  const std::uint32_t mask = bits == 32 ? 0xffffffffU : ~(0xffffffffU >> bits);
  return ((address ^ *base) & mask) == 0;
}

bool namesHost(QByteArrayView token, QByteArrayView host) {
  if (token.endsWith('.')) token.chop(1);
  // With the leading dot gone, ".example.com" names example.com itself as well as the hosts in it.
  if (token.startsWith('.')) token = token.sliced(1);
  if (token.size() == host.size()) return token.compare(host, Qt::CaseInsensitive) == 0;
  // A domain the host lies in: "example.com" names "www.example.com", not "nonexample.com".
  return token.size() < host.size() && host[host.size() - token.size() - 1] == '.' &&
         token.compare(host.last(token.size()), Qt::CaseInsensitive) == 0;
}

}  // namespace

ProxyEnvironment::ProxyEnvironment() : lookup_([](const char* name) { return qgetenv(name); }) {}

ProxyEnvironment::ProxyEnvironment(Lookup lookup) : lookup_(std::move(lookup)) {}

QByteArray ProxyEnvironment::variable(const char* lower, const char* upper) const {
  QByteArray value = lookup_(lower);
  // A variable set to nothing counts as unset, so the upper-case one is still asked.
  if (value.isEmpty() && upper) value = lookup_(upper);
  return value;
}

QByteArray ProxyEnvironment::proxyFor(const QUrl& target) const {
  const QByteArray host = target.host(QUrl::FullyEncoded).toLatin1();
  if (exempts(variable("no_proxy", "NO_PROXY"), host)) return {};
  const QByteArray scheme = target.scheme().toLatin1().toLower();
  const QByteArray lower = scheme + "_proxy";
  const QByteArray upper = lower.toUpper();
  // For http only the lower-case name is read, as curl does; HTTP_PROXY is passed over and
  // all_proxy comes next.
  const QByteArray proxy = variable(lower.constData(), scheme == "http" ? nullptr : upper.constData());
  return proxy.isEmpty() ? variable("all_proxy", "ALL_PROXY") : proxy;
}

bool ProxyEnvironment::exempts(QByteArrayView noProxy, QByteArrayView host) {
  if (noProxy.isEmpty() || host.isEmpty()) return false;
  // Only a list that is "*" and nothing else exempts every host.
  if (noProxy == "*") return true;
  const std::optional<std::uint32_t> address = ipv4(host);
  if (!address && host.endsWith('.')) host.chop(1);
  qsizetype at = 0;
  while (at < noProxy.size()) {
    while (at < noProxy.size() && (isBlank(noProxy[at]) || noProxy[at] == ',')) ++at;
    const qsizetype start = at;
    while (at < noProxy.size() && !isBlank(noProxy[at]) && noProxy[at] != ',') ++at;
    const QByteArrayView token = noProxy.sliced(start, at - start);
    // Separators at the end of the list leave an empty token, which must not be compared.
    if (token.isEmpty()) continue;
    if (address ? inNetwork(*address, token) : namesHost(token, host)) return true;
  }
  return false;
}

}  // namespace pelmora
