/*
 * Runs the transfers of a cloud row and lets folders sum up those of the rows below them. A
 * download is set up by beginDownload, started by startQueued and answered in downloadEnded; an
 * upload goes from upload to uploadFile or uploadFolder, with beginUpload and uploadEnded at its
 * two ends. Endings climb through updateParentTransfer, where an active parent counts its members
 * and ends once none is active. A move between accounts chains the two: download into a private
 * temporary folder, upload from there, remove the copy. The entry points assert the main thread,
 * and the tallies have no lock of their own.
 */
#include "CloudFileElement.h"

#include "cloud/UploadManifest.h"
#include "elements/Alerts.h"
#include "elements/CoreContext.h"
#include "elements/Defaults.h"
#include "elements/IconService.h"
#include "elements/LocalFolderKind.h"
#include "elements/MoveReport.h"
#include "elements/TransferTracking.h"
#include "platform/FileNames.h"
#include "platform/FileOps.h"
#include "platform/MainThread.h"
#include "platform/PrivateTempDir.h"
#include "platform/Workspace.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QStringList>
#include <QUrl>
#include <QUuid>

#include <arpa/inet.h>

#include <cerrno>
#include <cstring>
#include <utility>

using namespace Qt::Literals::StringLiterals;

namespace pelmora {

namespace {

constexpr unsigned char kIpv6Loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
constexpr unsigned char kIpv4MappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

// Whether a URL's host is an address of this machine: 127.0.0.0/8, ::1 or ::ffff:127.0.0.0/104, written as
// QUrl leaves them (dotted quad, bare IPv6). A name, "localhost" too, is none: it could resolve elsewhere.
bool isLoopbackHost(const QString& host) {
  const QByteArray text = host.toLatin1();
  in_addr v4{};
  // inet_pton fills the address in network order, so it is turned to host order before the top
  // byte is taken: 0x7F000001 shifted right by 24 leaves 0x7F, which is 127.
  if (::inet_pton(AF_INET, text.constData(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (::inet_pton(AF_INET6, text.constData(), &v6) != 1) return false;
  if (std::memcmp(v6.s6_addr, kIpv6Loopback, sizeof kIpv6Loopback) == 0) return true;
  // Byte 12 is the first byte of the IPv4 address embedded after the 12-byte prefix, so this is
  // the same test as for a dotted quad.
  return std::memcmp(v6.s6_addr, kIpv4MappedPrefix, sizeof kIpv4MappedPrefix) == 0 && v6.s6_addr[12] == 127;
}

// The Downloads-folder account learns of a finished download, so that its file-system event reloads
// that row. Every ending is passed on: a path at which nothing arrives is simply never reported.
void noteDownloadEnded(const TransferInfo& info) {
  if (!info.destUrl) return;
  const LocalFolderKind* local = LocalFolderKind::of(CoreContext::current());
  if (!local) return;
  QByteArray path = QByteArray::fromStdString(info.destUrl->native());
  // The container prefix is cut out of the path before it is reported, so the folder account gets
  // the path without it. The work is done on encoded bytes, because a file name need not be valid
  // text.
  path.replace(QFile::encodeName(CloudFileElement::containerPrefix()), QByteArray());
  local->downloadEnded(std::filesystem::path(path.toStdString()));
}

// The user's Downloads folder (the one their XDG settings name, else ~/Downloads), made when it is missing
// as a file manager would; else why it cannot be used, naming it. Its parent is never made: a folder on a
// disk that is not mounted stays missing.
Result<std::filesystem::path> readyDownloadsDirectory() {
  const LocalFolderKind* local = LocalFolderKind::of(CoreContext::current());
  const auto folder = local ? local->downloadsDirectory() : std::nullopt;
  if (!folder) return Error{Error::Kind::NotFound, 0, CloudFileElement::downloadDirectoryError()};
  if (FileNames::isDirectory(*folder)) return *folder;
  // Unrecorded, so that a folder row showing its parent hears of it.
  const Result<void> made = FileOps().createFolder(*folder);
  // The second look covers a folder that someone else made between the check above and the
  // creation: creation then fails, yet the folder can be used.
  if (made || FileNames::isDirectory(*folder)) return *folder;
  // EEXIST can be read as "not a folder" here because the line above has already returned when a
  // directory is there.
  const int code = made.error().code;
  const QString why = code == EEXIST ? u"it is not a folder"_s : QString::fromLocal8Bit(std::strerror(code));
  return Error{made.error().kind, code,
               CloudFileElement::downloadDirectoryError() + u" \""_s + displayPath(*folder) + u"\": "_s + why};
}

}  // namespace

// Takes the outcome of a listing, with no error meaning success, which clears the message of an
// earlier failure. An unchanged message returns before the refresh, so a listing that keeps
// failing in the same way doesn't redraw the row each time.
void CloudFileElement::listingEnded(const std::optional<CloudError>& error) {
  PELMORA_ASSERT_MAIN_THREAD();
  const std::optional<QString> shown =
      error ? std::optional<QString>(u"This folder could not be listed: %1"_s.arg(error->toError().description))
            : std::nullopt;
  if (shown == listingError) return;
  listingError = shown;
  refreshRowView();
}

void CloudFileElement::dismissListingError() {
  PELMORA_ASSERT_MAIN_THREAD();
  if (!listingError) return;
  listingError.reset();
  refreshRowView();
}

QString CloudFileElement::downloadDirectoryError() { return u"Unable to access download directory"_s; }
QString CloudFileElement::folderFailedText() {
  return u"An error occurred during one or more transfers in this directory"_s;
}
QString CloudFileElement::downloadCancelledText() { return u"Download cancelled"_s; }
QString CloudFileElement::containerPrefix() { return u"/Library/Containers/com.tamberlow.Pelmora/Data"_s; }

// The status object is made here and dereferenced without a null check throughout, so a row must
// keep one for its whole life.
CloudFileElement::CloudFileElement(MakeKey key, const QUuid& accountId, const QString& id, const QString& name,
                                   const QString& iconLink, bool isFolder, std::optional<Timestamp> lastModifiedDate,
                                   std::optional<Timestamp> createdDate, std::optional<qint64> size)
    : FileElement(key, accountId, id, name, iconLink, isFolder, lastModifiedDate, createdDate, size),
      transferStatus(TransferStatus::make()) {}

CloudFileElement::~CloudFileElement() = default;

// Needs the row to be owned by a shared_ptr already, so it can't be used in a constructor. Methods
// keep the result in a local where a completion or refresh could drop the last other reference to
// the row while they still run.
std::shared_ptr<CloudFileElement> CloudFileElement::self() {
  return std::static_pointer_cast<CloudFileElement>(shared_from_this());
}

// Null when the parent is gone or isn't a cloud row; that is where the walks up the tree stop.
std::shared_ptr<CloudFileElement> CloudFileElement::cloudParent() const {
  return std::dynamic_pointer_cast<CloudFileElement>(parent.lock());
}

void CloudFileElement::download() { downloadWhole(false); }

void CloudFileElement::downloadAndOpen() { downloadWhole(true); }

// The completion is handed over before anything starts, so it also hears a failure to find a
// destination. Opening waits for the complete state, so a failed or cancelled download opens
// nothing.
void CloudFileElement::downloadWhole(bool openAfterwards) {
  PELMORA_ASSERT_MAIN_THREAD();
  Completion completion = [openAfterwards](const TransferInfo& info) {
    noteDownloadEnded(info);
    if (openAfterwards && info.state == TransferState::complete && info.destUrl)
      CoreContext::current().workspace().open(*info.destUrl);
  };
  if (beginDownload(isFolder ? TransferStatus::rootOfTransfer : 0, std::nullopt, std::nullopt, std::move(completion)))
    startQueued();
}

// The second half of a start: call it after beginDownload has returned true, since until then the
// status has neither destination nor completion.
void CloudFileElement::startQueued() {
  if (isFolder)
    downloadFolder(nullptr);
  else
    enqueueDownload();
}

void CloudFileElement::downloadFolder(Completion) {}

TransferError CloudFileElement::transferFailure(const CloudError& error, TransferType type) const {
  // The service's raw answer goes to the log, while the returned error carries the description
  // meant for the row.
  if (const std::optional<QString> raw = error.rawText()) {
    CoreContext::current().log((type == TransferType::upload ? u"Upload error:\n\""_s : u"Download error:\n\""_s) +
                               name() + u"\": "_s + *raw);
  }
  return TransferError(error.toError());
}

// Takes the request's answer, where no error means success. The state decides first: a cancelled
// transfer is just tidied up, an inactive one ignores the answer, and an active one is finished or
// queued for its second try.
void CloudFileElement::downloadEnded(std::optional<TransferError> error) {
  PELMORA_ASSERT_MAIN_THREAD();
  const auto keep = self();
  TransferStatus& status = *transferStatus;
  if (status.transferState == TransferState::cancelled) {
    // The user's cancel was this transfer's ending; what the request says afterwards changes nothing.
    noteCancelledInParent();
    status.reset();
  } else if (!isActive(status.transferState)) {
    return;  // a late answer for a transfer that has ended or was cleared
  } else if (error) {
    const std::optional<bool> retry = CoreContext::current().defaults().retryFailedDownloads.enabled();
    if (retry.value_or(false) && status.failCount == 0) {
      // Tried again: not an ending, so the completion waits for the last try.
      status.error = std::move(error);
      // The count limits this to one retry: the first failure finds 0, sets 1 and queues again;
      // the second finds 1 and finishes with its error. An unset preference counts as no retry.
      ++status.failCount;
      status.transferState = TransferState::queued;
      TransferTracking::shared().update(status);
      enqueueDownload();
    } else {
      status.finish(std::move(error));
    }
  } else {
    status.finish(std::nullopt);
  }
  // Reached after a retry as well. The row is queued again by then, which counts as active, so the
  // folder above goes on waiting for it.
  updateParentTransfer(false);
  refreshRowView();
}

// Climbs one folder at a time. A folder that ends in aggregateChildren is reported to its own
// parent by the recursive call, so the last file of a deep tree can end every active folder above
// it. The climb stops at a folder that isn't active, or at one that is cancelling its uploads and
// ends by itself.
void CloudFileElement::updateParentTransfer(bool isUpload) {
  PELMORA_ASSERT_MAIN_THREAD();
  const std::shared_ptr<CloudFileElement> up = cloudParent();
  if (!up || !isActive(up->transferStatus->transferState) || up->cancellingChildren_) return;
  up->aggregateChildren(*this);
  up->refreshRowView();
  up->updateParentTransfer(isUpload);
}

// The order of the tests matters. A row that is active again counts as active even if it was
// cancelled before. A row whose status was reset looks the same after an arrival and after a
// cancel, so cancelledChildren_ tells them apart; without an entry there it counts as arrived.
CloudFileElement::Counted CloudFileElement::countedAs(const CloudFileElement& child) const {
  const TransferState state = child.transferStatus->transferState;
  if (isActive(state)) return Counted::active;
  if (state == TransferState::error) return Counted::failed;
  if (state == TransferState::cancelled || cancelledChildren_.contains(child.id())) return Counted::cancelled;
  return Counted::arrived;
}

// Files a child under one heading and keeps the sum of tally_ equal to the size of members_. A
// known member is first taken out of its old heading: with 3 active and 1 arrived, a file that
// arrives leaves 2 and 2. A new one is added to the members and stamped with this folder and the
// current epoch.
void CloudFileElement::count(CloudFileElement& child, Counted as) {
  if (isMember(child)) {
    --tally_[size_t(child.counted_)];
  } else {
    members_.push_back(child.self());
    child.countedBy_ = this;
    child.countedIn_ = tallyEpoch_;
  }
  child.counted_ = as;
  ++tally_[size_t(as)];
}

void CloudFileElement::recount() {
  tally_.fill(0);
  // Remembering the generation lets aggregateChildren notice that the children have changed since
  // this count.
  tallyGeneration_ = children.generation();
  for (const auto& member : members_) {
    member->counted_ = countedAs(*member);
    ++tally_[size_t(member->counted_)];
  }
}

// Empties the tally and hands the members to the caller, who can then act on them while the folder
// holds none. Raising the epoch sets the stamps of later members apart from those given so far,
// without a visit to each released row.
std::vector<std::shared_ptr<CloudFileElement>> CloudFileElement::releaseMembers() {
  tally_.fill(0);
  tallyGeneration_.reset();
  ++tallyEpoch_;
  return std::exchange(members_, {});
}

// Most reports cost one adjustment of the tally, whatever the size of the folder. The full recount
// is kept for a changed child list and for the moment when no member seems active.
void CloudFileElement::aggregateChildren(CloudFileElement& reporter) {
  count(reporter, countedAs(reporter));
  // Before the folder ends, every member is looked at once more: a change nobody reported must not end
  // it early.
  if (tally_[size_t(Counted::active)] == 0 || tallyGeneration_ != children.generation()) recount();
  const auto total = static_cast<int>(members_.size());
  const int active = tally_[size_t(Counted::active)];
  if (active > 0) {
    TransferStatus& status = *transferStatus;
    status.transferState = TransferState::inProgress;
    // Failed and cancelled members count as done too. With 4 members of which 1 is active the
    // fraction is (4 - 1) / 4 = 0.75. The reporter was counted above, so the total is at least 1.
    status.fractionCompleted = double(total - active) / total;
    return;
  }
  endFolderTransfer();
}

void CloudFileElement::endFolderTransfer() {
  // Both counts are read before releaseMembers sets the tally to zero. Releasing before finish
  // means that a completion which starts the folder again finds no members of the old transfer.
  const int failed = tally_[size_t(Counted::failed)];
  const int cancelled = tally_[size_t(Counted::cancelled)];
  const std::vector<std::shared_ptr<CloudFileElement>> members = releaseMembers();
  const auto total = static_cast<int>(members.size());
  TransferStatus& status = *transferStatus;
  if (failed == 0 && cancelled == 0) {
    status.finish(std::nullopt);
    // A downloaded folder keeps its finished mark, which opens, reveals and clears it; an uploaded one
    // needs none, like the rows of the files that went up.
    if (status.transferType == TransferType::upload) status.reset();
    return;
  }
  QStringList lines;
  // Cancelled members have no error to show, so they appear in the number but not in the text. If
  // nothing but cancels happened, the general sentence is used.
  for (const auto& member : members)
    if (member->transferStatus->transferState == TransferState::error && member->transferStatus->error)
      lines.append(member->name() + u" : "_s + member->transferStatus->error->description());
  const QString text = lines.isEmpty() ? folderFailedText() : lines.join(u'\n');
  // For 5 members with 1 failed and 1 cancelled this reports 2 of 5. moveDownloadFinished compares
  // the two numbers to tell a partial arrival from none.
  status.finish(TransferError(FolderError{failed + cancelled, total, text}));
}

void CloudFileElement::markParentStarted() {
  PELMORA_ASSERT_MAIN_THREAD();
  const std::shared_ptr<CloudFileElement> up = cloudParent();
  // The first child to start moves the folder from queued to began. Later ones find it past queued
  // and leave its start date alone.
  if (!up || up->transferStatus->transferState != TransferState::queued) return;
  up->transferStatus->startDate = Timestamp::now();
  up->transferStatus->fractionCompleted = 0.0;
  up->transferStatus->transferState = TransferState::began;
  up->refreshRowView();
}

// Does nothing for a row that isn't active, so a child reached both as a member and through the
// children is cancelled once. The steps are ordered: stop the work, end the status, leave a note
// in the parent, reset, then go down to the rows below and at last report upwards.
void CloudFileElement::cancelDownload() {
  PELMORA_ASSERT_MAIN_THREAD();
  TransferStatus& status = *transferStatus;
  if (!isActive(status.transferState)) return;
  const auto keep = self();
  if (isFolder)
    cancelFolderListing();
  else if (status.transferState == TransferState::queued)
    cancelQueuedDownload();
  else
    cancelRunningDownload();
  // The folder ends first, so that its children's cancels find it ended and leave it alone.
  status.cancel();
  // Must come before the report at the end: by then the status is reset, and without this note the
  // parent would count the row as arrived.
  noteCancelledInParent();
  status.reset();
  refreshRowView();
  if (isFolder) {
    // Members a listing took out of the children are cancelled too.
    const std::vector<std::shared_ptr<CloudFileElement>> members = releaseMembers();
    for (const auto& member : members) member->cancelDownload();
    const IndexedArray::Elements current = children.elements();
    for (const Ptr& row : current)
      if (auto* child = dynamic_cast<CloudFileElement*>(row.get())) child->cancelDownload();
  }
  updateParentTransfer(false);
}

// Counts the row as failed by hand, without looking at its state. It is used when a part of a
// folder transfer gets no destination and so never becomes active.
void CloudFileElement::countFailureInParent() {
  if (const auto up = cloudParent(); up && isActive(up->transferStatus->transferState))
    up->count(*this, Counted::failed);
}

void CloudFileElement::noteCancelledInParent() {
  // The reset that follows a cancel leaves no trace in the row; the folder keeps it.
  if (const auto up = cloudParent(); up && isActive(up->transferStatus->transferState))
    up->cancelledChildren_.insert(id());
}

void CloudFileElement::clearTransfer() {
  PELMORA_ASSERT_MAIN_THREAD();
  // A running transfer keeps its status: resetting it would drop the completion unheard.
  if (!isActive(transferStatus->transferState)) {
    transferStatus->reset();
    refreshRowView();
  }
  if (!isFolder) return;
  // The walk goes below a running folder as well, so finished marks there are cleared while the
  // folder keeps its own status.
  const IndexedArray::Elements current = children.elements();
  for (const Ptr& row : current)
    if (auto* child = dynamic_cast<CloudFileElement*>(row.get())) child->clearTransfer();
}

// Without a folder the Downloads folder is used, and made if need be. The name is made unique
// against the folder and also against the destinations that the tracking holds, so two downloads
// of the same name don't settle on one path before either file exists.
Result<std::filesystem::path> CloudFileElement::downloadDestination(
    const QString& name, const std::optional<std::filesystem::path>& folder) const {
  const Result<std::filesystem::path> base =
      folder ? Result<std::filesystem::path>(*folder) : readyDownloadsDirectory();
  if (!base) return base.error();
  const TransferTracking& tracking = TransferTracking::shared();
  return FileNames::uniqueUrl(
      name, *base, [&tracking](const std::filesystem::path& path) { return tracking.holdsDestination(path); });
}

// Prepares a download without starting it. A given destination is used as it is; otherwise one is
// chosen in the folder or in Downloads. On false the completion has already been passed to
// failWithoutDestination, so the caller must not start the transfer or answer for it again.
bool CloudFileElement::beginDownload(int flags, const std::optional<std::filesystem::path>& folder,
                                     const std::optional<std::filesystem::path>& destination, Completion completion) {
  PELMORA_ASSERT_MAIN_THREAD();
  const auto keep = self();
  // A new download replaces one under way. The old one is cancelled first, so its completion hears
  // its ending before begin installs the new one.
  if (isActive(transferStatus->transferState)) cancelDownload();
  std::optional<std::filesystem::path> target = destination;
  if (!target) {
    Result<std::filesystem::path> chosen = downloadDestination(downloadFileName(), folder);
    if (!chosen) {
      failWithoutDestination(TransferError(SimpleError{chosen.error().description}), std::move(completion));
      // A row that couldn't begin must still be in the folder's count, or the folder could end as
      // complete without it.
      if (flags & TransferStatus::partOfDirTransfer) countFailureInParent();
      return false;
    }
    target = std::move(chosen.value());
  }
  // Comes after the cancel above, which leaves a note in the parent that the new start has to
  // erase.
  startTally(flags);
  transferStatus->begin(std::move(target), flags & downloadFlagsMask, keep, std::move(completion));
  refreshRowView();
  return true;
}

bool CloudFileElement::downloadInto(const std::filesystem::path& folder, std::function<void(bool arrived)> ended) {
  PELMORA_ASSERT_MAIN_THREAD();
  const bool queued = beginDownload(isFolder ? TransferStatus::rootOfTransfer : 0, folder, std::nullopt,
                                    [ended = std::move(ended)](const TransferInfo& info) {
                                      // A cancel and a failure both arrive here as false; the
                                      // listener isn't told which it was.
                                      if (ended) ended(info.state == TransferState::complete);
                                    });
  if (!queued) return true;
  if (isFolder)
    downloadFolder(nullptr);
  else
    enqueueDownload();
  return true;
}

void CloudFileElement::failWithoutDestination(const TransferError& error, Completion completion) {
  // An earlier transfer's completion has heard its own ending already; only the new one hears this.
  TransferStatus& status = *transferStatus;
  // The reset clears the old transfer, and the row and completion are set before finish, which
  // ends the transfer with what the status holds at that moment.
  status.reset();
  status.cloudFileElement = self();
  status.completion = std::move(completion);
  status.finish(error);
}

void CloudFileElement::shareLink(LinkType, LinkCallback) {}
void CloudFileElement::showUploadPanelWithCompletion(Completion) {}
void CloudFileElement::uploadFile(const std::filesystem::path&, Completion) {}
void CloudFileElement::uploadFolder(const std::filesystem::path&, Completion) {}

// ---- Uploads -----------------------------------------------------------------------------------------

void CloudFileElement::receiveUrl(quint8 mode, const QUrl& url) { receiveUrls(mode, {url}); }

// Mode 1 is a move: each item is removed from this computer after its upload. Other modes upload
// and leave the source alone. An item that isn't local is logged and skipped, and the rest still
// go.
void CloudFileElement::receiveUrls(quint8 mode, const QList<QUrl>& urls) {
  PELMORA_ASSERT_MAIN_THREAD();
  const auto keep = self();
  // Held by each item's upload until it ends; what stayed is told once the last has let go.
  const std::shared_ptr<MoveReport> report = MoveReport::make();
  // The list is copied because an upload can run code that changes the caller's list during the
  // loop.
  const QList<QUrl> copy = urls;
  for (const QUrl& url : copy) {
    const std::optional<std::filesystem::path> local = FileNames::localPath(url);
    if (!local) {
      CoreContext::current().log(u"Upload error:\n"_s + url.toDisplayString() + u" is not a local file"_s);
      continue;
    }
    const std::filesystem::path& item = *local;
    if (mode != 1) {
      upload(item, nullptr);
      continue;
    }
    // Noted before anything is read, so that only what the upload takes can be removed afterwards.
    auto manifest = std::make_shared<const UploadManifest>(UploadManifest::take(item));
    // The extra pointer lets the completion give up its share of the report as soon as it has run,
    // even if the closure itself is stored for longer. If no upload starts, the closure is
    // destroyed and its share goes with it.
    auto itemReport = std::make_shared<std::shared_ptr<MoveReport>>(report);
    upload(item, [manifest, itemReport](const TransferInfo& info) {
      const std::optional<QString> stayed = removeAfterUpload(info, *manifest);
      if (const std::shared_ptr<MoveReport> told = std::exchange(*itemReport, nullptr); told && stayed)
        told->stayed(*stayed);
    });
  }
}

void CloudFileElement::showUploadPanel() { showUploadPanelWithCompletion(nullptr); }

// True means that the upload was handed on and the completion belongs to it. On false the
// completion is not called here, so a caller with something to tidy up must do it itself, as
// uploadTempCopy does. A file row passes the item to the folder it lies in, and gives false if it
// has none.
bool CloudFileElement::upload(const std::filesystem::path& url, Completion completion) {
  PELMORA_ASSERT_MAIN_THREAD();
  if (!isFolder) {
    const auto up = cloudParent();
    return up && up->upload(url, std::move(completion));
  }
  const Result<FileInfo> item = UploadManifest::checkUploadable(url);
  if (!item) {
    // A file that has gone meanwhile is no news; anything else the user would not understand unexplained.
    if (item.error().kind != Error::Kind::NotFound)
      CoreContext::current().log(u"Upload error:\n"_s + item.error().description);
    return false;
  }
  const auto keep = self();
  // The folder is opened before the upload begins, so the new row is in sight from the start.
  expandRow();
  if (item->isDirectory())
    uploadFolder(url, std::move(completion));
  else
    uploadFile(url, std::move(completion));
  return true;
}

// What is left out is logged entry by entry but is no error: the rest of the folder is returned
// and can be uploaded. An error in the result means that the folder itself couldn't be read.
Result<std::vector<DirEntry>> CloudFileElement::folderUploadEntries(const std::filesystem::path& folder) {
  std::vector<DirEntry> leftOut;
  Result<std::vector<DirEntry>> entries = UploadManifest::uploadableEntries(folder, &leftOut);
  for (const DirEntry& entry : leftOut)
    CoreContext::current().log(u"Upload left out:\n"_s +
                               UploadManifest::whyLeftOut(entry.path, entry.info).value_or(QString()));
  return entries;
}

// Gives the row a clean start: no cancel notes and no members from an earlier transfer, and no
// note about it in its parent. As part of a folder transfer it is entered there as active at once,
// so the folder can't end before the row has.
void CloudFileElement::startTally(int flags) {
  cancelledChildren_.clear();
  releaseMembers();
  if (const auto up = cloudParent()) {
    up->cancelledChildren_.erase(id());
    if ((flags & TransferStatus::partOfDirTransfer) && isActive(up->transferStatus->transferState))
      up->count(*this, Counted::active);
  }
}

void CloudFileElement::beginUpload(int flags, Completion completion) {
  PELMORA_ASSERT_MAIN_THREAD();
  const auto keep = self();
  startTally(flags);
  // Set before begin and kept for the ending, where endFolderTransfer uses it to decide whether
  // the finished mark stays.
  transferStatus->transferType = TransferType::upload;
  // An upload has no local destination. open relies on this: an uploaded row has no path to open
  // and goes to the web page.
  transferStatus->begin(std::nullopt, flags & downloadFlagsMask, keep, std::move(completion));
  refreshRowView();
}

// Unlike downloadEnded there is no second try: an active upload finishes with the error it is
// given, or as complete without one. A late answer for an ended upload returns before the parent
// is told.
void CloudFileElement::uploadEnded(std::optional<TransferError> error) {
  PELMORA_ASSERT_MAIN_THREAD();
  const auto keep = self();
  TransferStatus& status = *transferStatus;
  if (status.transferState == TransferState::cancelled) {
    status.reset();
  } else if (!isActive(status.transferState)) {
    return;
  } else {
    status.finish(std::move(error));
  }
  updateParentTransfer(true);
  refreshRowView();
}

// Goes from the bottom up, whereas cancelDownload ends the folder before its rows.
void CloudFileElement::cancelUpload() {
  PELMORA_ASSERT_MAIN_THREAD();
  TransferStatus& status = *transferStatus;
  if (!isActive(status.transferState)) return;
  const auto keep = self();
  if (isFolder) {
    // The rows below end first, so that what the folder's completion frees (a move's copy) is no longer
    // being sent; meanwhile their endings leave the folder alone.
    cancellingChildren_ = true;
    // The members are copied, not released, since the cancels below can still change the folder's
    // list.
    const std::vector<std::shared_ptr<CloudFileElement>> members = members_;
    for (const auto& member : members) member->cancelUpload();
    // A snapshot again: a row can leave the folder when its upload is cancelled, which would
    // change the list under the loop. Rows already cancelled as members return at once.
    const IndexedArray::Elements current = children.elements();
    for (const Ptr& row : current)
      if (auto* child = dynamic_cast<CloudFileElement*>(row.get())) child->cancelUpload();
    cancellingChildren_ = false;
  }
  noteCancelledInParent();
  status.cancel();
  // The folder counts the row as not arrived, also when it leaves the folder with its cancel.
  if (const auto up = cloudParent(); up && isActive(up->transferStatus->transferState) && !up->isMember(*this))
    up->count(*this, Counted::cancelled);
  stopUpload();
  updateParentTransfer(true);
  refreshRowView();
}

// Removes the source of a finished upload as far as the manifest allows. The result is the
// sentence for the user when something stayed, and nothing when all is gone or the upload didn't
// complete, in which case the source isn't touched.
std::optional<QString> CloudFileElement::removeAfterUpload(const TransferInfo& record, const UploadManifest& manifest) {
  PELMORA_ASSERT_MAIN_THREAD();
  if (record.state != TransferState::complete) return std::nullopt;
  CoreContext& context = CoreContext::current();
  // A preference that was never set counts as false.
  const bool deletes = context.defaults().moveToCloudDeletes.enabled().value_or(false);
  const UploadManifest::Removal removal = manifest.removeUploaded(context.fileOps(), deletes);
  for (const Error& failure : removal.failures) context.log(u"Remove after upload error:\n"_s + failure.description);
  const std::filesystem::path& item = manifest.item();
  const QString shownItem = u"\u201C"_s + pelmora::displayPath(item.filename()) + u"\u201D"_s;
  QStringList why;
  for (const Error& failure : removal.failures) why.append(failure.description);
  // The item itself being the one thing kept means that it changed as a whole. Otherwise the kept
  // entries lie inside the folder and are named relative to it.
  if (removal.kept.size() == 1 && removal.kept.front() == item) {
    context.log(u"Remove after upload:\n\""_s + pelmora::displayPath(item) +
                u"\" stays: it changed while it was uploaded"_s);
    why.append(u"it changed while it was uploaded"_s);
  } else if (!removal.kept.empty()) {
    constexpr size_t shown = 10;
    QStringList names;
    for (size_t i = 0; i < removal.kept.size() && i < shown; ++i)
      names.append(pelmora::displayPath(removal.kept[i].lexically_relative(item)));
    // The list is cut at 10 names: with 13 kept entries it shows 10 and then "and 3 more".
    if (removal.kept.size() > shown) names.append(u"and %1 more"_s.arg(removal.kept.size() - shown));
    const QString what = u"what was not uploaded or changed while it was: "_s + names.join(u", "_s);
    context.log(u"Remove after upload:\n\""_s + pelmora::displayPath(item) + u"\" stays with "_s + what);
    why.append(u"it keeps "_s + what);
  }
  // The item can stay without a reason on record; the sentence is then given without one.
  if (!removal.itemStays && why.isEmpty()) return std::nullopt;
  return shownItem + u" was uploaded but stays on this computer"_s +
         (why.isEmpty() ? QString() : u": "_s + why.join(u"; "_s));
}

// ---- Moves between accounts ---------------------------------------------------------------------------

Result<std::filesystem::path> CloudFileElement::makeTempDirectory() {
  Result<std::filesystem::path> folder = CoreContext::current().privateTemp().makeFolder();
  if (!folder) CoreContext::current().log(u"Unable to create temp directory error:\n"_s + folder.error().description);
  return folder;
}

// Ties the temporary folder of a move to shared ownership: each item's completion holds a share
// and passes it on to the upload, and the folder is removed when the last share goes.
class CloudFileElement::MoveFolder {
 public:
  explicit MoveFolder(std::filesystem::path path) : path_(std::move(path)) {}
  // Every transfer of the move has ended by now: what one of them left (a failed or cancelled file) goes too.
  // A copy that could not be removed was logged as it ended; what stays is on record, and the next start
  // removes it.
  ~MoveFolder() {
    // A stored closure can outlive the platform context, for instance at shutdown, and there is
    // nothing to remove the folder with then.
    if (!PlatformContext::exists()) return;
    (void)PlatformContext::current().privateTemp().remove(path_);
  }
  MoveFolder(const MoveFolder&) = delete;
  MoveFolder& operator=(const MoveFolder&) = delete;

 private:
  std::filesystem::path path_;
};

// Downloads each element into one temporary folder; moveDownloadFinished then uploads the items
// one by one as they arrive. Refused rows or a missing temporary folder end the move before any
// transfer has begun.
void CloudFileElement::moveFromOtherAccount(const std::vector<std::shared_ptr<CloudFileElement>>& elements) {
  PELMORA_ASSERT_MAIN_THREAD();
  if (elements.empty()) return;
  const auto keep = self();
  if (MoveReport::refusesFixedRows(QList<Ptr>(elements.begin(), elements.end()))) return;
  const Result<std::filesystem::path> made = makeTempDirectory();
  if (!made) {
    if (Alerts* alerts = CoreContext::current().alerts())
      alerts->oneButtonAlert(u"Unable to move the files"_s, made.error().description, u"OK"_s);
    return;
  }
  const std::filesystem::path folder = *made;
  const auto hold = std::make_shared<MoveFolder>(folder);
  CoreContext& context = CoreContext::current();
  OptionalBoolDefault& noticeSeen = context.defaults().transferAcrossCloudsOK;
  // An unset preference and a stored false both show the notice; just a stored true skips it.
  if (noticeSeen.enabled() != true) {
    // Shown once; without a window to show it in, it waits for a move that has one.
    if (Alerts* alerts = context.alerts()) {
      alerts->oneButtonAlert(u"Moving files across cloud accounts"_s,
                             u"Files moved from one cloud account to another will be downloaded to temporary "
                             u"storage on your device, then uploaded to the destination."_s,
                             u"OK"_s);
      noticeSeen.setEnabled(true);
    }
  }
  // Weak, because either row can disappear while the downloads run. Without the destination the
  // copy is removed; without the source there is just no row to tidy.
  const std::weak_ptr<CloudFileElement> destination = keep;
  for (const auto& element : elements) {
    if (!element) continue;
    const std::weak_ptr<CloudFileElement> source = element;
    // Stored closures outlive their call: each item lets go of the folder once it has ended.
    auto itemHold = std::make_shared<std::shared_ptr<MoveFolder>>(hold);
    Completion finished = [source, destination, itemHold](const TransferInfo& info) {
      // The exchange passes this item's share of the folder on and leaves the closure empty, so a
      // closure kept in a status doesn't keep the folder on disk.
      moveDownloadFinished(info, source.lock(), destination.lock(), std::exchange(*itemHold, nullptr));
    };
    if (!element->beginDownload(element->isFolder ? TransferStatus::rootOfTransfer : 0, folder, std::nullopt,
                                std::move(finished)))
      continue;
    if (!element->isFolder) {
      element->enqueueDownload();
      continue;
    }
    // The source's rows show no transfer once their part has arrived.
    element->downloadFolder([](const TransferInfo& info) {
      if (info.state != TransferState::complete) return;
      if (auto* child = dynamic_cast<CloudFileElement*>(info.cloudFileElement.get())) {
        child->transferStatus->reset();
        child->refreshRowView();
      }
    });
  }
}

// Second stage of a move. A complete download goes on to its upload, a folder that arrived in part
// is put to the user, and one of which nothing arrived has its copy removed. The folder share is
// released on return unless an upload took it.
void CloudFileElement::moveDownloadFinished(const TransferInfo& record, const std::shared_ptr<CloudFileElement>& source,
                                            const std::shared_ptr<CloudFileElement>& destination,
                                            const std::shared_ptr<MoveFolder>& moveFolder) {
  PELMORA_ASSERT_MAIN_THREAD();
  if (!record.destUrl) return;
  const std::filesystem::path copy = *record.destUrl;
  if (record.state == TransferState::complete) {
    if (source) {
      // The finished mark would point at the temporary copy, which is about to be removed.
      source->transferStatus->reset();
      source->refreshRowView();
    }
    uploadTempCopy(destination, copy, moveFolder);
    return;
  }
  const std::optional<FolderError> folder = record.error ? record.error->folder() : std::nullopt;
  if (record.state != TransferState::error || !folder) return;  // a failed file, a cancel: the source stays
  // With 5 of 5 failed or cancelled there is nothing to upload. With 2 of 5 the three that arrived
  // are offered to the user.
  if (folder->childErrors >= folder->totalChildren) {
    removeTempCopy(copy);  // nothing arrived
    return;
  }
  Alerts* alerts = CoreContext::current().alerts();
  // Without a window to ask in, the answer is taken as Cancel, so part of a folder isn't uploaded
  // unasked.
  const int answer = alerts ? alerts->twoButtonModal(u"A download error occurred"_s,
                                                     u"Some of the files being transferred were not able to be "
                                                     u"downloaded. Upload the files that were successfully "
                                                     u"downloaded?"_s,
                                                     u"OK"_s, u"Cancel"_s)
                            : Alerts::secondButton;
  if (answer == Alerts::firstButton)
    uploadTempCopy(destination, copy, moveFolder);
  else
    removeTempCopy(copy);
}

void CloudFileElement::uploadTempCopy(const std::shared_ptr<CloudFileElement>& destination,
                                      const std::filesystem::path& copy,
                                      const std::shared_ptr<MoveFolder>& moveFolder) {
  // The copy goes whatever becomes of its upload, also when none could be started; the move's folder
  // goes after its last copy.
  auto hold = std::make_shared<std::shared_ptr<MoveFolder>>(moveFolder);
  if (!destination || !destination->upload(copy, [copy, hold](const TransferInfo&) {
        // The copy goes before the share of its folder, so the folder isn't removed while this
        // step still works inside it. The same removal follows the condition because a refused
        // upload doesn't call this completion.
        removeTempCopy(copy);
        hold->reset();
      }))
    removeTempCopy(copy);
}

void CloudFileElement::removeTempCopy(const std::filesystem::path& url) {
  PELMORA_ASSERT_MAIN_THREAD();
  CoreContext& context = CoreContext::current();
  if (Result<void> removed = context.privateTemp().remove(url); !removed)
    context.log(u"Clean up tmp file error:\n"_s + removed.error().description);
}

// Checks a link from the service before it reaches the system. https is accepted with any host,
// http just with a literal loopback address, and other schemes such as file are refused, as they
// could open something other than a web page. A refused link is logged and gives false.
bool CloudFileElement::openWebPage(const QString& link) {
  PELMORA_ASSERT_MAIN_THREAD();
  // Strict parsing makes a malformed link invalid, where the tolerant mode would repair it into
  // something else.
  const QUrl url(link, QUrl::StrictMode);
  const QString scheme = url.scheme().toLower();
  const bool web = url.isValid() && !url.host().isEmpty() &&
                   (scheme == u"https"_s || (scheme == u"http"_s && isLoopbackHost(url.host())));
  CoreContext& context = CoreContext::current();
  if (!web) {
    context.log(u"View on web error:\nThe service gave an address that is not a web page: "_s + link);
    if (Alerts* alerts = context.alerts())
      alerts->oneButtonAlert(u"Unable to view the item on the web"_s,
                             u"The service gave an address that is not a secure web page: "_s + link, u"OK"_s);
    return false;
  }
  return context.workspace().openUrl(url);
}

void CloudFileElement::open() {
  PELMORA_ASSERT_MAIN_THREAD();
  // A finished download opens its local copy; a row without one, after an upload for instance,
  // goes to the web page.
  if (transferStatus->transferState == TransferState::complete && transferStatus->destURL)
    CoreContext::current().workspace().open(*transferStatus->destURL);
  else
    viewOnWeb();
}

// Fulfils a promise of files, such as a drag into a file manager, by downloading into the folder
// that was given. The completion hears no error on arrival, the transfer's error on failure, and a
// cancel for any other ending.
void CloudFileElement::writePromise(const QUrl& destinationFolder, ErrorCallback completion) {
  PELMORA_ASSERT_MAIN_THREAD();
  const std::optional<std::filesystem::path> folder = FileNames::localPath(destinationFolder);
  if (!folder) {
    if (completion)
      completion(Error::invalid(u"Unable to download into "_s + destinationFolder.toDisplayString() +
                                u": it is not a local folder"_s));
    return;
  }
  // The status keeps a copyable closure; the promise itself is answered once.
  auto answer = std::make_shared<ErrorCallback>(std::move(completion));
  Completion answerOnce = [answer](const TransferInfo& info) {
    // Empty when the caller gave no completion.
    if (!*answer) return;
    switch (info.state) {
      case TransferState::complete: (*answer)(std::nullopt); break;
      case TransferState::error:
        (*answer)(info.error ? info.error->error() : TransferError(SimpleError{}).error());
        break;
      default: (*answer)(Error{Error::Kind::Cancelled, 0, downloadCancelledText()}); break;
    }
  };
  if (beginDownload(isFolder ? TransferStatus::rootOfTransfer : 0, folder, std::nullopt, std::move(answerOnce)))
    startQueued();
}

// Returns at once in either case: the cached icon, or the general one while the real one is
// fetched. The completion is used just for the fetch, so a caller that gets the cached icon must
// not wait for it.
QImage CloudFileElement::icon(IconCallback completion) {
  IconService& icons = IconService::shared();
  if (std::optional<QImage> cached = icons.cachedIcon(iconLink())) return *cached;
  if (completion) {
    icons.fetchIcon(iconLink(), shared_from_this(),
                    [completion = std::move(completion)](const QImage& image, const Ptr& element) mutable {
                      completion(image, element);
                    });
  }
  return FileElement::icon(nullptr);
}

quint8 CloudFileElement::dropMode(Qt::DropActions actions) const {
  if (actions.testFlag(Qt::MoveAction)) return 0;
  if (actions.testFlag(Qt::CopyAction)) return 1;
  return 2;
}

}  // namespace pelmora
