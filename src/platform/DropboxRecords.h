#pragma once

#include "platform/CloudJson.h"

#include <QJsonObject>
#include <QList>
#include <QString>

namespace pelmora {

// A Dropbox Metadata record (file, folder or deleted entry).
struct DropboxMetadata {
  enum class Kind { File, Folder, Deleted };

  Kind kind = Kind::File;
  // The record's own ".tag"; missing where the service declares the leaf type (upload answers,
  // create_folder_v2, Dropbox-API-Result), and then `kind` is the kind the call implies.
  JsonField<QString> tag;
  JsonField<QString> name;
  JsonField<QString> id;
  JsonField<QString> pathLower;
  JsonField<QString> pathDisplay;
  JsonField<Timestamp> clientModified;
  JsonField<Timestamp> serverModified;
  JsonField<QString> rev;
  JsonField<qint64> size;
  JsonField<QString> contentHash;
  JsonField<bool> isDownloadable;
  JsonField<bool> readOnly;                 // sharing_info.read_only
  JsonField<QString> sharedFolderId;        // sharing_info.shared_folder_id (folders)
  JsonField<QString> parentSharedFolderId;  // sharing_info.parent_shared_folder_id
  QJsonObject raw;

  bool isFolder() const { return kind == Kind::Folder; }
  // An unknown tag falls back to `untaggedKind`, as the parent type.
  static DropboxMetadata parse(const QJsonObject& object, Kind untaggedKind);
};

// One page of files/list_folder or files/list_folder/continue.
struct DropboxListing {
  QList<DropboxMetadata> entries;
  QString cursor;
  bool hasMore = false;
};

// One page of files/search_v2 or files/search/continue_v2.
struct DropboxSearchPage {
  QList<DropboxMetadata> matches;
  QString cursor;  // empty when the service gave none
  bool hasMore = false;
};

struct DropboxSharedLink {
  QString url;
  JsonField<QString> id;
  JsonField<QString> name;
  JsonField<QString> pathLower;
  QJsonObject raw;

  static DropboxSharedLink parse(const QJsonObject& object);
};

struct DropboxAccountInfo {
  QString accountId;
  QString email;
  QString displayName;
  QJsonObject raw;
};

// The answer of move_batch_v2, delete_batch and their checks: an async job id to poll, or the outcome.
struct DropboxBatchJob {
  QString tag;  // "async_job_id", "complete", "in_progress", "failed"
  QString asyncJobId;
  QJsonObject raw;

  static DropboxBatchJob parse(const QJsonObject& object);
};

}  // namespace pelmora
