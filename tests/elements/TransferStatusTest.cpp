/*
 * Drives transfer records through begin, finish, cancel, reset and destruction, and checks what
 * each step leaves on the record, in the tracker and on the status icon. The fixture plugs a
 * recording icon sink into the context's tracker and collects the TransferInfo passed to
 * completions, so a test compares three views of one event: the status fields, the tracker's
 * active count and held destinations, and the list of icon states. Several tests depend on the
 * order inside finish(), where the completion runs before the fail count and export type change.
 */
#include "elements/TransferStatus.h"
#include "elements/TransferTracking.h"
#include "support/ContextTest.h"
#include "support/RecordingStatusIconSink.h"

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <functional>
#include <vector>

using namespace pelmora;
using namespace Qt::Literals::StringLiterals;

namespace {

class TransferStatusTest : public test::ContextTest {
 protected:
  // The sink is connected before a test body runs, so the icon change caused by the first begin()
  // is recorded too.
  TransferStatusTest() { tracking().setStatusIconSink(&icon); }
  TransferTracking& tracking() { return context().transferTracking(); }

  // Begins a download that records every completion it receives.
  void begin(TransferStatus& status, int flags = 0) {
    // Every status begun here shares the destination /tmp/x, which the destination test below
    // relies on.
    status.begin(std::filesystem::path("/tmp/x"), flags, nullptr,
                 [this](const TransferInfo& info) { seen.push_back(info); });
  }

  test::RecordingStatusIconSink icon;
  std::vector<TransferInfo> seen;
};

TEST_F(TransferStatusTest, IdsStartAtOneAndWrapAfterTheLargestButOne) {
  EXPECT_EQ(TransferStatus::make()->id(), 1);
  EXPECT_EQ(TransferStatus::make()->id(), 2);
  // The counter is set so that the next id is LLONG_MAX - 1. The id after it is expected to be 0,
  // so LLONG_MAX itself is not handed out.
  context().setNextTransferId(LLONG_MAX - 1);
  const auto last = TransferStatus::make();
  EXPECT_EQ(last->id(), LLONG_MAX - 1);
  EXPECT_EQ(TransferStatus::make()->id(), 0);
}

TEST_F(TransferStatusTest, BeginQueuesAndFinishCompletesWithTheOldFailCountAndExportType) {
  const auto status = TransferStatus::make();
  status->exportType = ExportType::pdf;
  begin(*status, TransferStatus::partOfDirTransfer | TransferStatus::rootOfTransfer | 0x2);
  EXPECT_EQ(status->transferState, TransferState::queued);
  EXPECT_TRUE(status->isPartOfDirTransfer);
  EXPECT_TRUE(status->isRootOfTransfer);
  EXPECT_TRUE(tracking().isActive(status->id()));

  status->transferState = TransferState::began;
  status->startDate = Timestamp::fromSecs(100);
  // Starts at -1, a value the record would not hold, so the later check for 0 also proves that the
  // completion ran.
  int failCountSeen = -1;
  std::optional<ExportType> exportSeen;
  // Replaces the completion that begin() stored and reads the status from inside the call. It must
  // still see fail count 0 and the pdf export type, although both have changed by the time
  // finish() returns: the count to 1 and the export type to empty.
  status->completion = [&](const TransferInfo& info) {
    seen.push_back(info);
    failCountSeen = status->failCount;
    exportSeen = status->exportType;
  };
  status->finish(TransferError(SimpleError{u"Unable to access download directory"_s}));

  EXPECT_EQ(status->transferState, TransferState::error);
  ASSERT_EQ(seen.size(), 1U);
  EXPECT_EQ(seen[0].state, TransferState::error);
  ASSERT_TRUE(seen[0].error.has_value());
  EXPECT_EQ(seen[0].error->description(), u"Unable to access download directory"_s);
  EXPECT_EQ(seen[0].startDate, Timestamp::fromSecs(100));
  EXPECT_EQ(seen[0].destUrl, std::filesystem::path("/tmp/x"));
  EXPECT_EQ(seen[0].completionDate, status->completionDate);
  EXPECT_EQ(failCountSeen, 0);
  EXPECT_EQ(exportSeen, ExportType::pdf);
  EXPECT_EQ(status->failCount, 1);
  EXPECT_FALSE(status->exportType.has_value());
  EXPECT_FALSE(tracking().isActive(status->id()));

  // Success clears the error and keeps the stored completion.
  begin(*status);
  // The status is begun again after a failure. The success clears the error but leaves the count
  // of 1 from the earlier failure.
  status->finish(std::nullopt);
  EXPECT_EQ(status->transferState, TransferState::complete);
  EXPECT_FALSE(status->error.has_value());
  EXPECT_EQ(status->failCount, 1);
}

TEST_F(TransferStatusTest, FinishingAStatusThatWasNeverActiveStillCompletes) {
  const auto status = TransferStatus::make();
  status->completion = [this](const TransferInfo& info) { seen.push_back(info); };
  // There was no begin(), so the tracker does not know this id. Finishing must cope with that: the
  // completion still runs once and the active count stays at 0 instead of dropping below it.
  status->finish(std::nullopt);
  EXPECT_EQ(status->transferState, TransferState::complete);
  EXPECT_TRUE(status->completionDate.has_value());
  ASSERT_EQ(seen.size(), 1U);
  EXPECT_EQ(seen[0].cloudFileElement, nullptr);
  EXPECT_EQ(tracking().activeCount(), 0);
}

TEST_F(TransferStatusTest, CancelReportsNoErrorAndKeepsTheCompletionDate) {
  const auto status = TransferStatus::make();
  begin(*status);
  // A date set beforehand tells the two dates apart: cancel() leaves the 5 s on the status, while
  // the info passed to the completion carries a different date of its own.
  status->completionDate = Timestamp::fromSecs(5);
  status->cancel();
  EXPECT_EQ(status->transferState, TransferState::cancelled);
  EXPECT_EQ(status->completionDate, Timestamp::fromSecs(5));
  ASSERT_EQ(seen.size(), 1U);
  EXPECT_EQ(seen[0].state, TransferState::cancelled);
  EXPECT_FALSE(seen[0].error.has_value());
  EXPECT_TRUE(seen[0].completionDate.has_value());
  EXPECT_NE(seen[0].completionDate, Timestamp::fromSecs(5));
  EXPECT_EQ(tracking().activeCount(), 0);
}

TEST_F(TransferStatusTest, ResetUntracksTheOldIdAndTakesANewOneButKeepsTheExportType) {
  const auto status = TransferStatus::make();
  begin(*status);
  status->transferType = TransferType::upload;
  status->size = 12;
  status->failCount = 2;
  status->exportType = ExportType::csv;
  // Saved first because reset() gives the status a new id, and the tracker has to be asked about
  // the old one.
  const qint64 oldId = status->id();
  status->reset();
  EXPECT_NE(status->id(), oldId);
  EXPECT_FALSE(tracking().isActive(oldId));
  EXPECT_EQ(tracking().activeCount(), 0);
  EXPECT_EQ(status->transferState, TransferState::none);
  EXPECT_EQ(status->transferType, TransferType::download);
  EXPECT_EQ(status->size, 0U);
  EXPECT_EQ(status->failCount, 0);
  EXPECT_FALSE(status->destURL.has_value());
  EXPECT_FALSE(status->completion);
  EXPECT_EQ(status->exportType, ExportType::csv);
  // State 3 was sent when the only transfer began and 4 when reset() took it out of the tracker,
  // so a reset counts as the end of a transfer for the icon.
  EXPECT_EQ(icon.states, (std::vector<quint8>{3, 4}));
}

TEST_F(TransferStatusTest, TheStatusIconChangesOnlyWhenTheFirstStartsAndTheLastEnds) {
  std::vector<std::shared_ptr<TransferStatus>> downloads;
  for (int i = 0; i < 3; ++i) {
    downloads.push_back(TransferStatus::make());
    begin(*downloads.back());
  }
  EXPECT_EQ(icon.states, std::vector<quint8>{3});
  downloads[0]->transferState = TransferState::inProgress;
  // Three transfers are active, so ending two of them, one by success and one by cancelling, must
  // not touch the icon. The third one's failure brings the count to 0 and sends state 4.
  downloads[0]->finish(std::nullopt);
  downloads[1]->cancel();
  EXPECT_EQ(icon.states, std::vector<quint8>{3});
  downloads[2]->finish(TransferError(Error::io(28, u"No space left on device"_s)));
  EXPECT_EQ(icon.states, (std::vector<quint8>{3, 4}));
  EXPECT_EQ(tracking().lastIconState(), 4);
}

TEST_F(TransferStatusTest, AStatusThatDiesWhileActiveNoLongerCountsAsATransfer) {
  auto status = TransferStatus::make();
  begin(*status);
  // This is the reset of the shared pointer, not of the status: it drops the sole owner while the
  // transfer is still queued. Destruction alone must untrack the id and update the icon.
  status.reset();
  EXPECT_EQ(tracking().activeCount(), 0);
  EXPECT_EQ(icon.states, (std::vector<quint8>{3, 4}));
}

// A new download must not pick a name that a queued or running one is about to write.
TEST_F(TransferStatusTest, ADestinationIsHeldWhileAnyTransferToItIsActive) {
  const std::filesystem::path path("/tmp/x");  // where begin() points every status
  // Each entry is one way for a transfer to let go of its destination. The functions take the
  // shared pointer by reference because the "gone while active" case has to empty the caller's own
  // pointer.
  const std::vector<std::pair<const char*, std::function<void(std::shared_ptr<TransferStatus>&)>>> endings = {
      {"complete", [](auto& s) { s->finish(std::nullopt); }},
      {"error", [](auto& s) { s->finish(TransferError(SimpleError{u"lost"_s})); }},
      {"cancelled", [](auto& s) { s->cancel(); }},
      {"reset", [](auto& s) { s->reset(); }},
      {"gone while active", [](auto& s) { s.reset(); }},
      {"begun elsewhere", [](auto& s) { s->begin(std::filesystem::path("/tmp/y"), 0, nullptr, nullptr); }},
  };
  for (const auto& [what, end] : endings) {
    SCOPED_TRACE(what);
    auto first = TransferStatus::make();
    auto second = TransferStatus::make();
    begin(*first);
    // Two transfers to one path show that holders are counted: ending the first must leave the
    // path held, and it becomes free when the second finishes.
    begin(*second);
    first->transferState = TransferState::inProgress;
    EXPECT_TRUE(tracking().holdsDestination(path));
    end(first);
    EXPECT_TRUE(tracking().holdsDestination(path)) << "the other transfer still holds it";
    second->finish(std::nullopt);
    EXPECT_FALSE(tracking().holdsDestination(path));
    // In the "begun elsewhere" case the first status is still active towards /tmp/y and has to be
    // reset before that path is free. In the "gone while active" case the pointer is already null,
    // hence the test.
    if (first) first->reset();
    EXPECT_FALSE(tracking().holdsDestination(std::filesystem::path("/tmp/y")));
  }
}

TEST_F(TransferStatusTest, ACompletionMayStartTheNextTransferOrDropTheLastOwner) {
  auto status = TransferStatus::make();
  int calls = 0;
  status->begin(std::nullopt, 0, nullptr, [&](const TransferInfo&) {
    ++calls;
    // Replaces the closure that is running.
    status->begin(std::nullopt, 0, nullptr, [&](const TransferInfo&) { ++calls; });
  });
  // The completion begins the same status again while finish() is still running. The state must
  // end up queued, so finish() may not write its own result over it afterwards, and the new
  // completion must not be called yet.
  status->finish(std::nullopt);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(status->transferState, TransferState::queued);

  // The lambda holds the test's pointer by reference, so it destroys the status from inside its
  // own finish(). Taking an owning copy in the lambda would keep the status alive and defeat the
  // check on the weak pointer.
  status->completion = [&](const TransferInfo&) { status.reset(); };
  std::weak_ptr<TransferStatus> weak = status;
  status->finish(std::nullopt);
  EXPECT_TRUE(weak.expired());
  EXPECT_EQ(tracking().activeCount(), 0);
}

TEST_F(TransferStatusTest, FolderErrorsKeepTheirCounts) {
  const TransferError error(FolderError{2, 5, u"2 of 5 failed"_s});
  EXPECT_EQ(error.description(), u"2 of 5 failed"_s);
  ASSERT_TRUE(error.folder().has_value());
  EXPECT_EQ(error.folder()->childErrors, 2);
  EXPECT_EQ(error.folder()->totalChildren, 5);
  // An error built without a message must still describe itself with some text.
  EXPECT_FALSE(TransferError(SimpleError{}).description().isEmpty());
}

}  // namespace
