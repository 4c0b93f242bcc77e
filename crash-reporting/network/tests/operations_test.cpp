/*
 * Runs the operation bases through their edge cases: cancellation before start, repeated
 * finishing, and compounds that aggregate errors, that are empty, that are cancelled while running
 * or before they run, and whose sub-operations report at the same moment from many threads. Each
 * test observes the outcome through Outcome, which records how many times a completion ran and
 * gives the first result through a future. Tests with races repeat in rounds, and each one bounds
 * every wait at ten seconds so that a compound which never reports fails the test instead of
 * hanging it.
 */
#include "crash-reporting/network/operations.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "platform/dispatch/semaphore.h"

namespace {

using namespace std::chrono_literals;

// Finishes when the test says so (or at once with a scripted outcome when `immediate`).
class ScriptedOperation : public CRBaseAsyncOperation {
 public:
  // With `immediate` false, main() returns without reporting, so the operation stays executing
  // until the test calls report().
  explicit ScriptedOperation(std::optional<platform::Error> outcome = std::nullopt, bool immediate = true)
      : CRBaseAsyncOperation("ScriptedOperation"), outcome_(std::move(outcome)), immediate_(immediate) {}
  // Counts the times main() ran, so a test can check that cancellation skipped it or that it ran
  // no more than once.
  std::atomic<int> mainRuns{0};
  void report() { finishWithError(outcome_); }

 protected:
  void main() override {
    ++mainRuns;
    if (immediate_) report();
  }

 private:
  std::optional<platform::Error> outcome_;
  bool immediate_;
};

struct Outcome {
  std::atomic<int> calls{0};
  std::promise<std::optional<platform::Error>> promise;
  // The promise is set only on the first call, because a second set_value would throw; `calls`
  // still counts every call, so a test can see a duplicate report.
  CRAsyncCompletion completion() {
    return [this](const std::optional<platform::Error>& error) {
      if (calls++ == 0) promise.set_value(error);
    };
  }
};

TEST(CROperationsTest, LockNamesFollowTheClass) {
  // The default constructor uses its fixed lock name, while a CRBaseAsyncOperation builds its name
  // from the class name it is given.
  EXPECT_EQ(CRAsyncOperation().lockName(), "dod.uzeruzaravi.async-operation-lock");
  EXPECT_EQ(ScriptedOperation().lockName(), "raz.ovevar.uvivarud.ezivezireze.ScriptedOperation-lock");
}

TEST(CROperationsTest, CancelledBeforeStartFinishesWithoutMainOrCompletion) {
  auto operation = std::make_shared<ScriptedOperation>();
  Outcome outcome;
  operation->setAsyncCompletion(outcome.completion());
  // Cancelling before start() makes start() finish the operation without running main() and
  // without calling the completion.
  operation->cancel();
  operation->start();
  EXPECT_TRUE(operation->isFinished());
  EXPECT_EQ(operation->mainRuns, 0);
  EXPECT_EQ(outcome.calls, 0);
}

TEST(CROperationsTest, FinishWithErrorReportsOnceThenFinishes) {
  // Not immediate: the operation is still executing when the test calls finishWithError itself.
  auto operation = std::make_shared<ScriptedOperation>(std::nullopt, false);
  Outcome outcome;
  operation->setAsyncCompletion(outcome.completion());
  operation->start();
  EXPECT_TRUE(operation->isExecuting());
  operation->finishWithError(platform::Error("d", 1));
  // This second call has no effect, so the completion runs once and the future holds the first
  // outcome, code 1.
  operation->finishWithError(std::nullopt);
  EXPECT_TRUE(operation->isFinished());
  EXPECT_EQ(outcome.calls, 1);
  EXPECT_EQ(outcome.promise.get_future().get()->code, 1);
}

TEST(CROperationsTest, CompoundWithOneFailureFinishesOnceWithTheAggregate) {
  auto failing = std::make_shared<ScriptedOperation>(platform::Error("sub", 7));
  auto compound = std::make_shared<CRCompoundOperation>(std::vector<std::shared_ptr<CRBaseAsyncOperation>>{
      std::make_shared<ScriptedOperation>(), failing, std::make_shared<ScriptedOperation>()});
  Outcome outcome;
  compound->setAsyncCompletion(outcome.completion());
  std::atomic<int> ownCalls{0};
  // A sub-operation's own completion runs on the counting queue and may ask the compound.
  failing->setAsyncCompletion([&](const auto&) {
    ++ownCalls;
    // The completion runs on the counting queue, and calling completedOperations there must run at
    // once, not wait on its own queue.
    EXPECT_LE(compound->completedOperations(), 2u);
  });
  auto queue = platform::OperationQueue::make("test");
  queue->addOperation(compound);

  auto future = outcome.promise.get_future();
  ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
  // The completion runs before the compound is marked finished, so the test waits on the queue
  // before it checks isFinished.
  queue->waitUntilAllOperationsAreFinished();
  const auto error = future.get();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain, CRCompoundOperationErrorDomain);
  // 4294967293 is CRCompoundOperationErrorCodeSuboperationFailed (0xFFFFFFFD).
  EXPECT_EQ(error->code, 4294967293L);
  const auto* underlying = error->userInfo.at(CRCompoundOperationErrorUserInfoKeyUnderlyingErrors).asArray();
  ASSERT_NE(underlying, nullptr);
  ASSERT_EQ(underlying->size(), 1u);
  // Each underlying error is carried as the dictionary from encodeError, so its code is read under
  // "code".
  EXPECT_EQ(*underlying->at(0).find("code")->asInteger(), 7);
  EXPECT_EQ(ownCalls, 1);
  EXPECT_EQ(outcome.calls, 1);
  EXPECT_TRUE(compound->isFinished());
  // Three sub-operations with one failure leave the count at 2: the test expects the failed one
  // not to be counted.
  EXPECT_EQ(compound->completedOperations(), 2u);
}

TEST(CROperationsTest, CompoundOfSuccessesAndOfNothingFinishWithoutError) {
  // With zero sub-operations, the compound must still finish with no error instead of waiting
  // forever.
  for (size_t count : {0u, 3u}) {
    std::vector<std::shared_ptr<CRBaseAsyncOperation>> operations;
    for (size_t i = 0; i < count; ++i) operations.push_back(std::make_shared<ScriptedOperation>());
    auto compound = std::make_shared<CRCompoundOperation>(operations);
    Outcome outcome;
    compound->setAsyncCompletion(outcome.completion());
    compound->start();
    auto future = outcome.promise.get_future();
    ASSERT_EQ(future.wait_for(10s), std::future_status::ready) << count;
    EXPECT_FALSE(future.get()) << count;
  }
}

// Sub-operations that report at the same moment from many threads still finish the
// compound exactly once.
TEST(CROperationsTest, RacingCompletionsFinishTheCompoundOnce) {
  for (int round = 0; round < 20; ++round) {
    std::vector<std::shared_ptr<ScriptedOperation>> subs;
    std::vector<std::shared_ptr<CRBaseAsyncOperation>> operations;
    for (int i = 0; i < 8; ++i) {
      // These sub-operations do not report by themselves, so the threads below decide when each of
      // them finishes.
      subs.push_back(std::make_shared<ScriptedOperation>(std::nullopt, false));
      operations.push_back(subs.back());
    }
    auto compound = std::make_shared<CRCompoundOperation>(operations);
    Outcome outcome;
    compound->setAsyncCompletion(outcome.completion());
    compound->start();
    for (auto& sub : subs) {
      while (!sub->isExecuting()) std::this_thread::yield();
    }
    std::vector<std::thread> threads;
    for (auto& sub : subs) threads.emplace_back([sub] { sub->report(); });
    for (auto& thread : threads) thread.join();
    auto future = outcome.promise.get_future();
    ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
    // Any extra completion would have run by now, so a count of 1 shows that the compound finished
    // only once.
    compound->compoundQueue()->waitUntilAllOperationsAreFinished();
    EXPECT_EQ(outcome.calls, 1);
  }
}

TEST(CROperationsTest, CancellingARunningCompoundFinishesItCancelled) {
  auto pending = std::make_shared<ScriptedOperation>(std::nullopt, false);
  auto compound = std::make_shared<CRCompoundOperation>(
      std::vector<std::shared_ptr<CRBaseAsyncOperation>>{pending}, "Upload");
  Outcome outcome;
  compound->setAsyncCompletion(outcome.completion());
  compound->start();
  while (!pending->isExecuting()) std::this_thread::yield();
  compound->cancel();
  // A cancelled compound still waits for its running sub-operation to report before it reports.
  EXPECT_EQ(outcome.calls, 0);  // the sub-operation has not reported yet
  pending->report();
  auto future = outcome.promise.get_future();
  ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
  const auto error = future.get();
  ASSERT_TRUE(error);
  // 4294967294 is CRCompoundOperationErrorCodeCancelled (0xFFFFFFFE), and the description is built
  // from the compound's name.
  EXPECT_EQ(error->code, 4294967294L);
  EXPECT_EQ(error->localizedDescription(), "Upload cancelled");
  compound->compoundQueue()->waitUntilAllOperationsAreFinished();
  EXPECT_EQ(outcome.calls, 1);
}

TEST(CROperationsTest, CancellingACompoundBeforeItRunsCancelsEverySubOperation) {
  auto a = std::make_shared<ScriptedOperation>();
  auto b = std::make_shared<ScriptedOperation>();
  auto compound = std::make_shared<CRCompoundOperation>(std::vector<std::shared_ptr<CRBaseAsyncOperation>>{a, b});
  Outcome outcome;
  compound->setAsyncCompletion(outcome.completion());
  compound->cancel();
  // The second cancel must change nothing.
  compound->cancel();
  compound->start();
  compound->compoundQueue()->waitUntilAllOperationsAreFinished();
  EXPECT_TRUE(compound->isFinished());
  // The cancel handed the sub-operations over already cancelled, so main() never ran in either of
  // them.
  EXPECT_EQ(a->mainRuns + b->mainRuns, 0);
  EXPECT_EQ(outcome.calls, 0);
}

// A compound already handed to a queue and cancelled at once, twice: its run and the cancels
// race to hand the sub-operations over. Each sub-operation is queued and run at most once, and the
// compound finishes, reporting at most once.
TEST(CROperationsTest, CancelRacingTheQueuedStartQueuesEachSubOperationOnce) {
  auto queue = platform::OperationQueue::make("test");
  // The cancels race the compound's queued start in every round; 300 rounds make each order of the
  // two likely to occur.
  for (int round = 0; round < 300; ++round) {
    std::vector<std::shared_ptr<ScriptedOperation>> subs;
    std::vector<std::shared_ptr<CRBaseAsyncOperation>> operations;
    for (int i = 0; i < 16; ++i) {
      subs.push_back(std::make_shared<ScriptedOperation>());
      operations.push_back(subs.back());
    }
    auto compound = std::make_shared<CRCompoundOperation>(operations);
    Outcome outcome;
    compound->setAsyncCompletion(outcome.completion());
    queue->addOperation(compound);
    // Two cancels and the queued main() all compete for the single handoff of the sub-operations.
    std::thread second([&] { compound->cancel(); });  // a second cancel races the first
    compound->cancel();
    second.join();
    queue->waitUntilAllOperationsAreFinished();
    compound->compoundQueue()->waitUntilAllOperationsAreFinished();
    ASSERT_TRUE(compound->isFinished()) << round;
    for (auto& sub : subs) {
      EXPECT_TRUE(sub->isFinished()) << round;
      // A sub-operation queued twice would run main() twice.
      EXPECT_LE(sub->mainRuns, 1) << round;
    }
    // The count is at most one, not exactly one: a cancel that beats the start finishes the
    // compound without a completion.
    ASSERT_LE(outcome.calls, 1) << round;
  }
}

}  // namespace
