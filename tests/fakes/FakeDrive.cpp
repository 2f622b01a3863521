/*
 * Plays the Google Drive v3 service from memory, including sign-in, uploads and batches. handle()
 * picks the route: sign-in, images and resumable upload chunks go first, and the rest must carry a
 * token before it reaches batch(), upload() or api(). Files live in a hash by id, a separate list
 * keeps their creation order for listings, and record() appends each change to a log that the
 * changes feed reads by position. Answers are built as full JSON records and then cut down by
 * select() to the requested fields. One counter supplies the numbers in ids, sessions and
 * boundaries.
 */
#include "FakeDrive.h"

#include "FakeDiskBacking.h"
#include "FakeDriveQuery.h"

#include <QBuffer>
#include <QColor>
#include <QCryptographicHash>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QUrlQuery>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace pelmora::test {

namespace {

// The unit in which an unfinished upload is kept, 262144 bytes. resumableChunk() refuses a smaller
// non-final chunk and rounds down what it stores to a multiple of this.
constexpr qint64 kChunkGranule = 256 * 1024;
// A session reserves room for at most this much of the size it announced.
constexpr qint64 kMostReserved = qint64(1) << 30;
// Compared with the finished export, so the text wrapped around a PDF counts too. Exactly 10 MiB
// still passes.
constexpr qint64 kExportLimit = 10 * 1024 * 1024;
constexpr int kBatchLimit = 100;

// Converting to UTC first makes the text end in "Z" instead of a local offset.
QString timestamp(const QDateTime& time) { return time.toUTC().toString(Qt::ISODateWithMs); }

// Goes by the prefix alone, so it also covers types for which exportTypes() has no entry.
bool isGoogleType(const QString& mimeType) { return mimeType.startsWith(u"application/vnd.google-apps."_s); }

// Packs paging state into text that can stand in a query: compact JSON in the URL-safe base64
// alphabet, without the "=" padding. Callers put an offset in it, and list() adds a digest of the
// query.
QString encodeToken(const QJsonObject& state) {
  return QString::fromLatin1(QJsonDocument(state).toJson(QJsonDocument::Compact).toBase64(
      QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// The reverse of encodeToken(). Text that does not decode gives an empty object rather than an
// error, so a caller has to check for a key it wrote itself before it uses the offset.
QJsonObject decodeToken(const QString& token) {
  return QJsonDocument::fromJson(QByteArray::fromBase64(token.toLatin1(), QByteArray::Base64UrlEncoding)).object();
}

// Compares runs of digits by value and the rest without regard to case: "b 2" before "b 12".
int naturalCompare(const QString& a, const QString& b) {
  qsizetype i = 0;
  qsizetype j = 0;
  while (i < a.size() && j < b.size()) {
    // Both sides stand at the start of a number, so the whole runs are compared as one step. A
    // digit against a letter falls through to the single-character comparison below.
    if (a.at(i).isDigit() && b.at(j).isDigit()) {
      qsizetype ie = i;
      qsizetype je = j;
      while (ie < a.size() && a.at(ie).isDigit()) ++ie;
      while (je < b.size() && b.at(je).isDigit()) ++je;
      // Leading zeros skipped in place: a listing sorts thousands of names and must not bound a benchmark.
      qsizetype ia = i;
      qsizetype jb = j;
      while (ia < ie && a.at(ia) == u'0') ++ia;
      while (jb < je && b.at(jb) == u'0') ++jb;
      // With leading zeros gone, the longer run is the larger number: "2" against "12" has 1 digit
      // against 2 and sorts first. Comparing lengths avoids converting to an integer, so a run of
      // digits may be longer than a number type can hold.
      if (ie - ia != je - jb) return ie - ia < je - jb ? -1 : 1;
      // For runs of equal length the text order is the numeric order, as with "17" and "19".
      if (const int c = QStringView(a).sliced(ia, ie - ia).compare(QStringView(b).sliced(jb, je - jb)); c != 0) return c;
      i = ie;
      j = je;
      continue;
    }
    // Compares one character from each side without regard to case, and moves on when they match.
    if (const int c = QStringView(a).sliced(i, 1).compare(QStringView(b).sliced(j, 1), Qt::CaseInsensitive); c != 0)
      return c;
    ++i;
    ++j;
  }
  // One name is the beginning of the other, and the shorter sorts first.
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  // Reached when the names are equal by the rules above, as "a01" and "a1" or "A" and "a" are. The
  // plain comparison gives such pairs a fixed order, and returns 0 just for identical names.
  return a.compare(b);
}

QString base64Url(const QByteArray& data) {
  return QString::fromLatin1(data.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// A parsed `fields` value: names with optional sub-selections, e.g. "kind,files(id,name)".
struct Selection {
  // An entry without children and with "all" unset means that the whole value under that name is
  // wanted. applyToObject() copies it as it is.
  QHash<QString, Selection> children;
  bool all = false;
};

// Reads a field list from position "at" and adds it to "into". The position is shared with the
// recursive call, so the caller goes on right after the closing bracket. For "kind,files(id,name)"
// the comma stores "kind", the bracket starts a nested call that reads "id,name" and returns at
// ")", and the result is stored under "files". Returns false when brackets do not match.
bool parseSelection(QStringView text, qsizetype& at, Selection* into, bool nested) {
  QString name;
  auto flush = [&](Selection child) {
    name = name.trimmed();
    // Nothing is pending right after a closing bracket, so the comma or the end of text that
    // follows must not store an empty name.
    if (name.isEmpty()) return;
    // "files/id" is the path form of "files(id)".
    const QStringList path = name.split(u'/');
    Selection* level = into;
    for (qsizetype i = 0; i < path.size(); ++i) {
      if (path[i] == u"*"_s) {
        level->all = true;
        break;
      }
      Selection& next = level->children[path[i].trimmed()];
      if (i + 1 == path.size()) {
        // The nested selection belongs to the last name of the path. A bare name leaves what is
        // there alone, so "files" after "files(id)" does not widen it.
        if (!child.children.isEmpty() || child.all) next = child;
      }
      // Goes one level down, so that "files/id" ends up as "id" among the children of "files".
      level = &next;
    }
    name.clear();
  };
  while (at < text.size()) {
    const QChar c = text.at(at++);
    if (c == u',') {
      flush({});
    } else if (c == u'(') {
      Selection child;
      // The name collected before the bracket is kept during the nested call, and the flush that
      // follows stores the child under it.
      if (!parseSelection(text, at, &child, true)) return false;
      flush(child);
    } else if (c == u')') {
      // A closing bracket at the top level has no partner, so the whole expression is refused.
      if (!nested) return false;
      flush({});
      return true;
    } else {
      name += c;
    }
  }
  flush({});
  // Running out of text is fine at the top level but means a missing ")" inside a nested list.
  return !nested;
}

// Declared ahead because this function and applyToObject() call each other for nested values.
QJsonValue applySelection(const QJsonValue& value, const Selection& selection, const QSet<QString>& known,
                          QString* unknown);

// Copies the selected names of one object. A non-empty "known" set turns on the check for
// misspelled names, and "unknown" must then be a valid pointer. The first bad name met is kept,
// and since the children sit in a hash, which one that is among several is not fixed. Nested
// levels get an empty set and are not checked here.
QJsonObject applyToObject(const QJsonObject& object, const Selection& selection, const QSet<QString>& known,
                          QString* unknown) {
  if (selection.all) return object;
  QJsonObject result;
  for (auto it = selection.children.cbegin(); it != selection.children.cend(); ++it) {
    if (!known.isEmpty() && !known.contains(it.key()) && unknown->isEmpty()) *unknown = it.key();
    const auto found = object.constFind(it.key());
    // A valid name without a value on this record is left out without an error, as with "driveId"
    // on a file outside the shared drives.
    if (found == object.constEnd()) continue;
    if (it->children.isEmpty() && !it->all) {
      result.insert(it.key(), *found);
    } else {
      result.insert(it.key(), applySelection(*found, *it, {}, unknown));
    }
  }
  return result;
}

QJsonValue applySelection(const QJsonValue& value, const Selection& selection, const QSet<QString>& known,
                          QString* unknown) {
  // A selection on an array applies to its elements: "files(id)" keeps the id of each file in the
  // list.
  if (value.isArray()) {
    QJsonArray out;
    for (const QJsonValue& item : value.toArray()) out.append(applySelection(item, selection, known, unknown));
    return out;
  }
  if (value.isObject()) return applyToObject(value.toObject(), selection, known, unknown);
  return value;
}

// The names accepted in a field selection. Some, such as "owners" and "description", are accepted
// though fileJson() does not write them: asking for them succeeds and the answer just lacks them.
// A field added to fileJson() has to be added here too, or selecting it fails with a 400.
QSet<QString> knownFileFields() {
  return {u"kind"_s, u"id"_s, u"name"_s, u"mimeType"_s, u"parents"_s, u"size"_s, u"md5Checksum"_s,
          u"createdTime"_s, u"modifiedTime"_s, u"starred"_s, u"trashed"_s, u"explicitlyTrashed"_s,
          u"iconLink"_s, u"thumbnailLink"_s, u"hasThumbnail"_s, u"webViewLink"_s, u"webContentLink"_s,
          u"shortcutDetails"_s, u"exportLinks"_s, u"driveId"_s, u"ownedByMe"_s, u"shared"_s, u"resourceKey"_s,
          u"description"_s, u"fileExtension"_s, u"fullFileExtension"_s, u"originalFilename"_s, u"quotaBytesUsed"_s,
          u"version"_s, u"capabilities"_s, u"owners"_s, u"permissions"_s, u"spaces"_s, u"viewedByMe"_s,
          u"viewedByMeTime"_s, u"modifiedByMe"_s, u"modifiedByMeTime"_s, u"sharedWithMeTime"_s, u"headRevisionId"_s,
          u"imageMediaMetadata"_s, u"videoMediaMetadata"_s, u"teamDriveId"_s, u"copyRequiresWriterPermission"_s};
}

// Both the export links in fileJson() and the check in exportFile() read this list, so a link that
// is offered is also accepted. An empty list means the type has no exports, and then no links are
// written.
QStringList exportTypes(const QString& mimeType) {
  if (mimeType == FakeDrive::kDocument) {
    return {u"application/pdf"_s, u"text/plain"_s, u"text/html"_s, u"application/rtf"_s, u"application/epub+zip"_s,
            u"application/vnd.oasis.opendocument.text"_s,
            u"application/vnd.openxmlformats-officedocument.wordprocessingml.document"_s};
  }
  if (mimeType == FakeDrive::kSpreadsheet) {
    return {u"application/pdf"_s, u"text/csv"_s, u"text/tab-separated-values"_s, u"application/x-vnd.oasis.opendocument.spreadsheet"_s,
            u"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"_s};
  }
  if (mimeType == u"application/vnd.google-apps.presentation"_s) {
    return {u"application/pdf"_s, u"text/plain"_s, u"application/vnd.oasis.opendocument.presentation"_s,
            u"application/vnd.openxmlformats-officedocument.presentationml.presentation"_s};
  }
  if (mimeType == u"application/vnd.google-apps.drawing"_s) {
    return {u"application/pdf"_s, u"image/png"_s, u"image/jpeg"_s, u"image/svg+xml"_s};
  }
  return {};
}

// multipart bodies: the parts between the boundaries, each split into its header block and its body.
struct Part {
  FakeHeaders headers;
  QByteArray body;
  // Header names are compared without regard to case and the first match wins. A missing header
  // and an empty one both come back as empty bytes.
  QByteArray header(QByteArrayView name) const {
    for (const auto& [key, value] : headers) {
      if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
    }
    return {};
  }
};

// Returns the boundary parameter of a Content-Type value, or empty bytes when there is none, which
// parseMultipart() then refuses. Just the parameter name is compared in lower case: the value
// keeps its case because it has to match the body byte for byte.
QByteArray boundaryOf(const QByteArray& contentType) {
  for (QByteArray piece : contentType.split(';')) {
    piece = piece.trimmed();
    if (piece.toLower().startsWith("boundary=")) {
      // Skips the 9 characters of "boundary=". Quotes around the value are not part of the
      // boundary.
      QByteArray value = piece.mid(9);
      if (value.startsWith('"') && value.endsWith('"')) value = value.mid(1, value.size() - 2);
      return value;
    }
  }
  return {};
}

FakeHeaders parseHeaderBlock(const QByteArray& block) {
  FakeHeaders headers;
  for (QByteArray line : block.split('\n')) {
    // Splitting at "\n" leaves a "\r" at the end of lines that came with both, and trimming
    // removes it, so both styles of line ending work.
    line = line.trimmed();
    const qsizetype colon = line.indexOf(':');
    // The first colon separates name and value, so a value may contain more of them. A line
    // without a colon, or with nothing before it, is dropped.
    if (colon > 0) headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
  }
  return headers;
}

// Splits a body into its parts. Gives no value when the boundary is empty, does not occur, or is
// not closed by its "--" form, so that a truncated body is an error and not a shorter list. Text
// before the first delimiter and after the closing one is ignored.
std::optional<std::vector<Part>> parseMultipart(const QByteArray& body, const QByteArray& boundary) {
  if (boundary.isEmpty()) return std::nullopt;
  const QByteArray delimiter = "--" + boundary;
  std::vector<Part> parts;
  qsizetype at = body.indexOf(delimiter);
  if (at < 0) return std::nullopt;
  while (true) {
    // Here "at" stands on the first "-" of a delimiter, and this steps over it. Two more dashes
    // right behind it mark the end of the body.
    at += delimiter.size();
    if (body.mid(at, 2) == "--") return parts;
    // The line break before a delimiter belongs to the delimiter, so it is searched for together
    // with it and does not end up in the part's body. A bare "\n" is tried as a second choice.
    qsizetype next = body.indexOf(QByteArray("\r\n" + delimiter), at);
    qsizetype skip = 2;
    if (next < 0) {
      next = body.indexOf(QByteArray("\n" + delimiter), at);
      skip = 1;
    }
    if (next < 0) return std::nullopt;
    QByteArray chunk = body.mid(at, next - at);
    // What is removed is the end of the delimiter's own line. The headers start behind it.
    if (chunk.startsWith("\r\n")) {
      chunk.remove(0, 2);
    } else if (chunk.startsWith('\n')) {
      chunk.remove(0, 1);
    }
    qsizetype split = chunk.indexOf("\r\n\r\n");
    qsizetype gap = 4;
    if (split < 0) {
      split = chunk.indexOf("\n\n");
      gap = 2;
    }
    Part part;
    // Without a blank line the part has headers and an empty body.
    if (split < 0) {
      part.headers = parseHeaderBlock(chunk);
    } else {
      part.headers = parseHeaderBlock(chunk.left(split));
      part.body = chunk.mid(split + gap);
    }
    parts.push_back(part);
    // Steps over the line break found above, 2 bytes or 1, so that the next round starts on the
    // delimiter itself.
    at = next + skip;
  }
}

}  // namespace

// Creates the "My Drive" root. It goes into files_ but not into order_, so it can be looked up as
// a parent while list() and children(), which walk order_, do not show it.
FakeDrive::FakeDrive() {
  rootId_ = u"0AFakeRootFolderUk9PVA"_s;
  File root;
  root.id = rootId_;
  root.name = u"My Drive"_s;
  root.mimeType = kFolder;
  root.createdTime = root.modifiedTime = QDateTime::currentDateTimeUtc();
  files_.insert(rootId_, root);
}

FakeDrive::~FakeDrive() = default;

// For a fake that runs on its own. The server is a member because it has to outlive this call. A
// caller with a server of its own adds the fake as a service instead, and does not need this.
quint16 FakeDrive::start(quint16 port) {
  ownServer_ = std::make_unique<FakeHttpServer>();
  ownServer_->addService(this);
  return ownServer_->start(port);
}

// Pads the counter to 28 digits, so ids have one length: counter 1 gives "1Fake", 27 zeros and a
// 1. Other kinds of ids use the same counter, so file numbers may have gaps.
QString FakeDrive::newId() { return u"1Fake%1"_s.arg(++counter_, 28, 10, QLatin1Char('0')); }

// Clients may write "root" for the root folder. Ids from a request have to pass through here
// before a lookup in files_, where the alias does not exist.
QString FakeDrive::resolveId(const QString& id) const { return id == u"root"_s ? rootId_ : id; }

// Logs a change for the changes feed and refreshes the checksum. Call it after new content is in
// files_, or the checksum describes the old bytes, and for a removal before the record is erased,
// because the drive id is read from it.
void FakeDrive::record(const QString& fileId, bool removed) {
  // Every change passes here, so this is where the checksum is worked out again (not on every listing).
  if (const auto stored = files_.find(fileId); stored != files_.end() && !removed) {
    stored->md5 = QString::fromLatin1(QCryptographicHash::hash(stored->content, QCryptographicHash::Md5).toHex());
  }
  const auto it = files_.constFind(fileId);
  // The drive id is copied into the log entry so that changes() can still filter by it after the
  // file is gone.
  changes_.push_back({fileId, removed, QDateTime::currentDateTimeUtc(), it == files_.cend() ? QString() : it->driveId});
}

QString FakeDrive::addFolder(const QString& name, const QString& parent) {
  const QString id = addFile(name, {}, parent, kFolder);
  return id;
}

// Stores a file without checking the parent, the name or duplicates: create() does its checks
// before it calls this, while seeds and tests come here directly. Two files may share a name in
// one folder, since the id is the key.
QString FakeDrive::addFile(const QString& name, const QByteArray& content, const QString& parent, const QString& mimeType) {
  File file;
  file.id = newId();
  file.name = name;
  file.mimeType = mimeType;
  file.parent = resolveId(parent);
  // A file belongs to the shared drive of its parent. An unknown parent yields a default record,
  // whose drive id is empty.
  file.driveId = files_.value(file.parent).driveId;
  if (file.driveId.isEmpty() && std::any_of(drives_.begin(), drives_.end(), [&](const auto& d) { return d.first == file.parent; })) {
    file.driveId = file.parent;
  }
  file.content = content;
  file.createdTime = file.modifiedTime = QDateTime::currentDateTimeUtc();
  files_.insert(file.id, file);
  // The position in this list is the base order of listings, and it breaks ties when files are
  // sorted.
  order_ << file.id;
  record(file.id, false);
  return file.id;
}

// The target is stored as given, and an unknown one leaves the target type empty. Setting the
// fields after addFile() has logged the change is fine, because the log holds just the id and
// changes() builds the record when it is asked.
QString FakeDrive::addShortcut(const QString& name, const QString& targetId, const QString& parent) {
  const QString id = addFile(name, {}, parent, kShortcut);
  files_[id].shortcutTargetId = targetId;
  files_[id].shortcutTargetMimeType = files_.value(targetId).mimeType;
  return id;
}

// The id of a shared drive is also the id of its root folder, so files are placed in the drive by
// using that id as the parent. Like the "My Drive" root, this folder stays out of order_ and thus
// out of listings.
QString FakeDrive::addSharedDrive(const QString& name) {
  const QString id = u"0AFakeDrive%1"_s.arg(++counter_, 8, 10, QLatin1Char('0'));
  drives_.append({id, name});
  File root;
  root.id = id;
  root.name = name;
  root.mimeType = kFolder;
  root.driveId = id;
  root.createdTime = root.modifiedTime = QDateTime::currentDateTimeUtc();
  files_.insert(id, root);
  return id;
}

// Lets the caller edit a record in place and then logs the change. An unknown id is ignored. The
// modification time is set after the callback, so a time that the callback writes there is lost.
void FakeDrive::modify(const QString& id, const std::function<void(File&)>& change) {
  const auto it = files_.find(resolveId(id));
  if (it == files_.end()) return;
  change(*it);
  it->modifiedTime = QDateTime::currentDateTimeUtc();
  record(it->id, false);
}

void FakeDrive::remove(const QString& id) {
  const QString target = resolveId(id);
  if (!files_.contains(target)) return;
  for (const QString& child : order_) {
    if (files_.value(child).parent == target) remove(child);
  }
  // Has to come before the erase below, since record() takes the drive id for the log entry from
  // the stored file.
  record(target, true);
  files_.remove(target);
  order_.removeAll(target);
}

std::optional<FakeDrive::File> FakeDrive::file(const QString& id) const {
  const auto it = files_.constFind(resolveId(id));
  if (it == files_.cend()) return std::nullopt;
  return *it;
}

// Returns copies of the direct children in creation order, trashed ones included.
QList<FakeDrive::File> FakeDrive::children(const QString& parentId) const {
  QList<File> found;
  const QString parent = resolveId(parentId);
  for (const QString& id : order_) {
    if (files_.value(id).parent == parent) found << files_.value(id);
  }
  return found;
}

void FakeDrive::loadSeed(const QJsonObject& seed) {
  // Seeds name files by ids of their own, while the store makes up new ones. This map translates a
  // seed's "parent" into the id that was really assigned.
  QHash<QString, QString> ids;  // seed id -> store id
  for (const QJsonValue& value : seed.value("sharedDrives"_L1).toArray()) {
    const QString id = addSharedDrive(value["name"_L1].toString());
    if (value.toObject().contains("id"_L1)) ids.insert(value["id"_L1].toString(), id);
  }
  // Entries are added in the order of the array, so a folder has to stand before the files that
  // name it as parent. A parent that is not in the map is passed on unchanged, which is how the
  // default "root" reaches resolveId().
  for (const QJsonValue& value : seed.value("files"_L1).toArray()) {
    const QJsonObject entry = value.toObject();
    const QString parent = entry.value("parent"_L1).toString(u"root"_s);
    // An explicit type wins over the "folder" flag, and an entry with neither is plain binary
    // data.
    const QString mime = entry.value("mimeType"_L1).toString(entry.value("folder"_L1).toBool() ? QString(kFolder) : u"application/octet-stream"_s);
    const QString id = addFile(entry.value("name"_L1).toString(), entry.value("content"_L1).toString().toUtf8(),
                               ids.value(parent, parent), mime);
    files_[id].starred = entry.value("starred"_L1).toBool();
    files_[id].trashed = entry.value("trashed"_L1).toBool();
    files_[id].sharedWithMe = entry.value("sharedWithMe"_L1).toBool();
    if (entry.contains("id"_L1)) ids.insert(entry.value("id"_L1).toString(), id);
  }
  // This address appears in the identity token. A seed without it keeps the current one.
  if (seed.contains("email"_L1)) email_ = seed.value("email"_L1).toString();
}

// ---- Records

bool FakeDrive::effectivelyTrashed(const File& file) const {
  // Walks from the file up through its parents, so a file counts as trashed when a folder above it
  // is. The walk ends at a record whose parent is not in the store, as with the root. It needs a
  // parent chain without loops, which update() guards.
  for (const File* at = &file; at;) {
    if (at->trashed) return true;
    const auto parent = files_.constFind(at->parent);
    at = parent == files_.cend() ? nullptr : &*parent;
  }
  return false;
}

// Items in a shared drive are found just by requests that declare support for shared drives, under
// either the current or the older parameter name. Callers answer 404 for a hidden file, the same
// as for a missing one.
bool FakeDrive::visible(const File& file, const FakeRequest& request) const {
  if (file.driveId.isEmpty()) return true;
  return request.queryFlag(u"supportsAllDrives"_s) || request.queryFlag(u"supportsTeamDrives"_s);
}

// Builds the complete record, and select() cuts it down later. "trashed" also reflects the folders
// above the file, while "explicitlyTrashed" is the file's own flag: a file in a trashed folder
// shows true and false. "ownedByMe" is false for files shared with the user and for those in a
// shared drive.
QJsonObject FakeDrive::fileJson(const File& file) const {
  const bool folder = file.mimeType == kFolder;
  const bool google = isGoogleType(file.mimeType);
  QJsonObject json{{"kind"_L1, u"drive#file"_s},
                   {"id"_L1, file.id},
                   {"name"_L1, file.name},
                   {"mimeType"_L1, file.mimeType},
                   {"starred"_L1, file.starred},
                   {"trashed"_L1, effectivelyTrashed(file)},
                   {"explicitlyTrashed"_L1, file.trashed},
                   {"createdTime"_L1, timestamp(file.createdTime)},
                   {"modifiedTime"_L1, timestamp(file.modifiedTime)},
                   {"ownedByMe"_L1, !file.sharedWithMe && file.driveId.isEmpty()},
                   {"shared"_L1, !file.permissions.isEmpty() || file.sharedWithMe},
                   {"spaces"_L1, QJsonArray{u"drive"_s}},
                   {"iconLink"_L1, QString(origin() + u"/icons/16/type/"_s + file.mimeType)}};
  if (!file.parent.isEmpty()) json.insert("parents"_L1, QJsonArray{file.parent});
  if (!file.driveId.isEmpty()) json.insert("driveId"_L1, file.driveId);
  // Folders and Google's own types have no bytes to download, so size, checksum and content link
  // are left out for them. The sizes are written as strings, the way the Drive API sends 64-bit
  // numbers.
  if (!folder && !google) {
    json.insert("size"_L1, QString::number(file.content.size()));
    json.insert("quotaBytesUsed"_L1, QString::number(file.content.size()));
    json.insert("md5Checksum"_L1, file.md5);
    json.insert("webContentLink"_L1, u"https://drive.google.com/uc?id=%1&export=download"_s.arg(file.id));
    // "a.tar.gz" gives "gz". A dot at position 0, as in ".profile", starts a name and not an
    // extension.
    const qsizetype dot = file.name.lastIndexOf(u'.');
    if (dot > 0) json.insert("fileExtension"_L1, file.name.mid(dot + 1));
  }
  // The link leads back to the /thumbnails/ route of this fake, where handle() cuts the "=s220"
  // off again to find the id.
  const bool thumbnail = file.mimeType.startsWith(u"image/"_s) || file.mimeType == u"application/pdf"_s || google;
  if (thumbnail && !folder && file.mimeType != kShortcut) {
    json.insert("hasThumbnail"_L1, true);
    json.insert("thumbnailLink"_L1, QString(origin() + u"/thumbnails/"_s + file.id + u"=s220"_s));
  }
  if (folder) {
    json.insert("webViewLink"_L1, QString(u"https://drive.google.com/drive/folders/"_s + file.id));
  } else if (file.mimeType == kDocument) {
    json.insert("webViewLink"_L1, u"https://docs.google.com/document/d/%1/edit?usp=drivesdk"_s.arg(file.id));
  } else {
    json.insert("webViewLink"_L1, u"https://drive.google.com/file/d/%1/view?usp=drivesdk"_s.arg(file.id));
  }
  if (file.mimeType == kShortcut) {
    json.insert("shortcutDetails"_L1, QJsonObject{{"targetId"_L1, file.shortcutTargetId},
                                                  {"targetMimeType"_L1, file.shortcutTargetMimeType}});
  }
  const QStringList exports = exportTypes(file.mimeType);
  if (!exports.isEmpty()) {
    QJsonObject links;
    for (const QString& type : exports) {
      // The type is percent-encoded because it contains "/" and, in "image/svg+xml", a "+", which
      // a query parser may read as a space.
      links.insert(type, QString(origin() + u"/drive/v3/files/%1/export?mimeType="_s.arg(file.id) +
                                 QString::fromUtf8(QUrl::toPercentEncoding(type))));
    }
    json.insert("exportLinks"_L1, links);
  }
  return json;
}

// Reduces a record to the requested fields. When it returns no value, "bad" holds the finished 400
// answer and the caller just returns that. When it succeeds, "bad" is left untouched.
std::optional<QJsonObject> FakeDrive::select(const QJsonObject& resource, const QString& fields, const QString& defaults,
                                             FakeResponse* bad) const {
  const QString wanted = fields.isEmpty() ? defaults : fields;
  Selection selection;
  qsizetype at = 0;
  if (!parseSelection(wanted, at, &selection, false)) {
    *bad = error(400, u"invalidParameter"_s, u"Invalid field selection %1"_s.arg(wanted), u"fields"_s, u"parameter"_s);
    return std::nullopt;
  }
  // File-level names are checked wherever a file record sits: at the top or under files/file.
  const bool fileResource = resource.value("kind"_L1).toString() == u"drive#file"_s;
  QSet<QString> known;
  if (fileResource) known = knownFileFields();
  QString unknown;
  QJsonObject result = applyToObject(resource, selection, known, &unknown);
  // Names inside "files(...)" are checked against the selection and not against the data, so a
  // misspelled name fails even when the page is empty. A "*" accepts whatever is there and needs
  // no check.
  for (const char* key : {"files", "file"}) {
    const auto child = selection.children.constFind(QString::fromLatin1(key));
    if (child == selection.children.cend() || child->all) continue;
    for (auto it = child->children.cbegin(); it != child->children.cend(); ++it) {
      if (!knownFileFields().contains(it.key()) && unknown.isEmpty()) unknown = it.key();
    }
  }
  if (!unknown.isEmpty()) {
    *bad = error(400, u"invalidParameter"_s, u"Invalid field selection %1"_s.arg(unknown), u"fields"_s, u"parameter"_s);
    return std::nullopt;
  }
  return result;
}

// The common ending for requests that return one file. Without a "fields" parameter the client
// gets four fields, so anything else, such as the size or the parents, has to be asked for.
FakeResponse FakeDrive::fileAnswer(const FakeRequest& request, const File& file, int status) {
  FakeResponse bad;
  const auto selected = select(fileJson(file), request.queryValue(u"fields"_s), u"kind,id,name,mimeType"_s, &bad);
  if (!selected) return bad;
  return FakeResponse::json(status, *selected, "application/json; charset=UTF-8");
}

// Builds the error envelope that Drive clients parse: the message appears once at the top and once
// in the "errors" entry, which also holds the reason. The location pair is written just when the
// caller names a location.
FakeResponse FakeDrive::error(int code, const QString& reason, const QString& message, const QString& location,
                              const QString& locationType) {
  QJsonObject detail{{"message"_L1, message}, {"domain"_L1, reason == u"userRateLimitExceeded"_s ? u"usageLimits"_s : u"global"_s},
                     {"reason"_L1, reason}};
  if (!location.isEmpty()) {
    detail.insert("location"_L1, location);
    detail.insert("locationType"_L1, locationType);
  }
  QString status;
  // The status text depends on the code alone, so callers pass a reason but no status. Codes
  // without an entry, such as 500, become INTERNAL.
  switch (code) {
    case 400: status = u"INVALID_ARGUMENT"_s; break;
    case 401: status = u"UNAUTHENTICATED"_s; break;
    case 403: status = u"PERMISSION_DENIED"_s; break;
    case 404: status = u"NOT_FOUND"_s; break;
    case 409: status = u"ABORTED"_s; break;
    case 429: status = u"RESOURCE_EXHAUSTED"_s; break;
    default: status = u"INTERNAL"_s; break;
  }
  QJsonObject body{{"error"_L1, QJsonObject{{"code"_L1, code}, {"message"_L1, message}, {"errors"_L1, QJsonArray{detail}}, {"status"_L1, status}}}};
  FakeResponse response = FakeResponse::json(code, body, "application/json; charset=UTF-8");
  if (code == 401) response.setHeader("WWW-Authenticate", R"(Bearer realm="https://accounts.google.com/", error="invalid_token")");
  return response;
}

// Turns a scripted failure into an answer in Drive's own error format. Kinds that have no answer
// of their own here share the 500 at the end. handle() also uses this for a rejected token, so the
// scripted and the real 401 look the same.
FakeResponse FakeDrive::failure(FakeFailureKind kind, const FakeFailure& failure, const FakeRequest& request) {
  switch (kind) {
    case FakeFailureKind::ExpiredToken:
      return error(401, u"authError"_s,
                   u"Request had invalid authentication credentials. Expected OAuth 2 access token, login cookie or other valid authentication credential."_s,
                   u"Authorization"_s, u"header"_s);
    case FakeFailureKind::Forbidden:
      return error(403, u"insufficientFilePermissions"_s, u"The user does not have sufficient permissions for this file."_s);
    case FakeFailureKind::NotFound: {
      QString id = request.path.section(u'/', 5, 5);
      return error(404, u"notFound"_s, u"File not found: %1."_s.arg(id), u"fileId"_s, u"parameter"_s);
    }
    case FakeFailureKind::Conflict:
      return error(409, u"conflict"_s, u"The operation conflicts with the current state of the file."_s);
    case FakeFailureKind::RateLimited: {
      FakeResponse response = error(429, u"rateLimitExceeded"_s, u"Rate Limit Exceeded"_s);
      return response.setHeader("Retry-After", QByteArray::number(failure.retryAfterSecs));
    }
    case FakeFailureKind::RepeatedPages:
    case FakeFailureKind::EndlessPages: {
      // Both kinds return empty pages that promise more. One repeats the same token, which a
      // client can notice by comparing, and the other makes a new token each time, which it can
      // stop just with a limit of its own.
      const QString token = kind == FakeFailureKind::RepeatedPages ? u"same-page"_s : u"page-%1"_s.arg(++counter_);
      QJsonObject page{{"nextPageToken"_L1, token}};
      // The empty page has to carry the list name of the endpoint that was called, since a client
      // looks for its items under that name.
      if (request.path == u"/drive/v3/changes"_s) {
        page.insert("kind"_L1, u"drive#changeList"_s);
        page.insert("changes"_L1, QJsonArray());
      } else if (request.path == u"/drive/v3/drives"_s) {
        page.insert("kind"_L1, u"drive#driveList"_s);
        page.insert("drives"_L1, QJsonArray());
      } else {
        page.insert("kind"_L1, u"drive#fileList"_s);
        page.insert("files"_L1, QJsonArray());
      }
      return FakeResponse::json(200, page, "application/json; charset=UTF-8");
    }
    case FakeFailureKind::Overclaimed: {
      // The chunk is first processed normally. If that finishes the upload, fails, or finds no
      // session, there is nothing to overclaim and its answer goes out unchanged.
      FakeResponse answer = resumableChunk(request);
      const auto session = sessions_.find(request.queryValue(u"upload_id"_s));
      if (answer.status != 308 || session == sessions_.end()) return answer;
      // Short of the end: the client still has the rest to send.
      const qint64 room = session->total >= 0 ? session->total - session->data.size() - 1 : failure.cutAfterBytes;
      // The extra bytes are really added to the session as zeros, so the offset the client is told
      // matches what later chunks are measured against. With a total of 1000000, 524288 bytes held
      // and 100 to add, the session grows to 524388 and the header says "bytes=0-524387". At least
      // one byte stays open.
      session->data.append(QByteArray(qBound<qint64>(0, failure.cutAfterBytes, room), '\0'));
      return answer.setHeader("Range", "bytes=0-" + QByteArray::number(session->data.size() - 1));
    }
    case FakeFailureKind::ServerError:
    case FakeFailureKind::CutConnection:
    case FakeFailureKind::Slow:
    case FakeFailureKind::EmptyBody:
    case FakeFailureKind::Overlong:
    case FakeFailureKind::Trickle:
    case FakeFailureKind::Altered:
    case FakeFailureKind::AlteredDownload: break;
  }
  return error(500, u"backendError"_s, u"Backend Error"_s);
}

// ---- Dispatch

bool FakeDrive::owns(const FakeRequest& request) const {
  const QString& path = request.path;
  return path.startsWith(u"/drive/v3/"_s) || path.startsWith(u"/upload/drive/v3/"_s) || path.startsWith(u"/batch"_s) ||
         path == u"/o/oauth2/v2/auth"_s || path == u"/token"_s || path == u"/revoke"_s || path.startsWith(u"/icons/"_s) ||
         path.startsWith(u"/thumbnails/"_s);
}

// The part of a chunk that arrived before the connection broke is useful for an open upload
// session: resumableChunk() stores it when the request is marked as cut. Other requests need their
// whole body.
bool FakeDrive::keepsPartialBody(const FakeRequest& request) const {
  return request.path.startsWith(u"/upload/drive/v3/"_s) && request.hasQuery(u"upload_id"_s);
}

// Four slashes mean a path such as "/drive/v3/files/ID". An export path has five and is not
// counted as a download.
bool FakeDrive::isDownload(const FakeRequest& request) const {
  return request.method == "GET" && request.path.startsWith(u"/drive/v3/files/"_s) && request.path.count(u'/') == 4 &&
         request.queryValue(u"alt"_s) == u"media"_s;
}

// The order of the tests matters. Sign-in, revoking, icons, thumbnails and upload sessions come
// first because they work without an Authorization header. What follows needs an accepted token,
// and api() has the last word on paths that nobody else takes.
FakeResponse FakeDrive::handle(const FakeRequest& request) {
  const QString& path = request.path;
  if (path == u"/o/oauth2/v2/auth"_s) return authorize(request);
  if (path == u"/token"_s) return token(request);
  if (path == u"/revoke"_s) {
    const QString revoked = request.queryValue(u"token"_s);
    if (!oauth_.accepts(revoked) && !revoked.startsWith(u"ya29."_s)) {
      return FakeResponse::json(400, QJsonObject{{"error"_L1, u"invalid_token"_s}, {"error_description"_L1, u"Token expired or revoked"_s}});
    }
    oauth_.revoke(revoked);
    return FakeResponse::json(200, QJsonObject{}, "application/json; charset=utf-8");
  }
  // Serves the links written by fileJson(): in "/icons/16/type/..." the third piece, 16, is the
  // size in pixels.
  if (path.startsWith(u"/icons/"_s)) return image(path.section(u'/', 2, 2).toInt());
  if (path.startsWith(u"/thumbnails/"_s)) {
    // Thumbnail links end in "=s220", so the id is the text before the "=".
    if (!files_.contains(path.section(u'/', 2, 2).section(u'=', 0, 0))) return FakeResponse::text(404, "Not Found");
    return image(220);
  }

  // The upload id of a resumable session is its own credential.
  if (path.startsWith(u"/upload/drive/v3/"_s) && request.hasQuery(u"upload_id"_s))
    return creepingAnswers_ > 0 ? creep(request) : resumableChunk(request);
  // A missing header and a bad token give different 401 answers, "required" here and "authError"
  // below, as a client may treat them differently.
  const QByteArray authorization = request.header("Authorization");
  if (authorization.isEmpty()) {
    return error(401, u"required"_s, u"Login Required."_s, u"Authorization"_s, u"header"_s);
  }
  // "Bearer " has 7 characters, and what follows is the token. The prefix is compared with its
  // case.
  if (!authorization.startsWith("Bearer ") || !oauth_.accepts(QString::fromUtf8(authorization.mid(7).trimmed()))) {
    return failure(FakeFailureKind::ExpiredToken, {}, request);
  }
  if (path.startsWith(u"/batch"_s)) return batch(request);
  if (path.startsWith(u"/upload/drive/v3/"_s)) return upload(request);
  return api(request);
}

// Splits the path into collection, id and action, and picks the handler by their number and the
// HTTP method. value() yields an empty string for a missing piece. A combination that no line
// accepts runs on to the 404 at the end.
FakeResponse FakeDrive::api(const FakeRequest& request) {
  const QStringList parts = request.path.mid(u"/drive/v3/"_s.size()).split(u'/');
  const QByteArray& method = request.method;
  const QString collection = parts.value(0);
  if (collection == u"files"_s) {
    if (parts.size() == 1 && method == "GET") return list(request);
    if (parts.size() == 1 && method == "POST") {
      const QJsonObject metadata = QJsonDocument::fromJson(request.body).object();
      // An empty body is allowed and creates a file with default metadata, called "Untitled", in
      // the root folder. A body that is there but is not JSON is an error.
      if (!request.body.isEmpty() && QJsonDocument::fromJson(request.body).isNull()) {
        return error(400, u"parseError"_s, u"Parse Error"_s);
      }
      return create(request, metadata, {}, {}, false);
    }
    const QString id = parts.value(1);
    if (parts.size() == 2 && method == "GET") return get(request, id);
    if (parts.size() == 2 && method == "PATCH") {
      // No value for the content means that the stored bytes stay. An empty byte array would be a
      // real upload and empty the file.
      return update(request, id, QJsonDocument::fromJson(request.body).object(), std::nullopt, {});
    }
    if (parts.size() == 2 && method == "DELETE") return remove(request, id);
    if (parts.size() == 3 && parts[2] == u"export"_s && method == "GET") return exportFile(request, id);
    if (parts.size() == 3 && parts[2] == u"permissions"_s && method == "POST") return createPermission(request, id);
  }
  if (collection == u"changes"_s && method == "GET") return changes(request);
  if (collection == u"drives"_s && parts.size() == 1 && method == "GET") return drives(request);
  return error(404, u"notFound"_s, u"Not Found"_s);
}

// ---- files.list

FakeResponse FakeDrive::list(const FakeRequest& request) {
  const QString q = request.queryValue(u"q"_s);
  std::optional<FakeDriveQuery> query;
  if (!q.isEmpty()) {
    // The parser is given the id of the root folder, so a query can refer to it by its alias.
    query = FakeDriveQuery::parse(q, rootId_);
    if (!query) return error(400, u"invalid"_s, u"Invalid Value"_s, u"q"_s, u"parameter"_s);
  }
  const QString orderBy = request.queryValue(u"orderBy"_s);
  // Refused because full text results come ordered by relevance, and a client must not count on
  // both.
  if (query && query->usesFullText() && !orderBy.isEmpty()) {
    return error(400, u"badRequest"_s,
                 u"Sorting is not supported for queries with fullText terms. Results are always in descending relevance order."_s);
  }
  struct Key {
    QString field;
    bool descending = false;
  };
  std::vector<Key> keys;
  static constexpr const char* sortable[] = {"createdTime", "folder", "modifiedByMeTime", "modifiedTime", "name",
                                             "name_natural", "quotaBytesUsed", "recency", "sharedWithMeTime",
                                             "starred", "viewedByMeTime"};
  for (const QString& piece : orderBy.split(u',', Qt::SkipEmptyParts)) {
    const QStringList words = piece.trimmed().split(u' ', Qt::SkipEmptyParts);
    // A key is one word from the table above, with "desc" or "asc" behind it if wanted: "name
    // desc" passes, "name down" and "Name" do not.
    if (words.isEmpty() || words.size() > 2 || (words.size() == 2 && words[1] != u"desc"_s && words[1] != u"asc"_s) ||
        std::none_of(std::begin(sortable), std::end(sortable), [&](const char* s) { return words[0] == QLatin1String(s); })) {
      return error(400, u"invalid"_s, u"Invalid Value"_s, u"orderBy"_s, u"parameter"_s);
    }
    keys.push_back({words[0], words.size() == 2 && words[1] == u"desc"_s});
  }
  int pageSize = defaultPageSize_;
  if (request.hasQuery(u"pageSize"_s)) {
    bool ok = false;
    pageSize = request.queryValue(u"pageSize"_s).toInt(&ok);
    if (!ok || pageSize < 1) return error(400, u"invalid"_s, u"Invalid Value"_s, u"pageSize"_s, u"parameter"_s);
    // A larger number is lowered to 1000 without an error, so a client has to follow the page
    // token and not count on getting as many files as it asked for. Zero, negative and non-numeric
    // sizes are refused above.
    pageSize = qMin(pageSize, 1000);
  }
  const bool allDrives = request.queryFlag(u"includeItemsFromAllDrives"_s) || request.queryFlag(u"includeTeamDriveItems"_s);
  // Asking for shared drive items needs both parameters. Sending just the first is a typical
  // client mistake, so it fails loudly here and does not return a shorter list.
  if (allDrives && !request.queryFlag(u"supportsAllDrives"_s) && !request.queryFlag(u"supportsTeamDrives"_s)) {
    return error(403, u"teamDrivesSupportRequired"_s,
                 u"The includeItemsFromAllDrives parameter can only be set to true when supportsAllDrives is also set to true."_s);
  }
  const QString corpora = request.queryValue(u"corpora"_s);
  const QString driveId = request.queryValue(u"driveId"_s);

  // Holds pointers into files_, which stay valid because nothing is added to or removed from the
  // store before the page is built.
  std::vector<const File*> found;
  for (const QString& id : order_) {
    const File& file = files_[id];
    // Without the shared drive flags such files are skipped. With the corpora "drive" just the
    // files of the named drive are left, and those outside shared drives are skipped in the branch
    // below.
    if (!file.driveId.isEmpty()) {
      if (!allDrives) continue;
      if (corpora == u"drive"_s && file.driveId != driveId) continue;
    } else if (corpora == u"drive"_s) {
      continue;
    }
    if (query) {
      // The query sees the effective trashed state, so "trashed = false" also hides the files
      // inside a trashed folder. An item without a parent gets an empty list, not a list with an
      // empty id.
      FakeDriveQueryItem item{file.name, file.mimeType, file.parent.isEmpty() ? QStringList() : QStringList{file.parent},
                              file.content, file.createdTime, file.modifiedTime, effectivelyTrashed(file), file.starred,
                              file.sharedWithMe};
      if (!query->matches(item)) continue;
    }
    found.push_back(&file);
  }
  // The keys are tried in the given order until one tells two files apart. The stable sort leaves
  // equal files in creation order, so the offset in a page token means the same place on the next
  // request. A key without a branch here, such as "sharedWithMeTime", leaves c at 0 and the next
  // key decides.
  std::stable_sort(found.begin(), found.end(), [&](const File* a, const File* b) {
    for (const Key& key : keys) {
      int c = 0;
      if (key.field == u"folder"_s) {
        // Operands are swapped so that folders come first in ascending order: for a folder against
        // a file this gives 0 - 1 = -1. "starred" works the same way.
        c = int(b->mimeType == kFolder) - int(a->mimeType == kFolder);
      } else if (key.field == u"name"_s) {
        c = a->name.compare(b->name);
      } else if (key.field == u"name_natural"_s) {
        c = naturalCompare(a->name, b->name);
      } else if (key.field == u"modifiedTime"_s || key.field == u"recency"_s || key.field == u"modifiedByMeTime"_s) {
        c = a->modifiedTime < b->modifiedTime ? -1 : (b->modifiedTime < a->modifiedTime ? 1 : 0);
      } else if (key.field == u"createdTime"_s) {
        c = a->createdTime < b->createdTime ? -1 : (b->createdTime < a->createdTime ? 1 : 0);
      } else if (key.field == u"starred"_s) {
        c = int(b->starred) - int(a->starred);
      } else if (key.field == u"quotaBytesUsed"_s) {
        c = a->content.size() < b->content.size() ? -1 : (b->content.size() < a->content.size() ? 1 : 0);
      }
      // A descending key just turns the sign around. Equal files never get here, so the comparison
      // stays strict, as the sort needs.
      if (c != 0) return key.descending ? c > 0 : c < 0;
    }
    return false;
  });

  // A page token carries the offset and a digest of the query it belongs to.
  const QString digest = QString::fromLatin1(
      QCryptographicHash::hash((q + u'|' + orderBy).toUtf8(), QCryptographicHash::Sha1).toHex().left(12));
  qsizetype offset = 0;
  if (request.hasQuery(u"pageToken"_s)) {
    const QJsonObject state = decodeToken(request.queryValue(u"pageToken"_s));
    // The token is bound to the query text and the order, since an offset into a different result
    // would skip or repeat files. The page size is not part of the digest and may change between
    // pages.
    if (state.value("d"_L1).toString() != digest) {
      return error(400, u"invalid"_s, u"Invalid Value"_s, u"pageToken"_s, u"parameter"_s);
    }
    offset = state.value("o"_L1).toInt();
  }
  QJsonArray page;
  // With 250 matches and a page size of 100, the pages end at 100, 200 and 250, and the last one
  // gets no token because the end has reached the count. If files have gone since the token was
  // made and the offset now lies past the end, the page is empty and the listing ends.
  const qsizetype end = qMin(qsizetype(found.size()), offset + pageSize);
  for (qsizetype i = offset; i < end; ++i) page.append(fileJson(*found[size_t(i)]));
  QJsonObject answer{{"kind"_L1, u"drive#fileList"_s}, {"incompleteSearch"_L1, false}, {"files"_L1, page}};
  if (end < qsizetype(found.size())) {
    answer.insert("nextPageToken"_L1, encodeToken(QJsonObject{{"o"_L1, int(end)}, {"d"_L1, digest}}));
  }
  FakeResponse bad;
  // The page token is subject to the selection like other fields: a client that asks for
  // "files(id)" alone does not receive "nextPageToken" and sees just the first page.
  const auto selected = select(answer, request.queryValue(u"fields"_s),
                               u"kind,nextPageToken,incompleteSearch,files(kind,id,name,mimeType)"_s, &bad);
  if (!selected) return bad;
  return FakeResponse::json(200, *selected, "application/json; charset=UTF-8");
}

// ---- files.get and export

FakeResponse FakeDrive::get(const FakeRequest& request, const QString& rawId) {
  const QString id = resolveId(rawId);
  const auto it = files_.constFind(id);
  // The message repeats the id as the client wrote it, not the one that "root" was resolved to.
  if (it == files_.cend() || !visible(*it, request)) {
    return error(404, u"notFound"_s, u"File not found: %1."_s.arg(rawId), u"fileId"_s, u"parameter"_s);
  }
  if (request.queryValue(u"alt"_s) != u"media"_s) return fileAnswer(request, *it);
  if (isGoogleType(it->mimeType)) {
    return error(403, u"fileNotDownloadable"_s,
                 u"Only files with binary content can be downloaded. Use Export with Docs Editors files."_s,
                 u"alt"_s, u"parameter"_s);
  }
  const QByteArray range = request.header("Range");
  // The switch makes the fake ignore the header and send the whole file with status 200, which a
  // client that resumes downloads has to notice.
  if (!rangesIgnored_ && range.startsWith("bytes=")) {
    const QList<QByteArray> bounds = range.mid(6).split('-');
    const qint64 size = it->content.size();
    const qint64 first = bounds.value(0).toLongLong();
    // An open end, as in "bytes=100-", means up to the last byte. An end past the file is cut:
    // "bytes=0-99" of a 50-byte file gives the last position 49.
    const qint64 last = bounds.value(1).isEmpty() ? size - 1 : qMin(bounds.value(1).toLongLong(), size - 1);
    // For an empty file the size is 0, so a range that starts at 0 is already out of reach and
    // gets a 416. The header tells the client the real size.
    if (first >= size || first > last) {
      FakeResponse response = FakeResponse::text(416, "Requested range not satisfiable");
      return response.setHeader("Content-Range", "bytes */" + QByteArray::number(size));
    }
    // Both ends of a range are included, hence the + 1: 0 to 49 are 50 bytes.
    FakeResponse response = FakeResponse::text(206, it->content.mid(first, last - first + 1), it->mimeType.toUtf8());
    return response.setHeader("Content-Range", "bytes " + QByteArray::number(first) + '-' + QByteArray::number(last) + '/' +
                                                   QByteArray::number(size));
  }
  return FakeResponse::text(200, it->content, it->mimeType.toUtf8());
}

FakeResponse FakeDrive::exportFile(const FakeRequest& request, const QString& rawId) {
  const auto it = files_.constFind(resolveId(rawId));
  // files.export has no supportsAllDrives: a shared drive's documents export without it.
  if (it == files_.cend()) {
    return error(404, u"notFound"_s, u"File not found: %1."_s.arg(rawId), u"fileId"_s, u"parameter"_s);
  }
  const QString type = request.queryValue(u"mimeType"_s);
  if (type.isEmpty()) return error(400, u"required"_s, u"Required parameter: mimeType"_s, u"mimeType"_s, u"parameter"_s);
  if (!isGoogleType(it->mimeType)) {
    return error(403, u"fileNotExportable"_s, u"Export only supports Docs Editors files."_s);
  }
  if (!exportTypes(it->mimeType).contains(type)) {
    return error(400, u"badRequest"_s, u"The requested conversion is not supported."_s, u"convertTo"_s, u"parameter"_s);
  }
  QByteArray bytes = it->content;
  // A PDF export gets a header and a trailer around the stored bytes, while the other formats send
  // them unchanged. The size limit is checked after this step.
  if (type == u"application/pdf"_s) bytes = "%PDF-1.4\n% exported\n" + bytes + "\n%%EOF\n";
  if (bytes.size() > kExportLimit) {
    return error(403, u"exportSizeLimitExceeded"_s, u"This file is too large to be exported."_s);
  }
  return FakeResponse::text(200, bytes, type.toUtf8());
}

// ---- Create, upload, update, delete

FakeResponse FakeDrive::create(const FakeRequest& request, const QJsonObject& metadata, const QByteArray& content,
                               const QString& mediaType, bool withMedia) {
  // The parents are checked before anything is stored, so a refused request does not leave a file
  // behind. Without parents the file goes to the root folder, and more than one is an error.
  const QJsonArray parents = metadata.value("parents"_L1).toArray();
  if (parents.size() > 1) {
    return error(403, u"cannotAddParent"_s, u"Increasing the number of parents is not allowed."_s);
  }
  const QString parent = resolveId(parents.isEmpty() ? u"root"_s : parents.at(0).toString());
  const auto parentIt = files_.constFind(parent);
  if (parentIt == files_.cend() || !visible(*parentIt, request)) {
    return error(404, u"notFound"_s, u"File not found: %1."_s.arg(parents.isEmpty() ? parent : parents.at(0).toString()),
                 u"fileId"_s, u"parameter"_s);
  }
  if (parentIt->mimeType != kFolder) {
    return error(400, u"invalidParent"_s, u"The specified parent is not a folder."_s);
  }
  QString mime = metadata.value("mimeType"_L1).toString();
  // The type comes from the metadata first, then from the uploaded media, and then falls back to
  // plain binary.
  if (mime.isEmpty()) mime = withMedia && !mediaType.isEmpty() ? mediaType : u"application/octet-stream"_s;
  if (withMedia && (mime == kFolder || mime == kShortcut)) {
    return error(400, u"badRequest"_s, u"The MIME type of the upload does not match the file."_s);
  }
  const QString name = metadata.value("name"_L1).toString(u"Untitled"_s);
  const QString id = addFile(name, content, parent, mime);
  File& file = files_[id];
  file.starred = metadata.value("starred"_L1).toBool();
  if (mime == kShortcut) {
    const QString target = metadata.value("shortcutDetails"_L1).toObject().value("targetId"_L1).toString();
    // The one check that runs after addFile() has stored the entry, so it has to take the entry
    // out of both files_ and order_ again. The reference "file" is dead after that, and the branch
    // must return.
    if (!files_.contains(target)) {
      files_.remove(id);
      order_.removeAll(id);
      return error(400, u"shortcutTargetInvalid"_s, u"The shortcut target is invalid."_s);
    }
    file.shortcutTargetId = target;
    file.shortcutTargetMimeType = files_.value(target).mimeType;
  }
  return fileAnswer(request, file);
}

// Changes metadata, parent and content in one step. The checks on parents and on read-only fields
// come before the first write, so a refused request leaves the file as it was.
FakeResponse FakeDrive::update(const FakeRequest& request, const QString& rawId, const QJsonObject& metadata,
                               const std::optional<QByteArray>& content, const QString& mediaType) {
  const QString id = resolveId(rawId);
  const auto it = files_.find(id);
  if (it == files_.end() || !visible(*it, request)) {
    return error(404, u"notFound"_s, u"File not found: %1."_s.arg(rawId), u"fileId"_s, u"parameter"_s);
  }
  const QStringList add = request.queryValue(u"addParents"_s).split(u',', Qt::SkipEmptyParts);
  const QStringList removeList = request.queryValue(u"removeParents"_s).split(u',', Qt::SkipEmptyParts);
  // Works out the new parent without touching the file. To move from P to Q a client sends both:
  // removing P clears this variable, and adding Q fills it again.
  QString parent = it->parent;
  for (const QString& gone : removeList) {
    if (resolveId(gone) == parent) parent.clear();
  }
  // A second parent is refused: adding Q while P is still set fails, and so does adding two at
  // once. Adding the parent that the file already has is accepted and changes nothing.
  if (add.size() > 1 || (!add.isEmpty() && !parent.isEmpty() && resolveId(add[0]) != parent)) {
    return error(403, u"cannotAddParent"_s,
                 u"Increasing the number of parents is not allowed. A file can only have one parent."_s);
  }
  if (!add.isEmpty()) {
    const QString target = resolveId(add[0]);
    const auto targetIt = files_.constFind(target);
    if (targetIt == files_.cend() || !visible(*targetIt, request)) {
      return error(404, u"notFound"_s, u"File not found: %1."_s.arg(add[0]), u"fileId"_s, u"parameter"_s);
    }
    if (targetIt->mimeType != kFolder) return error(400, u"invalidParent"_s, u"The specified parent is not a folder."_s);
    // Climbs from the new parent to the root. Meeting the file itself means the move would hang a
    // folder below itself, and walks along the parents, like the one in effectivelyTrashed(),
    // would then not end.
    for (QString at = target; !at.isEmpty(); at = files_.value(at).parent) {
      if (at == id) return error(400, u"invalidParent"_s, u"A folder cannot be moved into itself or its descendants."_s);
    }
    parent = target;
  }
  // The root folder is let through because it has no parent to begin with. For other files this
  // catches a removal without a new parent.
  if (parent.isEmpty() && it->id != rootId_) {
    return error(400, u"cannotRemoveParent"_s, u"A file must keep one parent."_s);
  }
  for (auto key = metadata.constBegin(); key != metadata.constEnd(); ++key) {
    static constexpr const char* readOnly[] = {"id", "kind", "size", "md5Checksum", "createdTime", "parents", "driveId"};
    // Sending such a field is an error even when its value is the current one, so a client cannot
    // send back a whole record that it has read.
    if (std::any_of(std::begin(readOnly), std::end(readOnly), [&](const char* r) { return key.key() == QLatin1String(r); })) {
      return error(403, u"fieldNotWritable"_s, u"The resource body includes fields which are not directly writable."_s);
    }
  }
  File& file = *it;
  file.parent = parent;
  file.driveId = files_.value(parent).driveId;
  if (metadata.contains("name"_L1)) file.name = metadata.value("name"_L1).toString();
  if (metadata.contains("starred"_L1)) file.starred = metadata.value("starred"_L1).toBool();
  if (metadata.contains("trashed"_L1)) file.trashed = metadata.value("trashed"_L1).toBool();
  if (content) {
    file.content = *content;
    // The type of the new bytes replaces the old type, except on Google's own types, which keep
    // theirs.
    if (!mediaType.isEmpty() && !isGoogleType(file.mimeType)) file.mimeType = mediaType;
  }
  // Comes after the media type, so a type stated in the metadata wins over it.
  if (metadata.contains("mimeType"_L1) && !isGoogleType(file.mimeType)) file.mimeType = metadata.value("mimeType"_L1).toString();
  file.modifiedTime = QDateTime::currentDateTimeUtc();
  // Has to follow the content change, as it computes the checksum from the stored bytes.
  record(file.id, false);
  return fileAnswer(request, file);
}

FakeResponse FakeDrive::upload(const FakeRequest& request) {
  const QString type = request.queryValue(u"uploadType"_s);
  // What is left behind the common path is either empty, for a new file, or "/ID", for an update.
  // It must agree with the method: POST creates, while PATCH and PUT update.
  const QString path = request.path.mid(u"/upload/drive/v3/files"_s.size());
  const QString updateId = path.startsWith(u'/') ? path.mid(1) : QString();
  const bool isCreate = updateId.isEmpty() && request.method == "POST";
  const bool isUpdate = !updateId.isEmpty() && (request.method == "PATCH" || request.method == "PUT");
  if (!isCreate && !isUpdate) return error(404, u"notFound"_s, u"Not Found"_s);
  const QString contentType = QString::fromUtf8(request.header("Content-Type"));

  if (type == u"media"_s) {
    // A simple media upload has no metadata, so an update keeps the name, and a new file is called
    // "Untitled".
    if (isUpdate) return update(request, updateId, {}, request.body, contentType);
    return create(request, {}, request.body, contentType, true);
  }
  if (type == u"multipart"_s || type == u"related"_s) {
    const auto parts = parseMultipart(request.body, boundaryOf(request.header("Content-Type")));
    // Exactly two parts are expected, in a fixed order: the JSON metadata first and the file's
    // bytes second.
    if (!request.header("Content-Type").toLower().startsWith("multipart/related") || !parts || parts->size() != 2) {
      return error(400, u"badContent"_s, u"Bad content type. Please use multipart."_s);
    }
    QJsonParseError parseError;
    const QJsonDocument metadata = QJsonDocument::fromJson(parts->at(0).body, &parseError);
    if (parseError.error != QJsonParseError::NoError) return error(400, u"parseError"_s, u"Parse Error"_s);
    const QString mediaType = QString::fromUtf8(parts->at(1).header("Content-Type"));
    if (isUpdate) return update(request, updateId, metadata.object(), parts->at(1).body, mediaType);
    return create(request, metadata.object(), parts->at(1).body, mediaType, true);
  }
  if (type == u"resumable"_s) {
    // Starting a session checks just that the file to update exists. Other problems, such as an
    // unknown parent, are found by create() or update() when the last chunk is in, so the client
    // sees them at the end.
    if (isUpdate && !files_.contains(resolveId(updateId))) {
      return error(404, u"notFound"_s, u"File not found: %1."_s.arg(updateId), u"fileId"_s, u"parameter"_s);
    }
    Session session;
    session.metadata = QJsonDocument::fromJson(request.body).object();
    session.mimeType = QString::fromUtf8(request.header("X-Upload-Content-Type"));
    const QByteArray length = request.header("X-Upload-Content-Length");
    // A negative total means that the size is not known yet. It may then come with the
    // Content-Range of a later chunk.
    if (!length.isEmpty()) session.total = length.toLongLong();
    session.fileId = isUpdate ? resolveId(updateId) : QString();
    // The wanted fields are given once, when the session starts, and kept for the answer to the
    // last chunk, which comes on a different address.
    session.fields = request.queryValue(u"fields"_s);
    const QString uploadId = u"ADPycdu%1"_s.arg(++counter_, 20, 10, QLatin1Char('0'));
    sessions_.insert(uploadId, session);
    // At the address the client used, so that a relay in between sees the upload too.
    const QByteArray host = request.header("Host");
    const QString own = host.isEmpty() ? origin() : u"http://"_s + QString::fromLatin1(host);
    // A configured session origin takes precedence over the Host header. The upload id in the
    // address is all that later chunks need, since handle() lets them pass without a token.
    QString location = (sessionOrigin_.isEmpty() ? own : sessionOrigin_) + u"/upload/drive/v3/files"_s +
                       (isUpdate ? u'/' + updateId : QString()) + u"?uploadType=resumable&upload_id="_s + uploadId;
    if (request.queryFlag(u"supportsAllDrives"_s)) location += u"&supportsAllDrives=true"_s;
    FakeResponse response = FakeResponse::text(200, {}, "text/plain; charset=utf-8");
    response.setHeader("Location", location.toUtf8());
    return response.setHeader("X-GUploader-UploadID", uploadId.toUtf8());
  }
  return error(400, u"invalid"_s, u"Invalid Value"_s, u"uploadType"_s, u"parameter"_s);
}

// Takes one request of an upload session: a chunk, a whole body or a question about the state. It
// works out where the bytes belong, appends what is new, and answers 308 with the stored range
// until the total is reached. Then the file is created or updated, and the normal file answer is
// sent.
FakeResponse FakeDrive::resumableChunk(const FakeRequest& request) {
  const auto it = sessions_.find(request.queryValue(u"upload_id"_s));
  if (it == sessions_.end()) return FakeResponse::text(404, "Not Found");
  Session& session = *it;
  // Some clients cannot handle status 308 and ask for this form: they get a 200 with the real
  // status in a separate header.
  const bool no308 = request.header("X-GUploader-No-308") == "yes";
  auto incomplete = [&]() {
    FakeResponse response = FakeResponse::text(no308 ? 200 : 308, {}, "text/plain; charset=utf-8");
    if (no308) response.setHeader("X-HTTP-Status-Code-Override", "308");
    // The last position is one less than the count: 524288 stored bytes give "bytes=0-524287".
    // With nothing stored there is no such range, and the missing header tells the client to start
    // at 0.
    if (!session.data.isEmpty()) response.setHeader("Range", "bytes=0-" + QByteArray::number(session.data.size() - 1));
    return response;
  };
  auto finished = [&]() {
    FakeRequest answerRequest = request;
    // The query of the chunk is replaced by the fields kept from the start of the session, so
    // fileAnswer() selects what the client asked for then.
    answerRequest.query = {{u"fields"_s, session.fields}};
    return fileAnswer(answerRequest, files_.value(session.fileId));
  };
  // A client that lost the last answer sends its request again. It gets the file once more, and no
  // second file is created.
  if (session.done) return finished();

  // Content-Range: "bytes FIRST-LAST/TOTAL", "bytes FIRST-LAST/*", "bytes */TOTAL"; absent means the whole file.
  const QByteArray range = request.header("Content-Range").trimmed();
  qint64 first = 0;
  qint64 total = session.total;
  bool query = false;
  if (range.isEmpty()) {
    if (request.bodyCut) {
      // A body that was cut says nothing about the size of the file, so the total of the session
      // must not be set from it.
      total = -1;
    } else {
      total = session.data.size() + request.body.size();
    }
  } else {
    if (!range.startsWith("bytes ")) return FakeResponse::text(400, "Failed to parse Content-Range header.");
    const QByteArray rangeValue = range.mid(6);
    const qsizetype slash = rangeValue.indexOf('/');
    if (slash < 0) return FakeResponse::text(400, "Failed to parse Content-Range header.");
    const QByteArray span = rangeValue.left(slash);
    const QByteArray totalText = rangeValue.mid(slash + 1);
    if (totalText != "*") total = totalText.toLongLong();
    if (span == "*") {
      query = true;
    } else {
      first = span.left(span.indexOf('-')).toLongLong();
      const qint64 last = span.mid(span.indexOf('-') + 1).toLongLong();
      if (!request.bodyCut && last - first + 1 != request.body.size()) {
        return FakeResponse::text(400, "Failed to parse Content-Range header.");
      }
    }
  }
  if (total >= 0) {
    // Once the total is known, from the start of the session or from a chunk, a later request may
    // not state another one.
    if (session.total >= 0 && total != session.total) return FakeResponse::text(400, "Invalid request. The total size changed.");
    session.total = total;
  }
  if (!query) {
    if (first > session.data.size()) return incomplete();  // a gap: the client must resume where we are
    // Drops the part that is already stored, so a resent chunk does not double its bytes: with
    // 524288 held and a chunk that starts at 262144, the first 262144 bytes of the body are
    // skipped.
    QByteArray fresh = request.body.mid(session.data.size() - first);
    // A cut body does not count as the last chunk, and its bytes go through the rounding below.
    const bool last = session.total >= 0 && session.data.size() + fresh.size() >= session.total && !request.bodyCut;
    if (!last) {
      // Only whole 256 KiB units of an unfinished upload are kept, as the service does.
      if (!request.bodyCut && request.body.size() < kChunkGranule) {
        return FakeResponse::text(400, QByteArray("Invalid request. The number of bytes uploaded is required to be equal or "
                                                  "greater than 262144, except for the final request (it's recommended to be "
                                                  "the exact multiple of 262144). The received request contained ") +
                                           QByteArray::number(request.body.size()) + " bytes, which does not meet this requirement.");
      }
      // Rounds the whole stored length down, not just the chunk: 262144 held plus 300000 new is
      // 562144, rounded to 524288, so 262144 of the new bytes are kept. The result is negative
      // when the session holds an odd length, as after creep() or an overclaimed range, and the
      // next line turns that into 0.
      const qint64 kept = (session.data.size() + fresh.size()) / kChunkGranule * kChunkGranule - session.data.size();
      fresh.truncate(qMax<qint64>(0, kept));
    }
    // The session's bytes grow in place: room for the whole file once, not a reallocation as it grows.
    if (session.data.isEmpty() && fresh.size() < session.total) {
      // The cap keeps a huge announced size from taking that much memory at once. An upload beyond
      // it still works, as the array grows when needed.
      session.data.reserve(qMin(session.total, kMostReserved));
      // Has to follow the reserve, because it moves the storage that is allocated at this moment,
      // and it suits an array that will not be reallocated soon. The result is ignored, since a
      // failed move just leaves the bytes in memory.
      keepOnDisk(session.data);
    }
    session.data += fresh;
  }
  // An unknown total means that more may come, so the upload stays open whatever has been stored.
  if (session.total < 0 || session.data.size() < session.total) return incomplete();
  if (session.data.size() > session.total) return FakeResponse::text(400, "Invalid request. Too many bytes.");

  FakeResponse response;
  if (session.fileId.isEmpty()) {
    response = create(request, session.metadata, session.data, session.mimeType, true);
    if (response.status == 200) session.fileId = QJsonDocument::fromJson(response.body).object().value("id"_L1).toString();
    if (session.fileId.isEmpty() && response.status == 200) {
      // The id is missing from the answer when the request carried a field selection without it.
      // The new file is then the last one in creation order, since create() has just appended it.
      session.fileId = order_.constLast();
    }
  } else {
    response = update(request, session.fileId, session.metadata, session.data, session.mimeType);
  }
  // The session is not marked as done here and keeps its bytes, so the client gets the error, and
  // a repeated request tries the last step again.
  if (response.status != 200) return response;
  session.done = true;
  // The file has its own copy now, so the session can let go of the bytes. The entry itself stays,
  // to answer a repeated request.
  session.data.clear();
  return finished();
}

// Answers a chunk as if just one of its bytes had arrived, for clients that must cope with very
// slow progress. handle() comes here while creepingAnswers_ is above 0. After that
// resumableChunk() goes on with the same session and the bytes gathered so far.
FakeResponse FakeDrive::creep(const FakeRequest& request) {
  const auto it = sessions_.find(request.queryValue(u"upload_id"_s));
  if (it == sessions_.end()) return FakeResponse::text(404, "Not Found");
  Session& session = *it;
  // For "bytes 0-99/100" this leaves "0-99", and for a question about the state it leaves "*",
  // which adds no byte.
  const QByteArray span = request.header("Content-Range").trimmed().mid(6).split('/').value(0);
  if (span != "*") {
    const qint64 first = span.left(span.indexOf('-')).toLongLong();
    // The index in the body of the first byte not yet stored: with 5 bytes held and a chunk that
    // starts at 3, it is 2. An index outside the body means the chunk has nothing that fits, and
    // it is ignored.
    const qint64 next = session.data.size() - first;
    if (next >= 0 && next < request.body.size()) session.data += request.body.at(next);
  }
  qint64 shown = session.data.size();
  --creepingAnswers_;
  // The second, fourth and further even answers take a byte back. Starting from nothing, four
  // requests leave 1, 1, 2 and 2 bytes, so the client gains one byte in two requests and sometimes
  // sees no progress.
  if (creepsBack_ && ++creeps_ % 2 == 0 && shown > 0) {
    // Back by one: the next request resends that byte, which the session already holds.
    session.data.chop(1);
    shown = session.data.size();
  }
  FakeResponse response = FakeResponse::text(308, {}, "text/plain; charset=utf-8");
  if (shown > 0) response.setHeader("Range", "bytes=0-" + QByteArray::number(shown - 1));
  return response;
}

// The root folder cannot be deleted and is reported as not found. The removal itself is left to
// the overload that takes just an id, which also logs it, and success is a 204 without a body.
FakeResponse FakeDrive::remove(const FakeRequest& request, const QString& rawId) {
  const QString id = resolveId(rawId);
  const auto it = files_.constFind(id);
  if (it == files_.cend() || !visible(*it, request) || id == rootId_) {
    return error(404, u"notFound"_s, u"File not found: %1."_s.arg(rawId), u"fileId"_s, u"parameter"_s);
  }
  remove(id);
  FakeResponse response;
  response.status = 204;
  return response;
}

FakeResponse FakeDrive::createPermission(const FakeRequest& request, const QString& rawId) {
  const auto it = files_.find(resolveId(rawId));
  if (it == files_.end() || !visible(*it, request)) {
    return error(404, u"notFound"_s, u"File not found: %1."_s.arg(rawId), u"fileId"_s, u"parameter"_s);
  }
  const QJsonObject body = QJsonDocument::fromJson(request.body).object();
  const QString type = body.value("type"_L1).toString();
  const QString role = body.value("role"_L1).toString();
  const QStringList types{u"user"_s, u"group"_s, u"domain"_s, u"anyone"_s};
  const QStringList roles{u"owner"_s, u"organizer"_s, u"fileOrganizer"_s, u"writer"_s, u"commenter"_s, u"reader"_s};
  // Missing fields are reported by name before the values are checked, so the client can tell a
  // forgotten field from a wrong one.
  if (type.isEmpty()) return error(400, u"required"_s, u"The permission type field is required."_s, u"permission.type"_s, u"other"_s);
  if (role.isEmpty()) return error(400, u"required"_s, u"The permission role field is required."_s, u"permission.role"_s, u"other"_s);
  if (!types.contains(type) || !roles.contains(role)) return error(400, u"invalid"_s, u"Invalid Value"_s);
  if ((type == u"user"_s || type == u"group"_s) && body.value("emailAddress"_L1).toString().isEmpty()) {
    return error(400, u"emailAddressRequired"_s, u"An email address must be supplied."_s);
  }
  QJsonObject permission{{"kind"_L1, u"drive#permission"_s}, {"type"_L1, type}, {"role"_L1, role}};
  // Access for anyone has a fixed id, while the others are numbered from the shared counter: if it
  // moves to 5, the id is 100000005.
  permission.insert("id"_L1, type == u"anyone"_s ? u"anyoneWithLink"_s : u"%1"_s.arg(++counter_ + 100000000));
  if (body.contains("allowFileDiscovery"_L1)) permission.insert("allowFileDiscovery"_L1, body.value("allowFileDiscovery"_L1));
  if (body.contains("emailAddress"_L1)) permission.insert("emailAddress"_L1, body.value("emailAddress"_L1));
  it->permissions.append(permission);
  // The permission list makes the file appear as shared in fileJson(), so granting access has to
  // show up in the changes feed as well.
  record(it->id, false);
  FakeResponse bad;
  const auto selected = select(permission, request.queryValue(u"fields"_s), u"kind,id,type,role,allowFileDiscovery"_s, &bad);
  if (!selected) return bad;
  return FakeResponse::json(200, *selected, "application/json; charset=UTF-8");
}

// ---- Changes and shared drives

FakeResponse FakeDrive::changes(const FakeRequest& request) {
  // Page tokens are positions in the change log, counted from 1, and the start token names the
  // next change to come. With 3 changes recorded it is 4, and a client that returns with it sees
  // just what was logged after that. This holds because this code just appends to the log.
  if (request.path.endsWith(u"/startPageToken"_s)) {
    return FakeResponse::json(200, QJsonObject{{"kind"_L1, u"drive#startPageToken"_s},
                                               {"startPageToken"_L1, QString::number(changes_.size() + 1)}},
                              "application/json; charset=UTF-8");
  }
  bool ok = false;
  const qsizetype start = request.queryValue(u"pageToken"_s).toLongLong(&ok);
  if (!ok || start < 1) return error(400, u"invalid"_s, u"Invalid Value"_s, u"pageToken"_s, u"parameter"_s);
  int pageSize = 100;
  // Text that is not a number reads as 0 and becomes a page size of 1. Unlike list(), this does
  // not refuse such a value.
  if (request.hasQuery(u"pageSize"_s)) pageSize = qBound(1, request.queryValue(u"pageSize"_s).toInt(), 1000);
  const bool allDrives = request.queryFlag(u"includeItemsFromAllDrives"_s) && request.queryFlag(u"supportsAllDrives"_s);
  QJsonArray list;
  qsizetype index = start - 1;
  for (; index < qsizetype(changes_.size()) && list.size() < pageSize; ++index) {
    const Change& change = changes_[size_t(index)];
    // A change in a shared drive is passed over unless the request has both flags. It moves the
    // position on but does not count towards the page size.
    if (!change.driveId.isEmpty() && !allDrives) continue;
    QJsonObject entry{{"kind"_L1, u"drive#change"_s}, {"changeType"_L1, u"file"_s}, {"fileId"_L1, change.fileId},
                      {"removed"_L1, change.removed || !files_.contains(change.fileId)}, {"time"_L1, timestamp(change.time)}};
    // The entry shows the file as it is now, not as it was at the time of the change. For the same
    // reason, older edits of a file that has since been deleted are reported as removed.
    if (files_.contains(change.fileId) && !change.removed) entry.insert("file"_L1, fileJson(files_.value(change.fileId)));
    list.append(entry);
  }
  QJsonObject answer{{"kind"_L1, u"drive#changeList"_s}, {"changes"_L1, list}};
  // The feed ends with one of two tokens: the next page while entries are left, or the point to
  // start from next time. A client can tell from this whether it is up to date.
  if (index < qsizetype(changes_.size())) {
    answer.insert("nextPageToken"_L1, QString::number(index + 1));
  } else {
    answer.insert("newStartPageToken"_L1, QString::number(changes_.size() + 1));
  }
  FakeResponse bad;
  const auto selected = select(answer, request.queryValue(u"fields"_s),
                               u"kind,nextPageToken,newStartPageToken,changes(kind,changeType,time,removed,fileId,file(kind,id,name,mimeType))"_s,
                               &bad);
  if (!selected) return bad;
  return FakeResponse::json(200, *selected, "application/json; charset=UTF-8");
}

FakeResponse FakeDrive::drives(const FakeRequest& request) {
  int pageSize = 10;
  if (request.hasQuery(u"pageSize"_s)) {
    pageSize = request.queryValue(u"pageSize"_s).toInt();
    // Here a size above 100 is an error, while list() quietly lowers a size that is too large.
    if (pageSize < 1 || pageSize > 100) return error(400, u"invalid"_s, u"Invalid Value"_s, u"pageSize"_s, u"parameter"_s);
  }
  qsizetype offset = 0;
  if (request.hasQuery(u"pageToken"_s)) {
    const QJsonObject state = decodeToken(request.queryValue(u"pageToken"_s));
    // The key differs from the ones list() uses, so a page token from a file listing is refused
    // here and not read as an offset.
    if (!state.contains("drives"_L1)) return error(400, u"invalid"_s, u"Invalid Value"_s, u"pageToken"_s, u"parameter"_s);
    offset = state.value("drives"_L1).toInt();
  }
  QJsonArray list;
  const qsizetype end = qMin(drives_.size(), offset + pageSize);
  for (qsizetype i = offset; i < end; ++i) {
    list.append(QJsonObject{{"kind"_L1, u"drive#drive"_s}, {"id"_L1, drives_[i].first}, {"name"_L1, drives_[i].second}});
  }
  QJsonObject answer{{"kind"_L1, u"drive#driveList"_s}, {"drives"_L1, list}};
  if (end < drives_.size()) answer.insert("nextPageToken"_L1, encodeToken(QJsonObject{{"drives"_L1, int(end)}}));
  FakeResponse bad;
  const auto selected = select(answer, request.queryValue(u"fields"_s), u"kind,nextPageToken,drives(kind,id,name)"_s, &bad);
  if (!selected) return bad;
  return FakeResponse::json(200, *selected, "application/json; charset=UTF-8");
}

// ---- Batch

FakeResponse FakeDrive::batch(const FakeRequest& request) {
  // Runs several calls sent as one multipart request. The parts are parsed into requests, answered
  // one after another and joined into a multipart body. The outer status is 200 even when inner
  // calls fail, so a client has to look at the status of each part.
  if (request.method != "POST") return error(404, u"notFound"_s, u"Not Found"_s);
  const QByteArray contentType = request.header("Content-Type");
  const auto parts = parseMultipart(request.body, boundaryOf(contentType));
  if (!contentType.toLower().startsWith("multipart/mixed") || !parts) {
    return error(400, u"badRequest"_s, u"Invalid multipart request with 0 mime parts."_s);
  }
  if (parts->size() > kBatchLimit) {
    return error(400, u"badRequest"_s, u"A batch may hold at most %1 calls."_s.arg(kBatchLimit));
  }
  struct Answer {
    QByteArray contentId;
    FakeResponse response;
  };
  std::vector<Answer> answers;
  for (const Part& part : *parts) {
    // The inner request: a request line, its headers, a blank line and an optional body.
    QByteArray inner = part.body;
    const qsizetype lineEnd = inner.indexOf('\n');
    // The request line, such as "GET /drive/v3/files/x?fields=id HTTP/1.1", is split at the spaces
    // into method, address and version, and the version is ignored.
    const QList<QByteArray> line = inner.left(lineEnd).trimmed().split(' ');
    FakeRequest call;
    call.inBatch = true;
    call.method = line.value(0).toUpper();
    QUrl url(QString::fromUtf8(line.value(1)));
    // The path is decoded for matching, while the query stays encoded until it has been split.
    // Decoded earlier, an encoded "&" in a value would break it in two.
    call.path = url.path(QUrl::FullyDecoded);
    call.rawQuery = url.query(QUrl::FullyEncoded).toUtf8();
    call.query = parseFakeParams(call.rawQuery);
    const QByteArray rest = lineEnd < 0 ? QByteArray() : inner.mid(lineEnd + 1);
    qsizetype split = rest.indexOf("\r\n\r\n");
    qsizetype gap = 4;
    if (split < 0) {
      split = rest.indexOf("\n\n");
      gap = 2;
    }
    call.headers = parseHeaderBlock(split < 0 ? rest : rest.left(split));
    if (split >= 0) call.body = rest.mid(split + gap).trimmed();
    // An inner call without a token of its own uses the one from the outer request, and a call
    // that carries one is judged by that.
    if (call.header("Authorization").isEmpty()) call.headers.append({"Authorization", request.header("Authorization")});
    FakeResponse response;
    // Just the plain API paths are accepted, so a batch cannot contain uploads or another batch,
    // and the call below cannot nest further.
    if (call.method.isEmpty() || !call.path.startsWith(u"/drive/v3/"_s)) {
      response = error(400, u"badRequest"_s, u"Invalid request in batch"_s);
    } else {
      // Goes back to the server and not straight to api(), so that an inner call is treated there
      // as a request of its own.
      response = server()->respond(call);
    }
    QByteArray id = part.header("Content-ID");
    // The answer repeats the client's id with a prefix, inside the angle brackets if there are
    // any: "<item1>" becomes "<response-item1>", and "item1" becomes "response-item1".
    if (id.startsWith('<')) id = "<response-" + id.mid(1);
    else if (!id.isEmpty()) id = "response-" + id;
    answers.push_back({id, response});
  }
  // In this mode a client that pairs answers with calls by position goes wrong. The Content-ID is
  // what ties them together.
  if (batchReversed_) std::reverse(answers.begin(), answers.end());
  const QByteArray boundary = "batch_" + QByteArray::number(++counter_) + "_fakeBoundary";
  QByteArray body;
  for (const Answer& answer : answers) {
    body += "--" + boundary + "\r\nContent-Type: application/http\r\n";
    if (!answer.contentId.isEmpty()) body += "Content-ID: " + answer.contentId + "\r\n";
    // An answer is written as a complete HTTP response inside its part, with a status line,
    // headers, its length, a blank line and the body.
    body += "\r\nHTTP/1.1 " + QByteArray::number(answer.response.status) + ' ' +
            FakeHttpServer::reasonPhrase(answer.response.status) + "\r\n";
    for (const auto& [name, value] : answer.response.headers) body += name + ": " + value + "\r\n";
    body += "Content-Length: " + QByteArray::number(answer.response.body.size()) + "\r\n\r\n";
    body += answer.response.body + "\r\n";
  }
  body += "--" + boundary + "--\r\n";
  return FakeResponse::text(200, body, "multipart/mixed; boundary=" + boundary);
}

// ---- Images

FakeResponse FakeDrive::image(int size) {
  // Keeps the picture between 16 and 512 pixels. A size in the path that is not a number reads as
  // 0 and gives 16.
  const int side = qBound(16, size, 512);
  QImage picture(side, side, QImage::Format_ARGB32);
  picture.fill(QColor(0x42, 0x85, 0xf4));
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  picture.save(&buffer, "PNG");
  return FakeResponse::text(200, bytes, "image/png");
}

// ---- OAuth

QString FakeDrive::idToken(const QString& clientId) const {
  // Builds a token with the three parts of a JWT, where header and claims are real and the
  // signature is a fixed text. It suits clients that just read the claims, and one that verifies
  // signatures will reject it. It expires 3600 seconds after it was made.
  const qint64 now = QDateTime::currentSecsSinceEpoch();
  const QJsonObject header{{"alg"_L1, u"RS256"_s}, {"kid"_L1, u"fake"_s}, {"typ"_L1, u"JWT"_s}};
  const QJsonObject claims{{"iss"_L1, u"https://accounts.google.com"_s}, {"azp"_L1, clientId}, {"aud"_L1, clientId},
                           {"sub"_L1, u"104872300000000000001"_s}, {"email"_L1, email_}, {"email_verified"_L1, true},
                           {"iat"_L1, double(now)}, {"exp"_L1, double(now + 3600)}};
  return base64Url(QJsonDocument(header).toJson(QJsonDocument::Compact)) + u'.' +
         base64Url(QJsonDocument(claims).toJson(QJsonDocument::Compact)) + u'.' + base64Url("fake-signature");
}

// Plays the consent page without a user: a valid request is granted at once, and the browser is
// sent back with a code. Errors are shown as a page and not sent to the redirect address, since
// that address may be the part that is wrong.
FakeResponse FakeDrive::authorize(const FakeRequest& request) {
  auto refuse = [](const QByteArray& what) {
    return FakeResponse::text(400, "<html><body><p>Error 400: " + what + "</p></body></html>", "text/html; charset=utf-8");
  };
  const QString clientId = request.queryValue(u"client_id"_s);
  if (clientId.isEmpty()) return refuse("invalid_request: Missing required parameter: client_id");
  if (request.queryValue(u"response_type"_s) != u"code"_s) return refuse("unsupported_response_type");
  const QString redirect = request.queryValue(u"redirect_uri"_s);
  const QUrl redirectUrl(redirect);
  const QString host = redirectUrl.host();
  // Desktop clients may use any port on the loopback interface.
  const bool loopback = redirectUrl.scheme() == u"http"_s &&
                        (host == u"127.0.0.1"_s || host == u"localhost"_s || host == u"::1"_s);
  if (!loopback) return refuse("redirect_uri_mismatch");
  const QString method = request.queryValue(u"code_challenge_method"_s);
  const QString challenge = request.queryValue(u"code_challenge"_s);
  // A challenge without a method counts as "plain", the default that the PKCE standard sets, and
  // the grant below stores it that way.
  if (!challenge.isEmpty() && !method.isEmpty() && method != u"S256"_s && method != u"plain"_s) {
    return refuse("invalid_request: Invalid code_challenge_method");
  }
  // Remembers the client, the redirect address and the challenge along with the code. token()
  // later passes the client's own values to exchange() together with that code.
  FakeOAuth::Grant grant{clientId, redirect, challenge, method.isEmpty() ? u"plain"_s : method,
                         request.queryValue(u"scope"_s), request.queryValue(u"access_type"_s) == u"offline"_s};
  const QString code = oauth_.issueCode(grant);
  QUrl target(redirect);
  // Starts from the query that the redirect address already has, so that parameters of the
  // client's own survive.
  QUrlQuery query(target);
  // The state goes back just when it was sent, so the client can compare it. It is percent-encoded
  // first, because QUrlQuery expects encoded text and would leave a "+" as it is.
  if (request.hasQuery(u"state"_s)) query.addQueryItem(u"state"_s, QString::fromUtf8(QUrl::toPercentEncoding(request.queryValue(u"state"_s))));
  query.addQueryItem(u"code"_s, QString::fromUtf8(QUrl::toPercentEncoding(code)));
  query.addQueryItem(u"scope"_s, QString::fromUtf8(QUrl::toPercentEncoding(grant.scope)));
  target.setQuery(query);
  FakeResponse response = FakeResponse::text(302, {}, "text/html; charset=UTF-8");
  return response.setHeader("Location", target.toEncoded());
}

FakeResponse FakeDrive::token(const FakeRequest& request) {
  if (request.method != "POST") return FakeResponse::text(405, "Method Not Allowed");
  FakeParams params = request.query;
  // Parameters may come in the address or in the form body. The lookup below takes the first
  // match, so the address wins when a name appears in both.
  params += parseFakeParams(request.body);
  auto value = [&](const QString& name) {
    for (const auto& [key, v] : params) {
      if (key == name) return v;
    }
    return QString();
  };
  auto refused = [](const QString& error, const QString& description) {
    return FakeResponse::json(400, QJsonObject{{"error"_L1, error}, {"error_description"_L1, description}},
                              "application/json; charset=utf-8");
  };
  const QString grantType = value(u"grant_type"_s);
  const QString clientId = value(u"client_id"_s);
  FakeOAuth::Refusal refusal = FakeOAuth::Refusal::None;
  if (grantType == u"authorization_code"_s) {
    const auto tokens = oauth_.exchange(value(u"code"_s), clientId, value(u"redirect_uri"_s), value(u"code_verifier"_s), &refusal);
    // The cases cover the possible refusals, and those other than None return. Past this point the
    // tokens exist, which the unchecked access below relies on.
    switch (refusal) {
      case FakeOAuth::Refusal::None: break;
      case FakeOAuth::Refusal::InvalidVerifier: return refused(u"invalid_grant"_s, u"Invalid code verifier."_s);
      case FakeOAuth::Refusal::InvalidRequest: return refused(u"invalid_grant"_s, u"Missing code verifier."_s);
      case FakeOAuth::Refusal::InvalidClient: return refused(u"unauthorized_client"_s, u"Unauthorized"_s);
      case FakeOAuth::Refusal::InvalidGrant: return refused(u"invalid_grant"_s, u"Malformed auth code."_s);
    }
    QJsonObject answer{{"access_token"_L1, tokens->accessToken}, {"expires_in"_L1, 3599},
                       {"scope"_L1, tokens->scope}, {"token_type"_L1, u"Bearer"_s}, {"id_token"_L1, idToken(clientId)}};
    // The refresh token is left out when none was issued, so a client does not mistake an empty
    // string for one.
    if (!tokens->refreshToken.isEmpty()) answer.insert("refresh_token"_L1, tokens->refreshToken);
    return FakeResponse::json(200, answer, "application/json; charset=utf-8");
  }
  if (grantType == u"refresh_token"_s) {
    const auto tokens = oauth_.refresh(value(u"refresh_token"_s), &refusal);
    // Whatever the reason for the refusal, a failed refresh gets the same "invalid_grant" answer,
    // which tells a client to sign in again. A successful one returns no new refresh token, so the
    // client has to keep the one it has.
    if (!tokens) return refused(u"invalid_grant"_s, u"Token has been expired or revoked."_s);
    return FakeResponse::json(200, QJsonObject{{"access_token"_L1, tokens->accessToken}, {"expires_in"_L1, 3599},
                                               {"scope"_L1, tokens->scope}, {"token_type"_L1, u"Bearer"_s},
                                               {"id_token"_L1, idToken(clientId)}},
                              "application/json; charset=utf-8");
  }
  return refused(u"unsupported_grant_type"_s, u"Invalid grant_type: "_s + grantType);
}

}  // namespace pelmora::test
