/*
 * Reads service addresses and client credentials from named variables, through a lookup function
 * that fromEnvironment() binds to the process environment. Each address is checked on its own
 * first; a shared origin then fills the ones still unset. Values left unset stay empty optionals.
 */
#include "ServiceAddresses.h"

#include <QtGlobal>

using namespace Qt::Literals::StringLiterals;

namespace pelmora {

namespace {

// An http or https URL with a host; none, and a line in `problems`, for anything else.
std::optional<QUrl> address(const QString& text, const char* name, QStringList* problems) {
  // An unset variable is no problem to report; only a value that is present and unusable is.
  if (text.isEmpty()) return std::nullopt;
  const QUrl url(text, QUrl::StrictMode);
  const QString scheme = url.scheme().toLower();
  if (!url.isValid() || url.host().isEmpty() || (scheme != u"http"_s && scheme != u"https"_s)) {
    if (problems)
      problems->append(
          u"%1 is \"%2\", which is not an http or https address; it is left out"_s.arg(QLatin1StringView(name), text));
    // A refused address counts as unset from here on, so the shared origin can still fill it.
    return std::nullopt;
  }
  return url;
}

// `base` with `path` put in place of its own.
QUrl under(const QUrl& base, const QString& path) {
  QUrl url = base;
  QString prefix = base.path();
  while (prefix.endsWith(u'/')) prefix.chop(1);
  // The base's own path stays in front, without its trailing slashes: "/api/" and "/token" give
  // "/api/token", and a bare "/" gives "/token".
  url.setPath(prefix + path);
  return url;
}

std::optional<QString> text(const QString& value) {
  if (value.isEmpty()) return std::nullopt;
  return value;
}

}  // namespace

ServiceAddresses ServiceAddresses::read(const std::function<QString(const char* name)>& variable,
                                        QStringList* problems) {
  // Trimming comes first, so a value of spaces alone counts as unset.
  const auto url = [&](const char* name) { return address(variable(name).trimmed(), name, problems); };
  ServiceAddresses addresses;
  addresses.driveBase = url("PELMORA_DRIVE_URL");
  addresses.googleAuthorize = url("PELMORA_GOOGLE_AUTHORIZE_URL");
  addresses.googleToken = url("PELMORA_GOOGLE_TOKEN_URL");
  addresses.googleClientId = text(variable("PELMORA_GOOGLE_CLIENT_ID").trimmed());
  addresses.googleClientSecret = text(variable("PELMORA_GOOGLE_CLIENT_SECRET").trimmed());
  addresses.dropboxApi = url("PELMORA_DROPBOX_API_URL");
  addresses.dropboxContent = url("PELMORA_DROPBOX_CONTENT_URL");
  addresses.dropboxAuthorize = url("PELMORA_DROPBOX_AUTHORIZE_URL");
  addresses.dropboxToken = url("PELMORA_DROPBOX_TOKEN_URL");
  addresses.dropboxAppKey = text(variable("PELMORA_DROPBOX_APP_KEY").trimmed());

  // One origin for all: the routes are those the services use under their own hosts.
  if (const std::optional<QUrl> cloud = url("PELMORA_CLOUD_URL")) {
    // An address set by its own variable wins over the shared origin. This one takes the origin as
    // it stands, while the authorize and token addresses get a route added. The client IDs, the
    // secret and the app key have no such fallback.
    if (!addresses.driveBase) addresses.driveBase = *cloud;
    if (!addresses.googleAuthorize) addresses.googleAuthorize = under(*cloud, u"/o/oauth2/v2/auth"_s);
    if (!addresses.googleToken) addresses.googleToken = under(*cloud, u"/token"_s);
    if (!addresses.dropboxApi) addresses.dropboxApi = *cloud;
    if (!addresses.dropboxContent) addresses.dropboxContent = *cloud;
    if (!addresses.dropboxAuthorize) addresses.dropboxAuthorize = under(*cloud, u"/oauth2/authorize"_s);
    if (!addresses.dropboxToken) addresses.dropboxToken = under(*cloud, u"/oauth2/token"_s);
  }
  return addresses;
}

ServiceAddresses ServiceAddresses::fromEnvironment(QStringList* problems) {
  return read([](const char* name) { return qEnvironmentVariable(name); }, problems);
}

}  // namespace pelmora
