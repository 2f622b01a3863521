#pragma once

#include "platform/CloudHttpRequest.h"
#include "platform/PartFile.h"

#include <QByteArray>

#include <cstddef>
#include <functional>
#include <optional>

namespace pelmora {

// A download's temporary file and where it stands over the requests that fill it, how many bytes an answer
// may bring, and the rename that puts it in place. The whole file is asked for in one request: curl
// writes it to disk as it arrives, so nothing grows with its size. A GET whose answer broke off, stalled or
// came short asks for the rest with an open-ended range ("Range: bytes=N-"); a service that ignores Range
// answers 200 with the whole body, which starts the file over.
class ResumableDownload {
 public:
  explicit ResumableDownload(const CloudHttpRequest& call) : call_(call) {}
  ResumableDownload(const ResumableDownload&) = delete;
  ResumableDownload& operator=(const ResumableDownload&) = delete;

  // Makes the temporary file; the error the call ends with when it cannot be made.
  std::optional<CloudError> create();
  // Before each send: asks for the rest of the file when some of it arrived, or empties the file where
  // the request cannot ask for a part; the error when it cannot be emptied.
  std::optional<CloudError> prepareSend();
  // The Range header's value of the send prepared; empty for none.
  const QByteArray& range() const { return range_; }

  // The headers of a successful answer are complete.
  void bodyBegins(int status, const HttpHeaders& headers);
  // Writes an answer's bytes; false ends the answer there, with failure() saying why.
  bool write(const char* data, size_t size, int status);
  const std::optional<CloudError>& failure() const { return failure_; }
  // The disk is behind the bytes; `fn` runs on the main thread, on a later turn, once it caught up.
  bool isBehind() const { return part_.isBehind(); }
  void whenCaughtUp(std::function<void()> fn) { part_.whenCaughtUp(std::move(fn)); }

  // Whether a partial answer (206) goes on where the file stands.
  bool continuesFile(const HttpAnswer& answer) const;
  // A GET answered whole that brought less than the size known for the file, which it can ask the rest of.
  bool cameShort(const HttpAnswer& answer) const;
  CloudError shortAnswer(const HttpAnswer& answer) const;

  // Once the answer is complete: `done` runs on the main thread, on a later turn, when every byte is on
  // disk and the file closed, with the error when not.
  void finish(std::function<void(std::optional<CloudError>)> done);
  // Then one rename puts the file in place, never over a file that appeared meanwhile; the error when not.
  std::optional<CloudError> place();

  // Bytes of the whole download, over its ranges.
  qint64 received() const { return received_; }
  bool rangeAsked() const { return rangeAsked_; }
  // The progress after an answer whose Content-Length is `length` (-1: none).
  TransferProgress progress(qint64 length) const;

 private:
  // A GET download can ask for the rest of the file.
  bool takesRange() const { return call_.method == "GET"; }
  // The least of the sizes known for the file from elsewhere and from the answer's own headers; -1: none.
  qint64 knownSize(int status, const HttpHeaders& headers) const;
  CloudError writeError(const QString& text) const;
  static CloudError writeError(const QString& target, const QString& text);

  const CloudHttpRequest& call_;
  PartFile part_;
  QByteArray range_;
  std::optional<CloudError> failure_;  // why an answer's bytes were refused
  qint64 received_ = 0;
  qint64 fileLimit_ = -1;  // the most the download may bring, over its ranges; -1: no limit of ours
  qint64 rangeStart_ = 0;  // where the answer's bytes begin in the file
  bool rangeAsked_ = false;
};

}  // namespace pelmora
