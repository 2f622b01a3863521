#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

namespace pelmora {

// Where the program finds Google Drive and Dropbox, and the clients it signs in as, when the environment
// says otherwise than the built-in services: for trying Pelmora against pelmora-fakecloud or another
// stand-in. Every address is an http or https URL.
//
//   PELMORA_CLOUD_URL             one origin serving everything below that is not set on its own
//   PELMORA_DRIVE_URL             Drive API and uploads
//   PELMORA_GOOGLE_AUTHORIZE_URL  Google's authorization page
//   PELMORA_GOOGLE_TOKEN_URL      Google's token endpoint
//   PELMORA_GOOGLE_CLIENT_ID      the Google client id (PELMORA_GOOGLE_CLIENT_SECRET its secret)
//   PELMORA_DROPBOX_API_URL       Dropbox API calls
//   PELMORA_DROPBOX_CONTENT_URL   Dropbox uploads and downloads
//   PELMORA_DROPBOX_AUTHORIZE_URL Dropbox's authorization page
//   PELMORA_DROPBOX_TOKEN_URL     Dropbox's token endpoint
//   PELMORA_DROPBOX_APP_KEY       the Dropbox app key
struct ServiceAddresses {
  std::optional<QUrl> driveBase;
  std::optional<QUrl> googleAuthorize;
  std::optional<QUrl> googleToken;
  std::optional<QString> googleClientId;
  std::optional<QString> googleClientSecret;
  std::optional<QUrl> dropboxApi;
  std::optional<QUrl> dropboxContent;
  std::optional<QUrl> dropboxAuthorize;
  std::optional<QUrl> dropboxToken;
  std::optional<QString> dropboxAppKey;

  // Reads the variables through `variable` (empty: unset). A value that is no http or https URL is left
  // out, with a line in `problems` naming it.
  static ServiceAddresses read(const std::function<QString(const char* name)>& variable, QStringList* problems);
  // The same from the process's environment.
  static ServiceAddresses fromEnvironment(QStringList* problems);
};

}  // namespace pelmora
