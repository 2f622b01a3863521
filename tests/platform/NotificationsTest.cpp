/*
 * Checks that posting a notification runs its observers at once, in the order they connected, and
 * that each notification has a text name that leads back to it.
 */
#include "platform/Notifications.h"

#include <gtest/gtest.h>

#include <QObject>

#include <memory>

using namespace pelmora;
using namespace Qt::Literals::StringLiterals;

namespace {

TEST(NotificationsTest, ObserversRunBeforeThePostReturns) {
  Notifications center;
  QObject observer;
  QStringList heard;
  QObject::connect(&center, &Notifications::accountsLoaded, &observer, [&] { heard << u"first"_s; });
  QObject::connect(&center, &Notifications::accountsLoaded, &observer, [&] { heard << u"second"_s; });
  center.postNotification(Notification::AccountsLoaded);
  EXPECT_EQ(heard, QStringList({u"first"_s, u"second"_s}));
  // Posting by name reaches the same two observers again: 2 + 2 = 4.
  center.postNotification(u"accountsLoaded"_s);
  EXPECT_EQ(heard.size(), 4);
}

TEST(NotificationsTest, AnObserverWhoseContextIsGoneIsNotCalled) {
  Notifications center;
  int calls = 0;
  auto observer = std::make_unique<QObject>();
  QObject::connect(&center, &Notifications::reachability, observer.get(), [&] { ++calls; });
  // Destroying the context object ends its connections in Qt.
  observer.reset();
  center.postNotification(Notification::Reachability);
  EXPECT_EQ(calls, 0);
}

TEST(NotificationsTest, NamesRoundTripAndTheSelectionNameCarriesTheBundleId) {
  EXPECT_EQ(notificationName(Notification::SelectionUpdated), u"com.tamberlow.Pelmora.selectionUpdated"_s);
  // Relies on the enumerators counting up from 0 without gaps and on ThrottledReload being the
  // last; one added after it would go untested.
  for (int i = 0; i <= static_cast<int>(Notification::ThrottledReload); ++i) {
    const auto name = static_cast<Notification>(i);
    EXPECT_EQ(notificationFromName(notificationName(name)), name);
  }
  EXPECT_FALSE(notificationFromName(u"nothing"_s).has_value());
}

}  // namespace
