// The event store's metrics metadata (et_library_data/metrics_metadata) as read back at each
// start: the keyed archive of an ETMetricsMetadata with its log sources' drop counts, read as
// the store reads it, then what the metrics controller makes of it: the counts merged, the
// metrics event's payload for an upload, and the archive written back.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_seeds.h"
#include "platform/foundation/error.h"
#include "platform/foundation/keyed_archiver.h"
#include "platform/foundation/plist.h"
#include "transport/events/metrics.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool registered = (ETRegisterMetricsArchiveClasses(), true);
  (void)registered;
  platform::Error error;
  auto value = platform::KeyedUnarchiver::unarchivedObjectOfClasses({ETMetricsMetadataClassName},
                                                                    std::vector<uint8_t>(data, data + size), &error);
  auto metadata = value ? value->object<ETMetricsMetadata>() : nullptr;
  if (!metadata || !metadata->logSourceMetrics) return 0;
  auto merged = metadata->logSourceMetrics->logSourceMetricsByMergingWithLogSourceMetrics(*metadata->logSourceMetrics);
  auto storage = ETStorageMetadata::metadataWithCurrentCacheSize(1024, 40 * 1024 * 1024);
  if (auto metrics = ETMetrics::metricsWithMetricsMetadata(*metadata, *storage)) (void)metrics->transportBytes();
  (void)platform::KeyedArchiver::archivedData(
      ETMetricsMetadata::metadataWithCollectionStartDate(metadata->collectionStartDate, merged), &error);
  return 0;
}

std::vector<FuzzSeed> fuzzSeeds() {
  ETRegisterMetricsArchiveClasses();
  std::vector<FuzzSeed> seeds;
  const auto counted = std::make_shared<ETLogSourceMetrics>(
      ETLogSourceMetrics::Counts{{"1018", {{1, 3}, {2, 1}}}, {"1206", {{5, 12}}}});
  const auto start = platform::Date::fromTimeIntervalSince1970(1700000000.5);
  if (auto bytes = platform::KeyedArchiver::archivedData(ETMetricsMetadata::metadataWithCollectionStartDate(start, counted))) {
    seeds.push_back({"counts", *bytes});
    // The same archive as an XML property list, which the unarchiver reads through decodePlist.
    if (auto tree = platform::decodePlist(*bytes)) {
      if (auto xml = platform::encodePlist(*tree, platform::PlistFormat::Xml)) seeds.push_back({"counts-xml", *xml});
    }
  }
  if (auto bytes = platform::KeyedArchiver::archivedData(
          ETMetricsMetadata::metadataWithCollectionStartDate(start, ETLogSourceMetrics::metrics()))) {
    seeds.push_back({"empty", *bytes});
  }

  // Under 1 KB whose counts dictionary refers, under each of its 14 keys, to one dictionary
  // that does the same, six levels down: read, 14^6 (some 7.5 million) values, refused at once.
  using platform::PlistUid;
  using platform::PlistValue;
  auto description = [](const char* name) {
    return PlistValue::Dictionary{{"$classname", PlistValue(name)},
                                  {"$classes", PlistValue::Array{PlistValue(name), PlistValue("NSObject")}}};
  };
  PlistValue::Array objects = {
      PlistValue("$null"),
      PlistValue::Dictionary{{"$class", PlistUid{2}}, {"collectionStartDate", PlistUid{3}}, {"logSourceMetrics", PlistUid{5}}},
      description(ETMetricsMetadataClassName),
      PlistValue::Dictionary{{"$class", PlistUid{4}}, {"NS.time", PlistValue(721692800.0)}},
      description("NSDate"),
      PlistValue::Dictionary{{"$class", PlistUid{6}}, {"droppedEventCounterByLogSource", PlistUid{8}}},
      description(ETLogSourceMetrics::kArchiveClassName),
      description("NSDictionary"),
  };
  constexpr uint64_t kLevels = 6, kWidth = 14;
  const uint64_t firstLevel = objects.size(), firstKey = firstLevel + kLevels + 1;
  PlistValue::Array keys;
  for (uint64_t i = 0; i < kWidth; ++i) keys.emplace_back(PlistUid{firstKey + i});
  for (uint64_t level = 0; level < kLevels; ++level) {
    objects.emplace_back(PlistValue::Dictionary{{"$class", PlistUid{7}},
                                                {"NS.keys", keys},
                                                {"NS.objects", PlistValue::Array(kWidth, PlistUid{firstLevel + level + 1})}});
  }
  objects.emplace_back(3);
  for (uint64_t i = 0; i < kWidth; ++i) objects.emplace_back("10" + std::to_string(i));
  const PlistValue archive = PlistValue::Dictionary{
      {"$archiver", PlistValue("NSKeyedArchiver")},
      {"$version", PlistValue(100000)},
      {"$top", PlistValue::Dictionary{{"root", PlistUid{1}}}},
      {"$objects", std::move(objects)},
  };
  if (auto bytes = platform::encodePlist(archive, platform::PlistFormat::Binary)) {
    seeds.push_back({"shared-dictionaries", *bytes});
  }
  return seeds;
}
