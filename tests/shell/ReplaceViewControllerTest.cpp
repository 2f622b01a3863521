// The name-conflict prompts: one window for all open prompts, one question at a time.
#include "shell/ReplaceViewController.h"

#include "shell/MasterReplaceViewController.h"
#include "shell/WindowReplacePrompt.h"
#include "support/UiContextTest.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QWindow>

#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace pelmora::test {
namespace {

struct Answer {
  ReplaceResponse response;
  QList<QUrl> urls;
  bool operator==(const Answer&) const = default;
};

void PrintTo(const Answer& answer, std::ostream* out) {
  *out << "(" << static_cast<int>(answer.response) << ",";
  for (const QUrl& url : answer.urls) *out << " " << url.fileName().toStdString();
  *out << ")";
}

QUrl source(const QString& name) { return QUrl::fromLocalFile(u"/home/user/Source/"_s + name); }

class ReplaceViewControllerTest : public UiContextTest {
 protected:
  ~ReplaceViewControllerTest() override { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

  // Presents a prompt whose answers go to `answers`.
  void present(const QList<QUrl>& urls, std::vector<Answer>& answers, bool isMove = true) {
    prompt.present(urls, isMove, [&answers](ReplaceResponse response, const QList<QUrl>& answered) {
      answers.push_back({response, answered});
    });
  }
  MasterReplaceViewController* master() const {
    MasterReplaceWindowController* window = prompt.masterWindowController();
    return window != nullptr ? window->contentViewController() : nullptr;
  }
  ReplaceViewController* shown(int index) const { return master()->replaceViewControllers().at(index); }
  static void press(ReplaceViewController* shownPrompt, const QString& button) {
    shownPrompt->findChild<QPushButton*>(button)->click();
  }
  // The stack top to bottom: "prompt" or "line".
  QStringList stack() const {
    QStringList views;
    for (QWidget* view : master()->arrangedViews())
      views.append(dynamic_cast<ReplaceViewController*>(view) != nullptr ? u"prompt"_s : u"line"_s);
    return views;
  }

  WindowReplacePrompt prompt;
};

TEST_F(ReplaceViewControllerTest, TheQuestionNamesTheItemAndWhetherItIsMovedOrCopied) {
  const struct {
    bool isMove;
    QString expected;
  } cases[] = {
      {true,
       u"An item named \"b.txt\" already exists in this location. Do you want to replace it with the one you're moving?"_s},
      {false,
       u"An item named \"b.txt\" already exists in this location. Do you want to replace it with the one you're copying?"_s},
  };
  std::vector<Answer> answers;
  for (const auto& c : cases) present({source(u"b.txt"_s)}, answers, c.isMove);
  ASSERT_EQ(master()->replaceViewControllers().size(), 2);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(shown(i)->textField()->text(), cases[i].expected);
    EXPECT_EQ(shown(i)->textField()->textFormat(), Qt::PlainText);
  }
}

// Each prompt goes through its items first to last; the check box, shown while more than one waits, gives
// the answer to all of them; Stop ends the prompt and the items left get no answer.
TEST_F(ReplaceViewControllerTest, AnswersComeOneItemAtATimeOrAllAtOnceOrStop) {
  const QUrl a = source(u"a.txt"_s), b = source(u"b.txt"_s), c = source(u"c.txt"_s);
  struct Step {
    QString button;
    bool applyToAll = false;
  };
  const struct {
    const char* what;
    QList<QUrl> urls;
    std::vector<Step> steps;
    QStringList asked;           // the item named before each step
    std::vector<bool> boxShown;  // before each step
    std::vector<Answer> answers;
  } cases[] = {
      {"one item replaced", {b}, {{u"replace"_s}}, {u"b.txt"_s}, {false}, {{ReplaceResponse::replace, {b}}}},
      {"three items one by one",
       {a, b, c},
       {{u"keepBoth"_s}, {u"replace"_s}, {u"keepBoth"_s}},
       {u"a.txt"_s, u"b.txt"_s, u"c.txt"_s},
       {true, true, false},
       {{ReplaceResponse::keepBoth, {a}}, {ReplaceResponse::replace, {b}}, {ReplaceResponse::keepBoth, {c}}}},
      {"the box on at the first, then Replace",
       {a, b, c},
       {{u"replace"_s, true}},
       {u"a.txt"_s},
       {true},
       {{ReplaceResponse::replace, {a, b, c}}}},
      {"the box on at the second, then Keep Both",
       {a, b, c},
       {{u"replace"_s}, {u"keepBoth"_s, true}},
       {u"a.txt"_s, u"b.txt"_s},
       {true, true},
       {{ReplaceResponse::replace, {a}}, {ReplaceResponse::keepBoth, {b, c}}}},
      {"Keep Both, then Stop",
       {a, b, c},
       {{u"keepBoth"_s}, {u"stop"_s}},
       {u"a.txt"_s, u"b.txt"_s},
       {true, true},
       {{ReplaceResponse::keepBoth, {a}}, {ReplaceResponse::stop, {}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Answer> answers;
    present(c.urls, answers);
    QPointer<MasterReplaceWindowController> window(prompt.masterWindowController());
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->isVisible());
    ASSERT_EQ(master()->replaceViewControllers().size(), 1);
    QPointer<ReplaceViewController> asking(shown(0));
    for (size_t i = 0; i < c.steps.size(); ++i) {
      ASSERT_TRUE(asking);
      EXPECT_TRUE(asking->textField()->text().contains(u"\""_s + c.asked[static_cast<qsizetype>(i)] + u"\""_s))
          << asking->textField()->text().toStdString();
      EXPECT_EQ(asking->applyAllButton()->isVisible(), c.boxShown[i]) << "step " << i;
      asking->applyAllButton()->setChecked(c.steps[i].applyToAll);
      press(asking, c.steps[i].button);
    }
    EXPECT_EQ(answers, c.answers);
    // The last prompt answered, the window closes and a later one gets a new window.
    EXPECT_FALSE(prompt.masterWindowController());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(window);
    EXPECT_EQ(answers, c.answers) << "nothing more is answered";
  }
}

TEST_F(ReplaceViewControllerTest, PromptsOpenAtTheSameTimeShareOneWindowWithALineBetween) {
  std::vector<Answer> first, second;
  present({source(u"a.txt"_s)}, first);
  MasterReplaceWindowController* window = prompt.masterWindowController();
  present({source(u"b.txt"_s)}, second);
  EXPECT_EQ(prompt.masterWindowController(), window);
  EXPECT_EQ(stack(), (QStringList{u"prompt"_s, u"line"_s, u"prompt"_s}));
  EXPECT_TRUE(QTest::qWaitForWindowActive(window));

  // The later one answered: it goes with the line before it; the window stays for the earlier one.
  press(shown(1), u"replace"_s);
  EXPECT_EQ(stack(), (QStringList{u"prompt"_s}));
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(second, (std::vector<Answer>{{ReplaceResponse::replace, {source(u"b.txt"_s)}}}));
  EXPECT_TRUE(first.empty());

  // Another one, and the earlier one answered first: the line stays at the top.
  std::vector<Answer> third;
  present({source(u"c.txt"_s)}, third);
  EXPECT_EQ(stack(), (QStringList{u"prompt"_s, u"line"_s, u"prompt"_s}));
  press(shown(0), u"keepBoth"_s);
  EXPECT_EQ(stack(), (QStringList{u"line"_s, u"prompt"_s}));
  EXPECT_TRUE(shown(0)->textField()->text().contains(u"\"c.txt\""_s));
  press(shown(0), u"stop"_s);
  EXPECT_EQ(first, (std::vector<Answer>{{ReplaceResponse::keepBoth, {source(u"a.txt"_s)}}}));
  EXPECT_EQ(third, (std::vector<Answer>{{ReplaceResponse::stop, {}}}));
  EXPECT_FALSE(prompt.masterWindowController());
}

TEST_F(ReplaceViewControllerTest, ClosingTheWindowAnswersNothingAndTheNextPromptBringsItBack) {
  std::vector<Answer> first, second;
  present({source(u"a.txt"_s), source(u"b.txt"_s)}, first);
  MasterReplaceWindowController* window = prompt.masterWindowController();
  ASSERT_TRUE(window->close());
  EXPECT_FALSE(window->isVisible());
  EXPECT_TRUE(first.empty());

  present({source(u"c.txt"_s)}, second);
  EXPECT_EQ(prompt.masterWindowController(), window);
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(stack(), (QStringList{u"prompt"_s, u"line"_s, u"prompt"_s}));
  EXPECT_TRUE(shown(0)->textField()->text().contains(u"\"a.txt\""_s));
  EXPECT_TRUE(shown(0)->applyAllButton()->isVisible());
  press(shown(0), u"replace"_s);
  EXPECT_EQ(first, (std::vector<Answer>{{ReplaceResponse::replace, {source(u"a.txt"_s)}}}));
  EXPECT_TRUE(second.empty());
}

// An answer that runs into another conflict presents it from inside the handler: the window stays for it.
TEST_F(ReplaceViewControllerTest, AnAnswerThatBringsAnotherPromptKeepsTheWindowForIt) {
  std::vector<Answer> later;
  bool presented = false;
  prompt.present({source(u"a.txt"_s)}, true, [&](ReplaceResponse, const QList<QUrl>&) {
    present({source(u"d.txt"_s)}, later);
    presented = true;
  });
  MasterReplaceWindowController* window = prompt.masterWindowController();
  press(shown(0), u"keepBoth"_s);
  ASSERT_TRUE(presented);
  EXPECT_EQ(prompt.masterWindowController(), window);
  EXPECT_TRUE(window->isVisible());
  ASSERT_EQ(master()->replaceViewControllers().size(), 1);
  EXPECT_TRUE(shown(0)->textField()->text().contains(u"\"d.txt\""_s));
}

// A prompt still open when the program ends drops its handler unanswered, with what it holds.
TEST_F(ReplaceViewControllerTest, PromptsLeftOpenAtTheEndAreDroppedUnanswered) {
  auto held = std::make_shared<int>(1);
  std::weak_ptr<int> watch = held;
  bool answered = false;
  {
    WindowReplacePrompt ending;
    ending.present({source(u"a.txt"_s)}, true,
                   [held, &answered](ReplaceResponse, const QList<QUrl>&) { answered = true; });
    held.reset();
    EXPECT_FALSE(watch.expired());
  }
  EXPECT_TRUE(watch.expired());
  EXPECT_FALSE(answered);
}

// The window opens over the window of the current mode, transient for it; with that window hidden, in the
// middle of the screen.
TEST_F(ReplaceViewControllerTest, TheWindowOpensOverTheWindowItBelongsTo) {
  QWidget owner;
  owner.setGeometry(100, 300, 600, 500);
  WindowReplacePrompt placed([&owner] { return &owner; });
  for (const bool shown : {true, false}) {
    SCOPED_TRACE(shown ? "shown" : "hidden");
    owner.setVisible(shown);
    if (shown) {
      ASSERT_TRUE(QTest::qWaitForWindowExposed(&owner));
    }
    placed.present({source(u"a.txt"_s)}, true, [](ReplaceResponse, const QList<QUrl>&) {});
    MasterReplaceWindowController* window = placed.masterWindowController();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(window->isVisible());
    const QRect over = shown ? owner.frameGeometry() : QGuiApplication::primaryScreen()->availableGeometry();
    // Within the frame's width, which the window's size did not have before it was shown.
    EXPECT_LE((window->frameGeometry().center() - over.center()).manhattanLength(), 4)
        << window->frameGeometry().x() << "," << window->frameGeometry().y();
    EXPECT_EQ(window->windowHandle()->transientParent(), shown ? owner.windowHandle() : nullptr);
    window->contentViewController()->replaceViewControllers().first()->stop();
    ASSERT_EQ(placed.masterWindowController(), nullptr);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

// However many prompts wait, the window stays on the screen and scrolls them; as they are answered it
// shrinks back to fit them without a scroll bar.
TEST_F(ReplaceViewControllerTest, ManyPromptsFitTheScreenWithAScrollBar) {
  std::vector<Answer> answers;
  present({source(u"0.txt"_s)}, answers);
  MasterReplaceWindowController* window = prompt.masterWindowController();
  const int oneTall = window->height();
  EXPECT_FALSE(window->scrollView()->verticalScrollBar()->isVisible());
  EXPECT_EQ(window->size(), window->contentViewController()->size());

  for (int i = 1; i < 30; ++i) present({source(u"%1.txt"_s.arg(i))}, answers);
  const QRect workArea = window->screen()->availableGeometry();
  ASSERT_GT(window->contentViewController()->height(), workArea.height()) << "thirty prompts do not fill the screen";
  EXPECT_TRUE(workArea.contains(window->frameGeometry()));
  QScrollBar* bar = window->scrollView()->verticalScrollBar();
  EXPECT_TRUE(bar->isVisible());
  EXPECT_EQ(bar->maximum(), window->contentViewController()->height() - window->scrollView()->viewport()->height());
  // The last prompt can be scrolled to and answered.
  ReplaceViewController* last = shown(29);
  window->scrollView()->ensureWidgetVisible(last);
  EXPECT_EQ(bar->value(), bar->maximum());
  press(last, u"replace"_s);
  EXPECT_EQ(answers.back(), (Answer{ReplaceResponse::replace, {source(u"29.txt"_s)}}));

  for (int i = 28; i >= 1; --i) press(shown(i), u"stop"_s);
  ASSERT_EQ(master()->replaceViewControllers().size(), 1);
  EXPECT_EQ(window->height(), oneTall);
  EXPECT_FALSE(bar->isVisible());
}

}  // namespace
}  // namespace pelmora::test
