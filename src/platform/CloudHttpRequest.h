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
  // What a request does to the service, which alone decides when the transport sends it again. Any request
  // goes again, whole, once after its authorization was refused (401) and the authorizer renewed it, and at
  // once when its connection broke before any byte of its body went (three sends at most): the service
  // cannot have acted on it then. A download that broke off, stalled or came short asks for the rest of its
  // file a few times, whatever its kind. Beyond that:
  enum class Kind {
    // Changes nothing that going twice would change (a listing, a download, a session's status, opening
    // an upload session): its body may go again when its connection broke part way, and the whole
    // request goes again after a wait when the service was busy or failed (429, a rate limit, 5xx).
    Read,
    // Changes something: once any of its body went, it never goes again, as the service may have acted
    // on it.
    WriteOnce,
    // A write the service may turn away unread (429, 503, a rate limit): then it goes again after the
    // same waits as a read. Once any of its body went on a connection that broke, it never goes again.
    WriteAgainWhenTurnedAway,
    // Goes again, body and all, when its connection broke part way, but its error answers end it and are
    // the caller's: a part of an upload session, which keeps the offsets it took and is asked where it
    // stands; a download that is not asked again when the service is busy.
    AgainAfterBreak,
  };

  Kind kind = Kind::WriteOnce;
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
  // Statuses besides 2xx that count as an answer rather than an error (an upload session's "resume
  // incomplete").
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
