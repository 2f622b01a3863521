// The Drop Pane tab: it opens on the stored values, and stores and announces only real changes (the
// titles box announces every click).
#include "shell/DropPrefsViewController.h"

#include "elements/Defaults.h"
#include "platform/Notifications.h"
#include "platform/UserDefaults.h"
#include "shell/AppContext.h"
#include "support/UiContextTest.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>

using namespace Qt::Literals::StringLiterals;

namespace pelmora::test {
namespace {

// Drives the preference pane through its widgets and checks three things together: what the
// controls show, what lands in the defaults, and which notifications go out. The fixture connects
// to the context's notifications and appends a short word to one list for each signal, so a test
// can compare both the number and the order of announcements. The controller is built on first
// use, so a test must write its stored values before it touches the view. After that, picks and
// clicks go through the real widgets, with a direct call to the action where a click would change
// the box.
class DropPrefsViewControllerTest : public UiContextTest {
 protected:
  DropPrefsViewControllerTest() {
    Notifications& notifications = context().notifications();
    QObject::connect(&notifications, &Notifications::dropPaneChanged, &observer, [this] { posts << u"pane"_s; });
    QObject::connect(&notifications, &Notifications::dragShowsAppChanged, &observer, [this] { posts << u"app"_s; });
    QObject::connect(&notifications, &Notifications::dropPaneTitlesToggled, &observer,
                     [this] { posts << u"titles"_s; });
  }

  DropPrefsViewController& view() {
    // Built late because the opening values have to be in the defaults already; later calls return
    // the same controller.
    if (!view_) view_ = std::make_unique<DropPrefsViewController>(context());
    return *view_;
  }
  int selectedTag() { return view().dropPaneSelector()->currentData().toInt(); }
  // The user picks the item at `index` of the pop-up.
  void choose(int index) {
    view().dropPaneSelector()->setCurrentIndex(index);
    // setCurrentIndex() does not emit activated(), which Qt keeps for a user's choice, so it is
    // emitted by hand.
    emit view().dropPaneSelector()->activated(index);
  }

  // Context object of the connections: they end when it is destroyed.
  QObject observer;
  QStringList posts;
  std::unique_ptr<DropPrefsViewController> view_;
};

struct Stored {
  const char* name;
  // An empty optional leaves its key unwritten, which is a different case from a stored 0.
  std::optional<qint64> location, paneModifier, dragModifier;
  std::optional<bool> titles;
  int tag;
  bool paneBox, titlesBox, dragBox;
};

class DropPrefsOpeningTest : public DropPrefsViewControllerTest, public ::testing::WithParamInterface<Stored> {};

TEST_P(DropPrefsOpeningTest, OpensOnTheStoredValues) {
  const Stored& c = GetParam();
  for (const auto& [key, value] :
       {std::pair{u"dropPaneLocation"_s, c.location}, std::pair{u"dropPaneModifier"_s, c.paneModifier},
        std::pair{u"dragShowsAppModifier"_s, c.dragModifier}})
    if (value) userDefaults().setInteger(key, *value);
  // On is stored as 1 and off as 2, so neither looks like a missing value.
  if (c.titles) userDefaults().setInteger(u"dropPaneTitles"_s, *c.titles ? 1 : 2);
  // The first call here builds the controller, so it must come after the writes above.
  EXPECT_EQ(selectedTag(), c.tag);
  EXPECT_EQ(view().modKeyCheckbox()->isChecked(), c.paneBox);
  EXPECT_EQ(view().titlesCheckbox()->isChecked(), c.titlesBox);
  EXPECT_EQ(view().dragShowsAppCheckbox()->isChecked(), c.dragBox);
  EXPECT_TRUE(posts.isEmpty());
}

// The last tag is 7, so a stored 8 opens on tag 0. A modifier checks its box when positive: 1 does
// so just as 0x800000 does, while 0 and -4 leave it clear.
INSTANTIATE_TEST_SUITE_P(Settings, DropPrefsOpeningTest,
                         ::testing::Values(Stored{"NothingStored", {}, {}, {}, {}, 0, false, false, false},
                                           Stored{"AllOn", 7, 0x800000, 0x800000, true, 7, true, true, true},
                                           Stored{"AnyPositiveModifier", 3, 1, 1, false, 3, true, false, true},
                                           Stored{"OutOfRange", 8, 0, -4, {}, 0, false, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DropPrefsViewControllerTest, TheLocationIsStoredAndAnnouncedOnlyWhenItChanges) {
  context().defaults().dropPaneLocation.setValue(DropPaneLocation::BottomLeft);
  QComboBox* selector = view().dropPaneSelector();
  ASSERT_EQ(selector->count(), 8);
  // Each tag equals its index, so choose(3) below picks the location with tag 3.
  for (int index = 0; index < selector->count(); ++index) EXPECT_EQ(selector->itemData(index).toInt(), index);
  ASSERT_EQ(selectedTag(), 3);

  // Picks the location already stored, so nothing is posted.
  choose(3);
  EXPECT_TRUE(posts.isEmpty());

  // Items that name no location change nothing.
  selector->addItem(u"eight"_s, 8);
  selector->addItem(u"minus one"_s, -1);
  // Indexes 8 and 9 are the items just added, with tags 8 and -1, one beyond each end of the valid
  // range.
  choose(8);
  choose(9);
  EXPECT_EQ(context().defaults().dropPaneLocation.value(), DropPaneLocation::BottomLeft);
  EXPECT_TRUE(posts.isEmpty());

  choose(7);
  EXPECT_EQ(context().defaults().dropPaneLocation.value(), DropPaneLocation::Cursor);
  EXPECT_EQ(userDefaults().integer(u"dropPaneLocation"_s), 7);
  EXPECT_EQ(posts, QStringList{u"pane"_s});
}

// The two modifier boxes store the Super key's flag or 0, and announce only a change to what is stored.
TEST_F(DropPrefsViewControllerTest, TheModifierBoxesStoreSuperOrNothingAndAnnounceOnlyChanges) {
  struct Case {
    const char* name;
    // Pointers to members let one loop run the same steps on both boxes.
    QCheckBox* (DropPrefsViewController::*box)() const;
    void (DropPrefsViewController::*action)();
    IntDefault Defaults::*setting;
    QString post;
  };
  const Case cases[] = {
      {"drop pane", &DropPrefsViewController::modKeyCheckbox, &DropPrefsViewController::toggleModKey,
       &Defaults::dropPaneModifier, u"pane"_s},
      {"window on drag", &DropPrefsViewController::dragShowsAppCheckbox, &DropPrefsViewController::toggleDragShowsApp,
       &Defaults::dragShowsAppModifier, u"app"_s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IntDefault& setting = context().defaults().*c.setting;
    QCheckBox* box = (view().*c.box)();
    // Both cases share one controller and one list, so the first case's posts must go.
    posts.clear();

    box->click();
    // 8388608 is 0x800000, the flag used in the opening cases.
    EXPECT_EQ(setting.value(), 8388608);
    EXPECT_EQ(userDefaults().integer(setting.key()), 8388608);
    EXPECT_EQ(posts, QStringList{c.post});

    // Already stored: nothing to announce.
    (view().*c.action)();
    EXPECT_EQ(posts, QStringList{c.post});

    box->click();
    EXPECT_EQ(setting.value(), 0);
    EXPECT_EQ(posts, (QStringList{c.post, c.post}));

    // A value stored by an older run is replaced by the one the box shows.
    setting.setValue(1);
    // setChecked() does not emit clicked(), so the action is called directly. The stored 1 differs
    // from 8388608, which makes this a change and adds the third post.
    box->setChecked(true);
    (view().*c.action)();
    EXPECT_EQ(setting.value(), 8388608);
    EXPECT_EQ(posts, (QStringList{c.post, c.post, c.post}));
    box->click();
  }
}

TEST_F(DropPrefsViewControllerTest, TheTitlesBoxAnnouncesEveryClick) {
  view().titlesCheckbox()->click();
  EXPECT_EQ(context().defaults().dropPaneTitles.enabled(), std::optional<bool>(true));
  // Without a click the box stays checked, so the value stays true: the action stores what the box
  // shows instead of flipping the setting. It still posts, which accounts for the second of the
  // three entries.
  view().toggleTitles();
  EXPECT_EQ(context().defaults().dropPaneTitles.enabled(), std::optional<bool>(true));
  view().titlesCheckbox()->click();
  EXPECT_EQ(context().defaults().dropPaneTitles.enabled(), std::optional<bool>(false));
  EXPECT_EQ(posts, (QStringList{u"titles"_s, u"titles"_s, u"titles"_s}));
}

}  // namespace
}  // namespace pelmora::test
