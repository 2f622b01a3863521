#pragma once

#include "platform/CloudError.h"
#include "platform/CloudJson.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>

#include <optional>

namespace pelmora {

// A Drive v3 file resource, as far as the program reads it.
struct DriveFile {
  JsonField<QString> kind;
  JsonField<QString> id;
  JsonField<QString> name;
  JsonField<QString> mimeType;
  JsonField<QStringList> parents;
  JsonField<qint64> size;  // an int64 that Drive sends as a string
  JsonField<Timestamp> createdTime;
  JsonField<Timestamp> modifiedTime;
  JsonField<QString> md5Checksum;
  JsonField<QString> iconLink;
  JsonField<QString> thumbnailLink;
  JsonField<QString> webViewLink;
  JsonField<bool> starred;
  JsonField<bool> trashed;
  JsonField<QString> shortcutTargetId;        // shortcutDetails.targetId
  JsonField<QString> shortcutTargetMimeType;  // shortcutDetails.targetMimeType
  QJsonObject raw;

  static DriveFile parse(const QJsonObject& object);
};

struct DriveFileList {
  QList<DriveFile> files;
  QString nextPageToken;      // empty on the last page, and always after fetching all pages
  bool filesPresent = false;  // an answer without a "files" list is not an empty one
  bool incompleteSearch = false;
};

struct DriveChange {
  JsonField<QString> fileId;
  bool removed = false;
  std::optional<DriveFile> file;
};

struct DriveChangeList {
  QList<DriveChange> changes;
  QString nextPageToken;
  QString newStartPageToken;
};

struct DriveDrive {
  JsonField<QString> id;
  JsonField<QString> name;
};

using DriveParams = QList<QPair<QString, QString>>;

// One Drive API call: method, path below the API root, parameters in order, optional JSON body. Sent
// alone or as a part of a batch.
struct DriveCall {
  QByteArray method = "GET";
  QString path;  // e.g. "/drive/v3/files/ID", ids percent-encoded
  DriveParams params;
  std::optional<QJsonObject> body;

  bool isRead() const { return method == "GET"; }
  // The path and the query string; every value percent-encoded so it arrives byte for byte.
  QByteArray target() const;

  static DriveCall listFiles(DriveParams params);
  static DriveCall getFile(const QString& id, DriveParams params);
  static DriveCall createFile(const QJsonObject& metadata, DriveParams params);
  static DriveCall updateFile(const QString& id, const QJsonObject& body, DriveParams params);
  static DriveCall deleteFile(const QString& id, DriveParams params);
  static DriveCall createPermission(const QString& fileId, const QJsonObject& permission, DriveParams params);
  static DriveCall startPageToken(DriveParams params = {});
  static DriveCall listChanges(DriveParams params);
  static DriveCall listDrives(DriveParams params);
};

// The outcome of one call of a batch, matched to it by Content-ID.
struct DriveBatchPart {
  QString contentId;
  int status = 0;
  CloudResult<QJsonObject> result = QJsonObject();
};

namespace drivebatch {

// A multipart/mixed batch body; part i carries Content-ID "<prefix+i>" (i from 1).
QByteArray write(const QList<DriveCall>& calls, const QByteArray& boundary, const QString& prefix);
struct Answer {
  QByteArray contentId;
  int status = 0;
  QList<QPair<QByteArray, QByteArray>> headers;
  QByteArray body;
};
// The parts of a multipart/mixed answer; nothing when the body is no multipart of that boundary.
std::optional<QList<Answer>> parse(const QByteArray& body, const QByteArray& contentType);

}  // namespace drivebatch

}  // namespace pelmora
