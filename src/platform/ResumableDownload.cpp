/*
 * Fills a part file over one or more HTTP answers and moves it to its target once complete.
 * create() comes first; then each send goes through prepareSend(), bodyBegins() and write(), and
 * finish() and place() close the download. received_ counts the bytes in the part file, and
 * rangeStart_ marks where the current answer began. Wherever the file is emptied, the count and
 * the digest start over with it, so that the three keep describing the same bytes.
 */
#include "ResumableDownload.h"

#include "platform/ContentDigest.h"
#include "platform/FileOps.h"

using namespace Qt::Literals::StringLiterals;

namespace pelmora {

std::optional<CloudError> ResumableDownload::create() {
  received_ = 0;
  const std::filesystem::path folder = call_.downloadTo.parent_path();
  // The part file is made in the target's own folder, so place() moves it within one directory.
  if (auto failed = part_.create(folder, call_.downloadTo.filename()))
    return CloudError::io(u"Unable to write into "_s + displayPath(folder) + u": "_s + *failed);
  if (call_.digest) call_.digest->restart();
  part_.hashWith(call_.digest);
  return std::nullopt;
}

std::optional<CloudError> ResumableDownload::prepareSend() {
  failure_.reset();
  range_.clear();
  // Bytes of an earlier answer can stay only if the request can ask for what follows them.
  // Otherwise the new answer would be appended to them.
  if (received_ > 0 && !takesRange()) {
    if (!part_.truncate()) return writeError(part_.errorText());
    received_ = 0;
    if (call_.digest) call_.digest->restart();
  }
  rangeStart_ = received_;
  rangeAsked_ = received_ > 0;
  // Offsets count from zero: with 500 bytes held, "bytes=500-" asks for the 501st byte onwards.
  if (rangeAsked_) range_ = "bytes=" + QByteArray::number(received_) + '-';
  return std::nullopt;
}

// A download's limit is the least of the sizes known for it (curl itself keeps to a Content-Length). A
// service that answers a range with the whole file starts the file over.
void ResumableDownload::bodyBegins(int status, const HttpHeaders& headers) {
  fileLimit_ = -1;
  // Only a 206 continues the file. Any other status brings the body from its first byte, so the
  // bytes held must go before write() appends.
  if (status != 206 && received_ > 0) {
    if (!part_.truncate()) {
      failure_ = writeError(part_.errorText());
      return;
    }
    received_ = rangeStart_ = 0;
    rangeAsked_ = false;
    if (call_.digest) call_.digest->restart();
  }
  fileLimit_ = knownSize(status, headers);
}

qint64 ResumableDownload::knownSize(int status, const HttpHeaders& headers) const {
  qint64 known = call_.expectedSize;
  if (call_.listedSize) {
    HttpAnswer head;
    head.status = status;
    head.headers = headers;
    head.url = call_.url;
    const qint64 listed = call_.listedSize(head);
    // A negative size means unknown and never wins: 100 expected and 80 listed give 80, and so do
    // -1 and 80.
    if (listed >= 0 && (known < 0 || listed < known)) known = listed;
  }
  return known;
}

bool ResumableDownload::write(const char* data, size_t size, int status) {
  if (failure_) return false;
  // The check comes before the write, so a chunk that would pass the limit is refused whole: with
  // a limit of 100 and 90 received, 10 more bytes pass and 11 do not.
  if (fileLimit_ >= 0 && received_ + qint64(size) > fileLimit_) {
    failure_ = CloudError::make(
        Error::Kind::Service, status, {},
        u"The service sent more of the file than the %1 bytes it announced; the download was stopped"_s.arg(
            fileLimit_));
    return false;
  }
  if (!part_.write(data, size)) {
    failure_ = writeError(part_.errorText());
    return false;
  }
  received_ += qint64(size);
  return true;
}

bool ResumableDownload::continuesFile(const HttpAnswer& answer) const {
  // "Content-Range: bytes FIRST-LAST/TOTAL" must continue where the file stands.
  const QByteArray range = answer.header("Content-Range");
  // In "bytes 500-999/1000" the dash is at index 9, so three characters from index 6 give 500.
  // Without the header, the prefix test below fails.
  const qint64 first = range.mid(6, range.indexOf('-') - 6).toLongLong();
  return range.startsWith("bytes ") && first == rangeStart_;
}

bool ResumableDownload::cameShort(const HttpAnswer& answer) const {
  if (!takesRange()) return false;
  // With no known size there is nothing to measure against, so the answer does not count as short.
  const qint64 known = knownSize(answer.status, answer.headers);
  return known >= 0 && received_ < known;
}

CloudError ResumableDownload::shortAnswer(const HttpAnswer& answer) const {
  return CloudError::network(
      u"The download ended after %1 of %2 bytes"_s.arg(received_).arg(knownSize(answer.status, answer.headers)));
}

void ResumableDownload::finish(std::function<void(std::optional<CloudError>)> done) {
  // The download may be gone by then: what the error names is taken now.
  part_.finish([done = std::move(done), target = displayPath(call_.downloadTo)](std::optional<QString> failed) {
    done(failed ? std::optional(writeError(target, *failed)) : std::nullopt);
  });
}

std::optional<CloudError> ResumableDownload::place() {
  if (auto moved = FileOps().move(part_.path(), call_.downloadTo); !moved) return CloudError::from(moved.error());
  // Reached only after a successful move; a failed one returns before the part file is told to
  // keep anything.
  part_.keep();
  return std::nullopt;
}

TransferProgress ResumableDownload::progress(qint64 length) const {
  // A resumed answer's length covers only its own part: 500 bytes held before it and a length of
  // 500 give a total of 1000.
  return {received_, length > 0 ? rangeStart_ + length : call_.expectedSize};
}

CloudError ResumableDownload::writeError(const QString& text) const {
  return writeError(displayPath(call_.downloadTo), text);
}

// Static, so that the callback in finish() can build its error without this object.
CloudError ResumableDownload::writeError(const QString& target, const QString& text) {
  return CloudError::io(u"Unable to write "_s + target + u": "_s + text);
}

}  // namespace pelmora
