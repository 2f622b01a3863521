/*
 * Checks that a burst of calls runs the function once, with the last value, when the interval has
 * passed since the last call.
 */
#include "elements/Debounced.h"

#include "support/ContextTest.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <memory>

using namespace pelmora;
using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

namespace {

class DebouncedTest : public test::ContextTest {
 protected:
  QStringList ran;
  // The callback writes to ran, which is declared first and so outlives the debounce.
  std::unique_ptr<Debounced<QString>> debounced =
      std::make_unique<Debounced<QString>>(400ms, [this](const QString& query) { ran << query; });

  void typeAbc() {
    for (const QString& query : {u"a"_s, u"ab"_s, u"abc"_s}) {
      debounced->call(query);
      advance(0.1);
    }
  }
};

TEST_F(DebouncedTest, RunsOnceWithTheLastValueAfterAQuietInterval) {
  typeAbc();
  // typeAbc ends 0.1 s after its last call, so this reaches 0.399 s, just short of 400 ms; the
  // next step completes it.
  advance(0.299);
  EXPECT_TRUE(ran.isEmpty());
  advance(0.001);
  EXPECT_EQ(ran, QStringList{u"abc"_s});
  advance(5);
  EXPECT_EQ(ran, QStringList{u"abc"_s});
}

TEST_F(DebouncedTest, ACancelledOrDestroyedDebounceNeverRuns) {
  typeAbc();
  debounced->cancel();
  advance(5);
  typeAbc();
  debounced.reset();
  advance(5);
  EXPECT_TRUE(ran.isEmpty());
}

}  // namespace
