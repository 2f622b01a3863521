/*
 * Reads Drive file resources from JSON, describes Drive API calls as values, and packs many such
 * calls into one multipart/mixed body. The factory functions fill in method, path, parameters and
 * an optional body, and target() joins path and parameters into the request target.
 * drivebatch::write() wraps each call as an HTTP request inside its own part; drivebatch::parse()
 * undoes the same framing on the answer and yields one Answer for each part. Ids are
 * percent-encoded by the factories and values by target(), so nothing is encoded twice.
 */
#include "DriveRecords.h"

#include <QJsonDocument>
#include <QUrl>

using namespace Qt::Literals::StringLiterals;

namespace pelmora {

// Every field keeps its own state, so an absent or mistyped property does not fail the whole file.
// raw holds the full object for properties that have no field here.
DriveFile DriveFile::parse(const QJsonObject& object) {
  DriveFile f;
  f.raw = object;
  f.kind = json::string(object, "kind"_L1);
  f.id = json::string(object, "id"_L1);
  f.name = json::string(object, "name"_L1);
  f.mimeType = json::string(object, "mimeType"_L1);
  f.parents = json::stringList(object, "parents"_L1);
  f.size = json::int64String(object, "size"_L1);
  f.createdTime = json::dateTime(object, "createdTime"_L1);
  f.modifiedTime = json::dateTime(object, "modifiedTime"_L1);
  f.md5Checksum = json::string(object, "md5Checksum"_L1);
  f.iconLink = json::string(object, "iconLink"_L1);
  f.thumbnailLink = json::string(object, "thumbnailLink"_L1);
  f.webViewLink = json::string(object, "webViewLink"_L1);
  f.starred = json::boolean(object, "starred"_L1);
  f.trashed = json::boolean(object, "trashed"_L1);
  // The nested object is flattened into two fields.
  const JsonField<QJsonObject> shortcut = json::object(object, "shortcutDetails"_L1);
  if (shortcut.present()) {
    f.shortcutTargetId = json::string(shortcut.value, "targetId"_L1);
    f.shortcutTargetMimeType = json::string(shortcut.value, "targetMimeType"_L1);
  } else if (shortcut.wrongType()) {
    // Marks both targets as mistyped, so that a broken shortcutDetails can be told from a file
    // that has none; in that last case neither branch runs.
    f.shortcutTargetId.state = f.shortcutTargetMimeType.state = FieldState::WrongType;
  }
  return f;
}

// The path is copied as it stands, so it must already be encoded. With path "/drive/v3/files" and
// parameters q="a b", fields="id" the result is "/drive/v3/files?q=a%20b&fields=id"; without
// parameters there is no question mark.
QByteArray DriveCall::target() const {
  QByteArray out = path.toUtf8();
  char separator = '?';
  for (const auto& [name, value] : params) {
    out += separator + QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(value);
    separator = '&';
  }
  return out;
}

namespace {
// Encoding the slash too keeps an id within one path segment: "a/b" becomes "a%2Fb". The encoded
// form is pure ASCII, so the Latin-1 conversion loses nothing.
QString encodedId(const QString& id) { return QString::fromLatin1(QUrl::toPercentEncoding(id)); }
}  // namespace

// The trailing {} leaves body unset, which write() takes as a request without JSON headers.
DriveCall DriveCall::listFiles(DriveParams params) { return {"GET", u"/drive/v3/files"_s, std::move(params), {}}; }
DriveCall DriveCall::getFile(const QString& id, DriveParams params) {
  return {"GET", u"/drive/v3/files/"_s + encodedId(id), std::move(params), {}};
}
DriveCall DriveCall::createFile(const QJsonObject& metadata, DriveParams params) {
  // Even an empty metadata object counts as a body here and is sent as "{}".
  return {"POST", u"/drive/v3/files"_s, std::move(params), metadata};
}
DriveCall DriveCall::updateFile(const QString& id, const QJsonObject& body, DriveParams params) {
  return {"PATCH", u"/drive/v3/files/"_s + encodedId(id), std::move(params), body};
}
DriveCall DriveCall::deleteFile(const QString& id, DriveParams params) {
  return {"DELETE", u"/drive/v3/files/"_s + encodedId(id), std::move(params), {}};
}
DriveCall DriveCall::createPermission(const QString& fileId, const QJsonObject& permission, DriveParams params) {
  return {"POST", u"/drive/v3/files/"_s + encodedId(fileId) + u"/permissions"_s, std::move(params), permission};
}
DriveCall DriveCall::startPageToken(DriveParams params) {
  return {"GET", u"/drive/v3/changes/startPageToken"_s, std::move(params), {}};
}
DriveCall DriveCall::listChanges(DriveParams params) { return {"GET", u"/drive/v3/changes"_s, std::move(params), {}}; }
DriveCall DriveCall::listDrives(DriveParams params) { return {"GET", u"/drive/v3/drives"_s, std::move(params), {}}; }

namespace drivebatch {

// Parts follow the order of calls, so the number in a Content-ID is the call's list index plus
// one. The boundary must not occur inside a part, as nothing here checks it. An empty list gives
// only the closing delimiter.
QByteArray write(const QList<DriveCall>& calls, const QByteArray& boundary, const QString& prefix) {
  QByteArray out;
  int index = 0;
  for (const DriveCall& call : calls) {
    // The empty line ends the headers of the part; the embedded HTTP request starts after it.
    out += "--" + boundary + "\r\nContent-Type: application/http\r\nContent-ID: <" + prefix.toUtf8() + '+' +
           QByteArray::number(++index) + ">\r\n\r\n";
    out += call.method + ' ' + call.target() + " HTTP/1.1\r\n";
    if (call.body) {
      // Serialized before the headers are written, because Content-Length counts the UTF-8 bytes.
      // The line break added after the JSON is not part of that count.
      const QByteArray json = QJsonDocument(*call.body).toJson(QJsonDocument::Compact);
      out += "Content-Type: application/json; charset=UTF-8\r\nContent-Length: " + QByteArray::number(json.size()) +
             "\r\n\r\n" + json + "\r\n";
    } else {
      out += "\r\n";
    }
  }
  out += "--" + boundary + "--\r\n";
  return out;
}

namespace {

// Only the parameter's name is compared in lower case; the value keeps its case, since boundaries
// are case-sensitive. An empty result makes parse() give up.
QByteArray boundaryOf(const QByteArray& contentType) {
  for (const QByteArray& param : contentType.split(';')) {
    const QByteArray item = param.trimmed();
    if (item.toLower().startsWith("boundary=")) {
      QByteArray value = item.mid(9);
      // The size test keeps a lone quote, which both starts and ends with a quote, from being cut.
      if (value.startsWith('"') && value.endsWith('"') && value.size() >= 2) value = value.mid(1, value.size() - 2);
      return value;
    }
  }
  return {};
}

// Splits "headers CRLF CRLF body" (bare LF tolerated).
std::pair<QList<QPair<QByteArray, QByteArray>>, QByteArray> splitHead(const QByteArray& block) {
  qsizetype split = block.indexOf("\r\n\r\n");
  qsizetype gap = 4;
  if (split < 0) {
    split = block.indexOf("\n\n");
    gap = 2;
  }
  // Without an empty line the whole block is taken as headers and the body is empty.
  const QByteArray head = split < 0 ? block : block.left(split);
  QList<QPair<QByteArray, QByteArray>> headers;
  for (const QByteArray& line : head.split('\n')) {
    const qsizetype colon = line.indexOf(':');
    // Lines without a name before the colon are skipped. Only the first colon splits, so "ETag:
    // a:b" keeps "a:b" as its value.
    if (colon <= 0) continue;
    headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
  }
  return {headers, split < 0 ? QByteArray() : block.mid(split + gap)};
}

QByteArray headerValue(const QList<QPair<QByteArray, QByteArray>>& headers, QByteArrayView name) {
  for (const auto& [key, value] : headers) {
    if (name.compare(key, Qt::CaseInsensitive) == 0) return value;
  }
  return {};
}

}  // namespace

// One malformed part discards the whole answer, while a body with only the closing delimiter is a
// valid empty list. A part's error status is not judged here, just handed on.
std::optional<QList<Answer>> parse(const QByteArray& body, const QByteArray& contentType) {
  const QByteArray boundary = boundaryOf(contentType);
  if (boundary.isEmpty()) return std::nullopt;
  const QByteArray delimiter = "--" + boundary;
  QList<Answer> answers;
  qsizetype pos = body.indexOf(delimiter);
  if (pos < 0) return std::nullopt;
  while (true) {
    pos += delimiter.size();
    if (body.mid(pos, 2) == "--") break;  // the closing delimiter
    const qsizetype next = body.indexOf(delimiter, pos);
    if (next < 0) return std::nullopt;  // cut off before the closing delimiter
    // The line break after this delimiter and the one before the next belong to the framing. At
    // most one is removed at each end, so further breaks in the content survive.
    QByteArray part = body.mid(pos, next - pos);
    if (part.startsWith("\r\n"))
      part = part.mid(2);
    else if (part.startsWith('\n'))
      part = part.mid(1);
    if (part.endsWith("\r\n"))
      part.chop(2);
    else if (part.endsWith('\n'))
      part.chop(1);
    const auto [partHeaders, inner] = splitHead(part);
    Answer answer;
    answer.contentId = headerValue(partHeaders, "Content-ID");
    const qsizetype lineEnd = inner.indexOf('\n');
    const QList<QByteArray> statusLine = inner.left(lineEnd).trimmed().split(' ');
    bool ok = false;
    // "HTTP/1.1 404 Not Found" gives 404. value(1) is empty when the line has no second word,
    // which leaves ok false.
    answer.status = statusLine.value(1).toInt(&ok);
    if (!ok || !statusLine.value(0).startsWith("HTTP/")) return std::nullopt;
    auto [headers, innerBody] = splitHead(lineEnd < 0 ? QByteArray() : inner.mid(lineEnd + 1));
    answer.headers = std::move(headers);
    answer.body = std::move(innerBody);
    answers.append(std::move(answer));
    // next is the start of the following delimiter; the loop's first step moves past it.
    pos = next;
  }
  return answers;
}

}  // namespace drivebatch

}  // namespace pelmora
