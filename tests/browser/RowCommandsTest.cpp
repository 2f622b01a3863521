/*
 * Sends keys, mouse events and menu commands to a browser window and checks what they do to the
 * rows of a local and a cloud account. The fixture builds both accounts, shows the window and
 * expands the roots; a test then selects rows, triggers a command and reads the traces in the
 * recording workspace, the service's journal, the clipboard or the alert dialog. Rows added later
 * need a reload() before they have an index, and scheduled work waits until the manual clock is
 * advanced. The pasteboard test needs no window and works on plain mime data.
 */
#include "browser/RowCommands.h"

#include "BrowserTestSupport.h"
#include "browser/FileOutlineView.h"
#include "browser/OutlineModel.h"
#include "browser/Pasteboard.h"
#include "browser/SearchTextField.h"
#include "browser/ViewController.h"
#include "desktop/ImagePopover.h"
#include "desktop/Popover.h"
#include "desktop/WindowAlerts.h"
#include "elements/Defaults.h"
#include "elements/LoadingElement.h"
#include "elements/UploadElement.h"
#include "elements/WindowMode.h"
#include "platform/UserDefaults.h"
#include "shell/AppContext.h"
#include "support/LocalFolderFixture.h"
#include "support/RecordingWorkspace.h"
#include "support/ScriptedCloudElement.h"
#include "support/Spin.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPaintEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <filesystem>

namespace pelmora::test {
namespace {

namespace fs = std::filesystem;
using Ptr = FileElement::Ptr;

// The placeholder of an upload in progress, as the services put it at the top of a folder.
class UploadRow final : public CloudFileElement, public UploadElement {
 public:
  static std::shared_ptr<UploadRow> make(const QString& name) {
    // The prefix keeps the third argument apart from the plain name: "new.txt" gives
    // "upload:new.txt".
    return std::make_shared<UploadRow>(MakeKey{}, QUuid(), u"upload:"_s + name, name, QString(), false);
  }
  using CloudFileElement::CloudFileElement;
  // Counts the call and stops nothing, so a test can show that a download command passing over
  // this row left its upload alone.
  void stopUpload() override { ++stops; }
  void refreshRowView() override {}
  int stops = 0;
};

// A row with an image, which hands its thumbnail over at once and notes the sizes asked for.
class ImageRow final : public TestElement {
 public:
  static std::shared_ptr<ImageRow> make(const QString& name) {
    return std::make_shared<ImageRow>(MakeKey{}, QUuid(), name, name, false);
  }
  using TestElement::TestElement;
  // The completion runs before this method returns, so a preview can be checked right after the
  // key press. The widths, 96 for large and 48 for small, tell the two requests apart by the size
  // of the popover.
  void loadThumbnail(bool large, ThumbnailCallback completion) override {
    asked.push_back(large);
    QImage image(large ? 96 : 48, 32, QImage::Format_ARGB32);
    image.fill(Qt::red);
    completion(image);
  }
  // Makes this the row that both ways to rename, Return and the menu command, have to refuse.
  bool isModifiable() const override { return false; }
  std::vector<bool> asked;
};

// Counts the requests to close the menu bar window and closes nothing.
class RecordingWindowMode final : public WindowMode {
 public:
  void closeMenuBarWindow() override { ++closes; }
  int closes = 0;
};

// The rectangles of the paints of one widget.
class PaintLog final : public QObject {
 public:
  // The widget must outlive the log, as the destructor goes back to it to take the filter off.
  explicit PaintLog(QWidget* widget) : widget_(widget) { widget->installEventFilter(this); }
  ~PaintLog() override { widget_->removeEventFilter(this); }
  std::vector<QRect> rects;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // Keeps the separate rectangles of the region and not their bounding box: the box around two
    // distant rows would also cover the rows between them, which were not painted.
    if (watched == widget_ && event->type() == QEvent::Paint)
      for (const QRect& rect : static_cast<QPaintEvent*>(event)->region()) rects.push_back(rect);
    // Returning false passes the event on, so the widget still paints as usual.
    return false;
  }

 private:
  QWidget* widget_;
};

// A window like the browser's: the search field above the outline of a local folder account ("local":
// a.txt, Docs with inner.txt) and a cloud account ("Drive": Cloud, b.pdf, Shared, which may not be downloaded, and
// pic.png), both expanded.
class RowCommandsTest : public LocalFolderFixture {
 protected:
  // The settings live in memory and the clock is manual, so a test moves scheduled work on through
  // scheduler().advance().
  RowCommandsTest() : LocalFolderFixture(std::make_unique<AppContext>(memoryDefaults(), Scheduler::Clock::Manual)) {}

  void SetUp() override {
    // HOME belongs to the whole process, so the old value is kept for TearDown() to put back for
    // the tests that follow.
    savedHome_ = qgetenv("HOME");
    fs::create_directories(path("home/Downloads"));
    qputenv("HOME", QByteArray(path("home").c_str()));
    context().setWorkspace(&workspace);
    context().setAlerts(&alerts);
    // A known text lets a test tell an untouched clipboard from one that was written to.
    QGuiApplication::clipboard()->setText(u"previous"_s);
    write("local/a.txt");
    write("local/Docs/inner.txt");
    // These two lie beside the local account's folder, not in it, and serve as the sources to
    // paste from.
    write("outside/one.txt", "1");
    write("outside/two.txt", "2");
    local = makeAccount(path("local"), false);
    cloud = TestAccount::make(u"Drive"_s, Brand::googleDrive);
    cloudFolder = scripted(u"Cloud"_s, true);
    cloudFile = scripted(u"b.pdf"_s);
    shared = scripted(u"Shared"_s, true);
    shared->isDownloadable = false;
    image = ImageRow::make(u"pic.png"_s);
    // The links to the parent and the account are set by hand before the rows enter the list of
    // children.
    for (const Ptr& row : std::vector<Ptr>{cloudFolder, cloudFile, shared, image}) {
      row->parent = cloud->rootElement;
      row->account = cloud;
    }
    cloud->rootElement->children.replaceAll({cloudFolder, cloudFile, shared, image});
    source.list = {local, cloud};
    // Comes last, because open() expands the roots of both accounts and so needs them in the
    // source.
    open();
  }
  void TearDown() override {
    // The window goes first, while the accounts, rows, alerts and workspace that its views work
    // with still exist.
    closeWindow();
    source.list.clear();
    local.reset();
    cloud.reset();
    cloudFolder.reset();
    cloudFile.reset();
    shared.reset();
    image.reset();
    // The Escape test installs a mode that is a local variable of that test, so the context must
    // not go on pointing to it.
    WindowMode::install(context(), nullptr);
    context().setAlerts(nullptr);
    context().setWorkspace(nullptr);
    QGuiApplication::clipboard()->clear();
    qputenv("HOME", savedHome_);
    LocalFolderFixture::TearDown();
  }

  // The rows made here share one service, so its journal collects what was asked of them in one
  // list.
  ScriptedCloudElement::Ptr scripted(const QString& name, bool isFolder = false) {
    auto row = ScriptedCloudElement::make(service, name, isFolder);
    row->setIconLink({});
    return row;
  }
  // Builds the window anew from the present source and settings. The window owns the field and the
  // browser as its children, and the two raw pointers are set afresh here.
  void open() {
    window = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(window.get());
    field = new SearchTextField(window.get());
    layout->addWidget(field);
    browser = new ViewController(source, window.get());
    layout->addWidget(browser);
    window->resize(400, 700);
    window->show();
    alerts.setModeWindow(window.get());
    // With the manual clock, work that is due at once still waits for a call to advance().
    scheduler().advance(Scheduler::Millis(0));
    // The roots need a place in the model before index() can find them to expand, hence a reload
    // before as well as after.
    browser->reload();
    outline().expand(index(local->rootElement));
    outline().expand(index(cloud->rootElement));
    browser->reload();
    outline().setFocus();
  }
  // Leaves `field` and `browser` dangling, so a test that goes on after this must call open()
  // before it uses them. An alert still open is deleted by hand, and the last line carries out the
  // deletions that deleteLater() put off.
  void closeWindow() {
    if (QDialog* dialog = alert()) delete dialog;
    window.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  FileOutlineView& outline() const { return browser->outline(); }
  // Looks the row up on each call, since an index kept from before a reload may no longer be
  // valid.
  QModelIndex index(const Ptr& element) const { return browser->model().indexForElement(element); }
  Ptr localRow(const QString& name) const { return child(*local->rootElement, name); }
  // In the viewport's coordinates, as the mouse events need it. The row must be visible: a row
  // under a collapsed parent has an empty rectangle, whose center means nothing.
  QPoint center(const Ptr& element) const { return outline().visualRect(index(element)).center(); }
  // Collects the rows first and applies them in one step that replaces the old selection, so an
  // empty list clears it. The current index does not move, which matters to a test that goes on
  // with an arrow key.
  void select(const std::vector<Ptr>& rows) {
    QItemSelection selection;
    for (const Ptr& row : rows) selection.select(index(row), index(row));
    outline().selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  }
  QStringList selectedNames() const {
    QStringList names;
    const QModelIndexList rows = browser->selectedRows();
    for (const QModelIndex& row : rows) names.append(browser->model().elementAt(row)->name());
    return names;
  }
  // Goes straight to the outline, whichever widget has the focus.
  void key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyClick(&outline(), key, modifiers);
  }
  // Searches all widgets of the application by object name, so the dialog is found whoever its
  // parent is. A dialog that is closed but not yet deleted is found too; flush the deferred
  // deletions before checking that it has gone.
  static QDialog* alert() {
    const QWidgetList widgets = QApplication::allWidgets();
    for (QWidget* widget : widgets)
      if (widget->objectName() == u"AlertDialog"_s) return static_cast<QDialog*>(widget);
    return nullptr;
  }
  bool previewShown() const { return browser->commands().isImagePopoverShown(); }

  RecordingWorkspace workspace;
  WindowAlerts alerts;
  FakeAccountSource source;
  std::shared_ptr<ScriptedCloudService> service = std::make_shared<ScriptedCloudService>();
  std::shared_ptr<LocalFolder> local;
  std::shared_ptr<TestAccount> cloud;
  ScriptedCloudElement::Ptr cloudFolder;
  ScriptedCloudElement::Ptr cloudFile;
  ScriptedCloudElement::Ptr shared;
  std::shared_ptr<ImageRow> image;
  std::unique_ptr<QWidget> window;
  // Owned by the window through Qt's parent link, like the browser below; neither is to be deleted
  // by hand.
  SearchTextField* field = nullptr;
  ViewController* browser = nullptr;

 private:
  QByteArray savedHome_;
};

// ---- Return

TEST_F(RowCommandsTest, ReturnRenamesOrOpensByModifiersAndSetting) {
  struct Case {
    Qt::KeyboardModifiers modifiers;
    // Without a value the setting was never made; the table sets it to true or leaves it unset.
    std::optional<bool> enterOpens;
    bool opens;
  };
  // Ctrl alone is the exception and the setting swaps the two sides. Unset, only Ctrl+Return opens
  // and the rest rename; with true, only Ctrl+Return renames. Ctrl+Shift does not count as Ctrl:
  // it renames when unset and opens with true.
  const Case cases[] = {
      {Qt::NoModifier, std::nullopt, false},
      {Qt::ControlModifier, std::nullopt, true},
      {Qt::ShiftModifier, std::nullopt, false},
      {Qt::AltModifier, std::nullopt, false},
      {Qt::ControlModifier | Qt::ShiftModifier, std::nullopt, false},
      {Qt::NoModifier, true, true},
      {Qt::ControlModifier, true, false},
      {Qt::ShiftModifier, true, true},
      {Qt::AltModifier, true, true},
      {Qt::ControlModifier | Qt::ShiftModifier, true, true},
  };
  const Ptr file = localRow(u"a.txt"_s);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "modifiers " << c.modifiers.toInt() << " enterOpens "
                                    << c.enterOpens.has_value());
    context().defaults().enterOpens.setEnabled(c.enterOpens);
    // Each case compares the whole list, so the files opened by the case before must go.
    workspace.opened.clear();
    select({file});
    key(Qt::Key_Return, c.modifiers);
    QDialog* dialog = alert();
    if (c.opens) {
      EXPECT_FALSE(dialog);
      EXPECT_EQ(workspace.opened, std::vector<fs::path>{path("local/a.txt")});
      continue;
    }
    EXPECT_TRUE(workspace.opened.empty());
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->findChild<QLabel*>(u"alertTitle"_s)->text(), u"Rename"_s);
    auto* name = dialog->findChild<QLineEdit*>(u"alertField"_s);
    EXPECT_EQ(name->text(), u"a.txt"_s);
    // Only the part before the extension is selected, so typing replaces "a" and keeps ".txt".
    EXPECT_EQ(name->selectedText(), u"a"_s);
    // Without a name, findChild() returns the first button it meets, so this also fixes OK as the
    // first one.
    EXPECT_TRUE(dialog->findChild<QPushButton*>()->text() == u"OK"_s);
    QTest::keyClick(dialog, Qt::Key_Escape);
    // Escape closes the dialog but its deletion is deferred. Without this flush alert() would
    // still find the old dialog, here and in the next case.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_FALSE(alert());
  }
}

TEST_F(RowCommandsTest, ReturnNeedsItsSelection) {
  const Ptr file = localRow(u"a.txt"_s);
  const Ptr folder = localRow(u"Docs"_s);
  // Nothing selected: nothing, whatever the keys and the setting.
  for (const std::optional<bool> enterOpens : {std::optional<bool>(), std::optional<bool>(true)}) {
    context().defaults().enterOpens.setEnabled(enterOpens);
    for (const Qt::KeyboardModifiers modifiers :
         {Qt::KeyboardModifiers(), Qt::KeyboardModifiers(Qt::ControlModifier),
          Qt::KeyboardModifiers(Qt::MetaModifier | Qt::AltModifier), Qt::KeyboardModifiers(Qt::MetaModifier)})
      key(Qt::Key_Return, modifiers);
  }
  // One check covers the eight presses above, four sets of modifiers under two settings, as none
  // of them may leave a dialog, an opened file or a call to the service.
  EXPECT_FALSE(alert());
  EXPECT_TRUE(workspace.opened.empty());
  EXPECT_TRUE(service->journal.isEmpty());

  // Two rows: no prompt for either; Ctrl+Return opens both.
  context().defaults().enterOpens.setEnabled(std::nullopt);
  select({file, folder});
  key(Qt::Key_Return);
  EXPECT_FALSE(alert());
  key(Qt::Key_Return, Qt::ControlModifier);
  EXPECT_EQ(workspace.opened.size(), 2u);

  // A row that may not be changed gets no prompt.
  select({image});
  key(Qt::Key_Return);
  EXPECT_FALSE(alert());
  // The keypad's Enter is another key.
  select({file});
  key(Qt::Key_Enter);
  EXPECT_FALSE(alert());
}

TEST_F(RowCommandsTest, MetaReturnDownloadsOrViewsOnlyTheCloudRowsThatAllowIt) {
  auto upload = UploadRow::make(u"new.txt"_s);
  upload->parent = cloudFolder;
  cloudFolder->insertChild(upload, 0);
  upload->beginUpload(0, nullptr);
  // Taken from the row and not named, so the check below means "unchanged" whatever state
  // beginUpload() sets.
  const TransferState uploading = upload->transferStatus->transferState;
  // The upload needs an index and its folder has to be open before the row can be selected.
  browser->reload();
  outline().expand(index(cloudFolder));
  const Ptr file = localRow(u"a.txt"_s);

  for (const std::optional<bool> enterOpens : {std::optional<bool>(), std::optional<bool>(true)}) {
    context().defaults().enterOpens.setEnabled(enterOpens);
    service->journal.clear();
    // The first round left a transfer on this row; clearing its state lets the second round start
    // from the same point.
    cloudFile->transferStatus->transferState = TransferState::none;
    // Of these four rows only b.pdf is a cloud file that may be downloaded and is not being
    // uploaded, so the journal must hold that single entry, under either setting.
    select({upload, cloudFile, file, shared});
    key(Qt::Key_Return, Qt::MetaModifier | Qt::AltModifier);
    // The upload goes on; the row that may not be downloaded and the local file are passed over.
    EXPECT_EQ(service->journal, QStringList{u"enqueue b.pdf"_s});
    EXPECT_EQ(upload->transferStatus->transferState, uploading);
    EXPECT_EQ(upload->stops, 0);
    EXPECT_TRUE(workspace.opened.empty());
    EXPECT_FALSE(alert());
  }

  select({cloudFile, file});
  // Without Alt the key asks for the web view. The setting is still true from the last round, so
  // this also shows that it does not turn Meta+Return into opening.
  key(Qt::Key_Return, Qt::MetaModifier);
  EXPECT_EQ(cloudFile->webViews, 1);
  EXPECT_TRUE(workspace.opened.empty());
  EXPECT_FALSE(alert());
}

// ---- Escape and Space

TEST_F(RowCommandsTest, EscapeClosesThePreviewOrTheMenuBarWindow) {
  RecordingWindowMode mode;
  WindowMode::install(context(), &mode);
  // Puts an image straight into the popover, with no row or thumbnail involved. A failing
  // ASSERT_TRUE leaves only this lambda, not the test.
  const auto showPreview = [&] {
    browser->commands().imagePopover().show(QImage(20, 20, QImage::Format_ARGB32), outline().viewport());
    ASSERT_TRUE(previewShown());
  };

  // The search field keeps its Escape.
  static_cast<AppContext&>(context()).currentAppType = 1;
  showPreview();
  field->setFocus();
  QTest::keyClick(field, Qt::Key_Escape);
  EXPECT_TRUE(previewShown());
  EXPECT_EQ(mode.closes, 0);

  // One Escape does one thing: the first press closes the preview and leaves the window mode
  // alone, and only the second, with no preview left, reaches it.
  outline().setFocus();
  key(Qt::Key_Escape);
  EXPECT_FALSE(previewShown());
  EXPECT_EQ(mode.closes, 0);
  key(Qt::Key_Escape);
  EXPECT_EQ(mode.closes, 1);

  // With 1 the last Escape closed the window; with 2 the same key must leave the count at 1.
  static_cast<AppContext&>(context()).currentAppType = 2;
  key(Qt::Key_Escape);
  EXPECT_EQ(mode.closes, 1);
}

TEST_F(RowCommandsTest, SpaceShowsAndClosesTheImageBesideItsRow) {
  select({image});
  key(Qt::Key_Space);
  ASSERT_TRUE(previewShown());
  const QRect rowRect = outline().visualRect(index(image));
  // The pointer is kept over the close and the next show, so the size check further down relies on
  // the popover being the same widget.
  const QWidget* popover = browser->commands().imagePopover().popover();
  // Beside the row, at the image's own size and the margin.
  EXPECT_EQ(popover->size(), QSize(48 + 10, 32 + 10));
  // The popover's geometry is in screen coordinates, so the right edge of the row is mapped to
  // them before the two are compared.
  EXPECT_GE(popover->geometry().left(), outline().viewport()->mapToGlobal(rowRect.topRight()).x());
  key(Qt::Key_Space);
  EXPECT_FALSE(previewShown());
  key(Qt::Key_Space, Qt::AltModifier);
  // Three presses make three requests: the Space that closes the preview asks for the small image
  // as well, and Alt asks for the large one.
  EXPECT_EQ(image->asked, (std::vector<bool>{false, false, true}));
  // The large image is 96 by 32, so with the margin the popover grows from 58 by 42 to 106 by 42.
  EXPECT_EQ(popover->size(), QSize(96 + 10, 32 + 10));

  // Two rows: no preview is asked for.
  select({image, cloudFile});
  key(Qt::Key_Space);
  EXPECT_EQ(image->asked.size(), 3u);
}

// ---- Mouse

TEST_F(RowCommandsTest, DoubleClickTogglesFoldersOnceAndOpensFiles) {
  QWidget* viewport = outline().viewport();
  const Ptr folder = localRow(u"Docs"_s);
  const Ptr file = localRow(u"a.txt"_s);
  ASSERT_FALSE(outline().isExpanded(index(folder)));
  QTest::mouseClick(viewport, Qt::LeftButton, {}, center(folder));
  // A folder toggled twice by one double-click would end up collapsed again, so finding it
  // expanded shows that the click and the double-click together toggle it once.
  QTest::mouseDClick(viewport, Qt::LeftButton, {}, center(folder));
  EXPECT_TRUE(outline().isExpanded(index(folder)));
  // The folder has to stay expanded over the reload, or the next double-click would open it and
  // the check for a collapsed folder would fail.
  browser->reload();
  QTest::mouseClick(viewport, Qt::LeftButton, {}, center(folder));
  QTest::mouseDClick(viewport, Qt::LeftButton, {}, center(folder));
  EXPECT_FALSE(outline().isExpanded(index(folder)));
  EXPECT_TRUE(workspace.opened.empty());

  QTest::mouseClick(viewport, Qt::LeftButton, {}, center(file));
  QTest::mouseDClick(viewport, Qt::LeftButton, {}, center(file));
  EXPECT_EQ(workspace.opened, std::vector<fs::path>{path("local/a.txt")});

  // The first click on another row: nothing.
  QTest::mouseClick(viewport, Qt::LeftButton, {}, center(folder));
  QTest::mouseDClick(viewport, Qt::LeftButton, {}, center(file));
  // Still the one file from the double-click before: a double-click whose first click fell on
  // another row adds nothing.
  EXPECT_EQ(workspace.opened.size(), 1u);
  EXPECT_FALSE(outline().isExpanded(index(folder)));
}

TEST_F(RowCommandsTest, AltClickReportsTheRowItWasPressedAndReleasedOn) {
  QWidget* viewport = outline().viewport();
  QSignalSpy reported(&outline(), &FileOutlineView::altClicked);
  const Ptr file = localRow(u"a.txt"_s);
  // The selection is put on a row the clicks do not touch, to show later that Alt+click leaves it
  // as it was.
  select({cloudFolder});

  QTest::mousePress(viewport, Qt::LeftButton, Qt::AltModifier, center(file));
  // Released on another row than it was pressed on, the click counts for neither.
  QTest::mouseRelease(viewport, Qt::LeftButton, Qt::AltModifier, center(cloudFile));
  EXPECT_EQ(reported.count(), 0);
  QTest::mousePress(viewport, Qt::LeftButton, Qt::AltModifier, center(file));
  QTest::mouseRelease(viewport, Qt::LeftButton, Qt::AltModifier, center(file));
  ASSERT_EQ(reported.count(), 1);
  EXPECT_EQ(reported.at(0).at(0).toModelIndex(), index(file));
  EXPECT_EQ(selectedNames(), QStringList{u"Cloud"_s});
  // For a local row the report leads to the file being shown in the file manager, once, although
  // the button was pressed twice.
  ASSERT_EQ(workspace.revealed.size(), 1u);
  EXPECT_EQ(workspace.revealed[0], std::vector<fs::path>{path("local/a.txt")});

  // Where there is no row, the empty row is reported and nothing happens.
  const QPoint below(10, viewport->height() - 2);
  // The point lies just above the lower edge of the viewport. If a row reached down to it, the
  // click below would test the wrong case.
  ASSERT_FALSE(outline().indexAt(below).isValid());
  QTest::mouseClick(viewport, Qt::LeftButton, Qt::AltModifier, below);
  ASSERT_EQ(reported.count(), 2);
  EXPECT_FALSE(reported.at(1).at(0).toModelIndex().isValid());

  // Alt with Shift is an ordinary click.
  QTest::mouseClick(viewport, Qt::LeftButton, Qt::AltModifier | Qt::ShiftModifier, center(file));
  // The count stays at two, so this click was not reported, and it selected the row as a plain
  // click does.
  EXPECT_EQ(reported.count(), 2);
  EXPECT_TRUE(selectedNames().contains(u"a.txt"_s));
}

TEST_F(RowCommandsTest, AltClickDownloadsCloudRowsThatAllowIt) {
  QWidget* viewport = outline().viewport();
  auto upload = UploadRow::make(u"new.txt"_s);
  upload->parent = cloudFolder;
  cloudFolder->insertChild(upload, 0);
  upload->beginUpload(0, nullptr);
  const TransferState uploading = upload->transferStatus->transferState;
  browser->reload();
  outline().expand(index(cloudFolder));

  for (const Ptr& row : std::vector<Ptr>{upload, shared})
    QTest::mouseClick(viewport, Qt::LeftButton, Qt::AltModifier, center(row));
  // Neither the upload nor the row that may not be downloaded reached the service.
  EXPECT_TRUE(service->journal.isEmpty());
  EXPECT_EQ(upload->transferStatus->transferState, uploading);

  QTest::mouseClick(viewport, Qt::LeftButton, Qt::AltModifier, center(cloudFile));
  EXPECT_EQ(service->journal, QStringList{u"enqueue b.pdf"_s});
  // Plays the download through by hand, from its start to the arrival of the file. With the
  // setting left alone, the file is not opened when it arrives.
  cloudFile->start();
  cloudFile->arrive();
  EXPECT_TRUE(workspace.opened.empty());

  context().defaults().optionClickDownloadOpen.setEnabled(true);
  // Takes the finished transfer off the row, so that the second Alt+click begins a new download.
  cloudFile->clearTransfer();
  QTest::mouseClick(viewport, Qt::LeftButton, Qt::AltModifier, center(cloudFile));
  cloudFile->start();
  cloudFile->arrive();
  ASSERT_EQ(workspace.opened.size(), 1u);
  // The Downloads folder is the one SetUp() made under the temporary HOME. Only the folder is
  // compared, not the name of the file.
  EXPECT_EQ(workspace.opened[0].parent_path(), path("home/Downloads"));
}

// ---- Ctrl+Down, the down arrow of the search field

TEST_F(RowCommandsTest, CtrlDownOpensTheSelectionAndDownMoves) {
  const Ptr file = localRow(u"a.txt"_s);
  const Ptr folder = localRow(u"Docs"_s);
  select({file, folder});
  key(Qt::Key_Down, Qt::ControlModifier);
  // Docs comes first although a.txt was named first in select(): the order in which rows are
  // selected does not decide the order of opening.
  EXPECT_EQ(workspace.opened, (std::vector<fs::path>{path("local/Docs"), path("local/a.txt")}));
  EXPECT_EQ(selectedNames().size(), 2);

  select({cloudFolder});
  key(Qt::Key_Down, Qt::ControlModifier | Qt::ShiftModifier);
  // Opening a cloud folder means asking the service for its contents; no path goes to the
  // workspace. Shift beside Ctrl makes no difference here.
  EXPECT_EQ(service->journal, QStringList{u"list Cloud"_s});

  // An arrow key moves on from the current index, which select() does not set, so it is placed on
  // Cloud by hand. The row below is then b.pdf.
  outline().setCurrentIndex(index(cloudFolder));
  key(Qt::Key_Down);
  EXPECT_EQ(selectedNames(), QStringList{u"b.pdf"_s});
}

TEST_F(RowCommandsTest, TheSearchFieldsDownArrowSelectsTheFirstRowInViewThatCanBeSelected) {
  // A root, then a Loading row on top of the cloud rows.
  outline().collapse(index(local->rootElement));
  auto loading = LoadingElement::make(cloud->uuid);
  loading->parent = cloud->rootElement;
  // With the local root collapsed the view reads, from the top: the local root, the Drive root,
  // Loading, Cloud, b.pdf. The first three cannot be selected this way, so the fourth is expected.
  cloud->rootElement->children.replaceAll({loading, cloudFolder, cloudFile});
  browser->reload();
  const QModelIndex top = outline().indexAt(QPoint(1, 1));
  // Makes sure that the view is scrolled to the top; otherwise the rows to be skipped might not be
  // in view at all.
  ASSERT_EQ(browser->model().elementAt(top), local->rootElement);
  field->setFocus();
  browser->commands().selectFirstVisibleRow();
  EXPECT_EQ(selectedNames(), QStringList{u"Cloud"_s});
  // Asks the window for its focus widget, which does not depend on the window being the active
  // one, as hasFocus() would.
  EXPECT_EQ(window->focusWidget(), &outline());

  // Only roots in view: nothing.
  outline().selectionModel()->clearSelection();
  outline().collapse(index(cloud->rootElement));
  browser->commands().selectFirstVisibleRow();
  EXPECT_TRUE(selectedNames().isEmpty());
}

// ---- Hover

TEST_F(RowCommandsTest, ThePointerMarksOneFileRowAtATime) {
  QWidget* viewport = outline().viewport();
  const auto move = [&](const QPoint& at) {
    // Fetched on each call, because the end of the test opens a new window and the viewport above
    // belongs to the first one.
    QWidget* target = outline().viewport();
    QMouseEvent event(QEvent::MouseMove, at, target->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
  };
  // Walks the rows in view from the first root downwards, through all expanded levels, and
  // collects each marked one. Comparing the result with a single name therefore also shows that no
  // second row is marked.
  const auto marked = [&] {
    QStringList names;
    for (QModelIndex row = browser->model().index(0, 0); row.isValid(); row = outline().indexBelow(row))
      if (browser->model().isHoverMarked(row)) names.append(browser->model().elementAt(row)->name());
    return names;
  };
  const Ptr file = localRow(u"a.txt"_s);
  QCoreApplication::processEvents();

  move(center(file));
  EXPECT_EQ(marked(), QStringList{u"a.txt"_s});
  // Carries out the repaint due to the first mark now, so that the log below does not count it.
  QCoreApplication::processEvents();
  {
    // Within one row nothing is painted again; to another row, only the two rows.
    PaintLog paints(viewport);
    move(center(file) + QPoint(5, 2));
    QCoreApplication::processEvents();
    EXPECT_TRUE(paints.rects.empty());
    move(center(cloudFile));
    QCoreApplication::processEvents();
    EXPECT_EQ(marked(), QStringList{u"b.pdf"_s});
    const QRect from = outline().visualRect(index(file));
    const QRect to = outline().visualRect(index(cloudFile));
    ASSERT_FALSE(paints.rects.empty());
    // Each painted rectangle must lie, from top to bottom, inside the row that was left or the row
    // that was entered. Its width does not matter.
    for (const QRect& rect : paints.rects)
      EXPECT_TRUE((rect.top() >= from.top() && rect.bottom() <= from.bottom()) ||
                  (rect.top() >= to.top() && rect.bottom() <= to.bottom()))
          << rect.top() << ".." << rect.bottom();
  }
  // A root is never marked.
  move(center(cloud->rootElement));
  EXPECT_TRUE(marked().isEmpty());

  // Leaving the view, a wheel scroll and a press on the scroll bar each clear the mark.
  const std::vector<std::function<void()>> clears = {
      [&] {
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(viewport, &leave);
      },
      [&] {
        // An angle of -120 is one notch of a usual wheel, turned downwards.
        QWheelEvent wheel(center(file), viewport->mapToGlobal(center(file)), QPoint(), QPoint(0, -120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(viewport, &wheel);
      },
      [&] {
        // Makes the scroll bar signal a press and a release without a mouse event or a change of
        // its value.
        outline().verticalScrollBar()->setSliderDown(true);
        outline().verticalScrollBar()->setSliderDown(false);
      },
  };
  for (const auto& clear : clears) {
    // The wheel may have scrolled the view, so each round goes back to the top, where a.txt can be
    // pointed at again.
    outline().scrollToTop();
    move(center(file));
    ASSERT_EQ(marked(), QStringList{u"a.txt"_s});
    clear();
    EXPECT_TRUE(marked().isEmpty());
    EXPECT_FALSE(outline().hoverRow().isValid());
  }

  // Off in the settings: no row is ever marked.
  closeWindow();
  // Changed while no window exists, so the new window is built with the setting already off.
  context().defaults().hoverButtons.setEnabled(false);
  open();
  move(center(localRow(u"a.txt"_s)));
  move(center(cloudFile));
  EXPECT_TRUE(marked().isEmpty());
}

// ---- Copy and paste

TEST_F(RowCommandsTest, CopyWritesTheFilesAndTheNames) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  // Nothing selected: the clipboard stays as it was.
  key(Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(clipboard->text(), u"previous"_s);

  const Ptr file = localRow(u"a.txt"_s);
  select({file, cloudFile});
  key(Qt::Key_C, Qt::ControlModifier);
  const QMimeData* data = clipboard->mimeData();
  ASSERT_TRUE(data);
  const QUrl url = QUrl::fromLocalFile(QString::fromStdString(path("local/a.txt").string()));
  // Only a.txt has a file to point to. The cloud row b.pdf adds its name to the text below but no
  // URL here.
  EXPECT_EQ(data->urls(), QList<QUrl>{url});
  EXPECT_EQ(data->text(), u"a.txt\nb.pdf"_s);
  // The format begins with the action, followed by the encoded URLs on lines of their own, with no
  // line break at the end.
  EXPECT_EQ(data->data(u"x-special/gnome-copied-files"_s), "copy\n" + url.toEncoded());

  // A focused search field copies its own text.
  field->setText(u"query"_s);
  field->selectAll();
  field->setFocus();
  QTest::keyClick(field, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(clipboard->text(), u"query"_s);
  // The text replaces the whole content, so the files copied before must not linger beside it.
  EXPECT_FALSE(clipboard->mimeData()->hasUrls());
}

TEST_F(RowCommandsTest, PasteCopiesTheFirstFileIntoTheOneSelectedRow) {
  const QUrl one = QUrl::fromLocalFile(QString::fromStdString(path("outside/one.txt").string()));
  const QUrl two = QUrl::fromLocalFile(QString::fromStdString(path("outside/two.txt").string()));
  const Ptr folder = localRow(u"Docs"_s);
  // Waits for the file to appear in Docs. Each try moves the manual clock on by 500 ms, since
  // scheduled work would otherwise stand still, however long the loop spins.
  const auto pasted = [&](const std::string& name) {
    return spinUntil([&] {
      scheduler().advance(Scheduler::Millis(500));
      return fs::exists(path("local/Docs/" + name));
    });
  };

  auto* list = new QMimeData();
  list->setUrls({one, two});
  // The clipboard takes ownership of the mime data, so it is neither deleted nor used here
  // afterwards.
  QGuiApplication::clipboard()->setMimeData(list);
  select({folder, localRow(u"a.txt"_s)});
  key(Qt::Key_V, Qt::ControlModifier);
  select({folder});
  key(Qt::Key_V, Qt::ControlModifier);
  ASSERT_TRUE(pasted("one.txt"));
  // Both files were on the clipboard, but only the first is pasted; its source stays where it was.
  EXPECT_FALSE(fs::exists(path("local/Docs/two.txt")));
  EXPECT_TRUE(fs::exists(path("outside/one.txt")));

  // The file managers' own list alone.
  auto* copied = new QMimeData();
  // Here two.txt is named first, so it is the one expected, and one.txt is already in the folder
  // from the paste before. Docs is still selected.
  copied->setData(u"x-special/gnome-copied-files"_s, "copy\n" + two.toEncoded() + "\n" + one.toEncoded());
  QGuiApplication::clipboard()->setMimeData(copied);
  key(Qt::Key_V, Qt::ControlModifier);
  ASSERT_TRUE(pasted("two.txt"));

  // A web link pastes nothing and offers no "Paste in".
  auto* link = new QMimeData();
  link->setUrls({QUrl(u"https://example.com/three.txt"_s)});
  QGuiApplication::clipboard()->setMimeData(link);
  key(Qt::Key_V, Qt::ControlModifier);
  // Gives a paste the same step of the clock that pasted() uses, so that the missing file is not
  // merely late.
  scheduler().advance(Scheduler::Millis(500));
  EXPECT_FALSE(fs::exists(path("local/Docs/three.txt")));
  std::unique_ptr<QMenu> menu = browser->contextMenu(index(folder));
  ASSERT_TRUE(menu);
  const QList<QAction*> actions = menu->actions();
  for (const QAction* action : actions) EXPECT_FALSE(action->text().startsWith(u"Paste"_s));
}

// A name that is not UTF-8 keeps its bytes from the copy to the file manager's list and to our own paste,
// into a local folder and up to a cloud folder.
TEST_F(RowCommandsTest, CopyAndPasteKeepTheBytesOfANameThatIsNotUtf8) {
  // The byte 0xff cannot occur in valid UTF-8. The dot ends the hexadecimal escape, so the
  // extension stays whole.
  write("local/bad\xff.txt", "bytes");
  // The file was written after the window had opened, so the folder is read again before the
  // browser reloads.
  local->rootElement->loadChildren(false);
  browser->reload();
  // The row's name shows U+FFFD for the bad byte. That text no longer says which byte it was, so
  // copy and paste have to work from the real path.
  const Ptr file = localRow(u"bad\uFFFD.txt"_s);
  ASSERT_TRUE(file);
  select({file});
  key(Qt::Key_C, Qt::ControlModifier);
  const QMimeData* data = QGuiApplication::clipboard()->mimeData();
  ASSERT_TRUE(data);
  // Built from the raw bytes of the path; going through a QString would lose the 0xff.
  const QByteArray real = "file://" + QByteArray(path("local/bad\xff.txt").c_str());
  for (const QString& format : {u"text/uri-list"_s, u"x-special/gnome-copied-files"_s}) {
    SCOPED_TRACE(format.toStdString());
    QByteArrayList urls;
    // Keeps only the URL lines, which drops the "copy" line of the second format, and trims the
    // carriage return that ends the lines of a text/uri-list.
    for (const QByteArray& line : data->data(format).split('\n'))
      if (line.startsWith("file:")) urls.append(line.trimmed());
    // What a file manager reads: the percent-encoded bytes of the real file.
    ASSERT_EQ(urls.size(), 1);
    EXPECT_EQ(QByteArray::fromPercentEncoding(urls.first()), real) << urls.first().constData();
  }

  const Ptr folder = localRow(u"Docs"_s);
  select({folder});
  key(Qt::Key_V, Qt::ControlModifier);
  ASSERT_TRUE(spinUntil([&] { return fs::exists(path("local/Docs/bad\xff.txt")); }));
  EXPECT_TRUE(fs::exists(path("local/bad\xff.txt")));

  select({cloudFolder});
  key(Qt::Key_V, Qt::ControlModifier);
  // The row for the upload is in the folder as soon as the key press returns, so nothing has to be
  // waited for.
  ASSERT_FALSE(cloudFolder->children.isEmpty());
  const auto upload = std::dynamic_pointer_cast<ScriptedCloudElement>(cloudFolder->children.at(0));
  ASSERT_TRUE(upload && upload->uploadSource);
  // Compares the path itself, so a source put together from the displayed name would fail.
  EXPECT_EQ(*upload->uploadSource, path("local/bad\xff.txt"));
  // The temporary folder's own clean-up cannot remove a name that is not UTF-8.
  for (const char* name : {"local/bad\xff.txt", "local/Docs/bad\xff.txt"}) fs::remove(path(name));
}

TEST(PasteboardTest, TheFirstFileUrlPassesOverOtherSchemes) {
  struct Case {
    const char* name;
    QList<QUrl> urls;
    QByteArray copied;
    std::optional<QUrl> expected;
  };
  // The space in this name is written as %20 in the encoded list, so the "cut" case also checks
  // that the URL is decoded again.
  const QUrl a = QUrl::fromLocalFile(u"/tmp/a b.txt"_s);
  const QUrl b = QUrl::fromLocalFile(u"/tmp/b.txt"_s);
  const QUrl web(u"https://example.com/c"_s);
  // The ordinary URL list is searched first, for its first file URL. Only when it has none does
  // the file managers' list count: with {web} and "copy" plus b the answer is b, with {a} and the
  // same list it is a. A lone "copy" names no file and gives nothing.
  const Case cases[] = {
      {"list", {a, b}, {}, a},
      {"web link first", {web, b}, {}, b},
      {"only web links", {web}, {}, std::nullopt},
      {"the file managers' list", {}, "copy\n" + b.toEncoded() + "\n" + a.toEncoded(), b},
      {"a cut is pasted as a copy", {}, "cut\n" + a.toEncoded() + "\n", a},
      {"the list before the file managers'", {a}, "copy\n" + b.toEncoded(), a},
      {"web links, then the file managers' list", {web}, "copy\n" + b.toEncoded(), b},
      {"an empty file managers' list", {}, "copy", std::nullopt},
      {"nothing", {}, {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QMimeData data;
    // An empty field leaves its format off altogether, so the "nothing" case has neither of the
    // two.
    if (!c.urls.isEmpty()) data.setUrls(c.urls);
    if (!c.copied.isEmpty()) data.setData(u"x-special/gnome-copied-files"_s, c.copied);
    EXPECT_EQ(Pasteboard::firstFileUrl(&data), c.expected);
  }
  EXPECT_EQ(Pasteboard::firstFileUrl(nullptr), std::nullopt);
}

// ---- The main menu's and the touch bar's commands

// A cloud row that hands out a fixed sharing link and notes the kinds asked for.
class LinkRow final : public CloudFileElement {
 public:
  static std::shared_ptr<LinkRow> make(const QString& name) {
    return std::make_shared<LinkRow>(MakeKey{}, QUuid(), u"link:"_s + name, name, QString(), false);
  }
  using CloudFileElement::CloudFileElement;
  // Answers before returning, so the clipboard can be checked right after the command.
  void shareLink(LinkType kind, LinkCallback completion) override {
    asked.push_back(kind);
    completion(u"https://www.dropbox.com/s/abc/report.pdf"_s, std::nullopt);
  }
  void refreshRowView() override {}
  std::vector<LinkType> asked;
};

// An account of one kind over any root row.
class RootedAccount final : public Account {
 public:
  static std::shared_ptr<RootedAccount> make(Brand brand, std::shared_ptr<FileElement> root) {
    auto account = std::make_shared<RootedAccount>(
        u"Account"_s, AccountConfig{QUuid::createUuid(), brand, Sort::aZ, true, std::nullopt}, std::move(root));
    // Needs the shared pointer to the account, which does not exist until make_shared() has
    // returned, so the constructor cannot do this itself.
    attachRoot(account);
    return account;
  }
  RootedAccount(const QString& name, const AccountConfig& config, std::shared_ptr<FileElement> root)
      : Account(name, config, std::move(root)) {}
};

TEST_F(RowCommandsTest, RenameFromTheMenuAsksOnlyForOneRowThatMayChange) {
  // The three selections that must not prompt are two rows at once, one row that may not be
  // changed, and none.
  for (const std::vector<Ptr>& rows : std::vector<std::vector<Ptr>>{{localRow(u"a.txt"_s), cloudFile}, {image}, {}}) {
    select(rows);
    browser->renameSelected();
    EXPECT_FALSE(alert());
  }
  select({localRow(u"a.txt"_s)});
  browser->renameSelected();
  // The dialog is left open at the end; closeWindow() deletes it during TearDown().
  QDialog* dialog = alert();
  ASSERT_TRUE(dialog);
  EXPECT_EQ(dialog->findChild<QLabel*>(u"alertTitle"_s)->text(), u"Rename"_s);
  EXPECT_EQ(dialog->findChild<QLineEdit*>(u"alertField"_s)->text(), u"a.txt"_s);
}

TEST_F(RowCommandsTest, CopyShareableLinkCopiesTheLinkOfTheOneCloudRow) {
  auto row = LinkRow::make(u"report.pdf"_s);
  row->parent = cloud->rootElement;
  cloud->rootElement->children.replaceAll({cloudFolder, cloudFile, shared, image, row});
  browser->reload();
  QClipboard* clipboard = QGuiApplication::clipboard();

  // A local row, two rows at once and no row each leave the text from SetUp() in place.
  for (const std::vector<Ptr>& rows : std::vector<std::vector<Ptr>>{{localRow(u"a.txt"_s)}, {row, cloudFile}, {}}) {
    select(rows);
    browser->copyShareableLink();
    EXPECT_EQ(clipboard->text(), u"previous"_s);
  }
  // For the selection of two rows, too, the link was never asked for, so no request is made only
  // to be thrown away.
  EXPECT_TRUE(row->asked.empty());

  select({row});
  browser->copyShareableLink();
  // The menu names no kind of link: the service's usual one is asked for.
  EXPECT_EQ(row->asked, std::vector<LinkType>{LinkType::get});
  EXPECT_EQ(clipboard->text(), u"https://www.dropbox.com/s/abc/report.pdf"_s);
}

TEST_F(RowCommandsTest, UploadOpensThePanelOfTheOneCloudFolderMeant) {
  auto inner = scripted(u"inner.pdf"_s);
  cloudFolder->setChildren({inner});
  browser->reload();
  outline().expand(index(cloudFolder));
  browser->reload();
  struct Case {
    const char* name;
    std::vector<Ptr> rows;
    int folderPanels;
  };
  const Case cases[] = {
      {"a cloud folder: its own", {cloudFolder}, 1},
      {"a cloud file: its folder's", {inner}, 1},
      {"a local row: none", {localRow(u"Docs"_s)}, 0},
      {"two rows: none", {cloudFolder, inner}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share this folder and its counter, so each one starts from zero.
    cloudFolder->panelsAsked = 0;
    select(c.rows);
    browser->genericUpload();
    EXPECT_EQ(cloudFolder->panelsAsked, c.folderPanels);
    // The menu command opens the panel without handing over a completion.
    EXPECT_EQ(cloudFolder->panelsWithCompletion, 0);
  }

  // Nothing selected: the root of the only account, when it is a cloud one.
  auto root = scripted(u"Cloud root"_s, true);
  // The source changes but the browser is not reloaded, so the command has to find the only
  // account in the source itself and not in the rows shown.
  source.list = {RootedAccount::make(Brand::dropbox, root)};
  select({});
  browser->genericUpload();
  EXPECT_EQ(root->panelsAsked, 1);
  source.list = {local, RootedAccount::make(Brand::dropbox, root)};
  // With two accounts it is not clear which root is meant, so the count stays at one.
  browser->genericUpload();
  EXPECT_EQ(root->panelsAsked, 1) << "two accounts: none";
}

TEST_F(RowCommandsTest, DownloadAndShowInFileManagerTakeTheirKindOfRowsOnly) {
  auto upload = UploadRow::make(u"new.txt"_s);
  upload->parent = cloud->rootElement;
  cloud->rootElement->children.replaceAll({upload, cloudFolder, cloudFile, shared, image});
  upload->beginUpload(0, nullptr);
  browser->reload();
  const Ptr file = localRow(u"a.txt"_s);
  const Ptr folder = localRow(u"Docs"_s);

  // Of the four selected rows only b.pdf is queued; the upload, the row that may not be downloaded
  // and the local file are passed over.
  select({upload, cloudFile, shared, file});
  browser->genericDownload();
  EXPECT_EQ(service->journal, QStringList{u"enqueue b.pdf"_s});
  EXPECT_EQ(upload->stops, 0);

  // The file manager is asked even for no local row.
  select({cloudFile});
  browser->genericShowInFinder();
  // The cloud row drops out and the two local paths go to the file manager in a single call, Docs
  // before a.txt. The empty list before them comes from the selection of a cloud row alone.
  select({file, cloudFile, folder});
  browser->genericShowInFinder();
  EXPECT_EQ(workspace.revealed, (std::vector<std::vector<fs::path>>{{}, {path("local/Docs"), path("local/a.txt")}}));
}

}  // namespace
}  // namespace pelmora::test
