#pragma once

#include "platform/CloudError.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QUrl>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace pelmora {

class ContentDigest;

// Bytes moved so far; the total is -1 while unknown.
struct TransferProgress {
  qint64 done = 0;
  qint64 total = -1;
  // Within 0…1 whatever the counts say; 0 while the total is unknown.
  double fraction() const;
};
using ProgressFn = std::function<void(const TransferProgress&)>;

using HttpHeaders = QList<QPair<QByteArray, QByteArray>>;

struct HttpAnswer {
  int status = 0;
  HttpHeaders headers;
  QByteArray body;  // empty when the body went into a file
  QUrl url;         // where the answer came from

  QByteArray header(QByteArrayView name) const;
};

struct CloudHttpRequest {
  QByteArray method = "GET";
  QUrl url;
  HttpHeaders headers;  // carries the Content-Type of every request with a body
  QByteArray body;
  // Streams the body from bytes [uploadOffset, uploadOffset + uploadLength) of this file instead.
  std::filesystem::path uploadFile;
  qint64 uploadOffset = 0;
  qint64 uploadLength = 0;
  // Streams a successful answer's body into a temporary file next to this path, put in place (never over
  // an existing file) only once complete.
  std::filesystem::path downloadTo;
  // The size the body must have when known from elsewhere (-1: unknown); also the progress total when
  // the answer has no Content-Length.
  qint64 expectedSize = -1;
  // With an expected size larger than this, a GET download is fetched in ranges of this many bytes, one
  // after another: Qt 6.4's HTTP ignores QNetworkReply::setReadBufferSize and reads a fast answer into
  // memory as quickly as the socket gives it, so only ranges keep memory from following the file size.
  // A service that ignores Range answers 200 with the whole body, which is taken as it is.
  qint64 rangeSize = 0;
  // A read: retried on 429, rate-limit 403 and 5xx. Writes are never repeated.
  bool retryable = false;
  // A write that may go again when the service turned it away without acting on it (429, 503, a rate
  // limit), after the same waits as a read.
  bool retryWhenTurnedAway = false;
  // Statuses besides 2xx that count as an answer rather than an error (Drive's 308).
  QList<int> acceptedStatuses;
  // The size of the file that a download's answer gives in its own headers (-1: none); past the least of
  // this, the expected size and a Content-Length, the download stops with an error.
  std::function<qint64(const HttpAnswer& head)> listedSize;
  // Takes every byte of the upload's file as it is read to be sent, or of the download as it is written,
  // with its place in the file; a download that starts over in a new temporary file restarts it.
  std::shared_ptr<ContentDigest> digest;
  // Checks a successful answer before a download is put in place; an error fails the call.
  std::function<std::optional<CloudError>(const HttpAnswer& answer, qint64 bodyBytes)> validate;
};

}  // namespace pelmora
