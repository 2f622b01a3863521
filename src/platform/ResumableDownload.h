#pragma once

#include "platform/CloudHttpRequest.h"
#include "platform/PartFile.h"

#include <QByteArray>

#include <cstddef>
#include <optional>

namespace pelmora {

// A download's temporary file and where it stands over the requests that fill it: which part of the
// file each request asks for, how many bytes an answer may bring, and the rename that puts it in place.
// A service that ignores Range answers 200 with the whole body, which starts the file over.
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

  // What a partial answer to the range asked for means.
  enum class PartAnswer { Complete, NextRange, OtherPart, ShortRange };
  PartAnswer partArrived(const HttpAnswer& answer) const;
  // Why a range came short.
  CloudError shortRange() const;

  // One rename puts the file in place, never over a file that appeared meanwhile; the error when not.
  std::optional<CloudError> place();

  // Bytes of the whole download, over its ranges.
  qint64 received() const { return received_; }
  bool rangeAsked() const { return rangeAsked_; }
  // The progress after an answer whose Content-Length is `length` (-1: none).
  TransferProgress progress(qint64 length) const;

 private:
  // A GET download can ask for a part of the file.
  bool takesRange() const { return call_.method == "GET"; }
  bool isRanged() const { return takesRange() && call_.rangeSize > 0 && call_.expectedSize > call_.rangeSize; }
  CloudError writeError(const QString& text) const;

  const CloudHttpRequest& call_;
  PartFile part_;
  QByteArray range_;
  std::optional<CloudError> failure_;  // why an answer's bytes were refused
  qint64 received_ = 0;
  qint64 fileLimit_ = -1;  // the most the download may bring, over its ranges; -1: no limit of ours
  qint64 rangeStart_ = 0;
  qint64 rangeEnd_ = -1;  // where the range asked for ends (exclusive); -1: none, or open-ended
  bool rangeAsked_ = false;
};

}  // namespace pelmora
