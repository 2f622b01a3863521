/*
 * Turns JSON objects from Dropbox answers into record structs, keeping the source object in `raw`
 * beside the fields read from it. Fields read through the json helpers carry a state with their
 * value, so a caller can tell a mistyped field from a present one; those read with a plain
 * toString() become an empty string when missing or mistyped.
 */
#include "DropboxRecords.h"

using namespace Qt::Literals::StringLiterals;

namespace pelmora {

DropboxMetadata DropboxMetadata::parse(const QJsonObject& object, Kind untaggedKind) {
  DropboxMetadata m;
  m.raw = object;
  m.tag = json::string(object, ".tag"_L1);
  // Set before the tag is looked at, so a record without one keeps it: Folder stays Folder.
  m.kind = untaggedKind;
  if (m.tag.present()) {
    if (m.tag.value == u"file"_s)
      m.kind = Kind::File;
    else if (m.tag.value == u"folder"_s)
      m.kind = Kind::Folder;
    else if (m.tag.value == u"deleted"_s)
      m.kind = Kind::Deleted;
  }
  m.name = json::string(object, "name"_L1);
  m.id = json::string(object, "id"_L1);
  m.pathLower = json::string(object, "path_lower"_L1);
  m.pathDisplay = json::string(object, "path_display"_L1);
  m.clientModified = json::dateTime(object, "client_modified"_L1);
  m.serverModified = json::dateTime(object, "server_modified"_L1);
  m.rev = json::string(object, "rev"_L1);
  m.size = json::integer(object, "size"_L1);
  m.contentHash = json::string(object, "content_hash"_L1);
  m.isDownloadable = json::boolean(object, "is_downloadable"_L1);
  const JsonField<QJsonObject> sharing = json::object(object, "sharing_info"_L1);
  if (sharing.present()) {
    m.readOnly = json::boolean(sharing.value, "read_only"_L1);
    m.sharedFolderId = json::string(sharing.value, "shared_folder_id"_L1);
    m.parentSharedFolderId = json::string(sharing.value, "parent_shared_folder_id"_L1);
  } else if (sharing.wrongType()) {
    // Marks the three nested fields as mistyped too, so a malformed sharing_info stays visible to
    // whoever reads them.
    m.readOnly.state = m.sharedFolderId.state = m.parentSharedFolderId.state = FieldState::WrongType;
  }
  return m;
}

DropboxSharedLink DropboxSharedLink::parse(const QJsonObject& object) {
  DropboxSharedLink link;
  link.raw = object;
  link.url = object.value("url"_L1).toString();
  link.id = json::string(object, "id"_L1);
  link.name = json::string(object, "name"_L1);
  link.pathLower = json::string(object, "path_lower"_L1);
  return link;
}

DropboxBatchJob DropboxBatchJob::parse(const QJsonObject& object) {
  // Filled by position: tag, asyncJobId, raw.
  return {object.value(".tag"_L1).toString(), object.value("async_job_id"_L1).toString(), object};
}

}  // namespace pelmora
