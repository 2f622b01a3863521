/*
 * Answers Dropbox API v2 and OAuth requests from an in-memory store, so that a client can be
 * tested without the real service. handle picks a handler by path, checks the bearer token and
 * content type, parses the JSON argument into a Call and passes it on. The handlers turn paths
 * into lower-case keys with resolve and read or change entries_, and changes of entries_ are also
 * logged in changes_ through touch. Folder listings are drawn from that log and not from the tree,
 * so a change without a touch would not show up in them. Listing and search cursors carry their
 * whole position with them, while upload sessions and batch jobs are kept here between calls.
 */
#include "FakeDropbox.h"

#include "FakeDiskBacking.h"

#include <QBuffer>
#include <QColor>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUrlQuery>

#include <openssl/evp.h>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace pelmora::test {

namespace {

// Dropbox's content hash is defined over blocks of 4 MiB, so another value here would give hashes
// that clients computing their own could not match.
constexpr qsizetype kHashBlock = 4 * 1024 * 1024;

// OpenSSL's SHA-256 uses the processor's own instructions: a large upload's hashing costs the fake a
// small part of the transfer's time rather than most of it.
QByteArray sha256(QByteArrayView bytes) {
  // The buffer has room for the largest digest OpenSSL knows. EVP_Digest reports the length it
  // really wrote, 32 bytes for SHA-256, and the truncate below cuts off the uninitialized rest.
  QByteArray digest(EVP_MAX_MD_SIZE, Qt::Uninitialized);
  unsigned int size = 0;
  EVP_Digest(bytes.data(), size_t(bytes.size()), reinterpret_cast<unsigned char*>(digest.data()), &size, EVP_sha256(),
             nullptr);
  digest.truncate(qsizetype(size));
  return digest;
}

// The Z is literal text in the format and converts nothing, so the time has to be brought to UTC
// first. Fractions of a second are dropped.
QString timestamp(const QDateTime& time) { return time.toUTC().toString(u"yyyy-MM-ddTHH:mm:ssZ"_s); }

// Keys of entries_, links_ and deletedDisplay_ are paths passed through this, which makes lookups
// ignore case while pathDisplay keeps the spelling.
QString lower(const QString& path) { return path.toLower(); }

// "/a/b.txt" gives "/a". A path directly under the root, such as "/a", gives an empty string,
// which is how the root is written throughout, and so does a path without a slash. Loops that
// climb the tree end on that empty string.
QString parentOf(const QString& path) {
  const qsizetype slash = path.lastIndexOf(u'/');
  return slash <= 0 ? QString() : path.left(slash);
}

// Without a slash lastIndexOf gives -1, so the copy starts at 0 and the whole string is the name.
QString nameOf(const QString& path) { return path.mid(path.lastIndexOf(u'/') + 1); }

// A union member may come as {".tag":"x"} or, when void, as the bare string "x".
QString tagOf(const QJsonValue& value) {
  // A value that is neither a string nor an object with a tag ends up as an empty string, which
  // the callers treat as "not given".
  if (value.isString()) return value.toString();
  return value.toObject().value(".tag"_L1).toString();
}

// Builds the error_summary by walking down the nested tags. At each level it follows the member
// named after the tag, or else a "reason" object, which is where a plain upload puts its cause.
// {".tag":"path","path":{".tag":"not_found"}} becomes "path/not_found/..", and an upload conflict
// with a file becomes "path/conflict/file/..".
QByteArray summaryOf(const QJsonObject& error) {
  QByteArray summary;
  QJsonObject level = error;
  while (true) {
    const QString tag = level.value(".tag"_L1).toString();
    if (tag.isEmpty()) break;
    summary += tag.toUtf8() + '/';
    const QJsonValue inner = level.value(tag);
    // An inner object without a tag of its own is plain data and not a further error level, so it
    // is not followed.
    if (inner.isObject() && inner.toObject().contains(".tag"_L1)) {
      level = inner.toObject();
    } else if (level.value("reason"_L1).isObject()) {
      level = level.value("reason"_L1).toObject();
    } else {
      break;
    }
  }
  return summary + "..";
}

// Errors that belong to a route are sent as 409 with the union under "error". The summary is
// derived from the same object, so the two cannot disagree.
FakeResponse routeError(const QJsonObject& error) {
  return FakeResponse::json(409, QJsonObject{{"error_summary"_L1, QString::fromUtf8(summaryOf(error))}, {"error"_L1, error}});
}

// The inner union sits under a member with the same name as the outer tag, and summaryOf relies on
// that to find it.
QJsonObject lookupError(const QString& tag, const QString& lookupTag) {
  return QJsonObject{{".tag"_L1, tag}, {tag, QJsonObject{{".tag"_L1, lookupTag}}}};
}

// Malformed requests get plain text with status 400 instead of JSON, so a client must not try to
// parse this body as a route error.
FakeResponse badInput(const QString& route, const QString& message) {
  return FakeResponse::text(400, u"Error in call to API function \"%1\": %2"_s.arg(route, message).toUtf8());
}

// A string that is not one of our cursors decodes to an empty object and raises no error. Callers
// therefore have to check for a key they know to be there, such as "p" for listings or "query" for
// searches.
QJsonObject decodeCursor(const QString& cursor) {
  const QByteArray raw = QByteArray::fromBase64(cursor.toLatin1(), QByteArray::Base64UrlEncoding);
  return QJsonDocument::fromJson(raw).object();
}

// Compact JSON in URL-safe base64 without padding. decodeCursor has to use the same alphabet, or
// "-" and "_" would be read wrongly.
QString encodeCursor(const QJsonObject& cursor) {
  return QString::fromLatin1(QJsonDocument(cursor).toJson(QJsonDocument::Compact).toBase64(
      QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// Sorts a name into one of the file categories a search can filter by. The extension is compared
// in lower case, so "Photo.JPG" is an image, and one that is not in the table counts as "others".
// getThumbnail also uses this to decide what it can draw.
QString category(const QString& name, bool folder) {
  if (folder) return u"folder"_s;
  const QString ext = name.mid(name.lastIndexOf(u'.') + 1).toLower();
  static constexpr std::pair<const char*, const char*> kinds[] = {
      {"jpg", "image"},   {"jpeg", "image"},          {"png", "image"},          {"gif", "image"},
      {"tif", "image"},   {"tiff", "image"},          {"bmp", "image"},          {"webp", "image"},
      {"heic", "image"},  {"svg", "image"},           {"doc", "document"},       {"docx", "document"},
      {"odt", "document"}, {"rtf", "document"},       {"txt", "document"},       {"md", "document"},
      {"pages", "document"}, {"pdf", "pdf"},          {"xls", "spreadsheet"},    {"xlsx", "spreadsheet"},
      {"ods", "spreadsheet"}, {"csv", "spreadsheet"}, {"numbers", "spreadsheet"}, {"ppt", "presentation"},
      {"pptx", "presentation"}, {"odp", "presentation"}, {"key", "presentation"}, {"mp3", "audio"},
      {"wav", "audio"},   {"flac", "audio"},          {"m4a", "audio"},          {"ogg", "audio"},
      {"aac", "audio"},   {"mp4", "video"},           {"mov", "video"},          {"avi", "video"},
      {"mkv", "video"},   {"webm", "video"},          {"m4v", "video"},          {"paper", "paper"}};
  for (const auto& [extension, kind] : kinds) {
    if (ext == QLatin1String(extension)) return QString::fromLatin1(kind);
  }
  return u"others"_s;
}

}  // namespace

// What a handler gets to see of one request. The request is held by reference, so a Call must not
// outlive the handle call that made it. args is empty for routes without an argument, and handlers
// may add to it, as searchV2 does.
struct FakeDropbox::Call {
  const FakeRequest& request;
  QString route;
  QJsonObject args;
};

FakeDropbox::FakeDropbox() = default;

FakeDropbox::~FakeDropbox() = default;

// Runs the fake on a server of its own, which gets a plain pointer to this object. Calling it
// again drops the former server and starts a new one, while the store is kept.
quint16 FakeDropbox::start(quint16 port) {
  ownServer_ = std::make_unique<FakeHttpServer>();
  ownServer_->addService(this);
  return ownServer_->start(port);
}

void FakeDropbox::setAccount(const QString& email, const QString& displayName) {
  email_ = email;
  displayName_ = displayName;
}

// Hashes each block by itself, joins the raw digests and hashes those once more. Content of 10 MiB
// has blocks of 4, 4 and 2 MiB, so 96 bytes of digests go into the last step. Empty content has no
// blocks and gives the hash of nothing. Session::contentHash must arrive at the same result piece
// by piece.
QString FakeDropbox::contentHash(const QByteArray& content) {
  QByteArray digests;
  for (qsizetype at = 0; at < content.size(); at += kHashBlock) {
    digests += sha256(QByteArrayView(content.constData() + at, qMin(kHashBlock, content.size() - at)));
  }
  return QString::fromLatin1(sha256(digests).toHex());
}

// Adds bytes to the session and hashes the blocks that have become full, so that finishing a large
// upload need not hash it all again. Afterwards digests covers exactly the first "hashed" bytes, a
// multiple of the block size, and fewer than 4 MiB remain unhashed.
void FakeDropbox::Session::append(const QByteArray& bytes) {
  // Growing to at least twice the old capacity keeps many small appends from copying the data each
  // time. keepOnDisk is called after each such growth, on the newly reserved buffer and before the
  // bytes are added, which then fit without another reallocation.
  if (data.size() + bytes.size() > data.capacity()) {
    data.reserve(std::max(data.size() + bytes.size(), 2 * data.capacity()));
    keepOnDisk(data);
  }
  data += bytes;
  // With 3 MiB present and 6 MiB appended, data holds 9 MiB, so two rounds hash up to 8 MiB and
  // the last 1 MiB waits for more data or for contentHash.
  for (; data.size() - hashed >= kHashBlock; hashed += kHashBlock)
    digests += sha256(QByteArrayView(data.constData() + hashed, kHashBlock));
}

// Works on a copy of the digests and adds the unfinished last block only there. The session itself
// is unchanged, so it can take more bytes after this call.
QString FakeDropbox::Session::contentHash() const {
  QByteArray all = digests;
  if (hashed < data.size()) all += sha256(QByteArrayView(data.constData() + hashed, data.size() - hashed));
  return QString::fromLatin1(sha256(all).toHex());
}

QByteArray FakeDropbox::headerSafeJson(const QJsonObject& object) {
  const QString json = QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
  QByteArray safe;
  safe.reserve(json.size());
  for (const QChar c : json) {
    if (c.unicode() >= 0x7f) {
      safe += "\\u" + QByteArray::number(c.unicode(), 16).rightJustified(4, '0');
    } else {
      safe += char(c.unicode());
    }
  }
  return safe;
}

// ---- Store

void FakeDropbox::touch(const QString& lowerPath) { changes_.emplace_back(++sequence_, lowerPath); }

// Creates a folder together with the parents it lacks and returns its id. The root has no entry
// and gives an empty id. If the key is taken, the present entry stays as it is, including its
// spelling, and its id is returned.
QString FakeDropbox::ensureFolder(const QString& displayPath) {
  if (displayPath.isEmpty() || displayPath == u"/"_s) return {};
  const QString key = lower(displayPath);
  if (const auto it = entries_.constFind(key); it != entries_.cend()) return it->id;
  // Parents come first, so that they also stand before their children in the change log and a
  // recursive listing names a folder before what is in it.
  ensureFolder(parentOf(displayPath));
  Entry entry;
  // The number is padded with zeros to 14 digits. The id is kept when the folder is moved, so
  // clients can use it in place of a path.
  entry.id = u"id:fOlDeR%1"_s.arg(++counter_, 14, 10, QLatin1Char('0'));
  entry.pathDisplay = displayPath;
  entry.folder = true;
  entries_.insert(key, entry);
  touch(key);
  return entry.id;
}

// Writes a file at the given path with no conflict checks, since commit settles those beforehand.
// An existing file keeps its id but gets a new rev, server time and display path. A hash that is
// passed in is taken as it is, which spares an upload session from hashing its content twice, so
// it must belong to this content.
QString FakeDropbox::storeFile(const QString& displayPath, const QByteArray& content, const QDateTime& clientModified,
                               const QString& hash) {
  ensureFolder(parentOf(displayPath));
  const QString key = lower(displayPath);
  // value gives a default Entry when the key is absent, and its empty id is what marks the file as
  // new on the next line.
  Entry entry = entries_.value(key);
  if (entry.id.isEmpty()) entry.id = u"id:fIlE%1"_s.arg(++counter_, 16, 10, QLatin1Char('0'));
  entry.pathDisplay = displayPath;
  entry.folder = false;
  entry.content = content;
  entry.contentHash = hash.isEmpty() ? contentHash(content) : hash;
  // Each store draws a new counter value, so two stores never share a rev, and an update that
  // names an older one is noticed in commit. A counter value of 1 gives "0015a0000001".
  entry.rev = u"%1"_s.arg(++counter_ + 0x15a0000000LL, 12, 16, QLatin1Char('0'));
  entry.serverModified = QDateTime::currentDateTimeUtc();
  // A time that is absent or could not be parsed is invalid here and falls back to the server's
  // time.
  entry.clientModified = clientModified.isValid() ? clientModified.toUTC() : entry.serverModified;
  entries_.insert(key, entry);
  touch(key);
  return entry.id;
}

QString FakeDropbox::addFolder(const QString& path) { return ensureFolder(path); }

// Goes straight to storeFile, so a file already at this path is overwritten and keeps its id,
// where an upload might be refused or renamed. The change is logged and appears to clients that
// continue a listing.
QString FakeDropbox::addFile(const QString& path, const QByteArray& content, const QDateTime& clientModified) {
  return storeFile(path, content, clientModified);
}

void FakeDropbox::remove(const QString& path) { removeTree(lower(path)); }

// Hands out a copy, so a test may keep it while the store goes on changing.
std::optional<FakeDropbox::Entry> FakeDropbox::entry(const QString& path) const {
  const auto it = entries_.constFind(lower(path));
  if (it == entries_.cend()) return std::nullopt;
  return *it;
}

// Lists the keys below a folder, without the folder itself. The map is sorted, so everything that
// starts with "/a/" stands together, and the walk can begin at the lower bound and stop at the
// first other key. The slash in the prefix keeps "/ab" out of "/a". An empty path gives the prefix
// "/" and so covers the root.
QStringList FakeDropbox::childrenOf(const QString& lowerPath, bool recursive) const {
  QStringList found;
  const QString prefix = lowerPath + u'/';
  for (auto it = entries_.lowerBound(prefix); it != entries_.cend() && it.key().startsWith(prefix); ++it) {
    // A further slash after the prefix means that the key lies deeper than a direct child.
    if (recursive || !it.key().mid(prefix.size()).contains(u'/')) found << it.key();
  }
  return found;
}

// Removes an entry and everything below it, and returns false if there is no such entry. The root
// has no entry, so it cannot be removed this way. Shared links on the removed paths go too.
bool FakeDropbox::removeTree(const QString& lowerPath) {
  if (!entries_.contains(lowerPath)) return false;
  // The keys are collected before the loop, because it takes entries out of the map that
  // childrenOf walks over.
  QStringList doomed = childrenOf(lowerPath, true);
  doomed.prepend(lowerPath);
  for (const QString& key : std::as_const(doomed)) {
    // The display path has to be saved before the entry goes, as deletedMetadata needs it to
    // report the deletion in later listings.
    deletedDisplay_.insert(key, entries_.value(key).pathDisplay);
    entries_.remove(key);
    links_.remove(key);
    touch(key);
  }
  return true;
}

// Moves an entry with all that lies below it, keeping ids, revs and content. The caller must have
// checked that the source exists, that the target key is free or the source itself, and that the
// target is not inside the source, as relocate does.
void FakeDropbox::moveTree(const QString& fromLower, const QString& toDisplay) {
  const QString fromDisplay = entries_.value(fromLower).pathDisplay;
  QStringList moving = childrenOf(fromLower, true);
  moving.prepend(fromLower);
  std::vector<std::pair<QString, Entry>> moved;
  for (const QString& key : std::as_const(moving)) {
    // Everything is taken out before anything is put back. A rename that only changes case, such
    // as "/a" to "/A", has the same old and new key, and inserting while still removing would lose
    // entries.
    Entry entry = entries_.take(key);
    deletedDisplay_.insert(key, entry.pathDisplay);
    touch(key);
    // Only the length of the old path is cut off: "/Docs/x.txt" in a move from "/Docs" to "/Old"
    // keeps "/x.txt" and becomes "/Old/x.txt". A child stored with its parent spelled "/docs"
    // therefore works just as well.
    entry.pathDisplay = toDisplay + entry.pathDisplay.mid(fromDisplay.size());
    moved.emplace_back(lower(entry.pathDisplay), entry);
  }
  ensureFolder(parentOf(toDisplay));
  for (auto& [key, entry] : moved) {
    entries_.insert(key, entry);
    // The old key was logged when it was taken, and now the new one follows. Clients that continue
    // a listing thus see a deletion and an addition, or just the live entry when both keys are
    // equal, since listPage goes by the last change.
    touch(key);
  }
}

// Finds a name for autorename by putting a number before the extension: "/a/x.txt" becomes "/a/x
// (1).txt", then "/a/x (2).txt". The path comes back unchanged if it is free. Nothing is reserved,
// so the caller has to store the entry before anyone asks again.
QString FakeDropbox::freeName(const QString& displayPath) const {
  if (!entries_.contains(lower(displayPath))) return displayPath;
  const QString parent = parentOf(displayPath);
  const QString name = nameOf(displayPath);
  // A dot at position 0 does not start an extension, so ".profile" becomes ".profile (1)" and not
  // " (1).profile".
  const qsizetype dot = name.lastIndexOf(u'.');
  const QString stem = dot > 0 ? name.left(dot) : name;
  const QString extension = dot > 0 ? name.mid(dot) : QString();
  for (int n = 1;; ++n) {
    const QString candidate = parent + u'/' + stem + u" (%1)"_s.arg(n) + extension;
    if (!entries_.contains(lower(candidate))) return candidate;
  }
}

// Describes an entry as the API does. The key must exist, as an unknown one would be described as
// an empty file. tagged adds the ".tag" that tells file from folder, which the API needs where
// either may stand, and leaves out where the kind is already known.
QJsonObject FakeDropbox::metadata(const QString& lowerPath, bool tagged) const {
  const Entry entry = entries_.value(lowerPath);
  QJsonObject object;
  if (tagged) object.insert(".tag"_L1, entry.folder ? u"folder"_s : u"file"_s);
  object.insert("name"_L1, nameOf(entry.pathDisplay));
  object.insert("id"_L1, entry.id);
  object.insert("path_lower"_L1, lowerPath);
  object.insert("path_display"_L1, entry.pathDisplay);
  if (entry.folder) {
    object.insert("sharing_info"_L1, QJsonObject{{"read_only"_L1, false}, {"traverse_only"_L1, false}, {"no_access"_L1, false}});
    return object;
  }
  object.insert("client_modified"_L1, timestamp(entry.clientModified));
  object.insert("server_modified"_L1, timestamp(entry.serverModified));
  object.insert("rev"_L1, entry.rev);
  object.insert("size"_L1, double(entry.content.size()));
  object.insert("is_downloadable"_L1, true);
  object.insert("content_hash"_L1, entry.contentHash);
  return object;
}

// Falls back to the lower-case key if no display path was saved for this one.
QJsonObject FakeDropbox::deletedMetadata(const QString& lowerPath) const {
  const QString display = deletedDisplay_.value(lowerPath, lowerPath);
  return QJsonObject{{".tag"_L1, u"deleted"_s}, {"name"_L1, nameOf(display)}, {"path_lower"_L1, lowerPath},
                     {"path_display"_L1, display}};
}

// Fills the store from JSON, on top of what is already there. Items go through addFolder and
// addFile, so they enter the change log and show up in a first listing. The email and app key are
// only replaced when the seed names them, and file content is text stored as UTF-8.
void FakeDropbox::loadSeed(const QJsonObject& seed) {
  for (const QJsonValue& value : seed.value("files"_L1).toArray()) {
    const QJsonObject file = value.toObject();
    const QString path = file.value("path"_L1).toString();
    if (file.value("folder"_L1).toBool()) {
      addFolder(path);
    } else {
      addFile(path, file.value("content"_L1).toString().toUtf8());
    }
  }
  for (const QJsonValue& uri : seed.value("redirectUris"_L1).toArray()) registerRedirectUri(uri.toString());
  if (seed.contains("email"_L1)) email_ = seed.value("email"_L1).toString();
  if (seed.contains("appKey"_L1)) appKey_ = seed.value("appKey"_L1).toString();
}

// ---- Dispatch

bool FakeDropbox::owns(const FakeRequest& request) const {
  // Claims these prefixes whole, so a path under them that has no handler gets this fake's own
  // 404.
  return request.path.startsWith(u"/2/"_s) || request.path.startsWith(u"/oauth2/"_s);
}

// Answers one request. The two OAuth paths come first because no token exists yet at that point.
// For the rest the order is route, token, content type, argument, handler, so a request with
// several faults is refused for the earliest of them. The inner lambda lets every early return
// still pass through the line that adds the request id.
FakeResponse FakeDropbox::handle(const FakeRequest& request) {
  FakeResponse response = [&] {
    if (request.path == u"/oauth2/authorize"_s) return authorize(request);
    if (request.path == u"/oauth2/token"_s) return token(request);
    struct Route {
      const char* name;
      Style style;
      Handler handler;
    };
    // A new endpoint needs a row here. The style decides where its argument is read from and which
    // content types it takes: Rpc reads the body, Upload and Download read a header, and RpcNoArgs
    // takes no argument.
    static constexpr Route routes[] = {
        {"files/list_folder", Style::Rpc, &FakeDropbox::listFolder},
        {"files/list_folder/continue", Style::Rpc, &FakeDropbox::listFolderContinue},
        {"files/search_v2", Style::Rpc, &FakeDropbox::searchV2},
        {"files/search/continue_v2", Style::Rpc, &FakeDropbox::searchContinueV2},
        {"files/create_folder_v2", Style::Rpc, &FakeDropbox::createFolderV2},
        {"files/move_v2", Style::Rpc, &FakeDropbox::moveV2},
        {"files/move_batch_v2", Style::Rpc, &FakeDropbox::moveBatchV2},
        {"files/move_batch/check_v2", Style::Rpc, &FakeDropbox::moveBatchCheckV2},
        {"files/delete_v2", Style::Rpc, &FakeDropbox::deleteV2},
        {"files/delete_batch", Style::Rpc, &FakeDropbox::deleteBatch},
        {"files/delete_batch/check", Style::Rpc, &FakeDropbox::deleteBatchCheck},
        {"files/download", Style::Download, &FakeDropbox::download},
        {"files/get_thumbnail", Style::Download, &FakeDropbox::getThumbnail},
        {"files/upload", Style::Upload, &FakeDropbox::upload},
        {"files/upload_session/start", Style::Upload, &FakeDropbox::uploadSessionStart},
        {"files/upload_session/append_v2", Style::Upload, &FakeDropbox::uploadSessionAppendV2},
        {"files/upload_session/finish", Style::Upload, &FakeDropbox::uploadSessionFinish},
        {"sharing/list_shared_links", Style::Rpc, &FakeDropbox::listSharedLinks},
        {"sharing/create_shared_link_with_settings", Style::Rpc, &FakeDropbox::createSharedLink},
        {"sharing/revoke_shared_link", Style::Rpc, &FakeDropbox::revokeSharedLink},
        {"users/get_current_account", Style::RpcNoArgs, &FakeDropbox::getCurrentAccount},
        {"auth/token/revoke", Style::RpcNoArgs, &FakeDropbox::revokeToken},
    };
    // Cuts off the "/2/", leaving the name as it is written in the table and in error texts.
    const QString routeName = request.path.mid(3);
    const auto route = std::find_if(std::begin(routes), std::end(routes),
                                    [&](const Route& r) { return routeName == QLatin1String(r.name); });
    if (route == std::end(routes)) return FakeResponse::text(404, "Unknown API function: \"" + routeName.toUtf8() + "\"");
    Call call{request, routeName, {}};

    const QByteArray authorization = request.header("Authorization");
    QString bearer;
    // The header wins over the URL parameter. In the parameter the last word is the token, so both
    // "Bearer abc" and a bare "abc" work.
    if (authorization.startsWith("Bearer ")) {
      bearer = QString::fromUtf8(authorization.mid(7).trimmed());
    } else if (request.hasQuery(u"authorization"_s)) {
      bearer = request.queryValue(u"authorization"_s).section(u' ', -1);
    } else {
      return badInput(routeName, u"Must provide HTTP header \"Authorization\" or URL parameter \"authorization\"."_s);
    }
    if (!oauth_.accepts(bearer)) {
      return FakeResponse::json(401, QJsonObject{{"error_summary"_L1, u"invalid_access_token/.."_s},
                                                 {"error"_L1, QJsonObject{{".tag"_L1, u"invalid_access_token"_s}}}});
    }

    // The type is compared without its parameters, so "application/json; charset=utf-8" counts as
    // "application/json". The CORS marker is itself a charset parameter and must be looked for in
    // the whole header. An absent header splits into one empty piece, so constFirst has something
    // to return.
    const QByteArray contentType = request.header("Content-Type").trimmed();
    const QByteArray type = contentType.split(';').constFirst().trimmed().toLower();
    const bool corsHack = contentType.contains("dropbox-cors-hack");
    QByteArray argJson;
    switch (route->style) {
      case Style::RpcNoArgs:
        // Leaves argJson empty, which skips the parsing below and hands the handler an empty
        // argument object.
        if (request.body.isEmpty() || request.body.trimmed() == "null") break;
        return badInput(routeName, u"request body: expected null, got value"_s);
      case Style::Rpc:
        if (type != "application/json" && !corsHack) {
          return badInput(routeName,
                          u"Bad HTTP \"Content-Type\" header: \"%1\".  Expecting one of \"application/json\", "
                          "\"application/json; charset=utf-8\", \"text/plain; charset=dropbox-cors-hack\"."_s.arg(
                              QString::fromUtf8(contentType)));
        }
        argJson = request.body;
        break;
      case Style::Upload:
      case Style::Download:
        // Uploads must name their content type, while downloads may leave it out. The body of an
        // upload is raw file content, so the argument cannot be in there and comes from the header
        // or the "arg" parameter.
        if (route->style == Style::Upload && type != "application/octet-stream" && !corsHack) {
          return badInput(routeName,
                          u"Bad HTTP \"Content-Type\" header: \"%1\".  Expecting one of \"application/octet-stream\", "
                          "\"text/plain; charset=dropbox-cors-hack\"."_s.arg(QString::fromUtf8(contentType)));
        }
        if (route->style == Style::Download && !type.isEmpty() && type != "text/plain" &&
            type != "application/octet-stream") {
          return badInput(routeName, u"Bad HTTP \"Content-Type\" header: \"%1\".  Expecting one of \"text/plain\", "
                                     "\"application/octet-stream\"."_s.arg(QString::fromUtf8(contentType)));
        }
        argJson = request.header("Dropbox-API-Arg");
        if (argJson.isEmpty()) argJson = request.queryValue(u"arg"_s).toUtf8();
        if (argJson.isEmpty()) return badInput(routeName, u"Must provide HTTP header \"Dropbox-API-Arg\" or URL parameter \"arg\"."_s);
        break;
    }
    // An Rpc call with an empty body gets here with nothing to parse and goes on with empty args,
    // so handlers must cope with absent members. Where JSON is given it must be an object, and
    // arrays are refused like broken input.
    if (!argJson.isEmpty()) {
      QJsonParseError error;
      const QJsonDocument document = QJsonDocument::fromJson(argJson, &error);
      if (error.error != QJsonParseError::NoError || !document.isObject()) {
        return badInput(routeName, route->style == Style::Rpc || route->style == Style::RpcNoArgs
                                       ? u"request body: could not decode input as JSON"_s
                                       : u"HTTP header \"Dropbox-API-Arg\": could not decode input as JSON"_s);
      }
      call.args = document.object();
    }
    return (this->*route->handler)(call);
  }();
  // Raising counter_ on each response also means that the numbers in ids, revs and job ids depend
  // on how many requests came before. Tests should read them from answers and not predict them.
  response.setHeader("X-Dropbox-Request-Id", QByteArray::number(qHash(request.path) ^ qHash(++counter_), 16));
  return response;
}

// Builds the answer for a failure that a test has ordered, in the form the named route would use,
// so that the client's own error handling is exercised. The store is not touched.
FakeResponse FakeDropbox::failure(FakeFailureKind kind, const FakeFailure& failure, const FakeRequest& request) {
  const QString route = request.path.mid(3);
  switch (kind) {
    case FakeFailureKind::ExpiredToken:
      return FakeResponse::json(401, QJsonObject{{"error_summary"_L1, u"expired_access_token/"_s},
                                                 {"error"_L1, QJsonObject{{".tag"_L1, u"expired_access_token"_s}}}});
    case FakeFailureKind::Forbidden:
      return FakeResponse::json(403, QJsonObject{{"error_summary"_L1, u"no_permission/.."_s},
                                                 {"error"_L1, QJsonObject{{".tag"_L1, u"no_permission"_s}}}});
    // The tag depends on the route: deletes report "path_lookup", moves "from_lookup" and the
    // others "path", as in the handlers below.
    case FakeFailureKind::NotFound:
      if (route == u"files/delete_v2"_s) return routeError(lookupError(u"path_lookup"_s, u"not_found"_s));
      if (route.startsWith(u"files/move"_s)) return routeError(lookupError(u"from_lookup"_s, u"not_found"_s));
      return routeError(lookupError(u"path"_s, u"not_found"_s));
    case FakeFailureKind::Conflict:
      return routeError(QJsonObject{
          {".tag"_L1, u"path"_s},
          {"path"_L1, QJsonObject{{".tag"_L1, u"conflict"_s}, {"conflict"_L1, QJsonObject{{".tag"_L1, u"file"_s}}}}}});
    // The wait is given both in the body and in the Retry-After header, so a client may read
    // either.
    case FakeFailureKind::RateLimited: {
      FakeResponse response = FakeResponse::json(
          429, QJsonObject{{"error_summary"_L1, u"too_many_requests/.."_s},
                           {"error"_L1, QJsonObject{{"reason"_L1, QJsonObject{{".tag"_L1, u"too_many_requests"_s}}},
                                                    {"retry_after"_L1, failure.retryAfterSecs}}}});
      return response.setHeader("Retry-After", QByteArray::number(failure.retryAfterSecs));
    }
    // Both kinds send empty pages that claim there is more. One repeats the same cursor, which a
    // client can notice, and the other makes a new cursor each time, so only a limit on the number
    // of pages ends the loop.
    case FakeFailureKind::RepeatedPages:
    case FakeFailureKind::EndlessPages: {
      const QString cursor = kind == FakeFailureKind::RepeatedPages ? u"same-cursor"_s : u"cursor-%1"_s.arg(++counter_);
      const bool search = route.startsWith(u"files/search"_s);
      return FakeResponse::json(
          200, QJsonObject{
                   {search ? "matches"_L1 : "entries"_L1, QJsonArray()}, {"cursor"_L1, cursor}, {"has_more"_L1, true}});
    }
    case FakeFailureKind::ServerError:
      // A failing service may name a wait too.
      if (failure.retryAfterSecs != FakeFailure{}.retryAfterSecs) {
        FakeResponse response = FakeResponse::text(503, "Service Unavailable");
        return response.setHeader("Retry-After", QByteArray::number(failure.retryAfterSecs));
      }
      break;
    // These kinds have no answer of their own here and end in the plain 500. Listing them instead
    // of using a default lets the compiler warn when a new kind is added.
    case FakeFailureKind::Overclaimed:
    case FakeFailureKind::CutConnection:
    case FakeFailureKind::Slow:
    case FakeFailureKind::EmptyBody:
    case FakeFailureKind::Overlong:
    case FakeFailureKind::Trickle:
    case FakeFailureKind::Altered:
    case FakeFailureKind::AlteredDownload: break;
  }
  return FakeResponse::text(500, "Internal Server Error");
}

// ---- Paths

std::optional<QString> FakeDropbox::resolve(Call& call, const QString& path, FakeResponse* badRequest) const {
  // Turns a path argument into a key of entries_. An empty result is valid and means the root,
  // which has no entry, so callers must treat it separately. With nullopt, *badRequest holds the
  // answer to send.
  if (path.isEmpty()) return QString();
  if (path == u"/"_s) {
    *badRequest = badInput(call.route, u"request body: path: Specify the root folder as an empty string rather than as \"/\"."_s);
    return std::nullopt;
  }
  // Ids are matched exactly, by walking over all entries, as the map is sorted by path only.
  if (path.startsWith(u"id:"_s)) {
    for (auto it = entries_.cbegin(); it != entries_.cend(); ++it) {
      if (it->id == path) return it.key();
    }
    // An unknown id is not a malformed request. This key does not start with a slash and so fits
    // no path accepted below. The caller's lookup fails on it and reports not_found in the form
    // its route needs.
    return u"\x01missing"_s;
  }
  if (!path.startsWith(u'/')) {
    *badRequest = badInput(call.route, u"request body: path: '%1' did not match pattern '(/(.|[\\r\\n])*)?|id:.*|(ns:[0-9]+(/.*)?)'"_s.arg(path));
    return std::nullopt;
  }
  // A single trailing slash is dropped, so "/Docs/" finds "/docs".
  return lower(path.endsWith(u'/') ? path.chopped(1) : path);
}

// ---- Listing

QJsonObject FakeDropbox::listPage(const QJsonObject& cursor) {
  // Produces one page from the change log. In the cursor "p" is the folder, "r" recursive, "i" a
  // first listing, "f" and "t" the window of changes, "o" the offset in it and "l" the page size.
  // With five changes and a limit of 2, the first page sets "t" to 5 and "o" to 2. The last page
  // sets "f" to 5 and drops "t", so the next call returns only what happened since.
  const QString path = cursor.value("p"_L1).toString();
  const bool recursive = cursor.value("r"_L1).toBool();
  const bool initial = cursor.value("i"_L1).toBool();
  const qint64 from = qint64(cursor.value("f"_L1).toDouble());
  // A listing under way keeps its upper bound, so changes made between two pages stay out of it
  // and are reported once it is finished.
  const qint64 to = cursor.contains("t"_L1) ? qint64(cursor.value("t"_L1).toDouble()) : sequence_;
  const qsizetype offset = cursor.value("o"_L1).toInt();
  const int limit = cursor.value("l"_L1).toInt();

  // Paths changed in (from, to], each once, in the order of their last change.
  QHash<QString, qint64> last;
  for (const auto& [seq, key] : changes_) {
    // The log is in rising order, so a later insert replaces an earlier one and the last change of
    // each path remains.
    if (seq > from && seq <= to) last.insert(key, seq);
  }
  std::vector<std::pair<qint64, QString>> changed;
  const QString prefix = path + u'/';
  for (auto it = last.cbegin(); it != last.cend(); ++it) {
    const QString& key = it.key();
    // The prefix ends in a slash, so the listed folder itself is not among its own entries.
    if (!key.startsWith(prefix)) continue;
    if (!recursive && key.mid(prefix.size()).contains(u'/')) continue;
    // A first listing shows only what exists. Later ones keep paths that are gone, so that they
    // can be reported as deleted.
    if (initial && !entries_.contains(key)) continue;
    changed.emplace_back(it.value(), key);
  }
  // The hash has no useful order, and paging by offset needs the same order on every page.
  // Sequence numbers are unique, so the path never decides.
  std::sort(changed.begin(), changed.end());

  QJsonArray entries;
  qsizetype index = offset;
  for (; index < qsizetype(changed.size()) && entries.size() < limit; ++index) {
    const QString& key = changed[size_t(index)].second;
    // Entries are described as they are now and not as they were when the change was logged.
    entries.append(entries_.contains(key) ? metadata(key, true) : deletedMetadata(key));
  }
  const bool more = index < qsizetype(changed.size());
  QJsonObject next = cursor;
  if (more) {
    next.insert("t"_L1, double(to));
    next.insert("o"_L1, int(index));
  } else {
    // The window moves on to start where this one ended. Clearing "i" turns the cursor into one
    // that also reports deletions.
    next.insert("f"_L1, double(to));
    next.remove("t"_L1);
    next.insert("o"_L1, 0);
    next.insert("i"_L1, false);
  }
  return QJsonObject{{"entries"_L1, entries}, {"cursor"_L1, encodeCursor(next)}, {"has_more"_L1, more}};
}

FakeResponse FakeDropbox::listFolder(Call& call) {
  FakeResponse bad;
  const auto path = resolve(call, call.args.value("path"_L1).toString(), &bad);
  if (!path) return bad;
  // The root is not stored, so it can be listed without a lookup even when the account is empty.
  if (!path->isEmpty()) {
    const auto it = entries_.constFind(*path);
    if (it == entries_.cend()) return routeError(lookupError(u"path"_s, u"not_found"_s));
    if (!it->folder) return routeError(lookupError(u"path"_s, u"not_folder"_s));
  }
  const int limit = call.args.value("limit"_L1).toInt(defaultListLimit_);
  if (limit < 1 || limit > 2000) return badInput(call.route, u"request body: limit: %1 is not within range [1, 2000]"_s.arg(limit));
  // Starting at 0 runs through the whole change log, which together with "i" gives the present
  // content of the folder. "g" records how often the cursors of this path have been reset, for
  // comparison when the listing goes on.
  const QJsonObject cursor{{"p"_L1, *path},
                           {"r"_L1, call.args.value("recursive"_L1).toBool()},
                           {"i"_L1, true},
                           {"f"_L1, 0},
                           {"o"_L1, 0},
                           {"l"_L1, limit},
                           {"g"_L1, cursorEpochs_.value(*path)}};
  return FakeResponse::json(200, listPage(cursor));
}

// Goes on from a cursor, both to fetch the next page and to ask for new changes. A stale cursor is
// reported as "reset" before the folder is looked up, so a client is told to start over even if
// the folder has gone as well.
FakeResponse FakeDropbox::listFolderContinue(Call& call) {
  const QJsonObject cursor = decodeCursor(call.args.value("cursor"_L1).toString());
  if (!cursor.contains("p"_L1)) return badInput(call.route, u"request body: cursor: Invalid cursor"_s);
  const QString path = cursor.value("p"_L1).toString();
  if (cursor.value("g"_L1).toInt() < cursorEpochs_.value(path)) return routeError(QJsonObject{{".tag"_L1, u"reset"_s}});
  if (!path.isEmpty() && !entries_.contains(path)) return routeError(lookupError(u"path"_s, u"not_found"_s));
  return FakeResponse::json(200, listPage(cursor));
}

// Makes the cursors handed out so far for exactly this path stale, while those of folders above or
// below it still work. A cursor with "g" at 0 fails once the count is 1, and a new listing records
// 1 and is accepted. "/" is turned into the empty string that cursors use for the root.
void FakeDropbox::resetCursors(const QString& path) {
  const QString key = path == u"/"_s ? QString() : lower(path);
  ++cursorEpochs_[key];
}

// ---- Search

FakeResponse FakeDropbox::searchV2(Call& call) {
  const QJsonObject options = call.args.value("options"_L1).toObject();
  const QString query = call.args.value("query"_L1).toString();
  if (query.isEmpty()) return badInput(call.route, u"request body: query: string is shorter than 1"_s);
  const int maxResults = options.value("max_results"_L1).toInt(100);
  if (maxResults < 1 || maxResults > 1000) {
    return badInput(call.route, u"request body: options: max_results: %1 is not within range [1, 1000]"_s.arg(maxResults));
  }
  // The arguments themselves serve as the search state, with the offset added. Setting it here
  // also overrides any "o" the client might have sent.
  call.args.insert("o"_L1, 0);
  return searchContinueV2(call);
}

// Serves the first page from the state searchV2 prepared and later ones from the cursor, which
// carries the whole query. The hits are found again for each page and the offset tells where to go
// on, so nothing has to be remembered between calls.
FakeResponse FakeDropbox::searchContinueV2(Call& call) {
  QJsonObject state = call.args;
  if (call.args.contains("cursor"_L1)) {
    state = decodeCursor(call.args.value("cursor"_L1).toString());
    if (!state.contains("query"_L1)) return badInput(call.route, u"request body: cursor: Invalid cursor"_s);
  }
  const QJsonObject options = state.value("options"_L1).toObject();
  // All words must occur somewhere in the name, in any order, and folders above do not count.
  // "report may" finds "May-Report.pdf". A query of blanks alone gives no words and so matches
  // every name.
  const QStringList terms = state.value("query"_L1).toString().toLower().split(u' ', Qt::SkipEmptyParts);
  const int maxResults = options.value("max_results"_L1).toInt(100);
  QString scope = lower(options.value("path"_L1).toString());
  QStringList categories;
  for (const QJsonValue& c : options.value("file_categories"_L1).toArray()) categories << tagOf(c);
  QStringList extensions;
  for (const QJsonValue& e : options.value("file_extensions"_L1).toArray()) extensions << e.toString().toLower();
  const bool deletedOnly = tagOf(options.value("file_status"_L1)) == u"deleted"_s;

  QStringList hits;
  if (!deletedOnly) {
    for (auto it = entries_.cbegin(); it != entries_.cend(); ++it) {
      // The added slash leaves out the scope folder itself and neighbours whose names merely begin
      // the same way.
      if (!scope.isEmpty() && !it.key().startsWith(scope + u'/')) continue;
      const QString name = nameOf(it.key());
      if (!std::all_of(terms.begin(), terms.end(), [&](const QString& t) { return name.contains(t); })) continue;
      if (!categories.isEmpty() && !categories.contains(category(name, it->folder))) continue;
      // Asking for extensions rules out folders, even one whose name has a matching ending.
      if (!extensions.isEmpty() && (it->folder || !extensions.contains(name.mid(name.lastIndexOf(u'.') + 1)))) continue;
      hits << it.key();
    }
  }
  const qsizetype offset = state.value("o"_L1).toInt();
  QJsonArray matches;
  qsizetype index = offset;
  for (; index < hits.size() && matches.size() < maxResults; ++index) {
    matches.append(QJsonObject{
        {"match_type"_L1, QJsonObject{{".tag"_L1, u"filename"_s}}},
        {"metadata"_L1, QJsonObject{{".tag"_L1, u"metadata"_s}, {"metadata"_L1, metadata(hits[index], true)}}}});
  }
  QJsonObject result{{"matches"_L1, matches}, {"has_more"_L1, index < hits.size()}};
  // A cursor is only sent when hits remain. It holds the same state with the offset moved on, so
  // that the next page starts at the first hit not yet sent.
  if (index < hits.size()) {
    state.insert("o"_L1, int(index));
    state.remove("cursor"_L1);
    result.insert("cursor"_L1, encodeCursor(state));
  }
  return FakeResponse::json(200, result);
}

// ---- Folders, moves and deletes

FakeResponse FakeDropbox::createFolderV2(Call& call) {
  FakeResponse bad;
  const QString display = call.args.value("path"_L1).toString();
  const auto path = resolve(call, display, &bad);
  if (!path) return bad;
  // The path may also be an id, which resolve accepts but which cannot name something new. It is
  // refused here together with the root.
  if (path->isEmpty() || !display.startsWith(u'/')) return routeError(lookupError(u"path"_s, u"malformed_path"_s));
  QString target = display;
  if (entries_.contains(*path)) {
    if (!call.args.value("autorename"_L1).toBool()) {
      return routeError(QJsonObject{{".tag"_L1, u"path"_s},
                                    {"path"_L1, QJsonObject{{".tag"_L1, u"conflict"_s},
                                                            {"conflict"_L1, QJsonObject{{".tag"_L1, u"folder"_s}}}}}});
    }
    target = freeName(display);
  }
  // A file cannot hold a folder, and ensureFolder would not object to one as the parent, so this
  // has to be checked before it is called.
  const QString parent = lower(parentOf(target));
  if (!parent.isEmpty() && entries_.contains(parent) && !entries_.value(parent).folder) {
    return routeError(QJsonObject{
        {".tag"_L1, u"path"_s},
        {"path"_L1, QJsonObject{{".tag"_L1, u"conflict"_s}, {"conflict"_L1, QJsonObject{{".tag"_L1, u"file_ancestor"_s}}}}}});
  }
  ensureFolder(target);
  return FakeResponse::json(200, QJsonObject{{"metadata"_L1, metadata(lower(target), false)}});
}

// Does one move for moveV2 and moveBatchV2. The meaning of the result depends on *status: with 200
// it is the metadata of the moved entry, otherwise an error union that the caller wraps in its own
// way. The status is set to 409 at the start, so each early return counts as a failure.
QJsonObject FakeDropbox::relocate(const QString& from, const QString& to, bool autorename, int* status) {
  *status = 409;
  // For an id this stays empty, and if the loop below finds no entry with that id, the empty
  // source leads to not_found.
  const QString fromKey = lower(from.startsWith(u"id:"_s) ? QString() : from);
  QString source = fromKey;
  if (from.startsWith(u"id:"_s)) {
    for (auto it = entries_.cbegin(); it != entries_.cend(); ++it) {
      if (it->id == from) source = it.key();
    }
  }
  if (source.isEmpty() || !entries_.contains(source)) return lookupError(u"from_lookup"_s, u"not_found"_s);
  if (!to.startsWith(u'/') || to.size() < 2) return lookupError(u"to"_s, u"malformed_path"_s);
  const QString toKey = lower(to);
  // Moving "/a" to "/a/b" would cut the tree off from its parent. The slash in the comparison
  // still allows "/a" to "/ab".
  if (toKey.startsWith(source + u'/')) return QJsonObject{{".tag"_L1, u"cant_move_folder_into_itself"_s}};
  QString target = to;
  // A target key equal to the source is no conflict but a rename that changes case only.
  if (entries_.contains(toKey) && toKey != source) {
    if (!autorename) {
      return QJsonObject{{".tag"_L1, u"to"_s},
                         {"to"_L1, QJsonObject{{".tag"_L1, u"conflict"_s},
                                               {"conflict"_L1, QJsonObject{{".tag"_L1, entries_.value(toKey).folder ? u"folder"_s : u"file"_s}}}}}};
    }
    target = freeName(to);
  }
  moveTree(source, target);
  *status = 200;
  return metadata(lower(target), true);
}

FakeResponse FakeDropbox::moveV2(Call& call) {
  int status = 0;
  const QJsonObject result = relocate(call.args.value("from_path"_L1).toString(), call.args.value("to_path"_L1).toString(),
                                      call.args.value("autorename"_L1).toBool(), &status);
  if (status != 200) return routeError(result);
  return FakeResponse::json(200, QJsonObject{{"metadata"_L1, result}});
}

// Moves everything at once and in order, so later items see the effect of earlier ones and a
// failed item does not stop the rest. Only the results are held back behind a job id, which makes
// the client poll as it would with the real service.
FakeResponse FakeDropbox::moveBatchV2(Call& call) {
  const QJsonArray entries = call.args.value("entries"_L1).toArray();
  if (entries.isEmpty() || entries.size() > 1000) {
    return badInput(call.route, u"request body: entries: must hold between 1 and 1000 items"_s);
  }
  QJsonArray results;
  for (const QJsonValue& value : entries) {
    const QJsonObject entry = value.toObject();
    int status = 0;
    const QJsonObject result = relocate(entry.value("from_path"_L1).toString(), entry.value("to_path"_L1).toString(),
                                        call.args.value("autorename"_L1).toBool(), &status);
    results.append(status == 200 ? QJsonObject{{".tag"_L1, u"success"_s}, {"success"_L1, result}}
                                 : QJsonObject{{".tag"_L1, u"failure"_s}, {"failure"_L1, result}});
  }
  const QString job = u"dbjid:AAB%1"_s.arg(++counter_, 20, 10, QLatin1Char('0'));
  // The job takes its own copy of the number of checks to answer with "in_progress", so changing
  // the setting later does not affect jobs already made.
  jobs_.insert(job, Job{QJsonObject{{".tag"_L1, u"complete"_s}, {"entries"_L1, results}}, pendingChecks_});
  return FakeResponse::json(200, QJsonObject{{".tag"_L1, u"async_job_id"_s}, {"async_job_id"_L1, job}});
}

// With pendingChecks at 2, the first two checks report "in_progress" and the third gives the
// results. The job stays in jobs_, so asking again after that returns the same results.
FakeResponse FakeDropbox::moveBatchCheckV2(Call& call) {
  const auto it = jobs_.find(call.args.value("async_job_id"_L1).toString());
  if (it == jobs_.end()) return routeError(QJsonObject{{".tag"_L1, u"invalid_async_job_id"_s}});
  if (it->pendingChecks > 0) {
    --it->pendingChecks;
    return FakeResponse::json(200, QJsonObject{{".tag"_L1, u"in_progress"_s}});
  }
  return FakeResponse::json(200, it->result);
}

FakeResponse FakeDropbox::deleteV2(Call& call) {
  FakeResponse bad;
  const auto path = resolve(call, call.args.value("path"_L1).toString(), &bad);
  if (!path) return bad;
  if (!entries_.contains(*path)) return routeError(lookupError(u"path_lookup"_s, u"not_found"_s));
  // The answer describes the entry as it was, so this has to be read before removeTree takes it
  // away.
  const QJsonObject before = metadata(*path, true);
  removeTree(*path);
  return FakeResponse::json(200, QJsonObject{{"metadata"_L1, before}});
}

// Deletes at once and hands out a job like moveBatchV2, but accepts an empty list. The text that
// resolve prepares for a malformed path is dropped, because such an item only counts as failed by
// itself. If a folder and a file in it are both listed in that order, the file is reported as not
// found.
FakeResponse FakeDropbox::deleteBatch(Call& call) {
  const QJsonArray entries = call.args.value("entries"_L1).toArray();
  if (entries.size() > 1000) return badInput(call.route, u"request body: entries: must hold at most 1000 items"_s);
  QJsonArray results;
  for (const QJsonValue& value : entries) {
    FakeResponse bad;
    const auto path = resolve(call, value.toObject().value("path"_L1).toString(), &bad);
    if (!path || !entries_.contains(*path)) {
      results.append(QJsonObject{{".tag"_L1, u"failure"_s}, {"failure"_L1, lookupError(u"path_lookup"_s, u"not_found"_s)}});
      continue;
    }
    results.append(QJsonObject{{".tag"_L1, u"success"_s}, {"metadata"_L1, metadata(*path, true)}});
    removeTree(*path);
  }
  const QString job = u"dbjid:AAD%1"_s.arg(++counter_, 20, 10, QLatin1Char('0'));
  jobs_.insert(job, Job{QJsonObject{{".tag"_L1, u"complete"_s}, {"entries"_L1, results}}, pendingChecks_});
  return FakeResponse::json(200, QJsonObject{{".tag"_L1, u"async_job_id"_s}, {"async_job_id"_L1, job}});
}

// Both kinds of job live in jobs_ and store their finished answer, so one check serves them both.
FakeResponse FakeDropbox::deleteBatchCheck(Call& call) { return moveBatchCheckV2(call); }

// ---- Content

FakeResponse FakeDropbox::download(Call& call) {
  FakeResponse bad;
  const auto path = resolve(call, call.args.value("path"_L1).toString(), &bad);
  if (!path) return bad;
  const auto it = entries_.constFind(*path);
  if (path->isEmpty() || it == entries_.cend()) return routeError(lookupError(u"path"_s, u"not_found"_s));
  if (it->folder) return routeError(lookupError(u"path"_s, u"not_file"_s));
  QJsonObject described = metadata(*path, false);
  // Lets a test see how a client copes when the service gives no hash to verify the download with.
  if (downloadHashOmitted_) described.remove("content_hash"_L1);
  const QByteArray result = headerSafeJson(described);
  // A ranged read (GET with "Range: bytes=FIRST-LAST" or "bytes=FIRST-") answers 206 with that part, the
  // same Dropbox-API-Result and its Content-Range.
  const QByteArray range = call.request.header("Range").trimmed();
  // For a file of 150 bytes, "bytes=100-199" gives first 100 and last 149, hence 50 bytes and
  // "bytes 100-149/150". An open end runs to the last byte. A header in another unit is ignored
  // and the whole file is sent.
  if (range.startsWith("bytes=")) {
    const QList<QByteArray> bounds = range.mid(6).split('-');
    const qint64 size = it->content.size();
    bool firstOk = false;
    const qint64 first = bounds.value(0).toLongLong(&firstOk);
    const qint64 last = bounds.value(1).isEmpty() ? size - 1 : qMin(bounds.value(1).toLongLong(), size - 1);
    // An empty file has no byte to offer, so any range on it ends here too. The 416 names the full
    // size, so the client can correct its request.
    if (!firstOk || first >= size || first > last) {
      FakeResponse response = FakeResponse::text(416, "Requested range not satisfiable");
      return response.setHeader("Content-Range", "bytes */" + QByteArray::number(size));
    }
    FakeResponse response =
        FakeResponse::text(206, it->content.mid(first, last - first + 1), "application/octet-stream");
    response.setHeader("Content-Range", "bytes " + QByteArray::number(first) + '-' + QByteArray::number(last) + '/' +
                                            QByteArray::number(size));
    return response.setHeader("Dropbox-API-Result", result);
  }
  FakeResponse response = FakeResponse::text(200, it->content, "application/octet-stream");
  return response.setHeader("Dropbox-API-Result", result);
}

// Never decodes the stored content. It goes by the extension and the size limit of 20 MiB, then
// draws a plain coloured picture in the dimensions asked for, so a file with arbitrary bytes named
// "x.jpg" gets a thumbnail too.
FakeResponse FakeDropbox::getThumbnail(Call& call) {
  FakeResponse bad;
  const auto path = resolve(call, call.args.value("path"_L1).toString(), &bad);
  if (!path) return bad;
  const auto it = entries_.constFind(*path);
  if (path->isEmpty() || it == entries_.cend()) return routeError(lookupError(u"path"_s, u"not_found"_s));
  if (it->folder || category(nameOf(*path), false) != u"image"_s || it->content.size() > 20 * 1024 * 1024) {
    return routeError(QJsonObject{{".tag"_L1, u"unsupported_extension"_s}});
  }
  const QString size = tagOf(call.args.value("size"_L1));
  int width = 64;
  int height = 64;
  if (!size.isEmpty()) {
    // In "w128h96" the h is at 4, so the width is the three characters from 1 on and the height is
    // what follows the h. Without a size the picture is 64 by 64.
    const qsizetype h = size.indexOf(u'h');
    width = size.mid(1, h - 1).toInt();
    height = size.mid(h + 1).toInt();
  }
  const QString format = tagOf(call.args.value("format"_L1));
  // A number that cannot be read gives 0, which would make a null image that cannot be saved,
  // hence the minimum of 1.
  QImage image(qMax(width, 1), qMax(height, 1), QImage::Format_RGB32);
  image.fill(QColor(0x33, 0x66, 0x99));
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  const bool png = format == u"png"_s;
  image.save(&buffer, png ? "PNG" : "JPEG");
  FakeResponse response = FakeResponse::text(200, bytes, png ? "image/png" : "image/jpeg");
  return response.setHeader("Dropbox-API-Result", headerSafeJson(metadata(*path, false)));
}

// Decides for upload and uploadSessionFinish where a file goes and whether it may go there, then
// stores it. An empty hash makes storeFile compute it. The store is only changed at the end, so a
// refused commit leaves no trace in it.
FakeResponse FakeDropbox::commit(Call& call, const QJsonObject& commitInfo, const QByteArray& content, bool sessionFinish,
                                 const QString& hash) {
  const QString display = commitInfo.value("path"_L1).toString();
  FakeResponse bad;
  const auto path = resolve(call, display, &bad);
  if (!path) return bad;
  // The two routes wrap the same reason differently: finishing a session puts it under "path", a
  // plain upload under "reason" beside a session id. summaryOf understands both.
  auto writeError = [&](const QJsonObject& reason) {
    if (sessionFinish) return routeError(QJsonObject{{".tag"_L1, u"path"_s}, {"path"_L1, reason}});
    return routeError(QJsonObject{{".tag"_L1, u"path"_s}, {"reason"_L1, reason}, {"upload_session_id"_L1, u"pid_upload_session:ABC"_s}});
  };
  if (path->isEmpty() || !display.startsWith(u'/')) return writeError(QJsonObject{{".tag"_L1, u"malformed_path"_s}});
  const QString mode = tagOf(commitInfo.value("mode"_L1));
  const bool autorename = commitInfo.value("autorename"_L1).toBool();
  // An absent or unreadable date gives an invalid QDateTime, for which storeFile uses the server's
  // time.
  const QDateTime clientModified =
      QDateTime::fromString(commitInfo.value("client_modified"_L1).toString(), Qt::ISODate);
  auto conflict = [&](const QString& kind) {
    return writeError(QJsonObject{{".tag"_L1, u"conflict"_s}, {"conflict"_L1, QJsonObject{{".tag"_L1, kind}}}});
  };
  // Checks every folder on the way up and not just the nearest, since storeFile would create those
  // that do not exist below a file. parentOf ends the climb with an empty string at the root.
  for (QString ancestor = parentOf(*path); !ancestor.isEmpty(); ancestor = parentOf(ancestor)) {
    if (entries_.contains(ancestor) && !entries_.value(ancestor).folder) return conflict(u"file_ancestor"_s);
  }
  QString target = display;
  const auto existing = entries_.constFind(*path);
  if (existing != entries_.cend()) {
    // A folder in the way is a conflict in every mode, even "overwrite", because a file must not
    // replace a folder and orphan its content.
    if (existing->folder) {
      if (!autorename) return conflict(u"folder"_s);
      target = freeName(display);
    } else if (mode == u"overwrite"_s) {
      // Keeps the spelling of the stored path, so overwriting "/Docs/A.txt" by way of
      // "/docs/a.txt" does not rename it.
      target = existing->pathDisplay;
    } else if (mode == u"update"_s && commitInfo.value("mode"_L1).toObject().value("update"_L1).toString() == existing->rev) {
      target = existing->pathDisplay;
    } else if (existing->content == content && mode != u"update"_s) {
      // No new rev is given and nothing is logged, so clients that continue a listing do not see a
      // change.
      return FakeResponse::json(200, metadata(*path, false));  // the same file again changes nothing
    } else {
      if (!autorename) return conflict(u"file"_s);
      target = freeName(display);
    }
  }
  storeFile(target, content, clientModified, hash);
  return FakeResponse::json(200, metadata(lower(target), false));
}

// The limit for a single request is 150 MiB, and larger files have to use a session. The size is
// checked first, so an oversized body is not hashed in vain. The hash is optional and covers the
// body as it arrived.
FakeResponse FakeDropbox::upload(Call& call) {
  if (call.request.body.size() > 150LL * 1024 * 1024) {
    return routeError(QJsonObject{{".tag"_L1, u"payload_too_large"_s}});
  }
  const QString hash = call.args.value("content_hash"_L1).toString();
  if (!hash.isEmpty() && hash != contentHash(call.request.body)) {
    return routeError(QJsonObject{{".tag"_L1, u"content_hash_mismatch"_s}});
  }
  return commit(call, call.args, call.request.body, false);
}

FakeResponse FakeDropbox::uploadSessionStart(Call& call) {
  const QString hash = call.args.value("content_hash"_L1).toString();
  if (!hash.isEmpty() && hash != contentHash(call.request.body)) {
    return routeError(QJsonObject{{".tag"_L1, u"content_hash_mismatch"_s}});
  }
  // Numbered on their own, so that a client sending a whole session at once can know its id.
  const QString id = u"pid_upload_session:AAB%1"_s.arg(++sessionsStarted_, 20, 10, QLatin1Char('0'));
  Session session;
  // The first request may already carry data, and an empty body is just as good. The next offset
  // must then equal the number of bytes sent here.
  session.append(call.request.body);
  session.closed = call.args.value("close"_L1).toBool();
  sessions_.insert(id, session);
  return FakeResponse::json(200, QJsonObject{{"session_id"_L1, id}});
}

FakeResponse FakeDropbox::uploadSessionAppendV2(Call& call) {
  const QJsonObject cursor = call.args.value("cursor"_L1).toObject();
  const auto it = sessions_.find(cursor.value("session_id"_L1).toString());
  if (it == sessions_.end()) return routeError(QJsonObject{{".tag"_L1, u"not_found"_s}});
  const qint64 offset = qint64(cursor.value("offset"_L1).toDouble());
  // Bytes can only be added at the end. The answer names the right offset, so a client that lost
  // an earlier reply can find out how much arrived and go on from there.
  if (offset != it->data.size()) {
    return routeError(QJsonObject{{".tag"_L1, u"incorrect_offset"_s}, {"correct_offset"_L1, double(it->data.size())}});
  }
  if (it->closed) return routeError(QJsonObject{{".tag"_L1, u"closed"_s}});
  const QString hash = call.args.value("content_hash"_L1).toString();
  // The hash sent with a chunk covers that chunk alone and not the whole session. It is checked
  // before the append, so a damaged chunk changes nothing and can be sent again at the same
  // offset.
  if (!hash.isEmpty() && hash != contentHash(call.request.body)) {
    return routeError(QJsonObject{{".tag"_L1, u"content_hash_mismatch"_s}});
  }
  it->append(call.request.body);
  it->closed = call.args.value("close"_L1).toBool();
  return FakeResponse::json(200, QJsonValue::Null);
}

// Adds the last bytes, commits the whole as a file and ends the session. Errors about the session
// itself are wrapped in "lookup_failed", unlike in uploadSessionAppendV2, which reports them
// directly.
FakeResponse FakeDropbox::uploadSessionFinish(Call& call) {
  const QJsonObject cursor = call.args.value("cursor"_L1).toObject();
  const QString id = cursor.value("session_id"_L1).toString();
  const auto it = sessions_.find(id);
  auto lookupFailed = [](const QJsonObject& inner) {
    return routeError(QJsonObject{{".tag"_L1, u"lookup_failed"_s}, {"lookup_failed"_L1, inner}});
  };
  if (it == sessions_.end()) return lookupFailed(QJsonObject{{".tag"_L1, u"not_found"_s}});
  const qint64 offset = qint64(cursor.value("offset"_L1).toDouble());
  if (offset != it->data.size()) {
    return lookupFailed(QJsonObject{{".tag"_L1, u"incorrect_offset"_s}, {"correct_offset"_L1, double(it->data.size())}});
  }
  // A closed session takes no more data but still has to be finished, so an empty body is
  // accepted.
  if (it->closed && !call.request.body.isEmpty()) return lookupFailed(QJsonObject{{".tag"_L1, u"closed"_s}});
  const QString hash = call.args.value("content_hash"_L1).toString();
  if (!hash.isEmpty() && hash != contentHash(call.request.body)) {
    return routeError(QJsonObject{{".tag"_L1, u"content_hash_mismatch"_s}});
  }
  // Remembers the hashing state for the case that the commit fails. The data is left out on
  // purpose, as append only adds at the end and cutting back to the offset restores it without a
  // copy.
  const Session before{{}, it->closed, it->digests, it->hashed};
  it->append(call.request.body);
  FakeResponse response =
      commit(call, call.args.value("commit"_L1).toObject(), it->data, true, it->contentHash());
  if (response.status == 200) {
    // From now on the id is unknown, and a second finish with it gets not_found.
    sessions_.remove(id);
  } else {
    // A failed commit leaves the session as it was.
    it->data.truncate(offset);
    // Both must go back together with the data. With 3 MiB held and a final 2 MiB, append has
    // hashed a full block and set hashed to 4 MiB. Left like that, it would lie beyond the 3 MiB
    // that remain, and the hash of a later attempt would contain a digest of bytes already
    // discarded.
    it->digests = before.digests;
    it->hashed = before.hashed;
  }
  return response;
}

// ---- Sharing

QJsonObject FakeDropbox::sharedLink(const QString& lowerPath, const QString& url) const {
  // Starts from the entry's metadata and takes out the members that a link does not have, so name,
  // id and the file or folder tag come from the same source as elsewhere.
  QJsonObject link = metadata(lowerPath, true);
  link.remove("content_hash"_L1);
  link.remove("is_downloadable"_L1);
  link.remove("sharing_info"_L1);
  link.remove("path_display"_L1);
  link.insert("url"_L1, url);
  link.insert("link_permissions"_L1,
              QJsonObject{{"can_revoke"_L1, true},
                          {"resolved_visibility"_L1, QJsonObject{{".tag"_L1, u"public"_s}}},
                          {"revoke_failure_reason"_L1, QJsonValue::Null}});
  return link;
}

// With a path, lists the links on it and on the folders above it, as those give access as well.
// direct_only leaves out the latter. An empty path takes in all links unless direct_only is set,
// and without a path all links are listed. The answer is a single page, so there is no cursor.
FakeResponse FakeDropbox::listSharedLinks(Call& call) {
  QJsonArray links;
  if (call.args.contains("path"_L1)) {
    FakeResponse bad;
    const auto path = resolve(call, call.args.value("path"_L1).toString(), &bad);
    if (!path) return bad;
    if (!path->isEmpty() && !entries_.contains(*path)) return routeError(lookupError(u"path"_s, u"not_found"_s));
    for (auto it = links_.cbegin(); it != links_.cend(); ++it) {
      const bool direct = it.key() == *path;
      // For "/a/b.txt" a link on "/a" matches because of the added slash, while one on "/a/b" does
      // not.
      const bool parent = (path->isEmpty() || path->startsWith(it.key() + u'/')) && !call.args.value("direct_only"_L1).toBool();
      if (direct || parent) links.append(sharedLink(it.key(), it.value()));
    }
  } else {
    for (auto it = links_.cbegin(); it != links_.cend(); ++it) links.append(sharedLink(it.key(), it.value()));
  }
  return FakeResponse::json(200, QJsonObject{{"links"_L1, links}, {"has_more"_L1, false}});
}

FakeResponse FakeDropbox::createSharedLink(Call& call) {
  FakeResponse bad;
  const auto path = resolve(call, call.args.value("path"_L1).toString(), &bad);
  if (!path) return bad;
  if (path->isEmpty() || !entries_.contains(*path)) return routeError(lookupError(u"path"_s, u"not_found"_s));
  // A path has one link at most. A second request gets an error that includes the existing link,
  // unless it came with settings, in which case only the tag is sent and the client has to look
  // the link up itself.
  if (links_.contains(*path)) {
    if (call.args.contains("settings"_L1)) return routeError(QJsonObject{{".tag"_L1, u"shared_link_already_exists"_s}});
    return routeError(QJsonObject{
        {".tag"_L1, u"shared_link_already_exists"_s},
        {"shared_link_already_exists"_L1,
         QJsonObject{{".tag"_L1, u"metadata"_s}, {"metadata"_L1, sharedLink(*path, links_.value(*path))}}}});
  }
  const Entry entry = entries_.value(*path);
  // mid(3) cuts off the "id:" of the entry id. The id keeps links to files of the same name apart,
  // and the encoded name after it is only there to be read.
  const QString url = origin() + u"/s/"_s + entry.id.mid(3) + u'/' +
                      QString::fromUtf8(QUrl::toPercentEncoding(nameOf(entry.pathDisplay))) + u"?dl=0"_s;
  links_.insert(*path, url);
  return FakeResponse::json(200, sharedLink(*path, url));
}

FakeResponse FakeDropbox::revokeSharedLink(Call& call) {
  const QString url = call.args.value("url"_L1).toString();
  for (auto it = links_.begin(); it != links_.end(); ++it) {
    if (it.value() == url) {
      // Erasing makes the iterator unusable, so the loop must be left at once.
      links_.erase(it);
      return FakeResponse::json(200, QJsonValue::Null);
    }
  }
  return routeError(QJsonObject{{".tag"_L1, u"shared_link_not_found"_s}});
}

// ---- Account and sign-in

FakeResponse FakeDropbox::getCurrentAccount(Call&) {
  // The display name is split at its first space: "One Two Three" gives "One" as the given name,
  // "Two Three" as the surname and "OTT" as the initials. A single word leaves the surname empty.
  const QString given = displayName_.section(u' ', 0, 0);
  const QString surname = displayName_.section(u' ', 1);
  QString initials;
  for (const QString& part : displayName_.split(u' ', Qt::SkipEmptyParts)) initials += part.left(1).toUpper();
  return FakeResponse::json(
      200, QJsonObject{{"account_id"_L1, accountId_},
                       {"name"_L1, QJsonObject{{"given_name"_L1, given},
                                               {"surname"_L1, surname},
                                               {"familiar_name"_L1, given},
                                               {"display_name"_L1, displayName_},
                                               {"abbreviated_name"_L1, initials}}},
                       {"email"_L1, email_},
                       {"email_verified"_L1, true},
                       {"disabled"_L1, false},
                       {"locale"_L1, u"en"_s},
                       {"referral_link"_L1, u"https://db.tt/fake"_s},
                       {"is_paired"_L1, false},
                       {"account_type"_L1, QJsonObject{{".tag"_L1, u"basic"_s}}},
                       {"root_info"_L1, QJsonObject{{".tag"_L1, u"user"_s},
                                                    {"root_namespace_id"_L1, u"3235641"_s},
                                                    {"home_namespace_id"_L1, u"3235641"_s}}},
                       {"country"_L1, u"US"_s}});
}

FakeResponse FakeDropbox::revokeToken(Call& call) {
  // The 7 characters cut off are "Bearer ". Later calls with this token should get the 401 from
  // handle.
  oauth_.revoke(QString::fromUtf8(call.request.header("Authorization").mid(7).trimmed()));
  return FakeResponse::json(200, QJsonValue::Null);
}

// Grants access at once, without a sign-in page, and sends the browser back with a code. A wrong
// client id or redirect address is answered with an error page and never with a redirect, because
// the address cannot be relied on at that point.
FakeResponse FakeDropbox::authorize(const FakeRequest& request) {
  const QString clientId = request.queryValue(u"client_id"_s);
  // While no app key is set, any client id will do as long as there is one.
  if (clientId.isEmpty() || (!appKey_.isEmpty() && clientId != appKey_)) {
    return FakeResponse::text(400, "Invalid client_id: \"" + clientId.toUtf8() + "\"", "text/html; charset=utf-8");
  }
  if (request.queryValue(u"response_type"_s) != u"code"_s) {
    return FakeResponse::text(400, "Invalid response_type", "text/html; charset=utf-8");
  }
  const QString redirect = request.queryValue(u"redirect_uri"_s);
  if (!redirect.isEmpty() && !redirectUris_.contains(redirect)) {
    return FakeResponse::text(400,
                              "Invalid redirect_uri. It must exactly match one of the redirect URIs you've "
                              "pre-configured for your app (including the path).",
                              "text/html; charset=utf-8");
  }
  // PKCE defines "plain" as the method when a challenge comes without one.
  const QString method = request.queryValue(u"code_challenge_method"_s);
  FakeOAuth::Grant grant{clientId, redirect, request.queryValue(u"code_challenge"_s), method.isEmpty() ? u"plain"_s : method,
                         request.queryValue(u"scope"_s), request.queryValue(u"token_access_type"_s) == u"offline"_s};
  const QString code = oauth_.issueCode(grant);
  // A client that gave no redirect address expects the user to copy the code from the page.
  if (redirect.isEmpty()) return FakeResponse::text(200, "<html><body><code>" + code.toUtf8() + "</code></body></html>", "text/html");
  QUrl target(redirect);
  // Built from the target, so parameters that the redirect address already has are kept and the
  // code is added to them.
  QUrlQuery query(target);
  query.addQueryItem(u"code"_s, code);
  // addQueryItem takes its value as already percent-encoded. Without the encoding, a state
  // containing "%26" would come back as something else, and the client would reject the answer.
  if (request.hasQuery(u"state"_s)) query.addQueryItem(u"state"_s, QString::fromUtf8(QUrl::toPercentEncoding(request.queryValue(u"state"_s))));
  target.setQuery(query);
  FakeResponse response = FakeResponse::text(302, {}, "text/html");
  return response.setHeader("Location", target.toEncoded());
}

// Trades a code or a refresh token for an access token. Errors follow the OAuth form with "error"
// and "error_description" and status 400, not the route errors used elsewhere.
FakeResponse FakeDropbox::token(const FakeRequest& request) {
  FakeParams params = request.query;
  // Parameters of the URL come first and value returns the first match, so they win over those in
  // the body. A parameter that is not given reads as an empty string.
  if (request.header("Content-Type").startsWith("application/x-www-form-urlencoded")) params += parseFakeParams(request.body);
  auto value = [&](const QString& name) {
    for (const auto& [key, v] : params) {
      if (key == name) return v;
    }
    return QString();
  };
  auto refused = [](const QString& error, const QString& description) {
    return FakeResponse::json(400, QJsonObject{{"error"_L1, error}, {"error_description"_L1, description}});
  };
  const QString grantType = value(u"grant_type"_s);
  FakeOAuth::Refusal refusal = FakeOAuth::Refusal::None;
  if (grantType == u"authorization_code"_s) {
    const auto tokens = oauth_.exchange(value(u"code"_s), value(u"client_id"_s), value(u"redirect_uri"_s),
                                        value(u"code_verifier"_s), &refusal);
    // Every refusal returns from inside the switch. What follows relies on exchange having
    // returned tokens whenever refusal is still None, as they are dereferenced without another
    // check.
    switch (refusal) {
      case FakeOAuth::Refusal::None: break;
      case FakeOAuth::Refusal::InvalidVerifier: return refused(u"invalid_grant"_s, u"invalid code verifier"_s);
      case FakeOAuth::Refusal::InvalidRequest: return refused(u"invalid_request"_s, u"No code_verifier provided"_s);
      case FakeOAuth::Refusal::InvalidClient: return refused(u"invalid_client"_s, u"Invalid client_id or client_secret"_s);
      case FakeOAuth::Refusal::InvalidGrant: return refused(u"invalid_grant"_s, u"code doesn't exist or has expired"_s);
    }
    QJsonObject answer{{"access_token"_L1, tokens->accessToken}, {"token_type"_L1, u"bearer"_s},
                       {"expires_in"_L1, 14400}, {"scope"_L1, tokens->scope.isEmpty() ? u"account_info.read files.content.read files.content.write files.metadata.read sharing.write"_s : tokens->scope},
                       {"uid"_L1, uid_}, {"account_id"_L1, accountId_}};
    // The member is left out altogether when there is no refresh token, so a client can tell by
    // its presence whether it got lasting access.
    if (!tokens->refreshToken.isEmpty()) answer.insert("refresh_token"_L1, tokens->refreshToken);
    return FakeResponse::json(200, answer);
  }
  // The answer holds no refresh token, so the client must go on using the one it has.
  if (grantType == u"refresh_token"_s) {
    const auto tokens = oauth_.refresh(value(u"refresh_token"_s), &refusal);
    if (!tokens) return refused(u"invalid_grant"_s, u"refresh token is invalid or revoked"_s);
    return FakeResponse::json(200, QJsonObject{{"access_token"_L1, tokens->accessToken}, {"token_type"_L1, u"bearer"_s},
                                               {"expires_in"_L1, 14400}});
  }
  return refused(u"unsupported_grant_type"_s, u"grant_type must be one of authorization_code, refresh_token"_s);
}

}  // namespace pelmora::test
