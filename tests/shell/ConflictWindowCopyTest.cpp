// Files copied into a local folder through the real conflict window: what is free is copied at once, and
// the window asks about the taken names only.
#include "elements/FileElement.h"
#include "local/LocalAccountElement.h"
#include "local/LocalFileElement.h"
#include "shell/AppContext.h"
#include "shell/MasterReplaceViewController.h"
#include "shell/ReplaceViewController.h"
#include "shell/WindowReplacePrompt.h"
#include "support/LocalFolderFixture.h"
#include "support/UiContextTest.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>

#include <fstream>
#include <sstream>

using namespace Qt::Literals::StringLiterals;
namespace fs = std::filesystem;

namespace pelmora::test {
namespace {

class ConflictWindowCopyTest : public LocalFolderFixture {
 protected:
  ConflictWindowCopyTest()
      : LocalFolderFixture(std::make_unique<AppContext>(memoryDefaults(), Scheduler::Clock::Manual)) {
    // Members are built before the constructor's body runs, so the address taken here is that of a
    // finished prompt.
    context().setReplacePrompt(&prompt);
  }
  // The context belongs to the base class and outlives the prompt, so its pointer is taken back
  // before the members go. Deletions posted with deleteLater are then carried out, as no event
  // loop will do it.
  ~ConflictWindowCopyTest() override {
    context().setReplacePrompt(nullptr);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  // The account's tree is let go while the base fixture is still whole.
  void TearDown() override {
    top.reset();
    LocalFolderFixture::TearDown();
  }

  // A missing file reads as an empty string, so each comparison with a non-empty text also proves
  // that the file is there.
  std::string read(const std::string& relative) const {
    std::ifstream in(path(relative));
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // No conflict window gives an empty list, so a test can check the number of questions without a
  // null check first.
  QList<ReplaceViewController*> asking() const {
    MasterReplaceWindowController* window = prompt.masterWindowController();
    return window != nullptr ? window->contentViewController()->replaceViewControllers()
                             : QList<ReplaceViewController*>{};
  }

  WindowReplacePrompt prompt;
  std::shared_ptr<LocalAccountElement> top;
};

TEST_F(ConflictWindowCopyTest, TheSecondOfThreeNamesTakenIsTheOnlyOneAskedAbout) {
  // Each button is one answer to the same conflict. With "keepBoth" the dropped file lands beside
  // the old one and there are four rows; "replace" leaves three rows and new content; "stop" lands
  // nothing, hence the null.
  struct Case {
    const char* button;
    const char* landed;  // where the dropped second file ends up
    std::string keptContent;  // what box/two.txt holds afterwards
    QStringList rows;
  } cases[] = {
      {"keepBoth", "box/two copy.txt", "2 kept",
       {u"one.txt"_s, u"three.txt"_s, u"two copy.txt"_s, u"two.txt"_s}},
      {"replace", "box/two.txt", "2 dropped", {u"one.txt"_s, u"three.txt"_s, u"two.txt"_s}},
      {"stop", nullptr, "2 kept", {u"one.txt"_s, u"three.txt"_s, u"two.txt"_s}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.button);
    // The cases share one fixture, so each starts from fresh folders: a "two copy.txt" left by the
    // first would add a row to the others. The tree and the accounts are dropped before the
    // folders under them are removed.
    top.reset();
    accounts.clear();
    fs::remove_all(path("in"));
    fs::remove_all(path("box"));
    write("in/one.txt", "1");
    write("in/two.txt", "2 dropped");
    write("in/three.txt", "3");
    write("box/two.txt", "2 kept");
    top = openRoot(makeAccount(root));
    auto box = std::dynamic_pointer_cast<LocalFileElement>(child(*top, u"box"_s));
    ASSERT_TRUE(box);
    box->loadChildren(true);

    // All three go in one call, with the taken name in the middle, so a copy that halted at the
    // conflict would miss three.txt.
    box->receiveUrls(0, {QUrl::fromLocalFile(QString::fromStdString(path("in/one.txt").string())),
                         QUrl::fromLocalFile(QString::fromStdString(path("in/two.txt").string())),
                         QUrl::fromLocalFile(QString::fromStdString(path("in/three.txt").string()))});

    // The free names are copied before the question is answered.
    EXPECT_EQ(read("box/one.txt"), "1");
    EXPECT_EQ(read("box/three.txt"), "3");
    const auto shown = asking();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_TRUE(shown.first()->textField()->text().contains(u"\"two.txt\""_s))
        << shown.first()->textField()->text().toStdString();
    EXPECT_TRUE(shown.first()->textField()->text().endsWith(u"the one you're copying?"_s))
        << shown.first()->textField()->text().toStdString();
    EXPECT_FALSE(shown.first()->applyAllButton()->isVisible()) << "one item asked about";

    // The button is found by its object name. A click runs its slots before it returns, so the
    // checks below need no wait.
    shown.first()->findChild<QPushButton*>(QString::fromLatin1(c.button))->click();

    EXPECT_FALSE(prompt.masterWindowController()) << "the window closes with its last answer";
    if (c.landed != nullptr) {
      EXPECT_EQ(read(c.landed), "2 dropped");
    }
    EXPECT_EQ(read("box/two.txt"), c.keptContent);
    EXPECT_EQ(read("in/two.txt"), "2 dropped") << "a copy leaves the source";
    EXPECT_EQ(names(*box), c.rows);
    // The folder on disk must hold as many entries as the tree has rows, which catches a leftover
    // file that the tree does not list.
    EXPECT_EQ(std::distance(fs::directory_iterator(path("box")), {}), c.rows.size());
  }
}

}  // namespace
}  // namespace pelmora::test
