/*
 * Sends Dropbox API calls and turns the answers into typed results or CloudErrors. Calls that
 * exchange JSON go through rpc(), while those that carry file bytes go through content(), which
 * puts the arguments into a header. Both use one CloudTransport, which is given parseError() to
 * read the service's error answers. Downloads and uploads carry a ContentDigest that is compared
 * with Dropbox's content_hash. uploadInSession() chains start, append and finish requests, one
 * after the other, around a shared state object.
 */
#include "DropboxClient.h"

#include "platform/ContentDigest.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <limits>
#include <system_error>

using namespace Qt::Literals::StringLiterals;

namespace pelmora {

namespace {

const char* const kJson = "application/json";
const char* const kOctets = "application/octet-stream";

// rpc() sends these routes as Read and all others as WriteOnce, so a new route has to be listed
// here to be sent as a read.
bool isReadRoute(const QString& route) {
  return route == u"files/list_folder"_s || route == u"files/list_folder/continue"_s || route == u"files/search_v2"_s ||
         route == u"files/search/continue_v2"_s;
}

CloudError undecodable(const HttpAnswer& answer) {
  return CloudError::make(Error::Kind::Decode, answer.status, {}, u"The answer of Dropbox could not be read"_s);
}

CloudResult<QJsonValue> decodeJson(const HttpAnswer& answer) {
  const QByteArray body = answer.body.trimmed();
  // A bare null is a valid answer of some routes, but QJsonDocument takes only an object or an
  // array at the top level, so it is caught before parsing.
  if (body == "null") return QJsonValue(QJsonValue::Null);
  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(body, &error);
  if (error.error != QJsonParseError::NoError) return undecodable(answer);
  if (document.isObject()) return QJsonValue(document.object());
  return QJsonValue(document.array());
}

// For answers that must be an object: null or an array, which decodeJson() lets through, becomes a
// Decode error here.
CloudResult<QJsonObject> decodeObject(const HttpAnswer& answer) {
  CloudResult<QJsonValue> value = decodeJson(answer);
  if (!value) return value.error();
  if (!value->isObject()) return undecodable(answer);
  return value->toObject();
}

// ".tag", then the tag of the member under that tag (or of a flattened "reason"), and so on:
// path/not_found, path/conflict/file, lookup_failed/incorrect_offset.
QString tagPath(const QJsonValue& error) {
  QStringList tags;
  QJsonValue current = error;
  // The limit of 8 tags bounds the walk however deep the answer nests.
  // {".tag":"path","path":{".tag":"conflict","conflict":{".tag":"file"}}} yields "path",
  // "conflict" and "file", then stops as there is no member "file" and no "reason".
  while (current.isObject() && tags.size() < 8) {
    const QJsonObject object = current.toObject();
    const QString tag = object.value(".tag"_L1).toString();
    if (tag.isEmpty()) break;
    tags << tag;
    const QJsonValue inner = object.value(tag);
    // In the flattened form the next level sits under "reason" beside the tag:
    // {".tag":"path","reason":{".tag":"conflict"}} gives path/conflict.
    current = inner.isObject() ? inner : object.value("reason"_L1);
  }
  // An error given as a plain string instead of a tagged object serves as the only tag.
  if (tags.isEmpty() && error.isString()) tags << error.toString();
  return tags.join(u'/');
}

// The user's words for an error whose description is the service's summary of tags; none where Dropbox
// wrote a message for the user.
QString readableText(const CloudError& error, bool hasUserMessage) {
  // The order of the tests decides the wording. Busy, unavailable and sign-in errors get these
  // texts even if Dropbox sent a message for the user; for everything after them that message wins
  // and the result is empty. Reasons are matched as substrings, so "not_found" also catches
  // "path/not_found".
  const QString& reason = error.reason;
  if (error.status == 429 || reason.contains(u"too_many_write_operations"_s))
    return u"Dropbox is busy, try again later"_s;
  if (error.status >= 500) return u"Dropbox is not available right now, try again later"_s;
  if (error.status == 401) return u"Dropbox did not accept the sign-in; sign in again"_s;
  if (hasUserMessage) return {};
  if (reason.contains(u"insufficient_space"_s)) return u"There is not enough space left in Dropbox"_s;
  if (reason.contains(u"not_found"_s)) return u"The item is no longer in Dropbox"_s;
  if (reason.contains(u"conflict"_s)) return u"An item with this name is already there in Dropbox"_s;
  // The bare status 403 is tested only after the more specific reasons above, so a 403 that names
  // missing space still gets the text about space.
  if (reason.contains(u"no_write_permission"_s) || reason.contains(u"no_permission"_s) || error.status == 403)
    return u"Dropbox does not allow you to change this item"_s;
  if (reason.contains(u"disallowed_name"_s) || reason.contains(u"malformed_path"_s))
    return u"Dropbox does not accept this name"_s;
  if (reason.contains(u"payload_too_large"_s)) return u"The file is too large for Dropbox"_s;
  return u"Dropbox could not do this"_s;
}

// Missing or mistyped members do not fail the listing: entries then is empty, and hasMore is
// false, which ends the paging.
DropboxListing parseListing(const QJsonObject& object) {
  DropboxListing listing;
  for (const QJsonValue& entry : object.value("entries"_L1).toArray()) {
    listing.entries << DropboxMetadata::parse(entry.toObject(), DropboxMetadata::Kind::File);
  }
  listing.cursor = object.value("cursor"_L1).toString();
  listing.hasMore = object.value("has_more"_L1).toBool();
  return listing;
}

DropboxSearchPage parseSearch(const QJsonObject& object) {
  DropboxSearchPage page;
  for (const QJsonValue& match : object.value("matches"_L1).toArray()) {
    // {"metadata":{".tag":"metadata","metadata":{".tag":"file",…}}}
    const QJsonObject outer = match.toObject().value("metadata"_L1).toObject();
    const QJsonObject inner = outer.value("metadata"_L1).toObject();
    // Falls back to the outer object when there is no second level, so a match whose metadata is
    // not wrapped is still read.
    page.matches << DropboxMetadata::parse(inner.isEmpty() ? outer : inner, DropboxMetadata::Kind::File);
  }
  page.cursor = object.value("cursor"_L1).toString();
  page.hasMore = object.value("has_more"_L1).toBool();
  return page;
}

// A completion that decodes the answer's JSON object and hands on parse(object).
template <typename T, typename Parse>
OnceCallback<void(CloudResult<QJsonValue>)> parsed(OnceCallback<void(CloudResult<T>)> done, Parse parse) {
  // Errors pass through unchanged and parse runs only on an object, so the parse functions need no
  // checks for failed calls. The lambda is mutable because done is moved into it and called from
  // there.
  return [done = std::move(done), parse](CloudResult<QJsonValue> value) mutable {
    if (!value) {
      done(value.error());
      return;
    }
    if (!value->isObject()) {
      // Only the decoded value arrives here, not the HTTP answer, so the status is given as 200.
      done(CloudError::make(Error::Kind::Decode, 200, {}, u"The answer of Dropbox could not be read"_s));
      return;
    }
    done(CloudResult<T>(parse(value->toObject())));
  };
}

}  // namespace

// The transport gets the static parseError(), so failed answers of both hosts are read the same
// way. JSON routes go to the api host and routes with file bytes to the content host.
DropboxClient::DropboxClient(Scheduler& scheduler, std::shared_ptr<Authorizer> authorizer)
    : transport_(std::make_unique<CloudTransport>(scheduler, std::move(authorizer), &DropboxClient::parseError)),
      apiBase_(u"https://api.dropboxapi.com"_s),
      contentBase_(u"https://content.dropboxapi.com"_s) {}

DropboxClient::~DropboxClient() = default;

QByteArray DropboxClient::headerSafeJson(const QJsonObject& object) {
  const QString text = QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
  QByteArray out;
  out.reserve(text.size() + 16);
  for (const QChar c : text) {
    if (c.unicode() < 0x7F) {
      out += static_cast<char>(c.unicode());
    } else {
      out += "\\u" + QByteArray::number(c.unicode(), 16).rightJustified(4, '0');
    }
  }
  return out;
}

// Starts from the general serviceError() and refines it with what Dropbox puts into the body. The
// reason has to be settled before the kind and the readable text, since both are derived from it.
CloudError DropboxClient::parseError(const HttpAnswer& answer) {
  CloudError error = serviceError(answer);
  bool toldTheUser = false;

  const QJsonDocument document = QJsonDocument::fromJson(answer.body);
  if (document.isObject()) {
    const QJsonObject object = document.object();
    const QJsonValue inner = object.value("error"_L1);
    // A rate limit answer has no tag directly in "error"; the tag sits in its "reason", next to
    // "retry_after". Other answers are walked from "error" itself.
    if (answer.status == 429 && inner.isObject()) {
      error.reason = tagPath(inner.toObject().value("reason"_L1));
      const QJsonValue after = inner.toObject().value("retry_after"_L1);
      // A wait that serviceError() has already found takes precedence. The value is capped at the
      // largest int before the cast, because converting a double out of range is undefined; 300
      // stays 300.
      if (after.isDouble() && after.toDouble() >= 0 && !error.retryAfterSecs)
        error.retryAfterSecs = int(std::min(after.toDouble(), double(std::numeric_limits<int>::max())));
    } else {
      error.reason = tagPath(inner);
    }
    error.description = object.value("error_summary"_L1).toString();
    const QJsonValue userMessage = object.value("user_message"_L1);
    // A text meant for the user replaces the summary of tags, and the flag tells readableText() to
    // leave that text standing.
    if (userMessage.isObject() && !userMessage["text"_L1].toString().isEmpty()) {
      error.description = userMessage["text"_L1].toString();
      toldTheUser = true;
    }
    if (error.description.isEmpty()) error.description = error.reason;
  } else {
    // A body that is no JSON object is taken as plain text. If it is empty, the fallback with the
    // status further down fills the description.
    error.description = QString::fromUtf8(answer.body).trimmed();
  }
  if (answer.status == 429) {
    error.rateLimited = true;
    // Keeps the reason filled for a 429 whose body named none.
    if (error.reason.isEmpty()) error.reason = u"too_many_requests"_s;
  }
  if (answer.status == 400) error.kind = Error::Kind::InvalidInput;
  // Dropbox uses 409 for errors specific to a route, so the status alone does not tell the kind
  // and the tags decide. path/conflict/file becomes Exists. Should a reason contain both words,
  // the later test wins and the kind is Exists.
  if (answer.status == 409 && error.reason.contains(u"not_found"_s)) error.kind = Error::Kind::NotFound;
  if (answer.status == 409 && error.reason.contains(u"conflict"_s)) error.kind = Error::Kind::Exists;
  if (error.description.isEmpty()) error.description = u"Dropbox answered with status %1"_s.arg(answer.status);
  // Comes last because it reads the final status and reason.
  error.readable = readableText(error, toldTheUser);
  return error;
}

// Builds a JSON request and decodes its answer; the public methods below only choose route,
// arguments and parser. Errors of the transport reach done unchanged, and a body that cannot be
// read reaches it as a Decode error.
CloudRequest DropboxClient::rpc(const QString& route, const QJsonValue& args, Done<QJsonValue> done) {
  CloudHttpRequest call;
  call.method = "POST";
  // The path starts with a slash, so resolving it replaces the path of the base URL and keeps its
  // scheme and host.
  call.url = apiBase_.resolved(QUrl(u"/2/"_s + route));
  call.headers = {{"Content-Type", kJson}};
  // Routes without arguments expect the literal null as their body. Whatever is not an object is
  // sent that way.
  call.body = args.isObject() ? QJsonDocument(args.toObject()).toJson(QJsonDocument::Compact) : QByteArray("null");
  call.kind = isReadRoute(route) ? CloudHttpRequest::Kind::Read : CloudHttpRequest::Kind::WriteOnce;
  return transport_->send(std::move(call), [done = std::move(done)](CloudResult<HttpAnswer> answer) mutable {
    if (!answer) {
      done(answer.error());
      return;
    }
    done(decodeJson(*answer));
  });
}

// The body belongs to the file bytes, so the arguments travel in the Dropbox-API-Arg header. The
// caller sets kind, files, digest and checks in call; method, URL and headers are assigned here,
// so values put there beforehand are lost.
CloudRequest DropboxClient::content(const QString& route, const QJsonObject& args, CloudHttpRequest call,
                                    ProgressFn progress, Done<HttpAnswer> done) {
  // A download goes as GET, the only method the service takes a Range header with; it has no body.
  call.method = call.downloadTo.empty() ? "POST" : "GET";
  call.url = contentBase_.resolved(QUrl(u"/2/"_s + route));
  call.headers = {{"Dropbox-API-Arg", headerSafeJson(args)}};
  // Only a POST has a body whose type must be named. A thumbnail, which has no downloadTo, is a
  // POST as well.
  if (call.method == "POST") call.headers.prepend({"Content-Type", kOctets});
  return transport_->send(std::move(call), std::move(done), std::move(progress));
}

// Lists the direct children only. While the result has hasMore set, its cursor goes to
// listFolderContinue() for the next page.
CloudRequest DropboxClient::listFolder(const QString& path, Done<DropboxListing> done) {
  const QJsonObject args{{"path"_L1, path},
                         {"recursive"_L1, false},
                         {"include_media_info"_L1, false},
                         {"include_deleted"_L1, false},
                         {"include_has_explicit_shared_members"_L1, false},
                         {"include_mounted_folders"_L1, true},
                         {"include_non_downloadable_files"_L1, true}};
  return rpc(u"files/list_folder"_s, args, parsed(std::move(done), parseListing));
}

// The cursor stands for the listing that was begun, so path and flags are not sent again.
CloudRequest DropboxClient::listFolderContinue(const QString& cursor, Done<DropboxListing> done) {
  return rpc(u"files/list_folder/continue"_s, QJsonObject{{"cursor"_L1, cursor}},
             parsed(std::move(done), parseListing));
}

CloudRequest DropboxClient::search(const QString& query, const QJsonObject& options, Done<DropboxSearchPage> done) {
  QJsonObject args{{"query"_L1, query}};
  // Left out when empty, so that the service applies its own defaults.
  if (!options.isEmpty()) args.insert("options"_L1, options);
  return rpc(u"files/search_v2"_s, args, parsed(std::move(done), parseSearch));
}

// Fetches the next page of search() by its cursor alone, parsed in the same way as the first.
CloudRequest DropboxClient::searchContinue(const QString& cursor, Done<DropboxSearchPage> done) {
  return rpc(u"files/search/continue_v2"_s, QJsonObject{{"cursor"_L1, cursor}}, parsed(std::move(done), parseSearch));
}

// With autorename the service may pick another name on a conflict, so the path in the returned
// metadata counts, not the one passed in.
CloudRequest DropboxClient::createFolder(const QString& path, bool autorename, Done<DropboxMetadata> done) {
  return rpc(u"files/create_folder_v2"_s, QJsonObject{{"path"_L1, path}, {"autorename"_L1, autorename}},
             parsed(std::move(done), [](const QJsonObject& o) {
               return DropboxMetadata::parse(o.value("metadata"_L1).toObject(), DropboxMetadata::Kind::Folder);
             }));
}

// Ownership transfer is refused in the arguments, so a move that would need it fails instead of
// changing the owner. With autorename the item may end up under a name other than toPath; the
// returned metadata tells which.
CloudRequest DropboxClient::move(const QString& fromPath, const QString& toPath, bool autorename,
                                 Done<DropboxMetadata> done) {
  const QJsonObject args{{"from_path"_L1, fromPath},
                         {"to_path"_L1, toPath},
                         {"allow_shared_folder"_L1, false},
                         {"autorename"_L1, autorename},
                         {"allow_ownership_transfer"_L1, false}};
  return rpc(u"files/move_v2"_s, args, parsed(std::move(done), [](const QJsonObject& o) {
               return DropboxMetadata::parse(o.value("metadata"_L1).toObject(), DropboxMetadata::Kind::File);
             }));
}

// Sends the (from, to) pairs as entries in the order given. The service may carry out the move as
// a job, so the outcome is a DropboxBatchJob; moveBatchCheck() asks again by the job's id and
// parses its answer with the same function.
CloudRequest DropboxClient::moveBatch(const QList<QPair<QString, QString>>& relocations, bool autorename,
                                      Done<DropboxBatchJob> done) {
  QJsonArray entries;
  for (const auto& [from, to] : relocations) entries.append(QJsonObject{{"from_path"_L1, from}, {"to_path"_L1, to}});
  const QJsonObject args{
      {"entries"_L1, entries}, {"autorename"_L1, autorename}, {"allow_ownership_transfer"_L1, false}};
  return rpc(u"files/move_batch_v2"_s, args, parsed(std::move(done), DropboxBatchJob::parse));
}

CloudRequest DropboxClient::moveBatchCheck(const QString& asyncJobId, Done<DropboxBatchJob> done) {
  return rpc(u"files/move_batch/check_v2"_s, QJsonObject{{"async_job_id"_L1, asyncJobId}},
             parsed(std::move(done), DropboxBatchJob::parse));
}

// Hands on the metadata that the service returns for the deleted item.
CloudRequest DropboxClient::deletePath(const QString& path, Done<DropboxMetadata> done) {
  return rpc(u"files/delete_v2"_s, QJsonObject{{"path"_L1, path}}, parsed(std::move(done), [](const QJsonObject& o) {
               return DropboxMetadata::parse(o.value("metadata"_L1).toObject(), DropboxMetadata::Kind::File);
             }));
}

// Works like moveBatch(): the answer is a job, and deleteBatchCheck() asks for its progress.
CloudRequest DropboxClient::deleteBatch(const QStringList& paths, Done<DropboxBatchJob> done) {
  QJsonArray entries;
  for (const QString& path : paths) entries.append(QJsonObject{{"path"_L1, path}});
  return rpc(u"files/delete_batch"_s, QJsonObject{{"entries"_L1, entries}},
             parsed(std::move(done), DropboxBatchJob::parse));
}

CloudRequest DropboxClient::deleteBatchCheck(const QString& asyncJobId, Done<DropboxBatchJob> done) {
  return rpc(u"files/delete_batch/check"_s, QJsonObject{{"async_job_id"_L1, asyncJobId}},
             parsed(std::move(done), DropboxBatchJob::parse));
}

// An answer without "links" gives an empty list, not an error.
CloudRequest DropboxClient::listSharedLinks(const QString& path, Done<QList<DropboxSharedLink>> done) {
  return rpc(u"sharing/list_shared_links"_s, QJsonObject{{"path"_L1, path}},
             parsed(std::move(done), [](const QJsonObject& o) {
               QList<DropboxSharedLink> links;
               for (const QJsonValue& link : o.value("links"_L1).toArray()) {
                 links << DropboxSharedLink::parse(link.toObject());
               }
               return links;
             }));
}

CloudRequest DropboxClient::createSharedLink(const QString& path, const QJsonObject& settings,
                                             Done<DropboxSharedLink> done) {
  QJsonObject args{{"path"_L1, path}};
  // As with the options of search(), empty settings are not sent at all.
  if (!settings.isEmpty()) args.insert("settings"_L1, settings);
  return rpc(u"sharing/create_shared_link_with_settings"_s, args, parsed(std::move(done), DropboxSharedLink::parse));
}

// The answer carries no object, which parsed() would reject as undecodable, so any value that
// decodes counts as success.
CloudRequest DropboxClient::revokeSharedLink(const QString& url, Done<pelmora::Done> done) {
  return rpc(u"sharing/revoke_shared_link"_s, QJsonObject{{"url"_L1, url}},
             [done = std::move(done)](CloudResult<QJsonValue> value) mutable {
               if (!value)
                 done(value.error());
               else
                 done(pelmora::Done{});
             });
}

// The route takes no arguments, hence the null. The whole object is kept as the last member beside
// the three values read from it.
CloudRequest DropboxClient::currentAccount(Done<DropboxAccountInfo> done) {
  return rpc(u"users/get_current_account"_s, QJsonValue(QJsonValue::Null),
             parsed(std::move(done), [](const QJsonObject& o) {
               return DropboxAccountInfo{o.value("account_id"_L1).toString(), o.value("email"_L1).toString(),
                                         o.value("name"_L1)["display_name"_L1].toString(), o};
             }));
}

namespace {

// The body of a download is the file itself, so the service sends the metadata as JSON in a
// header. Gives nothing when that header is absent or holds no object.
std::optional<DropboxMetadata> resultHeader(const HttpAnswer& answer) {
  const QJsonDocument document = QJsonDocument::fromJson(answer.header("Dropbox-API-Result"));
  if (!document.isObject()) return std::nullopt;
  return DropboxMetadata::parse(document.object(), DropboxMetadata::Kind::File);
}

}  // namespace

CloudRequest DropboxClient::download(const QString& path, const std::filesystem::path& destination, ProgressFn progress,
                                     Done<DropboxMetadata> done) {
  return download(path, destination, QString(), std::move(progress), std::move(done));
}

CloudRequest DropboxClient::download(const QString& path, const std::filesystem::path& destination,
                                     const QString& listedContentHash, ProgressFn progress,
                                     Done<DropboxMetadata> done) {
  CloudHttpRequest call;
  call.kind = CloudHttpRequest::Kind::AgainAfterBreak;
  call.downloadTo = destination;
  // The size the answer gives for its file bounds it, and one that came short asks for the rest: a
  // listing's size may be older than the file.
  call.listedSize = [](const HttpAnswer& head) -> qint64 {
    // A result of -1 says that the answer gave no size.
    const auto metadata = resultHeader(head);
    return metadata && metadata->size.present() ? metadata->size.value : -1;
  };
  // Shared between the request and the validate callback, so the check reads the very digest that
  // the request was given.
  auto digest = std::make_shared<ContentDigest>(ContentDigest::Kind::DropboxContentHash);
  call.digest = digest;
  // Checks from the coarse to the fine: metadata present, then byte count, then hash. If the
  // header says 1000 bytes and 600 came, the error is a network one and names both numbers, rather
  // than a report of damaged content.
  call.validate = [digest, listedContentHash](const HttpAnswer& answer, qint64 bodyBytes) -> std::optional<CloudError> {
    const auto metadata = resultHeader(answer);
    if (!metadata) return undecodable(answer);
    if (metadata->size.present() && metadata->size.value != bodyBytes) {
      return CloudError::network(u"The download ended after %1 of %2 bytes"_s.arg(bodyBytes).arg(metadata->size.value));
    }
    // The answer's own hash describes the bytes it brought; the listing's stands in where it gives none.
    const QString expected = metadata->contentHash.value.isEmpty() ? listedContentHash : metadata->contentHash.value;
    // A file that cannot be compared with any hash is refused, not accepted unchecked.
    if (expected.isEmpty())
      return CloudError::make(Error::Kind::Service, answer.status, {},
                              u"The file could not be checked: Dropbox gave no content_hash for it"_s);
    return damagedUnlessMatching(*digest, bodyBytes, expected);
  };
  return content(u"files/download"_s, QJsonObject{{"path"_L1, path}}, std::move(call), std::move(progress),
                 [done = std::move(done)](CloudResult<HttpAnswer> answer) mutable {
                   if (!answer) {
                     done(answer.error());
                     return;
                   }
                   // Dereferenced without a test, which relies on validate having turned down
                   // every answer without readable metadata. Relaxing that check would make this
                   // line undefined behaviour.
                   done(*resultHeader(*answer));
                 });
}

// No downloadTo is set, so the image arrives in the answer's body and is moved out from there.
// Unlike a download, it is not compared with a hash.
CloudRequest DropboxClient::thumbnail(const QString& path, const QString& format, const QString& size,
                                      const QString& mode, Done<QByteArray> done) {
  const QJsonObject args{{"path"_L1, path}, {"format"_L1, format}, {"size"_L1, size}, {"mode"_L1, mode}};
  CloudHttpRequest call;
  call.kind = CloudHttpRequest::Kind::AgainAfterBreak;
  return content(u"files/get_thumbnail"_s, args, std::move(call), {},
                 [done = std::move(done)](CloudResult<HttpAnswer> answer) mutable {
                   if (!answer)
                     done(answer.error());
                   else
                     done(std::move(answer->body));
                 });
}

// Shared by upload(), which sends it as the whole argument, and uploadSessionFinish(), which sends
// it as "commit", so both ways of uploading create the file under the same rules. Every mode other
// than Add is sent as overwrite.
QJsonObject DropboxClient::uploadArgs(const QString& path, const UploadOptions& options) {
  return {{"path"_L1, path},
          {"mode"_L1, options.mode == WriteMode::Add ? u"add"_s : u"overwrite"_s},
          {"autorename"_L1, options.autorename},
          {"mute"_L1, options.mute},
          {"strict_conflict"_L1, options.strictConflict}};
}

namespace {

// The committed file's metadata; with a digest, a content_hash of other bytes than the `size` sent fails the
// upload, and so does a digest that did not see them all.
OnceCallback<void(CloudResult<HttpAnswer>)> metadataAnswer(OnceCallback<void(CloudResult<DropboxMetadata>)> done,
                                                           std::shared_ptr<ContentDigest> digest = nullptr,
                                                           qint64 size = -1) {
  return [done = std::move(done), digest, size](CloudResult<HttpAnswer> answer) mutable {
    if (!answer) {
      done(answer.error());
      return;
    }
    CloudResult<QJsonObject> object = decodeObject(*answer);
    if (!object) {
      done(object.error());
      return;
    }
    DropboxMetadata metadata = DropboxMetadata::parse(*object, DropboxMetadata::Kind::File);
    // The comparison needs both sides: without a digest, or when the answer has no content_hash,
    // the metadata is handed on as it is.
    if (digest && !metadata.contentHash.value.isEmpty()) {
      if (auto damaged = damagedUnlessMatching(*digest, size, metadata.contentHash.value, u"Dropbox"_s)) {
        done(*damaged);
        return;
      }
    }
    done(std::move(metadata));
  };
}

// An upload's request: turned away busy, it goes again with the same offset, which the service did not
// take.
CloudHttpRequest fileBody(const std::filesystem::path& file, qint64 offset, qint64 length,
                          std::shared_ptr<ContentDigest> digest = nullptr) {
  // Describes the slice of length bytes from offset on, not the file's content. A whole file is
  // the slice from 0 to its size, and a session passes one slice for each request.
  CloudHttpRequest call;
  call.digest = std::move(digest);
  call.uploadFile = file;
  call.uploadOffset = offset;
  call.uploadLength = length;
  call.kind = CloudHttpRequest::Kind::WriteAgainWhenTurnedAway;
  return call;
}

}  // namespace

// Sends the whole file in a single request; the caller chooses between this and uploadInSession().
CloudRequest DropboxClient::upload(const std::filesystem::path& file, const QString& path, const UploadOptions& options,
                                   ProgressFn progress, Done<DropboxMetadata> done) {
  // A file whose size cannot be read fails to open in the transport, which reports it.
  const qint64 size = fileSize(file).value_or(0);
  CloudHttpRequest call = fileBody(file, 0, size);
  call.digest = std::make_shared<ContentDigest>(ContentDigest::Kind::DropboxContentHash);
  // Copied before call is moved into content(). The order in which arguments are evaluated is
  // unspecified, so reading call.digest there could find it already moved away.
  auto digest = call.digest;
  return content(u"files/upload"_s, uploadArgs(path, options), std::move(call), std::move(progress),
                 metadataAnswer(std::move(done), digest, size));
}

// Sends the first slice and yields the session id that later requests need. "close" is false so
// that the session stays open for more data. The digest comes from the caller, because it has to
// run on across all requests of the session.
CloudRequest DropboxClient::uploadSessionStart(const std::filesystem::path& file, qint64 fileOffset, qint64 length,
                                               const std::shared_ptr<ContentDigest>& digest, Done<QString> done) {
  return content(u"files/upload_session/start"_s, QJsonObject{{"close"_L1, false}},
                 fileBody(file, fileOffset, length, digest), {},
                 [done = std::move(done)](CloudResult<HttpAnswer> answer) mutable {
                   if (!answer) {
                     done(answer.error());
                     return;
                   }
                   CloudResult<QJsonObject> object = decodeObject(*answer);
                   // An unreadable answer and one without an id end in the same Decode error,
                   // since the upload cannot go on in either case.
                   const QString id = object ? object->value("session_id"_L1).toString() : QString();
                   if (id.isEmpty())
                     done(undecodable(*answer));
                   else
                     done(id);
                 });
}

// offset is the count of bytes the session already holds, as told to the service; fileOffset is
// where the slice starts in the local file. They are separate parameters, though SessionUpload
// passes the same value for both.
CloudRequest DropboxClient::uploadSessionAppend(const QString& sessionId, qint64 offset,
                                                const std::filesystem::path& file, qint64 fileOffset, qint64 length,
                                                const std::shared_ptr<ContentDigest>& digest,
                                                Done<pelmora::Done> done) {
  const QJsonObject args{{"cursor"_L1, QJsonObject{{"session_id"_L1, sessionId}, {"offset"_L1, offset}}},
                         {"close"_L1, false}};
  return content(u"files/upload_session/append_v2"_s, args, fileBody(file, fileOffset, length, digest), {},
                 [done = std::move(done)](CloudResult<HttpAnswer> answer) mutable {
                   if (!answer)
                     done(answer.error());
                   else
                     done(pelmora::Done{});
                 });
}

// Sends the last slice, which may be empty, and commits the session as a file at path.
CloudRequest DropboxClient::uploadSessionFinish(const QString& sessionId, qint64 offset,
                                                const std::filesystem::path& file, qint64 fileOffset, qint64 length,
                                                const QString& path, const UploadOptions& options,
                                                const std::shared_ptr<ContentDigest>& digest,
                                                Done<DropboxMetadata> done) {
  // The cursor names the session and the bytes sent before this request, not counting the slice it
  // carries.
  const QJsonObject args{{"cursor"_L1, QJsonObject{{"session_id"_L1, sessionId}, {"offset"_L1, offset}}},
                         {"commit"_L1, uploadArgs(path, options)}};
  return content(u"files/upload_session/finish"_s, args, fileBody(file, fileOffset, length, digest), {},
                 metadataAnswer(std::move(done), digest, fileOffset + length));
}

namespace {

// The state of one upload while its requests run in sequence. Each step's completion holds a
// shared_ptr to it, which keeps it alive between requests. offset is the number of bytes the
// service has acknowledged, and so also the place in the file where the next slice starts. The
// single digest covers all slices, so they must be sent in order and without gaps.
struct SessionUpload {
  DropboxClient* client = nullptr;
  std::filesystem::path file;
  QString path;
  DropboxClient::UploadOptions options;
  qint64 size = 0;
  qint64 offset = 0;
  QString sessionId;
  ProgressFn progress;
  DropboxClient::Done<DropboxMetadata> done;
  CloudRequest handle;
  std::shared_ptr<ContentDigest> digest = std::make_shared<ContentDigest>(ContentDigest::Kind::DropboxContentHash);

  void fail(const CloudError& error) {
    // finish() guards the completion here and at the end of next(), so done runs only if the
    // handle still accepts an outcome.
    if (handle.finish()) done(error);
  }

  // The offset moves only after the service has confirmed the slice, so progress never counts
  // bytes still under way. self is handed on because the next request's completion must own the
  // state.
  void acknowledged(qint64 bytes, const std::shared_ptr<SessionUpload>& self) {
    offset += bytes;
    if (progress) progress({offset, size});
    next(self);
  }

  // Appends while at least one full chunk is left, then finishes with the remainder. For two
  // chunks plus 5 bytes, start sends one chunk, append the second and finish the last 5. For
  // exactly two chunks, finish sends 0 bytes and only commits.
  void next(const std::shared_ptr<SessionUpload>& self) {
    const qint64 left = size - offset;
    if (left >= DropboxClient::kChunkSize) {
      // Replaces the handle's current step, so that a cancel reaches the request now running and
      // not one already done.
      handle.setCurrentStep(client->uploadSessionAppend(sessionId, offset, file, offset, DropboxClient::kChunkSize,
                                                        digest, [self](CloudResult<Done> appended) {
                                                          if (!appended)
                                                            self->fail(appended.error());
                                                          else
                                                            self->acknowledged(DropboxClient::kChunkSize, self);
                                                        }));
      return;
    }
    handle.setCurrentStep(client->uploadSessionFinish(sessionId, offset, file, offset, left, path, options, digest,
                                                      [self](CloudResult<DropboxMetadata> metadata) {
                                                        if (self->handle.finish()) self->done(std::move(metadata));
                                                      }));
  }
};

}  // namespace

// The returned handle stands for the whole chain of requests, not for a single one. The
// DropboxClient must outlive the upload, since the state keeps a plain pointer to it.
CloudRequest DropboxClient::uploadInSession(const std::filesystem::path& file, const QString& path,
                                            const UploadOptions& options, ProgressFn progress,
                                            Done<DropboxMetadata> done) {
  auto upload = std::make_shared<SessionUpload>();
  upload->client = this;
  upload->file = file;
  upload->path = path;
  upload->options = options;
  upload->progress = std::move(progress);
  upload->done = std::move(done);
  upload->handle = CloudRequest::make();
  CloudRequest handle = upload->handle;
  const auto size = fileSize(file);
  // Measured once, and every slice is computed from this value. An unreadable size counts as 0.
  upload->size = size.value_or(0);
  // A file smaller than a chunk goes out entirely with the start request, which leaves 0 bytes for
  // finish. For an empty file both requests carry no data.
  const qint64 first = std::min(upload->size, kChunkSize);
  handle.setCurrentStep(
      uploadSessionStart(file, 0, first, upload->digest, [upload, first](CloudResult<QString> session) {
        if (!session) {
          upload->fail(session.error());
          return;
        }
        // Must be stored before acknowledged(), which goes straight on to next() and uses the id
        // there.
        upload->sessionId = *session;
        upload->acknowledged(first, upload);
      }));
  // The steps hold the state; cancelling the handle cancels the step in flight and so frees it all.
  handle.setCancelAction([weak = std::weak_ptr<SessionUpload>(upload)] {
    // The state holds the handle and the handle holds this action, so a strong pointer would be a
    // cycle that keeps both alive. Clearing done releases whatever the caller's completion
    // captured without calling it.
    if (auto upload = weak.lock()) upload->done = nullptr;
  });
  return handle;
}

}  // namespace pelmora
