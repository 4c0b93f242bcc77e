/*
 * Runs one upload of a target's stored events as an operation. main checks readiness, asks storage
 * for a batch, may add a client-metrics event, posts the batch over a URL session and lets the
 * reply decide whether the events are deleted and when the target may upload next. Each step is a
 * promise continued on the uploader queue, and both ends of the chain call finish and
 * endBackgroundTask. currentMetrics_ keeps the metrics put into the batch so failure paths can
 * offer them back. currentTask_, guarded by taskMutex_, lets the background-task expiry cancel the
 * transfer.
 */
#include "transport/upload/upload_operation.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "platform/foundation/error.h"
#include "transport/events/console.h"
#include "transport/events/metrics.h"
#include "transport/upload/coordinator.h"
#include "transport/upload/messages.h"

namespace {

platform::Error genericRejectedPromiseErrorWithReason(const std::string& reason) {
  return platform::Error(UPUploaderErrorDomain, -1,
                         {{platform::kErrorLocalizedFailureReasonKey, platform::PlistValue(reason)}});
}

// On overflow the result sticks to the end of the range in b's direction; for example, max - 10
// plus 3600000 gives max.
int64_t saturatingAdd(int64_t a, int64_t b) {
  int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) {
    return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  }
  return sum;
}

// A snapshot `millis` ahead of now; the sum stops at the ends of the range.
std::shared_ptr<ETClock> snapshotInTheFuture(int64_t millis) {
  auto clock = ETClock::snapshot();
  clock->timeMillis = saturatingAdd(clock->timeMillis, millis);
  return clock;
}

// A "Retry-After" value as a decimal number, whatever the process locale.
std::optional<double> parseDecimal(const std::string& text) {
  const char* begin = text.data();
  const char* end = begin + text.size();
  while (begin < end && (*begin == ' ' || *begin == '\t')) ++begin;
  while (end > begin && (end[-1] == ' ' || end[-1] == '\t')) --end;
  // Surrounding spaces and tabs, and one leading plus, are removed here, because from_chars
  // accepts neither.
  if (begin < end && *begin == '+') ++begin;
  double value = 0;
  // The fixed format takes "30" or "1.5" but no exponent. The whole text must parse to a finite
  // value, so "30s", an HTTP date or an infinite value give nullopt.
  auto [stop, error] = std::from_chars(begin, end, value, std::chars_format::fixed);
  if (error != std::errc() || stop != end || !std::isfinite(value)) return std::nullopt;
  return value;
}

// Clamps before the cast, since a double beyond int64 has no defined conversion. 1e20 s is 1e23
// ms, which gives int64 max; 1.5 s gives 1500.
int64_t saturatingMillisFromSeconds(double seconds) {
  const double millis = seconds * 1000.0;
  if (millis >= 9.2e18) return std::numeric_limits<int64_t>::max();
  if (millis <= -9.2e18) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(millis);
}

}  // namespace

// Rebuilds a 301/302 redirect for the operation's own target, so the new request keeps the
// body and the target's key.
class UPUploadOperation::SessionDelegate : public platform::URLSessionDelegate {
 public:
  explicit SessionDelegate(std::weak_ptr<UPUploadOperation> operation) : operation_(std::move(operation)) {}

  void willPerformHTTPRedirection(const std::shared_ptr<platform::URLSession>&,
                                  const std::shared_ptr<platform::URLSessionTask>& task,
                                  const platform::HTTPURLResponse& response, platform::URLRequest newRequest,
                                  std::function<void(std::optional<platform::URLRequest>)> completionHandler) override {
    auto operation = operation_.lock();
    // Only 301 and 302 are rebuilt, from the task's original body, through
    // constructRequestWithURL; with no body that returns nullopt, which is handed on as it is.
    // Other statuses, or an operation already gone, pass newRequest unchanged.
    if (operation && (response.statusCode == 301 || response.statusCode == 302)) {
      const auto& body = task->originalRequest().httpBody;
      completionHandler(operation->constructRequestWithURL(newRequest.url, operation->target(),
                                                           body ? *body : std::vector<uint8_t>{}));
      return;
    }
    completionHandler(std::move(newRequest));
  }

 private:
  // Weak because the operation keeps the session made with this delegate in uploaderSession_, so a
  // strong pointer could form a cycle.
  std::weak_ptr<UPUploadOperation> operation_;
};

// Only stores its arguments; nothing runs until main. A null metrics controller means no metrics
// event is added. A null metadata provider means no key, no stored wait and always ready unless
// conditions say otherwise.
std::shared_ptr<UPUploadOperation> UPUploadOperation::make(
    long target, ETUploadConditions conditions, std::optional<std::string> uploadURL,
    std::shared_ptr<platform::DispatchQueue> queue, std::shared_ptr<ETStoragePromiseProtocol> storage,
    std::shared_ptr<UPUploadMetadataProvider> metadataProvider,
    std::shared_ptr<ETMetricsControllerProtocol> metricsController, std::shared_ptr<ETApplicationProtocol> application) {
  auto operation = std::make_shared<UPUploadOperation>();
  operation->target_ = target;
  operation->conditions_ = conditions;
  operation->uploadURL_ = std::move(uploadURL);
  operation->uploaderQueue_ = std::move(queue);
  operation->storage_ = std::move(storage);
  operation->metadataProvider_ = std::move(metadataProvider);
  operation->metricsController_ = std::move(metricsController);
  operation->application_ = std::move(application);
  return operation;
}

std::shared_ptr<UPUploadOperation> UPUploadOperation::self() {
  return std::static_pointer_cast<UPUploadOperation>(shared_from_this());
}

void UPUploadOperation::cancel() { platform::Operation::cancel(); }

std::string UPUploadOperation::userAgentForTarget(long target) {
  return "datatransport/0.0.1 " + UPShortNameForTarget(target) + "support/0.0.1 apple/";
}

// ---- Background task -------------------------------------------------------------------

void UPUploadOperation::beginBackgroundTask() {
  if (!application_) return;
  // The expiry handler holds the operation weakly. The identifier is stored only after begin
  // returns, so a handler that fires before that store finds it invalid and only logs.
  std::weak_ptr<UPUploadOperation> weak = self();
  const ETBackgroundIdentifier identifier =
      application_->beginBackgroundTaskWithName(UPBackgroundTaskName, [weak] {
        auto operation = weak.lock();
        if (!operation) return;
        if (operation->backgroundTask_.load() == ETBackgroundIdentifierInvalid) {
          ET_LOG(ETMCDefault, ETLogLevelWarning, "Attempted to cancel invalid background task in UPUploadOperation.");
          return;
        }
        std::shared_ptr<platform::URLSessionTask> task;
        {
          // The task is copied under taskMutex_ and cancelled outside the lock;
          // sendURLRequestWithBatch sets it under the same lock.
          std::lock_guard lock(operation->taskMutex_);
          task = operation->currentTask_;
        }
        if (task) task->cancel();
        operation->endBackgroundTask();
      });
  backgroundTask_.store(identifier);
}

void UPUploadOperation::endBackgroundTask() {
  // The exchange ends the task at most once, even when both the expiry handler and the end of the
  // chain call this.
  const ETBackgroundIdentifier identifier = backgroundTask_.exchange(ETBackgroundIdentifierInvalid);
  if (identifier != ETBackgroundIdentifierInvalid && application_) application_->endBackgroundTask(identifier);
}

// ---- The chain -------------------------------------------------------------------------

void UPUploadOperation::main() {
  ET_LOG_DEBUG("Upload operation started: %p", static_cast<void*>(this));
  beginBackgroundTask();
  auto me = self();
  const auto& queue = uploaderQueue_;
  auto validationFailure = [] { return platform::Error(PRMPromiseErrorDomain, PRMPromiseErrorCodeValidationFailure); };
  // The storage's part is asked for at once, on the thread that starts the operation, and
  // goes on in the storage's own callbacks: the storage runs its operations in the order
  // asked, so the question "any events?" is answered about the store with the old batches
  // back in it, and the batch is asked for from the answer, on the storage's queue. The
  // chain spends no turn of the uploader queue until the batch is there.
  auto batch = PRMPromise::pendingPromise();
  // Readiness and cancellation are checked before storage is touched. Either one rejects the batch
  // promise, so the chain goes straight to its error branch and finishes.
  if (!readyToUploadTarget(target_, conditions_)) {
    batch->reject(genericRejectedPromiseErrorWithReason("Target " + std::to_string(target_) +
                                                        " is not ready to upload with condition: " +
                                                        std::to_string(conditions_)));
  } else if (isCancelled()) {
    batch->reject(validationFailure());
  } else {
    // false keeps the events of any left-over batches, so they return to the store before the next
    // question.
    storage_->removeAllBatchesForTarget(target_, false);
    storage_->hasEventsForTarget(
        target_, [storage = storage_, batch, validationFailure, selector = eventSelectorTarget(target_, conditions_)](
                     bool hasEvents) {
          if (!hasEvents) {
            batch->reject(validationFailure());
            return;
          }
          const platform::Date expiration = platform::Date::now().addingTimeInterval(UPBatchExpirationSeconds);
          storage->batchWithEventSelector(
              selector, expiration, [batch](std::optional<ETBatchID> batchID, std::optional<ETEventSet> events) {
                // The batch is fulfilled only when both the ID and the events came back.
                if (batchID && events) {
                  batch->fulfill(PRMObject(std::make_shared<ETUploadBatch>(*batchID, std::move(*events))));
                } else {
                  batch->reject(genericRejectedPromiseErrorWithReason("No batch was made."));
                }
              });
        });
  }
  // When cancelled, the batch is removed keeping its events and the chain still rejects. Otherwise
  // uploadAttempted_ is set before uploadBatch, so a send that builds no request still counts as
  // attempted.
  auto send = [me, validationFailure](const std::shared_ptr<ETUploadBatch>& batch) -> PRMObject {
    if (me->isCancelled()) {
      // A batch that will not be sent gives its events (and the metrics it took) back now,
      // rather than at the target's next upload.
      me->offerMetricsBack();
      return me->storage_->removeBatchWithID(batch->batchID, false)
          ->thenOn(me->uploaderQueue_, [validationFailure](const PRMObject&) -> PRMObject { return validationFailure(); });
    }
    me->uploadAttempted_ = true;
    return me->uploadBatch(batch);
  };
  batch
      ->thenOn(queue,
               [me, send](const PRMObject& value) -> PRMObject {
                 const auto* batch = value.get<std::shared_ptr<ETUploadBatch>>();
                 // A fulfilled value that holds no batch is handled like a batch that was never
                 // made.
                 if (batch == nullptr || !*batch) return genericRejectedPromiseErrorWithReason("No batch was made.");
                 if (!me->metricsController_) return send(*batch);
                 return me->batchByAddingMetricsEventToBatch(*batch)->thenOn(
                     me->uploaderQueue_, [send](const PRMObject& withMetrics) -> PRMObject {
                       return send(*withMetrics.get<std::shared_ptr<ETUploadBatch>>());
                     });
               })
      ->chainOnQueue(
          queue,
          [me](const PRMObject& value) -> PRMObject {
            // Both branches finish the operation, end the background task and pass the value or
            // error through unchanged.
            me->finish();
            me->endBackgroundTask();
            return value;
          },
          [me](const platform::Error& error) -> PRMObject {
            me->finish();
            me->endBackgroundTask();
            return error;
          });
}

// Order matters: no network refuses, and high priority allows before any stored wait is read. Only
// then does the provider's stored wait decide, and with no provider or no wait the target is
// ready.
bool UPUploadOperation::readyToUploadTarget(long target, ETUploadConditions conditions) {
  if ((conditions & ETUploadConditionNoNetwork) != 0) {
    ET_LOG_DEBUG("Upload: Not ready to upload without a network connection.");
    return false;
  }
  if ((conditions & ETUploadConditionHighPriority) != 0) {
    ET_LOG_DEBUG("Upload: a high priority event is allowing an upload");
    return true;
  }
  auto next = metadataProvider_ ? metadataProvider_->nextUploadTimeForTarget(target) : nullptr;
  if (!next) return true;
  auto now = ETClock::snapshot();
  // A wait stored before a reboot or a clock step (another boot time) has passed.
  const bool ready = now->kernelBootTime() != next->kernelBootTime() || now->isAfter(*next);
  if (ready) {
    ET_LOG_DEBUG("Upload: can upload to target %ld because the request wait time has transpired", target);
  } else {
    ET_LOG_DEBUG("Upload: can't upload to target %ld because the backend asked to wait", target);
  }
  return ready;
}

std::shared_ptr<ETStorageEventSelector> UPUploadOperation::eventSelectorTarget(long target,
                                                                               ETUploadConditions conditions) const {
  // High priority selects every event of the target whatever its tier. Wi-Fi allows tiers 4, 5, 3,
  // 1 and 0 and mobile data allows 4 and 3, so both bits give the Wi-Fi set.
  if ((conditions & ETUploadConditionHighPriority) != 0) return ETStorageEventSelector::eventSelectorForTarget(target);
  std::set<long> tiers;
  if ((conditions & ETUploadConditionWifiData) != 0) tiers.insert({4, 5, 3, 1, 0});
  if ((conditions & ETUploadConditionMobileData) != 0) tiers.insert({4, 3});
  return std::make_shared<ETStorageEventSelector>(target, std::nullopt, std::nullopt, tiers);
}

PRMPromise::Ptr UPUploadOperation::batchByAddingMetricsEventToBatch(const std::shared_ptr<ETUploadBatch>& batch) {
  auto me = self();
  // A failed take, such as when nothing is stored, or an empty value leaves the batch as it was;
  // recoverOn turns any error into the unchanged batch. Only metrics that were encoded into an
  // event are kept in currentMetrics_ for a later offer back.
  return metricsController_->getAndResetMetrics()
      ->thenOn(uploaderQueue_,
               [me, batch](const PRMObject& value) -> PRMObject {
                 const auto* metrics = value.get<std::shared_ptr<ETMetrics>>();
                 if (metrics == nullptr || !*metrics) return batch;
                 auto event = ETEventWithMetrics(*metrics, me->target_);
                 if (!event) {
                   // Nothing is sent for counts that could not be encoded; they go back for
                   // the next upload.
                   ET_LOG_ERROR(ETMCEncoderSize, "The client metrics were not sent: they could not be encoded");
                   me->metricsController_->offerMetrics(*metrics);
                   return batch;
                 }
                 me->currentMetrics_ = *metrics;
                 // A new batch with the same ID carries the copied events plus the metrics event;
                 // the original batch object is left untouched.
                 ETEventSet events = batch->events;
                 events.insert(event);
                 return std::make_shared<ETUploadBatch>(batch->batchID, std::move(events));
               })
      ->recoverOn(uploaderQueue_, [batch](const platform::Error&) -> PRMObject { return batch; });
}

void UPUploadOperation::offerMetricsBack() {
  // Offers back only metrics that were added to this batch; before currentMetrics_ is set there is
  // nothing to offer.
  if (currentMetrics_ && metricsController_) metricsController_->offerMetrics(currentMetrics_);
}

PRMPromise::Ptr UPUploadOperation::uploadBatch(const std::shared_ptr<ETUploadBatch>& batch) {
  auto me = self();
  // On a reply, the wait is stored first and the status then decides deletion. On a send error,
  // the metrics go back, the batch is removed keeping its events and no wait is stored.
  return sendURLRequestWithBatch(batch)->chainOnQueue(
      uploaderQueue_,
      [me, batch](const PRMObject& value) -> PRMObject {
        const auto& [response, body] = *value.get<std::pair<platform::HTTPURLResponse, std::vector<uint8_t>>>();
        me->updateNextUploadTimeWithResponse(response, body, me->target_);
        return me->processResponse(response.statusCode, batch);
      },
      [me, batch](const platform::Error&) -> PRMObject {
        me->offerMetricsBack();
        return me->storage_->removeBatchWithID(batch->batchID, false);
      });
}

PRMPromise::Ptr UPUploadOperation::sendURLRequestWithBatch(const std::shared_ptr<ETUploadBatch>& batch) {
  auto me = self();
  return PRMPromise::asyncOn(uploaderQueue_, [me, batch](PRMPromise::FulfillBlock fulfill,
                                                         PRMPromise::RejectBlock reject) {
    // Stopping or having no buildable request (no URL, or empty data) rejects, which takes
    // uploadBatch's error branch.
    if (me->metadataProvider_ && me->metadataProvider_->isStopping()) {
      // The events go back to storage, for the next run.
      reject(genericRejectedPromiseErrorWithReason("The program is stopping."));
      return;
    }
    std::vector<uint8_t> data = UPConstructRequestProtoWithEvents(batch->events);
    // gzip is used only when it is strictly smaller; constructRequestWithURL later checks the
    // bytes themselves to decide on Content-Encoding.
    if (auto gzipped = UPCompressionHelper::gzippedData(data); gzipped && gzipped->size() < data.size()) {
      data = std::move(*gzipped);
    }
    std::optional<platform::URLRequest> request;
    if (me->uploadURL_) request = me->constructRequestWithURL(*me->uploadURL_, me->target_, data);
    if (!request) {
      // Nothing to send is a failed send: the events go back to storage.
      reject(genericRejectedPromiseErrorWithReason("No request could be built."));
      return;
    }
    ET_LOG_DEBUG("CTT: request containing %zu events for batch: %lld for target: %ld created: %s",
                 batch->events.size(), static_cast<long long>(batch->batchID), me->target_, request->url.c_str());
    // One session is made per operation, with the delegate that rebuilds redirects.
    if (!me->uploaderSession_) {
      me->uploaderSession_ = platform::URLSession::make(platform::URLSessionConfiguration::defaultSessionConfiguration(),
                                                        std::make_shared<SessionDelegate>(me));
    }
    auto session = me->uploaderSession_;
    auto task = session->dataTask(
        std::move(*request), [session, fulfill, reject](std::optional<std::vector<uint8_t>> body,
                                                        std::optional<platform::HTTPURLResponse> response,
                                                        std::optional<platform::Error> error) {
          // The session is invalidated after its reply; the null-task check below covers a
          // dataTask asked of an invalidated session.
          session->finishTasksAndInvalidate();
          // A completion with neither an error nor a response still rejects, with an unknown URL
          // error; a missing body becomes empty bytes.
          if (error || !response) {
            reject(error ? *error : platform::makeURLError(platform::kURLErrorUnknown, ""));
            return;
          }
          fulfill(std::make_pair(std::move(*response), std::move(body).value_or(std::vector<uint8_t>{})));
        });
    if (!task) {
      reject(genericRejectedPromiseErrorWithReason("The session is invalidated."));
      return;
    }
    {
      std::lock_guard lock(me->taskMutex_);
      // Kept so that the background-task expiry can cancel this transfer.
      me->currentTask_ = task;
    }
    task->resume();
  });
}

std::optional<platform::URLRequest> UPUploadOperation::constructRequestWithURL(const std::string& url, long target,
                                                                              const std::vector<uint8_t>& data) {
  // Empty data gives no request. Header fields are set in a fixed order: the key only when the
  // provider has one, and Content-Encoding only when the data already is gzip.
  if (data.empty()) {
    ET_LOG_DEBUG("There was no data to construct a request for target %ld.", target);
    return std::nullopt;
  }
  platform::URLRequest request(url);
  if (auto key = metadataProvider_ ? metadataProvider_->APIKeyForTarget(target) : std::nullopt) {
    request.setValue(*key, "X-Zideza-Api-Key");
  }
  if (UPCompressionHelper::isGzipped(data)) request.setValue("gzip", "Content-Encoding");
  request.setValue("application/x-protobuf", "Content-Type");
  request.setValue("gzip", "Accept-Encoding");
  request.setValue(userAgentForTarget(target), "User-Agent");
  request.httpMethod = "POST";
  request.httpBody = data;
  return request;
}

void UPUploadOperation::updateNextUploadTimeWithResponse(const platform::HTTPURLResponse& response,
                                                         const std::vector<uint8_t>& body, long target) {
  // The next time comes from a decodable body's nextRequestWaitMillis, then a parsable
  // Retry-After, then UPDefaultWaitMillis, and is stored for every reply, success included. For
  // example, an empty body with Retry-After "1.5" gives now + 1500 ms.
  std::shared_ptr<ETClock> next;
  if (!body.empty()) {
    platform::Error error;
    auto decoded = UPDecodeLogReply(body, &error);
    if (!decoded) {
      ET_LOG_DEBUG("There was a response decoding error: %s", error.localizedDescription().c_str());
    } else if (decoded->nextRequestWaitMillis) {
      ET_LOG_DEBUG("Upload: The backend responded asking to not upload for %lld millis from now.",
                   static_cast<long long>(*decoded->nextRequestWaitMillis));
      next = snapshotInTheFuture(*decoded->nextRequestWaitMillis);
    }
  }
  if (!next) {
    if (auto retryAfter = response.valueForHTTPHeaderField("Retry-After"); retryAfter && !retryAfter->empty()) {
      if (auto seconds = parseDecimal(*retryAfter)) next = snapshotInTheFuture(saturatingMillisFromSeconds(*seconds));
    }
  }
  if (!next) {
    ET_LOG_DEBUG("Upload: The backend response failed to parse, so the next request won't occur until 15 minutes from now");
    next = snapshotInTheFuture(UPDefaultWaitMillis);
  }
  if (metadataProvider_) metadataProvider_->setNextUploadTime(next, target);
}

PRMPromise::Ptr UPUploadOperation::processResponse(long status, const std::shared_ptr<ETUploadBatch>& batch) {
  // 2xx deletes the events; 404, 429 and 5xx keep them for later, and every other status deletes
  // them. Any non-2xx offers the metrics back, and a 400 also counts every event of the batch, the
  // metrics event included, as dropped for reason 5.
  const bool success = status >= 200 && status <= 299;
  if (!success) offerMetricsBack();
  bool deleteEvents = true;
  if (success) {
    ET_LOG_DEBUG("Upload: batch %lld uploaded. Batch will be deleted.", static_cast<long long>(batch->batchID));
  } else if (status == 404 || status == 429 || (status >= 500 && status <= 599)) {
    ET_LOG_DEBUG("Upload: batch %lld upload failed. Batch will attempt to be uploaded later.",
                 static_cast<long long>(batch->batchID));
    deleteEvents = false;
  } else {
    ET_LOG_DEBUG("Upload: batch %lld upload failed. Batch will be deleted.", static_cast<long long>(batch->batchID));
    if (status == 400 && metricsController_) metricsController_->logEventsDroppedForReason(5, batch->events);
  }
  return storage_->removeBatchWithID(batch->batchID, deleteEvents);
}
