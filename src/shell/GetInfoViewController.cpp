/*
 * Lays out a panel of labels and fills it from one file element. update() drives the work: it
 * locks the weakly held element for the length of the filling, clears the old values, chooses an
 * icon and passes the rest through the static formatters, which keep nothing between calls. An
 * icon may also arrive after update() has returned; generation_ and a guarded pointer then decide
 * whether it is still wanted. setFileElement() alone changes nothing on screen until update()
 * follows.
 */
#include "GetInfoViewController.h"

#include "elements/Account.h"
#include "elements/AccountService.h"
#include "elements/CoreContext.h"
#include "elements/FileElement.h"
#include "local/LocalFileElement.h"
#include "platform/FileNames.h"

#include <QDateTime>
#include <QFormLayout>
#include <QGridLayout>
#include <QImage>
#include <QLabel>
#include <QLocale>
#include <QPixmap>
#include <QPointer>
#include <QVBoxLayout>

#include <array>
#include <cmath>

using namespace Qt::Literals::StringLiterals;

namespace pelmora {

namespace {

constexpr int kIconSize = 64;
constexpr int kValueWidth = 260;

QLabel* valueLabel(const QString& name, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setObjectName(name);
  // Names and paths are free text; QLabel's format detection could take one containing tags for
  // rich text.
  label->setTextFormat(Qt::PlainText);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return label;
}

}  // namespace

GetInfoViewController::GetInfoViewController(QWidget* parent)
    : QWidget(parent),
      fileImageView_(new QLabel(this)),
      filenameField_(valueLabel(u"filenameField"_s, this)),
      sizeField_(valueLabel(u"sizeField"_s, this)),
      modifiedHeaderField_(valueLabel(u"modifiedHeaderField"_s, this)),
      kindLabel_(valueLabel(u"kindLabel"_s, this)),
      sizeLabel_(valueLabel(u"sizeLabel"_s, this)),
      whereLabel_(valueLabel(u"whereLabel"_s, this)),
      createdLabel_(valueLabel(u"createdLabel"_s, this)),
      modifiedLabel_(valueLabel(u"modifiedLabel"_s, this)) {
  setObjectName(u"GetInfoViewController"_s);
  fileImageView_->setObjectName(u"fileImageView"_s);
  fileImageView_->setFixedSize(kIconSize, kIconSize);
  fileImageView_->setAlignment(Qt::AlignCenter);
  QFont bold = filenameField_->font();
  bold.setBold(true);
  filenameField_->setFont(bold);
  filenameField_->setWordWrap(true);
  whereLabel_->setWordWrap(true);
  // The fixed width gives a long path a place to wrap and keeps the column from shifting with each
  // element.
  for (QLabel* value : {kindLabel_, sizeLabel_, whereLabel_, createdLabel_, modifiedLabel_})
    value->setFixedWidth(kValueWidth);

  auto* header = new QGridLayout();
  header->addWidget(fileImageView_, 0, 0, 3, 1, Qt::AlignTop);
  header->addWidget(filenameField_, 0, 1);
  header->addWidget(sizeField_, 0, 2, Qt::AlignRight);
  header->addWidget(modifiedHeaderField_, 1, 1, 1, 2);
  // The name's column takes the spare width, which holds the size at the right edge.
  header->setColumnStretch(1, 1);

  auto* general = new QFormLayout();
  general->setLabelAlignment(Qt::AlignRight);
  general->addRow(u"Kind:"_s, kindLabel_);
  general->addRow(u"Size:"_s, sizeLabel_);
  general->addRow(u"Where:"_s, whereLabel_);
  general->addRow(u"Created:"_s, createdLabel_);
  general->addRow(u"Modified:"_s, modifiedLabel_);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(header);
  layout->addSpacing(8);
  layout->addLayout(general);
  layout->addStretch(1);
}

QString GetInfoViewController::formattedDate(const std::optional<Timestamp>& date) {
  if (!date) return QString();
  const QDateTime local = date->toDateTime().toLocalTime();
  if (!local.isValid()) return QString();
  // The quotes keep the letters of "at" from being read as format codes. AP makes h a 12-hour
  // value, so 14:07 reads "2:07 PM". The locale supplies the day and month names, while the order
  // and the "at" stay as written.
  return QLocale().toString(local, u"dddd, MMMM d, yyyy 'at' h:mm AP"_s);
}

QString GetInfoViewController::shortSize(qint64 bytes) {
  const QLocale locale;
  // Qt counts "1 bytes", and gives bytes no grouping either way below a thousand.
  if (bytes == 1) return u"1 byte"_s;
  if (bytes < 1000) return locale.toString(bytes) + u" bytes"_s;
  // Qt picks the unit before it rounds, and 999,999 bytes would read "1,000.0 kB".
  static constexpr std::array units{u"kB", u"MB", u"GB", u"TB", u"PB", u"EB"};
  double value = static_cast<double>(bytes) / 1000;
  size_t unit = 0;
  // The test rounds to the one decimal that will be shown, but the division uses the unrounded
  // value. 999,960 bytes start as 999.96, which rounds to 1000.0, so they become 0.99996 and read
  // "1.0 MB"; 999,940 stay at "999.9 kB". The largest qint64 is about 9.2 EB, so the table is long
  // enough.
  while (unit + 1 < units.size() && std::round(value * 10) / 10 >= 1000) {
    value /= 1000;
    ++unit;
  }
  return locale.toString(value, 'f', 1) + u' ' + QStringView(units[unit]);
}

QString GetInfoViewController::exactSize(qint64 bytes) {
  // Below a thousand both parts read alike: "999 bytes (999 bytes on disk)".
  const QString count = bytes == 1 ? u"1 byte"_s : QLocale().toString(bytes) + u" bytes"_s;
  return count + u" ("_s + shortSize(bytes) + u" on disk)"_s;
}

QString GetInfoViewController::where(const FileElement& element) {
  const QString path = element.displayPath();
  if (dynamic_cast<const LocalFileElement*>(&element)) return path;
  // Some rows have no parent link to their account's root row (My Drive, the shared drives and what they
  // list): their chain stops short of the account.
  FileElement::Ptr top;
  // Climbs the weak parent links and ends with the highest ancestor still reachable; `top` stays
  // null for an element without a parent.
  for (FileElement::Ptr up = element.parent.lock(); up; up = up->parent.lock()) top = up;
  std::shared_ptr<Account> account = element.account.lock();
  if (!account) account = CoreContext::current().accountService().accountWithId(element.accountId);
  // The path goes out without a prefix when no account or root row is found, when the element is
  // the root row itself, and when the climb already reached that row.
  if (!account || !account->rootElement || &element == account->rootElement.get() || top == account->rootElement)
    return path;
  const FileElement& root = *account->rootElement;
  const FileElement& first = top ? *top : element;
  QString prefix = root.name();
  // A row listed one level further down, such as a shared drive in Shared Drives, names that level too.
  if (!root.children.containsId(first.id())) {
    // Looks through the root's rows for the one listing `first`. If Work lists Shared Drives and
    // that lists Team, the prefix becomes Work ▸ Shared Drives. The search goes no deeper; without
    // a match the prefix is just the root's name.
    const IndexedArray::Elements rows = root.children.elements();
    for (const FileElement::Ptr& row : rows) {
      if (row->children.containsId(first.id())) {
        prefix += u" \u25B8 "_s + row->name();
        break;
      }
    }
  }
  return prefix + u" \u25B8 "_s + path;
}

QString GetInfoViewController::kind(const FileElement& element) {
  return FileNames::kind(element.name(), element.isFolder).value_or(u"Document"_s);
}

void GetInfoViewController::setIcon(const QImage& image) {
  if (image.isNull()) {
    fileImageView_->clear();
    return;
  }
  QPixmap pixmap = QPixmap::fromImage(image);
  // Images are only ever shrunk: 128 by 64 becomes 64 by 32, while a 16 by 16 icon keeps its size
  // and is centred by the label.
  if (pixmap.width() > kIconSize || pixmap.height() > kIconSize)
    pixmap = pixmap.scaled(kIconSize, kIconSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  fileImageView_->setPixmap(pixmap);
}

// Hides QWidget::update(), so a call through this class refills the fields instead of asking for a
// repaint.
void GetInfoViewController::update() {
  const std::shared_ptr<FileElement> element = fileElement_.lock();
  // Must come before the clearing below, or a vanished element would blank the panel.
  if (!element) return;
  // The size fields are written only when a size is known, so without this they would keep the
  // previous element's. The name is not in the list because it is overwritten each time.
  for (QLabel* field :
       {kindLabel_, sizeLabel_, whereLabel_, createdLabel_, modifiedLabel_, sizeField_, modifiedHeaderField_})
    field->clear();
  // A fetch begun in filling 1 that answers during filling 2 finds 1 against 2 and is dropped.
  const quint64 generation = ++generation_;

  if (const std::optional<QImage> infoIcon = element->infoIcon()) {
    setIcon(*infoIcon);
  } else {
    // The callback may run after this widget is destroyed, when the pointer reads null, or after
    // update() has returned, which is why the flag is shared and not a plain local.
    const QPointer<GetInfoViewController> self(this);
    auto delivered = std::make_shared<bool>(false);
    const QImage now = element->icon([self, generation, delivered](const QImage& image, const FileElement::Ptr&) {
      *delivered = true;
      if (self && self->generation_ == generation) self->setIcon(image);
    });
    // A fetch that answered at once has given the better image already.
    if (!*delivered) setIcon(now);
  }
  whereLabel_->setText(where(*element));
  filenameField_->setText(element->name());
  // window() returns this widget itself while it has no window around it; then no title is set.
  if (QWidget* shown = window(); shown != this) shown->setWindowTitle(element->name() + u" Info"_s);
  createdLabel_->setText(formattedDate(element->createdDate));
  modifiedLabel_->setText(formattedDate(element->lastModifiedDate));
  modifiedHeaderField_->setText(modifiedLabel_->text());
  // An unknown size leaves both fields empty, whereas a known size of zero reads "0 bytes".
  if (element->size) {
    sizeField_->setText(shortSize(*element->size));
    sizeLabel_->setText(exactSize(*element->size));
  }
  kindLabel_->setText(kind(*element));
}

}  // namespace pelmora
