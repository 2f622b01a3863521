#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace pelmora::test {

// What a files.list `q` expression can ask of one file.
struct FakeDriveQueryItem {
  QString name;
  QString mimeType;
  QStringList parents;  // ids, with the My Drive root under its real id
  QByteArray content;
  QDateTime createdTime;
  QDateTime modifiedTime;
  bool trashed = false;
  bool starred = false;
  bool sharedWithMe = false;
};

// The Drive search language: terms such as `'id' in parents`, `name contains 'x'`, `mimeType != '…'`,
// `trashed = false`, the bare flags `starred`, `trashed` and `sharedWithMe`, joined with and/or/not and
// parentheses. Strings are single-quoted with \' and \\ as escapes; anything else fails to parse.
class FakeDriveQuery {
 public:
  using Predicate = std::function<bool(const FakeDriveQueryItem&)>;

  // `rootId` stands in for the alias 'root'. Returns nothing when the expression does not parse.
  static std::optional<FakeDriveQuery> parse(const QString& q, const QString& rootId);

  bool matches(const FakeDriveQueryItem& item) const { return predicate_(item); }
  bool usesFullText() const { return fullText_; }

 private:
  Predicate predicate_;
  bool fullText_ = false;
};

}  // namespace pelmora::test
