// Rows dragged out to another program on a real X server: a helper program takes the drop, or only looks
// while the drag passes over it.

#include "HelperProcess.h"
#include "X11Session.h"
#include "browser/DragOutSession.h"
#include "browser/OutlineDragData.h"
#include "dropbox/DropboxFixture.h"
#include "local/LocalFileElement.h"
#include "platform/PrivateTempDir.h"
#include "support/Spin.h"

#include <gtest/gtest.h>

#include <QDrag>
#include <QFile>
#include <QMouseEvent>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <filesystem>
#include <fstream>

using namespace pelmora;
using namespace pelmora::test;
using namespace Qt::Literals::StringLiterals;
namespace fs = std::filesystem;

namespace {

// The source of the drag: a press and a move on it start the drag of the session's rows, proposing Copy.
class DragSource final : public QWidget {
 public:
  // The session comes from a callback because it is built only when the drag begins, after the
  // fixture has listed its rows.
  explicit DragSource(std::function<std::shared_ptr<DragOutSession>()> makeSession)
      : makeSession_(std::move(makeSession)) {
    resize(240, 240);
    move(60, 200);
  }
  // Empty until the drag has ended and its session has been told the outcome, so a test may wait
  // on it.
  std::optional<Qt::DropAction> result;

 protected:
  void mouseMoveEvent(QMouseEvent* event) override {
    // Moves go on arriving while the button is down; the flag keeps one widget to a single drag.
    if (!(event->buttons() & Qt::LeftButton) || started_) return;
    started_ = true;
    const std::shared_ptr<DragOutSession> session = makeSession_();
    auto* drag = new QDrag(this);
    drag->setMimeData(new OutlineDragData(session));
    // This blocks in an event loop of its own until the drop or the cancel. Both actions are
    // offered and Copy is the default.
    const Qt::DropAction action = drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::CopyAction);
    session->dragEnded(action);
    result = action;
  }

 private:
  std::function<std::shared_ptr<DragOutSession>()> makeSession_;
  bool started_ = false;
};

// Offers one local row and one Dropbox row, with the app's private temporary folder placed inside
// temp_ so that the tests can look at what a drag leaves there.
class DragOutOnX11 : public DropboxFixture {
 protected:
  void SetUp() override {
    if (!onX11()) GTEST_SKIP() << "needs an X server";
    DropboxFixture::SetUp();
    ASSERT_TRUE(temp_.isValid());
    const fs::path temp = QFile::encodeName(temp_.path()).toStdString();
    context().setPrivateTemp(std::make_unique<PrivateTempDir>(temp, temp));
    fake.addFolder(u"/Docs"_s);
    fake.addFile(u"/Docs/b.pdf"_s, "cloud bytes");
    docs_ = folderRow(u"/docs"_s);
    list(docs_);
    holder_ = FileElement::make(QUuid(), u"local"_s, u"local"_s, QString(), true);
    const fs::path aPath = fs::path(QFile::encodeName(temp_.path()).toStdString()) / "a.txt";
    // The unnamed stream closes at the end of the statement, so the bytes are on disk before the
    // element is made.
    std::ofstream(aPath) << "local bytes";
    local_ = LocalFileElement::make(aPath, holder_);
  }
  void TearDown() override {
    // The helper may still be running here, for instance when a test stops early, so it is killed
    // and waited for.
    if (helper_.state() != QProcess::NotRunning) {
      helper_.kill();
      helper_.waitForFinished();
    }
    local_.reset();
    holder_.reset();
    docs_.reset();
    DropboxFixture::TearDown();
  }

  // Reads the children that SetUp listed. The local row goes first, and the first test expects the
  // files in that order.
  std::shared_ptr<DragOutSession> session() {
    FileElement::Ptr cloud;
    for (const auto& row : docs_->children)
      if (row->name() == u"b.pdf"_s) cloud = row;
    return DragOutSession::make({local_, cloud});
  }
  // Only directories count, and a parent folder that does not exist gives an empty list, hence
  // false.
  bool promiseFolderLeft() const {
    return !QDir(temp_.path() + u"/com.tamberlow.Pelmora"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty();
  }

  // Starts the drop target in a mode and answers where its content is on the screen.
  QRect startHelper(const QString& mode) { return helper_.startShown(QString::fromUtf8(PELMORA_DROP_TARGET), {mode}); }

  // Presses on the source and moves the pointer through `stops` (each relative to the last), then
  // releases: run by xdotool in the background while the drag runs here.
  void drag(DragSource& source, const QList<QPoint>& stops) {
    const QPoint start = contentOnScreen(&source) + QPoint(120, 120);
    ASSERT_TRUE(
        xdotool({u"mousemove"_s, QString::number(start.x()), QString::number(start.y()), u"mousedown"_s, u"1"_s}));
    syncWithServer();
    QStringList steps;
    QPoint at = start;
    for (const QPoint& stop : stops) {
      // The stops are screen positions; this turns each into an offset from the one before.
      const QPoint by = stop - at;
      // Small steps, so that both sides see the pointer pass.
      for (int i = 1; i <= 4; ++i) {
        // Subtracting rounded running totals makes the steps add up to exactly `by`. For 10 pixels
        // the totals are 3, 5, 8 and 10, so the steps are 3, 2, 3 and 2; four equal rounded steps
        // of 3 would overshoot to 12.
        const QPoint step = by * i / 4 - by * (i - 1) / 4;
        // The "--" keeps a negative offset from being read as an option.
        steps << u"mousemove_relative"_s << u"--"_s << QString::number(step.x()) << QString::number(step.y())
              << u"sleep"_s << u"0.25"_s;
      }
      at = stop;
      // A rest at each stop gives the program under the pointer time to answer before the next
      // move or the release.
      steps << u"sleep"_s << u"1"_s;
    }
    steps << u"mouseup"_s << u"1"_s;
    // Returns at once: the caller must then run the event loop, or the source never sees the
    // moves.
    mouse_.start(u"xdotool"_s, steps);
  }

  QTemporaryDir temp_;
  HelperProcess helper_;
  QProcess mouse_;
  FileElement::Ptr holder_;
  FileElement::Ptr local_;
  DropboxFileElement::Ptr docs_;

 private:
};

TEST_F(DragOutOnX11, AnotherProgramTakesALocalAndADropboxFileAndReadsBoth) {
  const QRect target = startHelper(u"drop"_s);
  ASSERT_FALSE(target.isEmpty());
  DragSource source([&] { return session(); });
  source.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&source, static_cast<int>(kRealWaitLimit.count())));
  syncWithServer();
  ASSERT_NO_FATAL_FAILURE(drag(source, {target.center()}));
  // The drag's blocking loop runs inside this wait, so the condition is next checked after the
  // mouse handler has returned, and `result` is set by then.
  ASSERT_TRUE(spinUntil([&] { return helper_.said("done").size() > 0; })) << helper_.read().toStdString();

  ASSERT_TRUE(source.result.has_value());
  EXPECT_EQ(*source.result, Qt::CopyAction);
  const QList<QByteArray> files = helper_.lines("file");
  ASSERT_EQ(files.size(), 2) << helper_.read().toStdString();
  // Each line holds a name and the content in hex.
  EXPECT_EQ(files[0], "a.txt " + QByteArray("local bytes").toHex());
  EXPECT_EQ(files[1], "b.pdf " + QByteArray("cloud bytes").toHex());
  EXPECT_TRUE(promiseFolderLeft()) << "the files handed to the drop stay";
  EXPECT_TRUE(spinUntil([&] { return mouse_.state() == QProcess::NotRunning; }));
}

TEST_F(DragOutOnX11, AProgramThatOnlyLooksWhileTheDragPassesLeavesNoFolder) {
  const QRect target = startHelper(u"hover"_s);
  ASSERT_FALSE(target.isEmpty());
  DragSource source([&] { return session(); });
  source.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&source, static_cast<int>(kRealWaitLimit.count())));
  syncWithServer();
  // A point inside the 240 by 240 source, which accepts no drops, so the release there ends the
  // drag with IgnoreAction.
  const QPoint back = contentOnScreen(&source) + QPoint(60, 60);
  ASSERT_NO_FATAL_FAILURE(drag(source, {target.center(), back}));
  // Waits for the drag's end here and not for the helper, which gets no drop in this test.
  ASSERT_TRUE(spinUntil([&] { return source.result.has_value(); })) << helper_.read().toStdString();

  EXPECT_EQ(*source.result, Qt::IgnoreAction);
  const QList<QByteArray> looked = helper_.said("looked");
  ASSERT_GE(looked.size(), 2) << helper_.read().toStdString();
  EXPECT_EQ(looked[1], "2") << "the helper got both files while it looked";
  // The session heard of the ignored drop before `result` was set, so the folder can be checked
  // without another wait.
  EXPECT_FALSE(promiseFolderLeft()) << "nothing was dropped, so nothing stays";
  EXPECT_TRUE(spinUntil([&] { return mouse_.state() == QProcess::NotRunning; }));
}

}  // namespace
