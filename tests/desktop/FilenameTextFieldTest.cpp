/*
 * Runs one table of names through the static length count and through a live field, so that both
 * are held to the same numbers. The field is checked as made, then cleared and sent a focus event
 * for each of three reasons.
 */
#include "desktop/FilenameTextField.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFocusEvent>

using namespace Qt::Literals::StringLiterals;

namespace pelmora {
namespace {

// The field selects the name without its extension when made and again whenever it takes the focus,
// counting UTF-16 units.
TEST(FilenameTextFieldTest, SelectsTheBaseNameOnTakingTheFocus) {
  const struct {
    QString name;
    QString selected;
    // Only the last extension is cut, so "archive.tar.gz" keeps 11 units, and a leading dot starts
    // no extension, so ".bashrc" keeps all 7. The emoji takes two units, which makes 2 + 5 = 7.
    int units;
  } cases[] = {
      {u"photo.jpeg"_s, u"photo"_s, 5},
      {u"archive.tar.gz"_s, u"archive.tar"_s, 11},
      {u"README"_s, u"README"_s, 6},
      {u".bashrc"_s, u".bashrc"_s, 7},
      {u"\U0001F600photo.jpeg"_s, u"\U0001F600photo"_s, 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name.toStdString());
    EXPECT_EQ(FilenameTextField::baseNameLength(c.name), c.units);
    FilenameTextField field(c.name);
    EXPECT_EQ(field.selectedText(), c.selected);
    for (Qt::FocusReason reason : {Qt::TabFocusReason, Qt::MouseFocusReason, Qt::OtherFocusReason}) {
      // Without this the selection left from before would satisfy the checks even if the focus
      // event did nothing.
      field.deselect();
      field.setCursorPosition(0);
      QFocusEvent focusIn(QEvent::FocusIn, reason);
      QApplication::sendEvent(&field, &focusIn);
      EXPECT_EQ(field.selectionStart(), 0) << "focus reason " << reason;
      EXPECT_EQ(field.selectionLength(), c.units) << "focus reason " << reason;
      EXPECT_EQ(field.selectedText(), c.selected) << "focus reason " << reason;
    }
  }
}

}  // namespace
}  // namespace pelmora
