/*
 * Runs a group of asynchronous sub-operations as one operation and reports a single result. Each
 * sub-operation's async completion and completion block are wrapped so that its own callback runs
 * on a serial counting queue, and the compound then records the outcome and checks whether every
 * sub-operation has reported. When all have reported, the compound finishes once: with no error,
 * or with one error that lists the failures. Whichever of main() and cancel() takes the handoff
 * first under handoffMutex_ queues the sub-operations, and the other adapts to that.
 */
#include "crash-reporting/network/operations.h"

// When the operation is cancelled, this marks it done and returns true, so the caller can stop its
// work at once.
bool CRAsyncOperation::checkForCancellation() {
  if (!isCancelled()) return false;
  markDone();
  return true;
}

void CRAsyncOperation::lock(const std::function<void()>& block) {
  std::lock_guard guard(lock_);
  block();
}

CRBaseAsyncOperation::CRBaseAsyncOperation(std::string_view className)
    : CRAsyncOperation("raz.ovevar.uvivarud.ezivezireze." + std::string(className) + "-lock") {}

CRAsyncCompletion CRBaseAsyncOperation::asyncCompletion() {
  CRAsyncCompletion completion;
  lock([&] { completion = asyncCompletion_; });
  return completion;
}

void CRBaseAsyncOperation::setAsyncCompletion(CRAsyncCompletion completion) {
  lock([&] { asyncCompletion_ = std::move(completion); });
}

// Only the first call reports: reported_ and isFinished() are checked and set under the lock, so
// racing calls cannot both run the completion. A nullopt error means success.
void CRBaseAsyncOperation::finishWithError(std::optional<platform::Error> error) {
  CRAsyncCompletion completion;
  bool first = false;
  lock([&] {
    if (reported_ || isFinished()) return;
    reported_ = true;
    first = true;
    completion = asyncCompletion_;
  });
  // The completion is called outside the lock, and markDone() runs only after it has returned.
  if (!first) return;
  if (completion) completion(error);
  markDone();
}

// ---------------------------------------------------------------------------------

CRCompoundOperation::CRCompoundOperation(std::vector<std::shared_ptr<CRBaseAsyncOperation>> operations,
                                         std::string name)
    : CRBaseAsyncOperation("CRCompoundOperation"),
      operations_(std::move(operations)),
      compoundQueue_(platform::OperationQueue::make()),
      countingQueue_(platform::DispatchQueue::makeSerial(
          "raz.ovevar.uvivarud.ezivezireze.CRCompoundOperation.dispatch-queue.counting-queue")),
      name_(std::move(name)) {}

void CRCompoundOperation::onCountingQueue(const std::shared_ptr<platform::DispatchQueue>& queue,
                                          const platform::Block& block) {
  // A completion that already runs there (a sub-operation's own, say) must not wait for itself.
  if (queue->isCurrent()) return block();
  queue->sync(block);
}

// This needs the compound to be owned by a shared_ptr, since it goes through shared_from_this().
std::weak_ptr<CRCompoundOperation> CRCompoundOperation::weakSelf() {
  return std::static_pointer_cast<CRCompoundOperation>(shared_from_this());
}

uint64_t CRCompoundOperation::completedOperations() const {
  uint64_t count = 0;
  onCountingQueue(countingQueue_, [&] { count = completedOperations_; });
  return count;
}

std::vector<platform::Error> CRCompoundOperation::errors() const {
  std::vector<platform::Error> errors;
  onCountingQueue(countingQueue_, [&] { errors = errors_; });
  return errors;
}

// Turns an error into a plist dictionary with domain, code and userInfo entries, which can then be
// stored in the compound error's user info.
platform::PlistValue CRCompoundOperation::encodeError(const platform::Error& error) {
  platform::PlistValue::Dictionary userInfo(error.userInfo.begin(), error.userInfo.end());
  return platform::PlistValue(platform::PlistValue::Dictionary{
      {"domain", platform::PlistValue(error.domain)},
      {"code", platform::PlistValue(error.code)},
      {"userInfo", platform::PlistValue(std::move(userInfo))},
  });
}

void CRCompoundOperation::main() {
  bool cancelFirst;
  {
    // Held while the sub-operations are handed over, so that a cancel() waits for all of
    // them to be in the compound queue before it cancels what is there.
    std::lock_guard guard(handoffMutex_);
    // kNone means that neither main() nor cancel() has queued the sub-operations yet.
    cancelFirst = handoff_ != Handoff::kNone;
    if (!cancelFirst) {
      handoff_ = Handoff::kByMain;
      for (const auto& operation : operations_) {
        // The completions are wrapped before the operation is queued, so that no report can come
        // before the compound is counting.
        injectCompoundAsyncCompletionInOperation(operation);
        injectCompoundSyncCompletionInOperation(operation);
        compoundQueue_->addOperation(operation);
      }
    }
  }
  if (cancelFirst) {
    // A cancel() that came before this run has queued the cancelled sub-operations; it
    // came too late to keep this run from starting, so this run ends the compound.
    finishCancelled();
  } else if (operations_.empty()) {
    // Nothing will report, so nothing else would ever finish the compound.
    onCountingQueue(countingQueue_, [this] { attemptCompoundCompletion(); });
  }
}

void CRCompoundOperation::injectCompoundAsyncCompletionInOperation(
    const std::shared_ptr<CRBaseAsyncOperation>& operation) {
  CRAsyncCompletion own = operation->asyncCompletion();
  auto weak = weakSelf();
  auto countingQueue = countingQueue_;
  // The wrapper holds the compound weakly, so a queued sub-operation does not keep it alive. Once
  // the compound is gone, outcomes are no longer counted. The sub-operation's own completion runs
  // first.
  operation->setAsyncCompletion([weak, own, countingQueue](const std::optional<platform::Error>& error) {
    if (own) onCountingQueue(countingQueue, [&] { own(error); });
    if (auto self = weak.lock()) self->updateCompletionCountsWithError(error);
  });
}

void CRCompoundOperation::injectCompoundSyncCompletionInOperation(
    const std::shared_ptr<CRBaseAsyncOperation>& operation) {
  platform::Block own = operation->completionBlock();
  auto weak = weakSelf();
  auto countingQueue = countingQueue_;
  // The completion block comes after the async report has been counted. It asks the compound to
  // try to finish, on the counting queue.
  operation->setCompletionBlock([weak, own, countingQueue] {
    if (own) onCountingQueue(countingQueue, own);
    auto self = weak.lock();
    if (self) onCountingQueue(countingQueue, [&] { self->attemptCompoundCompletion(); });
  });
}

void CRCompoundOperation::updateCompletionCountsWithError(const std::optional<platform::Error>& error) {
  onCountingQueue(countingQueue_, [&] {
    if (error) {
      errors_.push_back(*error);
    } else {
      ++completedOperations_;
    }
  });
}

void CRCompoundOperation::finishCancelled() {
  finishWithError(platform::Error::described(CRCompoundOperationErrorDomain, CRCompoundOperationErrorCodeCancelled,
                                             name_ + " cancelled"));
  setAsyncCompletion(nullptr);
}

// This must run on the counting queue, because it reads the counters that are updated there.
void CRCompoundOperation::attemptCompoundCompletion() {
  if (isCancelled()) {
    finishCancelled();
    return;
  }
  // For example, with 3 sub-operations where 2 succeeded and 1 failed, 2 + 1 equals 3, so the
  // compound finishes with an error that holds one underlying error.
  if (completedOperations_ + errors_.size() != operations_.size()) return;
  if (errors_.empty()) {
    finishWithError(std::nullopt);
    return;
  }
  platform::PlistValue::Array underlying;
  for (const auto& error : errors_) underlying.push_back(encodeError(error));
  finishWithError(platform::Error(CRCompoundOperationErrorDomain, CRCompoundOperationErrorCodeSuboperationFailed,
                                  {{CRCompoundOperationErrorUserInfoKeyUnderlyingErrors,
                                    platform::PlistValue(std::move(underlying))}}));
}

// A cancel that comes first queues already-cancelled sub-operations so that each one still
// finishes. A cancel that comes after main() cancels what is in the queue.
void CRCompoundOperation::cancel() {
  if (isCancelled() || isFinished()) return;
  Handoff before;
  {
    std::lock_guard guard(handoffMutex_);
    before = handoff_;
    if (before == Handoff::kNone) {
      handoff_ = Handoff::kByCancel;
      for (const auto& operation : operations_) {
        operation->cancel();
        compoundQueue_->addOperation(operation);
      }
    } else if (before == Handoff::kByMain) {
      compoundQueue_->cancelAllOperations();
    }
  }
  // Before the run (or in a cancel racing one that got there first) there is nothing to end.
  if (before != Handoff::kByMain) {
    CRBaseAsyncOperation::cancel();
    return;
  }
  // This runs before isCancelled() is set. If every sub-operation has already reported, the
  // compound finishes with their result rather than as cancelled.
  onCountingQueue(countingQueue_, [this] { attemptCompoundCompletion(); });
  CRBaseAsyncOperation::cancel();
  // Sub-operations cancelled before they started finish without reporting. When every one
  // has finished already, no later report would end the compound.
  onCountingQueue(countingQueue_, [this] {
    for (const auto& operation : operations_) {
      if (!operation->isFinished()) return;
    }
    attemptCompoundCompletion();
  });
}
