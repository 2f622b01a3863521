#pragma once

#include "platform/Timestamp.h"

#include <QWidget>

#include <memory>
#include <optional>

class QImage;
class QLabel;

namespace pelmora {

class FileElement;

// The content of a Get Info window: one element's icon, name, kind, size, location and dates, as they
// were when it was last filled. It holds the element weakly: when the element goes, it keeps showing what
// it showed.
class GetInfoViewController final : public QWidget {
 public:
  explicit GetInfoViewController(QWidget* parent = nullptr);

  // The element shown; the next update() fills the fields from it.
  void setFileElement(const std::shared_ptr<FileElement>& element) { fileElement_ = element; }
  std::shared_ptr<FileElement> fileElement() const { return fileElement_.lock(); }

  // Fills every field from the element's current values (nothing stays of what was shown before) and
  // titles the window "<name> Info". An element without an icon of its own for this window shows its row
  // icon at once and the fetched one when it comes.
  void update();

  // A date as "Tuesday, March 5, 2024 at 2:07 PM" in the user's language and time zone; empty for none.
  static QString formattedDate(const std::optional<Timestamp>& date);
  // A byte count in the short form: "1 byte", "999 bytes", then decimal units with one decimal ("1.2 MB"),
  // the unit chosen after rounding (999,999 bytes read "1.0 MB").
  static QString shortSize(qint64 bytes);
  // "1,234,567 bytes (1.2 MB on disk)", with the separators of the user's locale.
  static QString exactSize(qint64 bytes);
  // The location of `element`, from the root row of its account down to it ("Work ▸ My Drive ▸ Budget");
  // a local item's is its path.
  static QString where(const FileElement& element);
  // What kind of item the name stands for; a type nothing describes is a "Document".
  static QString kind(const FileElement& element);

  QLabel* fileImageView() const { return fileImageView_; }
  QLabel* filenameField() const { return filenameField_; }
  QLabel* sizeField() const { return sizeField_; }
  QLabel* modifiedHeaderField() const { return modifiedHeaderField_; }
  QLabel* kindLabel() const { return kindLabel_; }
  QLabel* sizeLabel() const { return sizeLabel_; }
  QLabel* whereLabel() const { return whereLabel_; }
  QLabel* createdLabel() const { return createdLabel_; }
  QLabel* modifiedLabel() const { return modifiedLabel_; }

 private:
  void setIcon(const QImage& image);

  QLabel* fileImageView_;
  QLabel* filenameField_;
  QLabel* sizeField_;
  QLabel* modifiedHeaderField_;
  QLabel* kindLabel_;
  QLabel* sizeLabel_;
  QLabel* whereLabel_;
  QLabel* createdLabel_;
  QLabel* modifiedLabel_;
  std::weak_ptr<FileElement> fileElement_;
  // Counts the fillings, so that an icon fetched for an earlier one does not replace a later icon.
  quint64 generation_ = 0;
};

}  // namespace pelmora
