// The Get Info windows: what they show of an element, and how long they live.
#include "shell/GetInfoViewController.h"

#include "drive/DriveAccountElement.h"
#include "drive/DriveFileElement.h"
#include "drive/DriveVirtualFolders.h"
#include "drive/GoogleDriveAccount.h"
#include "dropbox/DropboxAccount.h"
#include "elements/AccountService.h"
#include "elements/FileElement.h"
#include "platform/CloudTransport.h"
#include "platform/DropboxClient.h"
#include "shell/AppContext.h"
#include "shell/GetInfoWindowController.h"
#include "shell/WindowGetInfoWindows.h"
#include "support/LocalFolderFixture.h"
#include "support/TimeZoneGuard.h"
#include "support/UiContextTest.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLocale>
#include <QMimeDatabase>
#include <QPointer>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>

#include <optional>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace pelmora::test {
namespace {

// Sets the user's locale for the lifetime of the guard.
class LocaleGuard {
 public:
  // The member old_ is initialised before this body runs, and a default-constructed QLocale takes
  // the current default, so the previous locale is saved before it is replaced.
  explicit LocaleGuard(const QString& name) { QLocale::setDefault(QLocale(name)); }
  ~LocaleGuard() { QLocale::setDefault(old_); }
  LocaleGuard(const LocaleGuard&) = delete;
  LocaleGuard& operator=(const LocaleGuard&) = delete;

 private:
  // Must stay default-initialised: setting it after setDefault() would save the new locale and the
  // destructor would restore nothing.
  QLocale old_;
};

// The Z at the end of the callers' strings makes the parsed time UTC. Together with the fixture's
// UTC zone this lets a label show the same clock time as the string, such as 14:07 as 2:07 PM.
Timestamp at(const char* isoUtc) {
  return Timestamp::fromDateTime(QDateTime::fromString(QString::fromLatin1(isoUtc), Qt::ISODate));
}

// A new QImage has undefined pixels, so fill() has to come before any use. One solid colour means
// that a single pixel is enough to tell which image is on show.
QImage filled(Qt::GlobalColor color) {
  QImage image(16, 16, QImage::Format_ARGB32);
  image.fill(color);
  return image;
}

// Samples the centre pixel, which works at whatever size the view holds the icon. With no pixmap
// it returns an invalid QColor, which equals none of the colours the tests expect, so a missing
// icon fails the comparison instead of reading a pixel that does not exist.
QColor shownColor(const GetInfoViewController& view) {
  const QImage shown = view.fileImageView()->pixmap().toImage();
  return shown.isNull() ? QColor() : shown.pixelColor(shown.width() / 2, shown.height() / 2);
}

// An element with no icon of its own for Get Info: its row icon comes now, the real one later.
class LateIconElement final : public FileElement {
 public:
  // std::make_shared needs a constructor it can reach, so the constructor is public and asks for a
  // MakeKey, which this function supplies.
  static std::shared_ptr<LateIconElement> make(const QString& name) {
    return std::make_shared<LateIconElement>(MakeKey{}, name);
  }
  LateIconElement(MakeKey key, const QString& name)
      : FileElement(key, QUuid(), u"late-"_s + name, name, QString(), false, std::nullopt, std::nullopt, std::nullopt) {
  }

  // Having nothing to offer here is what sends the view to icon() below.
  std::optional<QImage> infoIcon() override { return std::nullopt; }
  // Answers at once with red and keeps the completion instead of calling it, so the test decides
  // when the fetch ends. A further call overwrites the kept completion; a test that still needs
  // the older one must move it out first.
  QImage icon(IconCallback completion) override {
    pending = std::move(completion);
    return filled(Qt::red);
  }

  // The completion of the latest icon() call. Calling it with an image plays the part of a fetch
  // that has finished.
  IconCallback pending;
};

// Gives the context a window store of its own, through which showInfo() on an element opens its
// window, and holds the time zone at UTC so that date texts are the same on every machine.
class GetInfoTest : public UiContextTest {
 protected:
  // Members are constructed before this body runs, so the context receives a pointer to a finished
  // object.
  GetInfoTest() { context().setGetInfoWindows(&windows); }
  // Runs before the members are destroyed, so the context lets go of the pointer while the window
  // store still exists.
  ~GetInfoTest() override { context().setGetInfoWindows(nullptr); }

  // Size comes first here because most callers give nothing else, while FileElement::make takes it
  // last, after the modified and created times; swapping the two dates would compile. The id is
  // built from the name, so two files of one name would share an id.
  static FileElement::Ptr file(const QString& name, std::optional<qint64> size = std::nullopt,
                               std::optional<Timestamp> modified = std::nullopt,
                               std::optional<Timestamp> created = std::nullopt) {
    return FileElement::make(QUuid(), u"id-"_s + name, name, QString(), false, modified, created, size);
  }
  // Matches by the address of the element the window shows, not by its id or name. The result is
  // null when no window shows this very object.
  GetInfoWindowController* windowOf(const FileElement& element) const {
    const QList<GetInfoWindowController*> made = windows.windows();
    for (GetInfoWindowController* window : made)
      if (window->contentViewController()->fileElement().get() == &element) return window;
    return nullptr;
  }
  // Null when the element has no window, so the tests assert on the result before they use it.
  GetInfoViewController* shown(const FileElement& element) const {
    GetInfoWindowController* window = windowOf(element);
    return window != nullptr ? window->contentViewController() : nullptr;
  }
  // Lets the scroll areas show or hide their scroll bars, which they do from the event loop.
  static void settle() { QCoreApplication::processEvents(); }
  // Objects passed to deleteLater() are destroyed when their DeferredDelete event is handled,
  // which a plain processEvents() call does not do. The null receiver means the events of every
  // object are sent.
  static void deliverDeletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

  // Declared before the windows and so destroyed after them: the zone holds for as long as they
  // exist.
  TimeZoneGuard zone{"UTC"};
  WindowGetInfoWindows windows;
};

// The units are decimal, with one digit after the separator. The locale changes the separators,
// 1,234,567 against 1.234.567, while the words "bytes" and "on disk" stay in English.
TEST_F(GetInfoTest, SizesInTheShortAndTheExactFormOfTheUsersLocale) {
  const struct {
    const char* locale;
    // Needs 64 bits: the largest case, 999,999,999,999,999, is far beyond a 32-bit integer.
    qint64 bytes;
    QString shortForm;
    QString exact;
  } cases[] = {
      {"en_US", 0, u"0 bytes"_s, u"0 bytes (0 bytes on disk)"_s},
      {"en_US", 1, u"1 byte"_s, u"1 byte (1 byte on disk)"_s},
      {"en_US", 999, u"999 bytes"_s, u"999 bytes (999 bytes on disk)"_s},
      {"en_US", 1000, u"1.0 kB"_s, u"1,000 bytes (1.0 kB on disk)"_s},
      {"en_US", 1234567, u"1.2 MB"_s, u"1,234,567 bytes (1.2 MB on disk)"_s},
      {"en_US", 5000000000000, u"5.0 TB"_s, u"5,000,000,000,000 bytes (5.0 TB on disk)"_s},
      {"de_DE", 1234567, u"1,2 MB"_s, u"1.234.567 bytes (1,2 MB on disk)"_s},
      // Around each unit's end: the unit is chosen for the rounded value.
      {"en_US", 9960, u"10.0 kB"_s, u"9,960 bytes (10.0 kB on disk)"_s},
      {"en_US", 999949, u"999.9 kB"_s, u"999,949 bytes (999.9 kB on disk)"_s},
      {"en_US", 999950, u"1.0 MB"_s, u"999,950 bytes (1.0 MB on disk)"_s},
      {"en_US", 999999, u"1.0 MB"_s, u"999,999 bytes (1.0 MB on disk)"_s},
      {"en_US", 1000000, u"1.0 MB"_s, u"1,000,000 bytes (1.0 MB on disk)"_s},
      {"en_US", 999949999, u"999.9 MB"_s, u"999,949,999 bytes (999.9 MB on disk)"_s},
      {"en_US", 999999999, u"1.0 GB"_s, u"999,999,999 bytes (1.0 GB on disk)"_s},
      {"en_US", 999999999999, u"1.0 TB"_s, u"999,999,999,999 bytes (1.0 TB on disk)"_s},
      {"en_US", 999999999999999, u"1.0 PB"_s, u"999,999,999,999,999 bytes (1.0 PB on disk)"_s},
      {"de_DE", 999999, u"1,0 MB"_s, u"999.999 bytes (1,0 MB on disk)"_s},
  };
  // Two rows show the rounding rule. 999,949 bytes are 999.949 kB, which rounds to 999.9 and stays
  // in kB; 999,950 bytes are 999.95 kB, which would round to 1000.0 kB and therefore reads 1.0 MB.
  // In the same way 9,960 bytes are 9.96 kB and read 10.0 kB.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.locale) + " " + std::to_string(c.bytes));
    // Lives for one pass of the loop, so a German case does not change the separators of the case
    // after it.
    LocaleGuard locale(QString::fromLatin1(c.locale));
    EXPECT_EQ(GetInfoViewController::shortSize(c.bytes), c.shortForm);
    EXPECT_EQ(GetInfoViewController::exactSize(c.bytes), c.exact);
  }
}

TEST_F(GetInfoTest, TheWindowShowsTheElementsValues) {
  LocaleGuard locale(u"en_US"_s);
  auto folder = FileElement::make(QUuid(), u"docs"_s, u"Docs"_s, QString(), true);
  // The created time lies five minutes after midnight UTC on a Sunday. Shown in a zone west of UTC
  // it would read as Saturday, December 30, so the label also proves which zone was used.
  auto report = file(u"notes.txt"_s, 1234567, at("2024-03-05T14:07:00Z"), at("2023-12-31T00:05:00Z"));
  // The link to the parent alone is enough for the path: the folder is never told of this child,
  // yet "Where" reads Docs and then notes.txt.
  report->parent = folder;
  report->showInfo();

  GetInfoWindowController* window = windowOf(*report);
  ASSERT_TRUE(window);
  GetInfoViewController* view = window->contentViewController();
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(window->objectName(), u"GetInfoWindowController"_s);
  EXPECT_EQ(window->windowTitle(), u"notes.txt Info"_s);
  EXPECT_EQ(view->filenameField()->text(), u"notes.txt"_s);
  EXPECT_EQ(view->sizeField()->text(), u"1.2 MB"_s);
  EXPECT_EQ(view->sizeLabel()->text(), u"1,234,567 bytes (1.2 MB on disk)"_s);
  EXPECT_EQ(view->modifiedLabel()->text(), u"Tuesday, March 5, 2024 at 2:07 PM"_s);
  // The header repeats the modified time, so it is compared with the label rather than with a
  // second copy of the text.
  EXPECT_EQ(view->modifiedHeaderField()->text(), view->modifiedLabel()->text());
  EXPECT_EQ(view->createdLabel()->text(), u"Sunday, December 31, 2023 at 12:05 AM"_s);
  EXPECT_EQ(view->whereLabel()->text(), u"Docs \u25B8 notes.txt"_s);
  // The wording comes from the MIME database, which differs between systems and languages, so the
  // expected text is looked up instead of written out.
  EXPECT_EQ(view->kindLabel()->text(), QMimeDatabase().mimeTypeForName(u"text/plain"_s).comment());
  // A type the database does not know has an empty comment, so the comparison above could also
  // hold between two empty strings; this rules that out.
  EXPECT_FALSE(view->kindLabel()->text().isEmpty());

  // The window never fills the screen.
  EXPECT_FALSE(window->windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
  EXPECT_FALSE(window->windowFlags().testFlag(Qt::WindowFullscreenButtonHint));
  EXPECT_TRUE(window->windowFlags().testFlag(Qt::WindowCloseButtonHint));
}

// Each Get Info fills the window from the element as it is now, leaving nothing of what it showed before.
TEST_F(GetInfoTest, MissingValuesLeaveTheirFieldsEmpty) {
  LocaleGuard locale(u"en_US"_s);
  // Starts with every value set, so that a text left over from this showing would be seen when the
  // values go.
  auto element = file(u"a.bin"_s, 2048, at("2024-03-05T14:07:00Z"), at("2024-03-01T08:00:00Z"));
  element->showInfo();
  // This pointer is used through all the showings below, which works because a further showInfo()
  // on the same element fills the same window again.
  GetInfoViewController* view = shown(*element);
  ASSERT_TRUE(view);
  EXPECT_FALSE(view->createdLabel()->text().isEmpty());
  EXPECT_FALSE(view->sizeField()->text().isEmpty());

  // Takes away one date and leaves the other: the created label must empty while both modified
  // fields keep their text.
  element->createdDate.reset();
  element->showInfo();
  EXPECT_EQ(view->createdLabel()->text(), QString());
  EXPECT_EQ(view->modifiedLabel()->text(), u"Tuesday, March 5, 2024 at 2:07 PM"_s);
  EXPECT_EQ(view->modifiedHeaderField()->text(), u"Tuesday, March 5, 2024 at 2:07 PM"_s);

  // Size and modified time each feed two fields, the header one and the detailed one, so four
  // fields must empty here.
  element->size.reset();
  element->lastModifiedDate.reset();
  element->showInfo();
  EXPECT_EQ(view->sizeField()->text(), QString());
  EXPECT_EQ(view->sizeLabel()->text(), QString());
  EXPECT_EQ(view->modifiedLabel()->text(), QString());
  EXPECT_EQ(view->modifiedHeaderField()->text(), QString());
  // Three showings of one element have still made one window.
  EXPECT_EQ(windows.windows().size(), 1);
}

// A folder reads "Folder" whatever its name; a file reads as the type its name matches, and a type nothing
// describes reads as a document.
TEST_F(GetInfoTest, TheKindComesFromWhetherItIsAFolderAndFromTheName) {
  // Looks the description up at run time, since its wording depends on the installed MIME database
  // and the language.
  const auto description = [](const char* type) {
    return QMimeDatabase().mimeTypeForName(QString::fromLatin1(type)).comment();
  };
  // The folder named old.zip shows that being a folder wins over the name's ending. The last two
  // rows are files whose names lead to no type worth describing: one has no ending at all, the
  // other an ending that tells nothing about the content.
  const struct {
    QString name;
    bool isFolder;
    QString kind;
  } cases[] = {
      {u"old.zip"_s, true, u"Folder"_s},
      {u"Projects"_s, true, u"Folder"_s},
      {u"Makefile"_s, false, description("text/x-makefile")},
      {u"archive.zip"_s, false, description("application/zip")},
      {u"data-without-type"_s, false, u"Document"_s},
      {u"firmware.bin"_s, false, u"Document"_s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name.toStdString());
    // The names differ, so the ids do too, and each case gets an element and a window of its own.
    auto element = FileElement::make(QUuid(), u"kind-"_s + c.name, c.name, QString(), c.isFolder);
    element->showInfo();
    ASSERT_TRUE(shown(*element));
    EXPECT_EQ(shown(*element)->kindLabel()->text(), c.kind);
  }
}

// Where reads from the root row of the item's account down to the item, though some rows keep no parent
// link up to that root (My Drive, a shared drive and what these list).
TEST_F(GetInfoTest, WhereStartsAtTheAccountOfTheItem) {
  // Each call makes a new uuid, so the Drive and the Dropbox account cannot be mistaken for one
  // another when an account is looked up by id.
  const auto config = [](Brand brand) {
    return AccountConfig{QUuid::createUuid(), brand, Sort::aZ, true, std::nullopt};
  };
  auto drive = GoogleDriveAccount::make(config(Brand::googleDrive), u"ann@example.com"_s,
                                        std::make_shared<FixedTokenAuthorizer>("G"));
  const std::shared_ptr<DriveAccountElement> driveRoot = drive->driveRoot();
  // The account's rows as the root lists them.
  const auto myDrive = DriveRootElement::make(*driveRoot);
  // Adds the row to the root's children without assigning a parent, unlike the two rows below. The
  // path must still begin with the account's name.
  driveRoot->appendChild(myDrive);
  const auto starred = StarredDriveElement::make(*driveRoot);
  starred->parent = driveRoot;
  driveRoot->appendChild(starred);
  const auto drives = DrivesDriveElement::make(
      *driveRoot, {DriveDrive{{FieldState::Present, u"team-id"_s}, {FieldState::Present, u"Team"_s}}});
  drives->parent = driveRoot;
  driveRoot->appendChild(drives);
  // The new row knows its parent, but is not added to the parent's children. The path is read
  // upwards from the item, so the listing is not needed.
  const auto driveRow = [](const DriveFileElement::DrivePtr& parent, const QString& id, const QString& name) {
    DriveFile record;
    // Every field of a record pairs a state with its value, so the value alone would not mark the
    // field as given.
    record.id = {FieldState::Present, id};
    record.name = {FieldState::Present, name};
    record.mimeType = {FieldState::Present, u"application/pdf"_s};
    return DriveFileElement::makeWithFile(record, parent);
  };
  // The Shared Drives row builds its children from the records it was given, so the first child is
  // the "Team" drive. The children are held by their base type, hence the cast, which gives null
  // for any other kind of row.
  const auto team = std::dynamic_pointer_cast<DriveFileElement>(drives->children.at(0));
  ASSERT_TRUE(team);
  // The shared drive's rows have no account link: the account is found by its id.
  context().accountService().addOrReplaceAccount(drive);

  auto dropbox = DropboxAccount::make(
      config(Brand::dropbox), u"Ann's Dropbox"_s,
      std::make_shared<DropboxClient>(context().scheduler(), std::make_shared<FixedTokenAuthorizer>("T")));
  // A Dropbox item is a plain FileElement, so the account's uuid, the parent and the account link
  // are all set by hand here.
  const auto box = FileElement::make(dropbox->uuid, u"id:box"_s, u"Box"_s, QString(), true);
  box->parent = dropbox->rootElement;
  box->account = dropbox;
  dropbox->rootElement->appendChild(box);
  // The helper gives the file a null account uuid; the two assignments below are what place it in
  // Dropbox. The loose.txt case goes without them, and its path is just its own name.
  const auto report = file(u"report.txt"_s);
  report->parent = box;
  report->account = dropbox;

  const struct {
    const char* name;
    FileElement::Ptr element;
    QString where;
  } cases[] = {
      {"in My Drive", driveRow(myDrive, u"b"_s, u"Budget"_s), u"ann@example.com \u25B8 My Drive \u25B8 Budget"_s},
      {"in a virtual folder", driveRow(starred, u"p"_s, u"Plan"_s), u"ann@example.com \u25B8 Starred \u25B8 Plan"_s},
      {"in a shared drive", driveRow(team, u"n"_s, u"Notes"_s),
       u"ann@example.com \u25B8 Shared Drives \u25B8 Team \u25B8 Notes"_s},
      {"in Dropbox", report, u"Ann's Dropbox \u25B8 Box \u25B8 report.txt"_s},
      {"of no account", file(u"loose.txt"_s), u"loose.txt"_s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.element->showInfo();
    ASSERT_TRUE(shown(*c.element));
    EXPECT_EQ(shown(*c.element)->whereLabel()->text(), c.where);
  }
  // The account has to stay registered until the loop is done, because the path of the shared
  // drive's row is resolved through this service.
  context().accountService().unregisterAccount(drive->uuid);
}

TEST_F(GetInfoTest, WithoutAnIconOfItsOwnTheRowIconShowsFirstThenTheFetchedOne) {
  auto element = LateIconElement::make(u"photo.jpeg"_s);
  element->showInfo();
  GetInfoViewController* view = shown(*element);
  ASSERT_TRUE(view);
  EXPECT_EQ(shownColor(*view), QColor(Qt::red));
  // Proves that icon() was called and handed over a completion, which the next line then calls.
  ASSERT_TRUE(element->pending);
  element->pending(filled(Qt::blue), element);
  EXPECT_EQ(shownColor(*view), QColor(Qt::blue));

  // An icon fetched for an earlier showing does not replace the one of a later showing.
  element->showInfo();
  // Taken out before the next showing, whose icon() call stores its own completion in the same
  // place.
  FileElement::IconCallback stale = std::move(element->pending);
  element->showInfo();
  // By now a later showing is on screen with its red row icon. The late green image belongs to the
  // showing before it and must be dropped, though element and view are the same.
  stale(filled(Qt::green), element);
  EXPECT_EQ(shownColor(*view), QColor(Qt::red));

  // An element with an icon of its own for Get Info shows that one.
  auto plain = file(u"plain.bin"_s);
  plain->showInfo();
  ASSERT_TRUE(shown(*plain));
  // Checks that there is an image, not which one.
  EXPECT_FALSE(shown(*plain)->fileImageView()->pixmap().isNull());
}

TEST_F(GetInfoTest, OneWindowPerElementAndTheNextBesideTheLast) {
  auto first = file(u"one.txt"_s);
  auto second = file(u"two.txt"_s);
  first->showInfo();
  // The repeat is deliberate: it must find the window of the first call, not make a second one.
  first->showInfo();
  EXPECT_EQ(windows.windows().size(), 1);
  GetInfoWindowController* firstWindow = windowOf(*first);
  ASSERT_TRUE(firstWindow);

  second->showInfo();
  EXPECT_EQ(windows.windows().size(), 2);
  GetInfoWindowController* secondWindow = windowOf(*second);
  ASSERT_TRUE(secondWindow);
  EXPECT_NE(secondWindow, firstWindow);
  // Beside the first one, at its height, clear of its frame, and inside the work area with the frame it
  // will be given (until the window manager frames it, the room kept for one).
  const QRect framed(secondWindow->frameGeometry().topLeft(), secondWindow->size() + secondWindow->decoration());
  // The available geometry leaves out what the desktop keeps for itself, such as panels, so it can
  // be smaller than the screen.
  const QRect available = secondWindow->screen()->availableGeometry();
  // QRect::right() is the last column inside the rectangle, left + width - 1. A frame at 100 that
  // is 300 wide ends at 399, so the next may begin at 400 at the earliest and the two share no
  // column.
  EXPECT_GT(framed.left(), firstWindow->frameGeometry().right());
  EXPECT_EQ(framed.top(), firstWindow->frameGeometry().top());
  EXPECT_TRUE(available.contains(framed));
}

// What does not fit on the screen scrolls: the window keeps to the work area with a vertical scroll bar
// that reaches the last field, and shrinks back, with no scroll bar, once what it shows fits.
TEST_F(GetInfoTest, AWindowTallerThanTheScreenFitsItAndScrolls) {
  std::vector<FileElement::Ptr> folders;
  // Chains 200 folders, each the parent of the next, so that the path text wraps over enough lines
  // to outgrow the screen.
  for (int level = 0; level < 200; ++level) {
    folders.push_back(FileElement::make(QUuid(), u"level-%1"_s.arg(level), u"Folder %1"_s.arg(level), QString(), true));
    // The first folder has no parent and so tops the path; it is also the one the file moves to
    // later in this test.
    if (level > 0) folders.back()->parent = folders[level - 1];
  }
  auto deep = file(u"deep.txt"_s, 12, at("2024-03-05T14:07:00Z"), at("2024-03-01T08:00:00Z"));
  deep->parent = folders.back();
  deep->showInfo();
  settle();
  GetInfoWindowController* window = windowOf(*deep);
  ASSERT_TRUE(window);
  GetInfoViewController* view = window->contentViewController();
  QScrollArea* scroll = window->scrollView();
  QScrollBar* bar = scroll->verticalScrollBar();
  const QRect workArea = window->screen()->availableGeometry();
  // A condition of the test rather than a result: on a screen tall enough for the whole path the
  // checks below would say nothing, so the test stops here with a reason.
  ASSERT_GT(view->height(), workArea.height()) << "the path does not fill the screen";
  EXPECT_TRUE(workArea.contains(window->frameGeometry()));
  EXPECT_TRUE(bar->isVisible());
  EXPECT_FALSE(scroll->horizontalScrollBar()->isVisible());
  // The vertical bar takes its room beside the view, not from it; otherwise the right edge of the
  // text would be hidden.
  EXPECT_EQ(scroll->viewport()->width(), view->width());
  // The range of the bar is the part that does not fit. A view 3000 high in a viewport 1000 high
  // scrolls from 0 to 2000, and at 2000 its last row is in sight.
  EXPECT_EQ(bar->maximum(), view->height() - scroll->viewport()->height());
  // Maps the field into viewport coordinates, which change as the view scrolls, and asks that the
  // whole field lie inside. It is therefore called anew after the bar moves.
  const auto lastFieldShown = [&] {
    const QRect field(view->modifiedLabel()->mapTo(scroll->viewport(), QPoint()), view->modifiedLabel()->size());
    return scroll->viewport()->rect().contains(field);
  };
  // Without this the check after scrolling would prove nothing, as the field might have been in
  // sight from the start.
  EXPECT_FALSE(lastFieldShown());
  bar->setValue(bar->maximum());
  EXPECT_TRUE(lastFieldShown());

  // The path is now just "Folder 0" and the file's name, which fits. The same window must shrink
  // and lose its bar.
  deep->parent = folders.front();
  deep->showInfo();
  settle();
  EXPECT_EQ(windowOf(*deep), window);
  EXPECT_FALSE(bar->isVisible());
  // size() leaves out the window frame, so equality means that no room is left over for a bar or
  // an empty margin.
  EXPECT_EQ(window->size(), view->size());

  // A window that never had to scroll is checked as well as one that shrank back, since the latter
  // has been through a larger size.
  auto small = file(u"small.txt"_s, 12);
  small->showInfo();
  settle();
  GetInfoWindowController* smallWindow = windowOf(*small);
  ASSERT_TRUE(smallWindow);
  EXPECT_FALSE(smallWindow->scrollView()->verticalScrollBar()->isVisible());
  EXPECT_FALSE(smallWindow->scrollView()->horizontalScrollBar()->isVisible());
  EXPECT_EQ(smallWindow->size(), smallWindow->contentViewController()->size());
}

// The window belongs to the window side while it is open: an element that goes leaves an open window
// showing it until the user closes it, and takes a closed one with it.
TEST_F(GetInfoTest, AnOpenWindowOutlivesItsElementAndAClosedOneGoesWithIt) {
  LocaleGuard locale(u"en_US"_s);
  auto folder = FileElement::make(QUuid(), u"docs"_s, u"Docs"_s, QString(), true);
  // The two files differ in who holds them: the folder will share ownership of this one, while the
  // other is held by its local variable.
  auto open = file(u"open.txt"_s, 12);
  auto closed = file(u"closed.txt"_s, 34);
  folder->appendChild(open);
  open->parent = folder;
  open->showInfo();
  closed->showInfo();
  // A QPointer turns null when its object is destroyed, so the test can ask about a window that
  // may be gone. A plain pointer would dangle.
  QPointer<GetInfoWindowController> openWindow(windowOf(*open));
  QPointer<GetInfoWindowController> closedWindow(windowOf(*closed));
  ASSERT_TRUE(openWindow && closedWindow);
  // Closing hides the window but must not destroy it while its element lives, as the next showing
  // proves.
  ASSERT_TRUE(closedWindow->close());
  // A closed window comes back for its element.
  closed->showInfo();
  EXPECT_EQ(windowOf(*closed), closedWindow.data());
  EXPECT_TRUE(closedWindow->isVisible());
  ASSERT_TRUE(closedWindow->close());

  // The folder holds a reference to the file, so dropping the local pointer alone would not end
  // the element.
  folder->removeChild(*open);
  open.reset();
  closed.reset();
  // The window is destroyed through the event queue, so its QPointer turns null after this call,
  // not at the reset above.
  deliverDeletes();
  EXPECT_FALSE(closedWindow);
  ASSERT_TRUE(openWindow);
  EXPECT_TRUE(openWindow->isVisible());
  // The element is gone, so these texts must be held by the window itself, including the path
  // through the folder.
  GetInfoViewController* view = openWindow->contentViewController();
  EXPECT_EQ(view->filenameField()->text(), u"open.txt"_s);
  EXPECT_EQ(view->sizeLabel()->text(), u"12 bytes (12 bytes on disk)"_s);
  EXPECT_EQ(view->whereLabel()->text(), u"Docs \u25B8 open.txt"_s);
  EXPECT_EQ(openWindow->windowTitle(), u"open.txt Info"_s);

  // With no element left to come back for, closing now destroys the window instead of keeping it
  // hidden.
  ASSERT_TRUE(openWindow->close());
  deliverDeletes();
  EXPECT_FALSE(openWindow);
  EXPECT_TRUE(windows.windows().isEmpty());
}

// Real local items: a rename shows at the next Get Info, and folder-ness comes from the disk.
class GetInfoLocalTest : public LocalFolderFixture {
 protected:
  GetInfoLocalTest() : LocalFolderFixture(std::make_unique<AppContext>(memoryDefaults(), Scheduler::Clock::Manual)) {
    context().setGetInfoWindows(&windows);
  }
  ~GetInfoLocalTest() override { context().setGetInfoWindows(nullptr); }
  // Windows whose deletion is still queued are destroyed here, before the base fixture takes its
  // own parts down.
  void TearDown() override {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    LocalFolderFixture::TearDown();
  }

  static void settle() { QCoreApplication::processEvents(); }
  // Takes the last window in the list. That is the item shown last as long as a test opens a new
  // window or repeats the newest one, as the tests below do.
  GetInfoViewController* shown() const {
    const QList<GetInfoWindowController*> made = windows.windows();
    return made.isEmpty() ? nullptr : made.last()->contentViewController();
  }

  WindowGetInfoWindows windows;
};

TEST_F(GetInfoLocalTest, ARenamedItemShowsItsNewNameAndFoldersReadAsFolders) {
  write("Makefile", "all:\n");
  // A directory with the name of an archive: the kind must follow the disk and not the ending.
  mkdir("old.zip");
  write("draft.txt", "notes");
  auto top = openRoot(makeAccount(root));
  ASSERT_TRUE(child(*top, u"Makefile"_s) && child(*top, u"old.zip"_s) && child(*top, u"draft.txt"_s));

  child(*top, u"old.zip"_s)->showInfo();
  ASSERT_TRUE(shown());
  EXPECT_EQ(shown()->kindLabel()->text(), u"Folder"_s);
  child(*top, u"Makefile"_s)->showInfo();
  EXPECT_EQ(shown()->kindLabel()->text(), QMimeDatabase().mimeTypeForName(u"text/x-makefile"_s).comment());

  // The element is kept because its name is about to change, after which a lookup by the old name
  // would no longer find it.
  const FileElement::Ptr draft = child(*top, u"draft.txt"_s);
  draft->showInfo();
  GetInfoViewController* view = shown();
  EXPECT_EQ(view->filenameField()->text(), u"draft.txt"_s);
  // The size is that of the text written above: "notes" has five characters.
  EXPECT_EQ(view->sizeLabel()->text(), u"5 bytes (5 bytes on disk)"_s);
  draft->rename(u"final.md"_s);
  ASSERT_EQ(draft->name(), u"final.md"_s);
  draft->showInfo();
  // The rename keeps the element, so the next showing reuses its window.
  EXPECT_EQ(shown(), view);
  EXPECT_EQ(view->filenameField()->text(), u"final.md"_s);
  EXPECT_EQ(view->window()->windowTitle(), u"final.md Info"_s);
  // Compares the end alone, because the folders before it depend on where the fixture's root lies.
  EXPECT_TRUE(view->whereLabel()->text().endsWith(u" \u25B8 final.md"_s));
}

// "Where" of a local item names the folders from the top of the disk down to the item and ends with its
// name, however the account's folder is written, and the window shows all of it.
TEST_F(GetInfoLocalTest, WhereOfALocalItemEndsWithItsNameAndShowsWhole) {
  write("report with a long name for the line.txt");
  write("A folder with a longer name/notes kept here.txt");
  // The first folder below the disk's top on the way to the root: for a root of /a/b/c this is
  // "a". It is sure to exist, so the last case can look for it when listing "/".
  const std::filesystem::path top = *root.relative_path().begin();
  const struct {
    const char* name;
    std::filesystem::path folder;
    std::vector<QString> rows;
    std::filesystem::path item;
  } cases[] = {
      {"at the root",
       root,
       {u"report with a long name for the line.txt"_s},
       root / "report with a long name for the line.txt"},
      {"one level down",
       root,
       {u"A folder with a longer name"_s, u"notes kept here.txt"_s},
       root / "A folder with a longer name" / "notes kept here.txt"},
      {"a folder with a trailing slash",
       root / "",
       {u"report with a long name for the line.txt"_s},
       root / "report with a long name for the line.txt"},
      {"the top of the disk", "/", {QFile::decodeName(top.c_str())}, "/" / top},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Walks from the account's row to the item, one name of the case at a time, as a user would
    // open the folders.
    FileElement::Ptr row = openRoot(makeAccount(c.folder));
    for (const QString& name : c.rows) {
      // Children are there to find once a folder has been expanded and loaded. The item itself is
      // never expanded, since this runs before each step down.
      if (row->isFolder && !row->isExpanded()) {
        row->setExpanded(true);
        row->loadChildren(true);
      }
      row = child(*row, name);
      // Stops the test with the missing name, since the next step would use a null row.
      ASSERT_TRUE(row) << name.toStdString();
    }
    row->showInfo();
    settle();
    GetInfoViewController* view = shown();
    ASSERT_TRUE(view);
    QStringList parts;
    // relative_path() drops the leading slash, so /a/b/x.txt gives the parts a, b and x.txt. For
    // the item directly under "/" there is one part and no separator.
    for (const std::filesystem::path& part : c.item.relative_path()) parts.append(QFile::decodeName(part.c_str()));
    QLabel* where = view->whereLabel();
    EXPECT_EQ(where->text(), parts.join(u" \u25B8 "_s));
    // Every line of a wrapped path is shown.
    EXPECT_GE(where->height(), where->heightForWidth(where->width()));
    // A widget placed in a QScrollArea becomes a child of its viewport, so the parent is the area
    // that is really visible.
    const QWidget* viewport = view->parentWidget();
    EXPECT_TRUE(viewport->rect().contains(QRect(where->mapTo(viewport, QPoint()), where->size())));
  }
}

}  // namespace
}  // namespace pelmora::test
