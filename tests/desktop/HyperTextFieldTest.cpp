#include "desktop/HyperTextField.h"

#include "support/ContextTest.h"
#include "support/RecordingWorkspace.h"

#include <QMouseEvent>
#include <QTest>
#include <QUrl>
#include <QWidget>

using namespace Qt::Literals::StringLiterals;

namespace pelmora::test {
namespace {

// A parent that counts the presses that reach it.
class PressCounter final : public QWidget {
 public:
  int presses = 0;

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    ++presses;
    QWidget::mousePressEvent(event);
  }
};

class HyperTextFieldTest : public ContextTest {
 protected:
  HyperTextFieldTest() { context().setWorkspace(&workspace); }
  ~HyperTextFieldTest() override { context().setWorkspace(nullptr); }

  RecordingWorkspace workspace;
};

// A click opens the address set through the property a layout would set, once, and goes no further.
TEST_F(HyperTextFieldTest, AClickOpensItsAddressAndDoesNothingElse) {
  PressCounter parent;
  auto* field = new HyperTextField(u"Privacy Policy"_s, &parent);
  ASSERT_TRUE(field->setProperty("href", u"https://pelmora.app/privacy"_s));
  parent.resize(200, 40);
  field->resize(120, 20);
  parent.show();

  QTest::mouseClick(field, Qt::LeftButton);
  ASSERT_EQ(workspace.openedUrls.size(), 1U);
  EXPECT_EQ(workspace.openedUrls[0], QUrl(u"https://pelmora.app/privacy"_s));
  EXPECT_EQ(parent.presses, 0);
  EXPECT_EQ(field->text(), u"Privacy Policy"_s);
  EXPECT_TRUE(field->selectedText().isEmpty());
  EXPECT_EQ(field->cursor().shape(), Qt::PointingHandCursor);
  EXPECT_TRUE(field->font().underline());

  // An address that does not form a URL opens nothing.
  field->setHref(u"http://exa mple.com/%zz"_s);
  QTest::mouseClick(field, Qt::LeftButton);
  EXPECT_EQ(workspace.openedUrls.size(), 1U);
  EXPECT_EQ(parent.presses, 0);
}

}  // namespace
}  // namespace pelmora::test
