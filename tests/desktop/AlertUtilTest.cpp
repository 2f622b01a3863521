/*
 * Drives real alert windows with key presses and clicks and checks the answers their callbacks
 * get, the text they select, and their size and place. An alert over a given window is found as
 * that window's child by object name and acted on after the call returns; a modal one blocks, so a
 * zero timer queued before the call does the acting from within its event loop. Closed alerts are
 * deleted later, so deferred deletes are sent by hand where a later lookup could still find the
 * old one. A WindowAlerts on a test's stack is taken out of the context before the test ends.
 */
#include "desktop/AlertUtil.h"

#include "desktop/WindowAlerts.h"
#include "support/ContextTest.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWidget>

using namespace Qt::Literals::StringLiterals;

namespace pelmora::test {
namespace {

class AlertUtilTest : public ContextTest {
 public:
  AlertUtilTest() {
    window.resize(400, 300);
    window.show();
  }

  QDialog* alert() const { return window.findChild<QDialog*>(u"AlertDialog"_s); }
  QLineEdit* field() const { return alert() ? alert()->findChild<QLineEdit*>(u"alertField"_s) : nullptr; }
  // An alert has to be open, as alert() is used without a check. The text has to match exactly.
  QPushButton* button(const QString& title) const {
    const QList<QPushButton*> buttons = alert()->findChildren<QPushButton*>();
    for (QPushButton* candidate : buttons)
      if (candidate->text() == title) return candidate;
    return nullptr;
  }

  QWidget window;
};

TEST_F(AlertUtilTest, InputDialogAnswersByKeyAndButton) {
  struct Case {
    const char* what;
    std::function<void(AlertUtilTest&)> act;
    std::optional<QString> expected;
  };
  const Case cases[] = {
      {"Return takes the first button with the text",
       [](AlertUtilTest& t) {
         t.field()->setText(u"notes"_s);
         QTest::keyClick(t.field(), Qt::Key_Return);
       },
       u"notes"_s},
      {"an emptied field gives an empty text",
       [](AlertUtilTest& t) {
         t.field()->clear();
         QTest::keyClick(t.field(), Qt::Key_Return);
       },
       u""_s},
      {"Escape gives nothing", [](AlertUtilTest& t) { QTest::keyClick(t.field(), Qt::Key_Escape); }, std::nullopt},
      {"Cancel gives nothing", [](AlertUtilTest& t) { t.button(u"Cancel"_s)->click(); }, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Escape and Cancel answer with nullopt, which is also what answer starts with. Only this flag
    // shows that the callback ran at all.
    bool called = false;
    std::optional<QString> answer;
    AlertUtil::twoButtonInputDialog(&window, u"New Folder"_s, std::nullopt, u"untitled folder"_s, u"OK"_s, false,
                                    [&](const std::optional<QString>& given) {
                                      called = true;
                                      answer = given;
                                    });
    ASSERT_TRUE(field());
    EXPECT_EQ(field()->selectedText(), u"untitled folder"_s);
    c.act(*this);
    EXPECT_TRUE(called);
    EXPECT_EQ(answer, c.expected);
    // No event loop runs here to carry out the deletion that closing the alert asked for, so it is
    // delivered by hand; else alert() would still find the old window.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(alert());
  }
}

TEST_F(AlertUtilTest, RenamePromptSelectsTheNameWithoutItsExtension) {
  // The cut is at the last dot, so report.final.pdf keeps report.final, but a dot that starts the
  // name, as in .bashrc, begins no extension. The emoji takes two UTF-16 units in a QString: its
  // selection is 2 + 1 + 5 = 8 units long, and a count by characters would stop one short.
  const struct {
    QString name;
    QString selected;
  } cases[] = {
      {u"report.final.pdf"_s, u"report.final"_s},
      {u"README"_s, u"README"_s},
      {u".bashrc"_s, u".bashrc"_s},
      {u"\U0001F600 photo.jpeg"_s, u"\U0001F600 photo"_s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name.toStdString());
    AlertUtil::twoButtonInputDialog(&window, u"Rename"_s, std::nullopt, c.name, u"OK"_s, true,
                                    [](const std::optional<QString>&) {});
    ASSERT_TRUE(field());
    EXPECT_EQ(field()->selectedText(), c.selected);
    // Taking the focus again selects the same.
    field()->deselect();
    // A line edit given the focus by Tab selects its whole text by default. The event is sent
    // directly, so the test does not need the window system to hand over the focus.
    QFocusEvent focusIn(QEvent::FocusIn, Qt::TabFocusReason);
    QApplication::sendEvent(field(), &focusIn);
    EXPECT_EQ(field()->selectedText(), c.selected);
    QTest::keyClick(field(), Qt::Key_Escape);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

TEST_F(AlertUtilTest, TwoButtonDialogAnswersEachButtonAndEscapeOnlyForCancel) {
  std::vector<int> answers;
  AlertUtil::twoButtonDialog(&window, u"Viewing"_s, u"text"_s, u"OK"_s, u"Not OK, disable this functionality"_s,
                             [&](int answer) { answers.push_back(answer); });
  // No button is titled "Cancel": Escape does nothing.
  QTest::keyClick(alert(), Qt::Key_Escape);
  EXPECT_TRUE(answers.empty());
  button(u"Not OK, disable this functionality"_s)->click();
  EXPECT_EQ(answers, std::vector<int>{AlertUtil::secondButton});
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

  AlertUtil::twoButtonDialog(&window, u"Delete a?"_s, u"text"_s, u"Delete"_s, u"Cancel"_s,
                             [&](int answer) { answers.push_back(answer); });
  QTest::keyClick(alert(), Qt::Key_Escape);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  AlertUtil::twoButtonDialog(&window, u"Delete a?"_s, u"text"_s, u"Delete"_s, u"Cancel"_s,
                             [&](int answer) { answers.push_back(answer); });
  QTest::keyClick(alert(), Qt::Key_Return);
  // The list grows over three alerts: the click on the second button, Escape on an alert with a
  // Cancel button, which counts as its second button, and Return, which takes the first.
  EXPECT_EQ(answers, (std::vector<int>{AlertUtil::secondButton, AlertUtil::secondButton, AlertUtil::firstButton}));
}

TEST_F(AlertUtilTest, DropdownAnswersTheChosenIndex) {
  std::vector<std::optional<int>> answers;
  const auto ask = [&](const QStringList& options) {
    AlertUtil::twoButtonDropdownDialog(&window, u"Move to\u2026"_s, u"Select a destination"_s, options, u"OK"_s,
                                       [&](std::optional<int> chosen) { answers.push_back(chosen); });
  };
  ask({u"Dropbox: a"_s, u"Linux: b"_s});
  QTest::keyClick(alert(), Qt::Key_Return);  // unchanged: the first option
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  ask({u"Dropbox: a"_s, u"Linux: b"_s});
  alert()->findChild<QComboBox*>(u"alertPopUp"_s)->setCurrentIndex(1);
  button(u"OK"_s)->click();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  // The last alert is cancelled with an option on offer, and has to answer nullopt and not the
  // index 0.
  ask({u"Dropbox: a"_s});
  button(u"Cancel"_s)->click();
  EXPECT_EQ(answers, (std::vector<std::optional<int>>{0, 1, std::nullopt}));
}

TEST_F(AlertUtilTest, WithoutAWindowUsesTheModeWindowElseRunsModal) {
  WindowAlerts alerts;
  context().setAlerts(&alerts);
  alerts.setModeWindow(&window);
  std::optional<QString> answer;
  // Without a window of its own the prompt goes to the mode window, which is this fixture's
  // window; that is why field() can find it.
  AlertUtil::twoButtonInputDialog(nullptr, u"Rename"_s, std::nullopt, u"a.txt"_s, u"OK"_s, true,
                                  [&](const std::optional<QString>& given) { answer = given; });
  ASSERT_TRUE(field());
  QTest::keyClick(field(), Qt::Key_Return);
  EXPECT_EQ(answer, u"a.txt"_s);

  // No mode window: application-modal, answered before the call returns.
  alerts.setModeWindow(nullptr);
  // Queued before the call that blocks, the timer fires once the modal event loop runs. Without it
  // nothing would answer the prompt and the call would not return.
  QTimer::singleShot(0, [] {
    if (QWidget* modal = QApplication::activeModalWidget()) {
      if (auto* edit = modal->findChild<QLineEdit*>(u"alertField"_s)) QTest::keyClick(edit, Qt::Key_Return);
    }
  });
  std::optional<QString> modalAnswer;
  alerts.twoButtonInputDialog(u"New File"_s, QString(), u"OK"_s, u"Cancel"_s, u"untitledFile.txt"_s,
                              [&](const QString& given) { modalAnswer = given; });
  EXPECT_EQ(modalAnswer, u"untitledFile.txt"_s);
  context().setAlerts(nullptr);
}

// The modal alerts stand over the mode's window while it is shown, and in the middle of the screen when not.
TEST_F(AlertUtilTest, ModalAlertsStandOverTheShownModeWindowElseMidScreen) {
  WindowAlerts alerts;
  context().setAlerts(&alerts);
  alerts.setModeWindow(&window);
  window.setGeometry(60, 80, 400, 300);
  for (const bool shown : {true, false}) {
    SCOPED_TRACE(shown ? "shown" : "hidden");
    window.setVisible(shown);
    if (shown) {
      // The frame's place is dependable only once the window system has shown the window, and the
      // expected middle is taken from it.
      ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    const QPoint middle = shown ? window.frameGeometry().center() : window.screen()->availableGeometry().center();
    // Starts as the wrong answer for the hidden case, and centre starts at the origin, so a timer
    // that finds no modal window makes the checks fail instead of pass.
    QWidget* over = &window;
    QPoint centre;
    QTimer::singleShot(0, [&] {
      QWidget* modal = QApplication::activeModalWidget();
      if (modal == nullptr) return;
      over = modal->parentWidget();
      centre = modal->frameGeometry().center();
      if (auto* ok = modal->findChild<QPushButton*>()) ok->click();
    });
    AlertUtil::oneButtonAlert(u"Dropbox sign-in could not start"_s, u"The port is taken."_s, u"OK"_s);
    EXPECT_EQ(over, shown ? &window : nullptr);
    // Leaves room for rounding, as QRect::center() works in whole pixels; the two offsets together
    // may reach 4. Without a frame the middle of a 400 by 300 window at (60, 80) is (259, 229).
    EXPECT_LE((centre - middle).manhattanLength(), 4) << centre.x() << "," << centre.y();
  }
  context().setAlerts(nullptr);
}

// An alert takes the size of its laid-out contents: the title on one line, so that the window is as wide
// as its title; every wrapped text at its full height; nothing outside the window.
TEST_F(AlertUtilTest, AnAlertIsSizedFromItsLaidOutContents) {
  const struct {
    const char* what;
    QString title;
    QString text;
  } cases[] = {
      {"a long title", u"Google Drive integration in Pelmora is being sunset"_s, u"See example.org for more details"_s},
      {"a long text", u"Unable to upload"_s,
       u"The folder could not be read because another program holds it open, and nothing was copied. "_s
       u"Close the other program, then drop the files again; the files already in the account stay as they are."_s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A failed ASSERT in the lambda only leaves the lambda, so this flag shows that the checks ran
    // to their end.
    bool checked = false;
    QTimer::singleShot(0, [&] {
      QWidget* modal = QApplication::activeModalWidget();
      ASSERT_TRUE(modal);
      const auto* title = modal->findChild<QLabel*>(u"alertTitle"_s);
      EXPECT_TRUE(title);
      if (title) {
        EXPECT_GE(title->width(), title->fontMetrics().horizontalAdvance(c.title)) << "the title on one line";
        EXPECT_GE(modal->width(), title->fontMetrics().horizontalAdvance(modal->windowTitle()));
      }
      const QList<QWidget*> parts = modal->findChildren<QWidget*>();
      for (QWidget* part : parts) {
        if (!part->isVisible()) continue;
        // A nested part's position counts from its own parent, so it is mapped to the window
        // before the two rectangles are compared.
        const QRect inWindow(part->mapTo(modal, QPoint()), part->size());
        EXPECT_TRUE(modal->rect().contains(inWindow)) << part->metaObject()->className();
        if (auto* label = qobject_cast<QLabel*>(part); label && label->wordWrap()) {
          EXPECT_GE(label->height(), label->heightForWidth(label->width())) << label->text().toStdString();
        }
      }
      checked = true;
      modal->findChild<QPushButton*>()->click();
    });
    AlertUtil::oneButtonAlert(c.title, c.text, u"Dismiss"_s);
    EXPECT_TRUE(checked);
  }
}

// Names and messages come from services; markup in them is shown as the characters it is, and the
// window keeps the height of any other alert.
TEST_F(AlertUtilTest, NamesFromServicesAreShownAsTheirCharacters) {
  // Read as markup, this name would ask for a picture 1200 pixels high. The check at the end
  // allows 40 pixels over the plain alert, so such a picture could not pass unnoticed.
  const QString name = u"<img src=\"missing.png\" width=\"40\" height=\"1200\"><b>report</b>.txt"_s;
  // Opens an alert or a prompt with no window, reads its height and both labels from inside the
  // modal loop, and clicks the first button found to end it. The prompt's answer is ignored.
  const auto shown = [this](const QString& title, const QString& text, bool prompt) {
    int height = 0;
    QStringList labels;
    QTimer::singleShot(0, [&] {
      QWidget* modal = QApplication::activeModalWidget();
      ASSERT_TRUE(modal);
      height = modal->height();
      for (const char* part : {"alertTitle", "alertText"}) {
        const auto* label = modal->findChild<QLabel*>(QString::fromLatin1(part));
        ASSERT_TRUE(label);
        // A QLabel guesses by default whether its text is rich, so the format has to be set to
        // plain and not left to the guess.
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
        labels << label->text();
      }
      modal->findChild<QPushButton*>()->click();
    });
    if (prompt) {
      AlertUtil::inputDialog(nullptr, title, text, u"x"_s, u"Rename"_s, u"Cancel"_s, true,
                             [](const std::optional<QString>&) {});
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    } else {
      AlertUtil::oneButtonAlert(title, text, u"OK"_s);
    }
    return std::make_pair(height, labels);
  };
  for (const bool prompt : {false, true}) {
    SCOPED_TRACE(prompt ? "a prompt" : "an alert");
    const auto [plainHeight, plainLabels] = shown(u"Unable to rename report.txt"_s, u"It is locked."_s, prompt);
    const QString title = u"Unable to rename "_s + name;
    const QString text = u"The service said: <i>"_s + name + u"</i> is locked."_s;
    const auto [height, labels] = shown(title, text, prompt);
    EXPECT_EQ(labels, (QStringList{title, text}));
    EXPECT_LE(height, plainHeight + 40) << "the markup made no picture and no larger text";
  }
}

}  // namespace
}  // namespace pelmora::test
