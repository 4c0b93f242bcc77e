/*
 * Counts dropped events per log source and drop reason, keeps them in storage as metadata for a
 * collection window, and encodes them for upload with nanopb. Storage callbacks call
 * logEventsDroppedForReason, which adds the new counts to the stored ETMetricsMetadata through one
 * fetch-and-update handler. getAndResetMetrics swaps the stored metadata for a fresh window. It
 * then pairs the old counts with the storage cache sizes to make ETMetrics, which transportBytes
 * encodes. offerMetrics merges a metrics object back into the store. load registers the archive
 * classes before it registers the controller, so stored metadata can be decoded.
 */
#include "transport/events/metrics.h"

#include <pb_decode.h>
#include <pb_encode.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "client_metrics.pb.h"
#include "platform/foundation/bundle.h"
#include "platform/process_state/process_state.h"
#include "transport/events/console.h"
#include "transport/events/flat_file_storage.h"
#include "transport/events/nanopb_bytes.h"
#include "transport/events/registrar.h"

namespace {

// Stored archives are read back by these keys, so renaming one means data written earlier is no
// longer found.
constexpr const char* kCountsKey = "droppedEventCounterByLogSource";
constexpr const char* kStartDateKey = "collectionStartDate";
constexpr const char* kLogSourceMetricsKey = "logSourceMetrics";

// Whole seconds since 1970 (fraction cut off) in milliseconds. A start read back from the
// store may lie anywhere: one past what the milliseconds hold is at their end.
int64_t truncatedMillis(platform::Date date) {
  // The largest whole second count whose millisecond value still fits in int64_t.
  constexpr int64_t kMostSeconds = std::numeric_limits<int64_t>::max() / 1000;
  const double seconds = std::trunc(date.timeIntervalSince1970());
  // Written as a negated comparison so that NaN also lands at the top end.
  if (!(seconds < static_cast<double>(kMostSeconds))) return kMostSeconds * 1000;
  if (!(seconds > -static_cast<double>(kMostSeconds))) return -kMostSeconds * 1000;
  // For example, 1.7 s truncates to 1, giving 1000 ms, and -1.7 s truncates to -1, giving -1000
  // ms.
  return static_cast<int64_t>(seconds) * 1000;
}

// Returns null when the text cannot be held. The array is released together with the message by
// pb_release in transportBytes.
pb_bytes_array_t* bytesOf(const std::string& text) { return ETNanopbBytes(text.data(), text.size()); }

// The stream's error text can be null when nanopb set none, and returning a null char pointer into
// a std::string must be avoided.
std::string errorText(const pb_ostream_t& stream) {
  const char* text = PB_GET_ERROR(&stream);
  return text != nullptr ? text : "(none)";
}

}  // namespace

// The caller owns the malloc'd array, which is a size header followed by the bytes. The result is
// null when size exceeds pb_size_t or allocation fails. With size 0 only the header is allocated
// and data is never read.
pb_bytes_array_t* ETNanopbBytes(const void* data, size_t size) {
  if (size > PB_SIZE_MAX) return nullptr;
  auto* bytes = static_cast<pb_bytes_array_t*>(std::malloc(PB_BYTES_ARRAY_T_ALLOCSIZE(size)));
  if (bytes == nullptr) return nullptr;
  bytes->size = static_cast<pb_size_t>(size);
  if (size != 0) std::memcpy(bytes->bytes, data, size);
  return bytes;
}

// ---- ETLogSourceMetrics ----------------------------------------------------------------

std::shared_ptr<ETLogSourceMetrics> ETLogSourceMetrics::metricsWithEvents(const ETEventSet& events, long reason) {
  // Counts maps mapping ID to reason to count. Events that are null or have an empty mapping ID
  // are skipped. For example, two events for "A" and one for "B" with reason 2 give {A:{2:2},
  // B:{2:1}}.
  Counts counts;
  for (const auto& event : events) {
    if (!event || event->mappingID().empty()) continue;
    counts[event->mappingID()][reason] += 1;
  }
  return std::make_shared<ETLogSourceMetrics>(std::move(counts));
}

std::shared_ptr<ETLogSourceMetrics> ETLogSourceMetrics::logSourceMetricsByMergingWithLogSourceMetrics(
    const ETLogSourceMetrics& other) const {
  // Neither input is changed and the sum is a new object. For example, a total of max-1 plus 5
  // overflows and is held at max.
  Counts merged = counts_;
  for (const auto& [source, reasons] : other.counts_) {
    for (const auto& [reason, count] : reasons) {
      // Counts read back from the store may be anything: a sum past the range stays at its end.
      int64_t& total = merged[source][reason];
      if (__builtin_add_overflow(total, count, &total)) {
        total = count > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
      }
    }
  }
  return std::make_shared<ETLogSourceMetrics>(std::move(merged));
}

// Written as a nested dictionary from source name to reason number to count, all under one key.
void ETLogSourceMetrics::encodeWithCoder(platform::KeyedArchiver& coder) const {
  platform::ArchiveValue::Dictionary sources;
  for (const auto& [source, reasons] : counts_) {
    platform::ArchiveValue::Dictionary byReason;
    for (const auto& [reason, count] : reasons) {
      byReason[static_cast<int64_t>(reason)] = platform::ArchiveValue::integer(count);
    }
    sources[source] = platform::ArchiveValue(std::move(byReason));
  }
  coder.encodeObject(platform::ArchiveValue(std::move(sources)), kCountsKey);
}

std::shared_ptr<ETLogSourceMetrics> ETLogSourceMetrics::initWithCoder(platform::KeyedUnarchiver& coder) {
  // Decoding is limited to dictionaries, strings and numbers.
  auto value = coder.decodeObjectOfClasses(
      {platform::kArchiveDictionaryClass, platform::kArchiveStringClass, platform::kArchiveNumberClass}, kCountsKey);
  const auto* sources = value ? value->asDictionary() : nullptr;
  // Only a missing or non-dictionary top level fails. Single entries with a non-string source, a
  // non-integer reason or a non-integer count are skipped, and an empty dictionary gives empty
  // counts.
  if (sources == nullptr) return nullptr;
  Counts counts;
  for (const auto& [sourceKey, reasonsValue] : *sources) {
    const auto* source = std::get_if<std::string>(&sourceKey);
    const auto* reasons = reasonsValue.asDictionary();
    if (source == nullptr || reasons == nullptr) continue;
    for (const auto& [reasonKey, countValue] : *reasons) {
      const auto* reason = std::get_if<int64_t>(&reasonKey);
      const auto* count = countValue.asInteger();
      if (reason != nullptr && count != nullptr) counts[*source][static_cast<long>(*reason)] = *count;
    }
  }
  return std::make_shared<ETLogSourceMetrics>(std::move(counts));
}

// ---- ETMetricsMetadata -----------------------------------------------------------------

std::shared_ptr<ETMetricsMetadata> ETMetricsMetadata::metadataWithCollectionStartDate(
    platform::Date start, std::shared_ptr<ETLogSourceMetrics> logSourceMetrics) {
  // A null metrics argument is replaced with ETLogSourceMetrics::metrics(), so metadata built here
  // always carries a metrics object.
  return std::make_shared<ETMetricsMetadata>(start, logSourceMetrics ? std::move(logSourceMetrics)
                                                                     : ETLogSourceMetrics::metrics());
}

bool ETMetricsMetadata::isEqual(const ETMetricsMetadata& other) const {
  // If either side's metrics is null, the two compare unequal, even an object with itself.
  return collectionStartDate == other.collectionStartDate && logSourceMetrics && other.logSourceMetrics &&
         logSourceMetrics->isEqual(*other.logSourceMetrics);
}

void ETMetricsMetadata::encodeWithCoder(platform::KeyedArchiver& coder) const {
  coder.encodeObject(platform::ArchiveValue(collectionStartDate), kStartDateKey);
  coder.encodeObject(platform::ArchiveValue(logSourceMetrics), kLogSourceMetricsKey);
}

std::shared_ptr<ETMetricsMetadata> ETMetricsMetadata::initWithCoder(platform::KeyedUnarchiver& coder) {
  auto start = coder.decodeDate(kStartDateKey);
  // Depends on ETRegisterMetricsArchiveClasses having run. A missing date or undecodable metrics
  // makes the whole metadata null.
  auto metrics = coder.decodeObjectOfClass<ETLogSourceMetrics>(kLogSourceMetricsKey);
  if (!start || !metrics) return nullptr;
  return std::make_shared<ETMetricsMetadata>(*start, std::move(metrics));
}

void ETRegisterMetricsArchiveClasses() {
  // Must run before any unarchiving of these types, which is why load calls it first.
  platform::KeyedClassRegistry::registerClass<ETLogSourceMetrics>();
  platform::KeyedClassRegistry::registerClass<ETMetricsMetadata>();
}

// ---- ETMetrics -------------------------------------------------------------------------

std::shared_ptr<ETMetrics> ETMetrics::metricsWithMetricsMetadata(const ETMetricsMetadata& metadata,
                                                                 const ETStorageMetadata& storageMetadata) {
  // The window ends at the moment of this call. The bundle ID is empty when the main bundle
  // reports none.
  return std::make_shared<ETMetrics>(metadata.collectionStartDate, platform::Date::now(), metadata.logSourceMetrics,
                                     storageMetadata.currentCacheSize, storageMetadata.maxCacheSize,
                                     platform::Bundle::main()->bundleIdentifier().value_or(""));
}

bool ETMetrics::isEqual(const ETMetrics& other) const {
  return collectionStartDate == other.collectionStartDate && collectionEndDate == other.collectionEndDate &&
         currentCacheSize == other.currentCacheSize && maxCacheSize == other.maxCacheSize &&
         bundleID == other.bundleID && logSourceMetrics && other.logSourceMetrics &&
         logSourceMetrics->isEqual(*other.logSourceMetrics);
}

// Zero-initialised, so every pointer field starts null and pb_release at the end frees only what
// was actually allocated, on any exit path.
std::optional<std::vector<uint8_t>> ETMetrics::transportBytes() const {
  ClientMetrics message = ClientMetrics_init_zero;
  message.window.start_ms = truncatedMillis(collectionStartDate);
  message.window.end_ms = truncatedMillis(collectionEndDate);
  // The window is omitted only when both ends truncate to 0 ms, for example two dates within the
  // first second after 1970.
  message.has_window = message.window.start_ms != 0 || message.window.end_ms != 0;

  const auto& counts = logSourceMetrics ? logSourceMetrics->droppedEventCounterByLogSource()
                                        : ETLogSourceMetrics::Counts{};
  // Whether every count found its place in the message: a count that cannot be held (no
  // memory, more sources or a longer source name than the message's sizes allow) fails the
  // whole encoding, as sending the rest would reset the lost count with the window.
  bool complete = counts.size() <= PB_SIZE_MAX;
  if (complete && !counts.empty()) {
    // calloc zeroes the entries, so any entry the loop never reaches keeps null pointers that
    // pb_release skips.
    message.log_sources = static_cast<LogSourceDrops*>(std::calloc(counts.size(), sizeof(LogSourceDrops)));
    complete = message.log_sources != nullptr;
    if (complete) message.log_sources_count = static_cast<pb_size_t>(counts.size());
  }
  size_t i = 0;
  for (const auto& [source, reasons] : counts) {
    if (!complete) break;
    LogSourceDrops& drops = message.log_sources[i++];
    drops.log_source = bytesOf(source);
    if (drops.log_source == nullptr || reasons.size() > PB_SIZE_MAX) {
      complete = false;
      break;
    }
    // A source with no reasons keeps its name but has an empty drops list.
    if (reasons.empty()) continue;
    drops.drops = static_cast<DropCount*>(std::calloc(reasons.size(), sizeof(DropCount)));
    if (drops.drops == nullptr) {
      complete = false;
      break;
    }
    drops.drops_count = static_cast<pb_size_t>(reasons.size());
    size_t j = 0;
    for (const auto& [reason, count] : reasons) {
      drops.drops[j].count = count;
      // Reason values outside 1 to 6 are written as 0.
      drops.drops[j].reason = static_cast<DropCount_Reason>(reason >= 1 && reason <= 6 ? reason : 0);
      ++j;
    }
  }
  message.cache.sizes.current_cache_size = static_cast<int64_t>(currentCacheSize);
  message.cache.sizes.max_cache_size = static_cast<int64_t>(maxCacheSize);
  // The cache sub-message is present only if either size is nonzero.
  message.cache.has_sizes = currentCacheSize != 0 || maxCacheSize != 0;
  message.has_cache = message.cache.has_sizes;
  // An empty bundle ID leaves the field null, so it is not encoded.
  if (!bundleID.empty()) message.bundle_id = bytesOf(bundleID);

  std::optional<std::vector<uint8_t>> bytes;
  // The sizing stream counts bytes without writing them. The buffer is then made exactly that size
  // and the same message is encoded again into it.
  pb_ostream_t sizing = PB_OSTREAM_SIZING;
  if (!complete) {
    ET_LOG_ERROR(ETMCEncoderSize, "Error in nanopb encoding for size: %s", "a count could not be held");
  } else if (!pb_encode(&sizing, ClientMetrics_fields, &message)) {
    ET_LOG_ERROR(ETMCEncoderSize, "Error in nanopb encoding for size: %s", errorText(sizing).c_str());
  } else {
    std::vector<uint8_t> encoded(sizing.bytes_written);
    pb_ostream_t stream = pb_ostream_from_buffer(encoded.data(), encoded.size());
    if (!pb_encode(&stream, ClientMetrics_fields, &message)) {
      ET_LOG_ERROR(ETMCEncoderSize, "Error in nanopb encoding for bytes: %s", errorText(stream).c_str());
    } else {
      encoded.resize(stream.bytes_written);
      bytes = std::move(encoded);
    }
  }
  // Runs on every path, failures included, freeing the calloc'd arrays and byte arrays attached to
  // the message.
  pb_release(ClientMetrics_fields, &message);
  return bytes;
}

std::shared_ptr<ETEvent> ETEventWithMetrics(const std::shared_ptr<ETMetrics>& metrics, long target) {
  auto event = ETEvent::initWithMappingID(ETMetricsMappingID, target);
  if (!event) return nullptr;
  event->setDataObject(metrics);
  if (!event->serializedDataObjectBytes()) return nullptr;  // the encoding failed and logged why
  // The clock snapshot is set only after the data object has serialized.
  event->setClockSnapshot(ETClock::snapshot());
  return event;
}

// ---- ETMetricsController ---------------------------------------------------------------

std::shared_ptr<ETMetricsController> ETMetricsController::make(std::shared_ptr<ETStoragePromiseProtocol> storage) {
  return std::make_shared<ETMetricsController>(std::move(storage));
}

std::shared_ptr<ETMetricsController> ETMetricsController::sharedInstance() {
  static auto* controller = new platform::ProcessValue<std::shared_ptr<ETMetricsController>>();
  // The maker binds the controller to the shared flat-file storage.
  return controller->getOrMake([] { return make(ETFlatFileStorage::sharedInstance()); });
}

void ETMetricsController::load(const std::shared_ptr<ETRegistrar>& registrar) {
  ETRegisterMetricsArchiveClasses();
  // The same shared controller is registered for both targets.
  registrar->registerMetricsController(sharedInstance(), 1002);
  registrar->registerMetricsController(sharedInstance(), 1001);
}

PRMPromise::Ptr ETMetricsController::logEventsDroppedForReason(long reason, const ETEventSet& events) {
  // An empty set or absent storage resolves with an empty PRMObject without touching the store.
  if (events.empty() || !storage_) return PRMPromise::resolvedWith(PRMObject());
  // Counted before the store is touched and captured by value in the handler.
  auto counted = ETLogSourceMetrics::metricsWithEvents(events, reason);
  return storage_->fetchAndUpdateMetricsWithHandler(
      [counted](const std::shared_ptr<platform::KeyedCoding>& fetched,
                const std::optional<platform::Error>& error) -> std::shared_ptr<platform::KeyedCoding> {
        auto stored = std::dynamic_pointer_cast<ETMetricsMetadata>(fetched);
        if (!stored) {
          ET_LOG_DEBUG("Error fetching metrics metadata: %s", error ? error->localizedDescription().c_str() : "none");
          // When nothing usable was stored, a new window starts now holding only these counts.
          return ETMetricsMetadata::metadataWithCollectionStartDate(platform::Date::now(), counted);
        }
        // The stored start date is kept and the new counts are added, saturating at the int64
        // limits.
        return ETMetricsMetadata::metadataWithCollectionStartDate(
            stored->collectionStartDate, stored->logSourceMetrics->logSourceMetricsByMergingWithLogSourceMetrics(*counted));
      });
}

PRMPromise::Ptr ETMetricsController::getAndResetMetrics() {
  if (!storage_) return PRMPromise::resolvedWith(platform::Error("ETMetricsController", -1));
  // A shared cell: the handler writes the metadata it took from the store, and the later steps
  // read it.
  auto taken = std::make_shared<std::shared_ptr<ETMetricsMetadata>>();
  auto storage = storage_;
  // Off the main queue: the uploader waits on this while the main thread may be busy.
  const auto queue = platform::DispatchQueue::global();
  return storage_
      ->fetchAndUpdateMetricsWithHandler(
          [taken](const std::shared_ptr<platform::KeyedCoding>& fetched,
                  const std::optional<platform::Error>& error) -> std::shared_ptr<platform::KeyedCoding> {
            *taken = std::dynamic_pointer_cast<ETMetricsMetadata>(fetched);
            if (!*taken) {
              ET_LOG_DEBUG("Error fetching metrics metadata: %s",
                           error ? error->localizedDescription().c_str() : "none");
            }
            // The store always gets a fresh window starting now, even when nothing was fetched.
            return ETMetricsMetadata::metadataWithCollectionStartDate(platform::Date::now(),
                                                                      ETLogSourceMetrics::metrics());
          })
      ->validateOn(queue, [taken](const PRMObject&) { return *taken != nullptr; })
      ->thenOn(queue, [storage](const PRMObject&) -> PRMObject { return storage->fetchStorageMetadata(); })
      ->thenOn(queue, [taken](const PRMObject& value) -> PRMObject {
        const auto* storageMetadata = value.get<std::shared_ptr<ETStorageMetadata>>();
        // A value that is not storage metadata, or a null one, ends the chain with an error value.
        if (storageMetadata == nullptr || !*storageMetadata) return platform::Error("ETMetricsController", -1);
        // Pairs the taken window and counts with the current cache sizes. The end date is now.
        return ETMetrics::metricsWithMetricsMetadata(**taken, **storageMetadata);
      });
}

PRMPromise::Ptr ETMetricsController::offerMetrics(const PRMObject& value) {
  const auto* held = value.get<std::shared_ptr<ETMetrics>>();
  // A value that holds no ETMetrics, or no storage, resolves empty and leaves the store unchanged.
  if (held == nullptr || !*held || !storage_) return PRMPromise::resolvedWith(PRMObject());
  auto metrics = *held;
  return storage_->fetchAndUpdateMetricsWithHandler(
      [metrics](const std::shared_ptr<platform::KeyedCoding>& fetched,
                const std::optional<platform::Error>& error) -> std::shared_ptr<platform::KeyedCoding> {
        auto stored = std::dynamic_pointer_cast<ETMetricsMetadata>(fetched);
        if (stored) {
          // If the offered window began after the stored one, the store is left as is and the
          // offered counts are dropped. For example, a stored start of 100 s and an offered start
          // of 90 s give a merged window starting at 90 s.
          if (metrics->collectionStartDate > stored->collectionStartDate) return stored;
          return ETMetricsMetadata::metadataWithCollectionStartDate(
              metrics->collectionStartDate,
              stored->logSourceMetrics->logSourceMetricsByMergingWithLogSourceMetrics(*metrics->logSourceMetrics));
        }
        ET_LOG_DEBUG("Error fetching metrics metadata: %s", error ? error->localizedDescription().c_str() : "none");
        const platform::Date now = platform::Date::now();
        // An offered start not later than now is stored with its counts. A future start is
        // replaced by a fresh window starting now.
        if (!(metrics->collectionStartDate > now)) {
          return ETMetricsMetadata::metadataWithCollectionStartDate(metrics->collectionStartDate,
                                                                    metrics->logSourceMetrics);
        }
        return ETMetricsMetadata::metadataWithCollectionStartDate(now, ETLogSourceMetrics::metrics());
      });
}

void ETMetricsController::storageDidRemoveExpiredEvents(ETStorageProtocol&, const ETEventSet& events) {
  // These events are counted under reason 1.
  logEventsDroppedForReason(1, events);
}

void ETMetricsController::storageDidDropEvent(ETStorageProtocol&, const std::shared_ptr<ETEvent>& event) {
  ETEventSet events;
  // A null event leaves the set empty, so nothing is counted and the store is not touched.
  if (event) events.insert(event);
  logEventsDroppedForReason(2, events);
}
