#include "ResumableDownload.h"

#include "platform/ContentDigest.h"
#include "platform/FileOps.h"

#include <QFile>

using namespace Qt::Literals::StringLiterals;

namespace pelmora {

namespace {

QString nativeToQString(const std::filesystem::path& path) { return QFile::decodeName(QByteArray(path.c_str())); }

}  // namespace

std::optional<CloudError> ResumableDownload::create() {
  received_ = 0;
  const std::filesystem::path folder = call_.downloadTo.parent_path();
  if (auto failed = part_.create(folder, call_.downloadTo.filename()))
    return CloudError::io(u"Unable to write into "_s + nativeToQString(folder) + u": "_s + *failed);
  if (call_.digest) call_.digest->restart();
  return std::nullopt;
}

std::optional<CloudError> ResumableDownload::prepareSend() {
  failure_.reset();
  range_.clear();
  if (received_ > 0 && !takesRange()) {
    if (!part_.truncate()) return writeError(part_.errorText());
    received_ = 0;
    if (call_.digest) call_.digest->restart();
  }
  rangeStart_ = received_;
  rangeEnd_ = -1;
  rangeAsked_ = false;
  if (isRanged()) {
    const qint64 last = std::min(received_ + call_.rangeSize, call_.expectedSize) - 1;
    rangeEnd_ = last + 1;
    rangeAsked_ = true;
    range_ = "bytes=" + QByteArray::number(received_) + '-' + QByteArray::number(last);
  } else if (takesRange() && received_ > 0) {
    rangeAsked_ = true;
    range_ = "bytes=" + QByteArray::number(received_) + '-';
  }
  return std::nullopt;
}

// A download's limit is the least of the sizes known for it (curl itself keeps to a Content-Length). A
// service that answers a range with the whole file starts the file over.
void ResumableDownload::bodyBegins(int status, const HttpHeaders& headers) {
  fileLimit_ = -1;
  if (status != 206 && received_ > 0) {
    if (!part_.truncate()) {
      failure_ = writeError(part_.errorText());
      return;
    }
    received_ = rangeStart_ = 0;
    rangeEnd_ = -1;
    rangeAsked_ = false;
    if (call_.digest) call_.digest->restart();
  }
  fileLimit_ = call_.expectedSize;
  if (call_.listedSize) {
    HttpAnswer head;
    head.status = status;
    head.headers = headers;
    head.url = call_.url;
    const qint64 listed = call_.listedSize(head);
    if (listed >= 0 && (fileLimit_ < 0 || listed < fileLimit_)) fileLimit_ = listed;
  }
  // Bytes past the range asked for are none of the file's.
  if (status == 206 && rangeEnd_ >= 0 && (fileLimit_ < 0 || rangeEnd_ < fileLimit_)) fileLimit_ = rangeEnd_;
}

bool ResumableDownload::write(const char* data, size_t size, int status) {
  if (failure_) return false;
  if (fileLimit_ >= 0 && received_ + qint64(size) > fileLimit_) {
    failure_ = CloudError::make(
        Error::Kind::Service, status, {},
        u"The service sent more of the file than the %1 bytes it announced; the download was stopped"_s.arg(
            fileLimit_));
    return false;
  }
  if (call_.digest) call_.digest->add(received_, data, qint64(size));
  if (!part_.write(data, size)) {
    failure_ = writeError(part_.errorText());
    return false;
  }
  received_ += qint64(size);
  return true;
}

ResumableDownload::PartAnswer ResumableDownload::partArrived(const HttpAnswer& answer) const {
  // "Content-Range: bytes FIRST-LAST/TOTAL" must continue where the file stands.
  const QByteArray range = answer.header("Content-Range");
  const qint64 first = range.mid(6, range.indexOf('-') - 6).toLongLong();
  if (!range.startsWith("bytes ") || first != rangeStart_) return PartAnswer::OtherPart;
  if (isRanged() && received_ < call_.expectedSize) {
    return received_ < rangeEnd_ ? PartAnswer::ShortRange : PartAnswer::NextRange;
  }
  return PartAnswer::Complete;
}

CloudError ResumableDownload::shortRange() const {
  return CloudError::network(u"The service sent %1 of the %2 bytes of a part of the file"_s.arg(received_ - rangeStart_)
                                 .arg(rangeEnd_ - rangeStart_));
}

std::optional<CloudError> ResumableDownload::place() {
  if (auto failed = part_.close()) return writeError(*failed);
  if (auto moved = FileOps().move(part_.path(), call_.downloadTo); !moved) return CloudError::from(moved.error());
  part_.keep();
  return std::nullopt;
}

TransferProgress ResumableDownload::progress(qint64 length) const {
  if (isRanged()) return {received_, call_.expectedSize};
  return {received_, length > 0 ? rangeStart_ + length : call_.expectedSize};
}

CloudError ResumableDownload::writeError(const QString& text) const {
  return CloudError::io(u"Unable to write "_s + nativeToQString(call_.downloadTo) + u": "_s + text);
}

}  // namespace pelmora
