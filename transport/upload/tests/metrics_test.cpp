/*
 * Tests the counting of dropped events by log source and reason, the merging of those counts,
 * their encoding for transport, and the metrics controller's stored window. The first two tests
 * work on the value types directly. The controller tests use the UploadTest fixture, where drops
 * are reported to metrics_ and the stored counts are read back with takeCounts. The last test
 * writes a keyed-archive metrics file by hand and checks that two later updates read it, keep it
 * small and lose no count.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "transport/upload/tests/upload_fixture.h"

namespace {

using Counts = ETLogSourceMetrics::Counts;
namespace fs = std::filesystem;

// Counts maps a source name to reason and count. Both expired events share source 1974 under
// reason 1, the second argument of metricsWithEvents, which gives {1974: {1: 2}}. Merging in the
// reason-2 metrics for 1206 adds a new source and replaces nothing.
TEST(LogSourceMetricsTest, CountsAndMerges) {
  auto expiredA = ETEvent::initWithMappingID("1974", 1001);
  auto expiredB = ETEvent::initWithMappingID("1974", 1001);
  auto refused = ETEvent::initWithMappingID("1206", 1002);
  auto counts = ETLogSourceMetrics::metricsWithEvents({expiredA, expiredB}, 1)
                    ->logSourceMetricsByMergingWithLogSourceMetrics(*ETLogSourceMetrics::metricsWithEvents({refused}, 2));
  EXPECT_EQ(counts->droppedEventCounterByLogSource(), (Counts{{"1974", {{1, 2}}}, {"1206", {{2, 1}}}}));

  // Merging adds per source and reason. 1206's reason 2 becomes 1 + 3 = 4, reason 5 from the right
  // alone stays 1, and 1974, found only on the right, is copied in.
  ETLogSourceMetrics left(Counts{{"1206", {{2, 1}}}});
  ETLogSourceMetrics right(Counts{{"1206", {{2, 3}, {5, 1}}}, {"1974", {{1, 1}}}});
  EXPECT_EQ(left.logSourceMetricsByMergingWithLogSourceMetrics(right)->droppedEventCounterByLogSource(),
            (Counts{{"1206", {{2, 4}, {5, 1}}}, {"1974", {{1, 1}}}}));
}

// The start 1700000000.9 s is encoded as whole seconds, 1700000000000 ms. Reason 7 comes out as
// reason 0, while reason 5 keeps its number.
TEST(MetricsEncodingTest, WholeSecondStartsAndUnknownReasonsAsZero) {
  ETMetrics metrics(platform::Date::fromTimeIntervalSince1970(1700000000.9),
                    platform::Date::fromTimeIntervalSince1970(1700000100.2),
                    std::make_shared<ETLogSourceMetrics>(Counts{{"1206", {{7, 3}, {5, 1}}}}), 10, 20000000, "app.id");
  auto bytes = metrics.transportBytes();
  ASSERT_TRUE(bytes && !bytes->empty());
  int64_t startMs = 0;
  EXPECT_EQ(decodeClientMetrics(*bytes, &startMs), (std::map<std::string, std::map<int, int64_t>>{{"1206", {{0, 3}, {5, 1}}}}));
  EXPECT_EQ(startMs, 1700000000000);
}

class MetricsControllerTest : public UploadTest {};

// A take before anything is stored rejects. After one expired and one dropped event are counted, a
// take returns both counts and resets the window, which leaves takeCounts empty.
TEST_F(MetricsControllerTest, TheFirstTakeRejectsThenWindowsResetAndFailedOnesComeBack) {
  platform::Error error;
  PRMPromiseAwait(metrics_->getAndResetMetrics(), &error);
  EXPECT_FALSE(error.domain.empty());  // nothing stored yet

  auto event = makeEvent(1001, "1974");
  metrics_->storageDidRemoveExpiredEvents(*storage_, {event});
  metrics_->storageDidDropEvent(*storage_, makeEvent(1002, "1206"));
  drain();
  auto taken = PRMPromiseAwait(metrics_->getAndResetMetrics());
  auto metrics = *taken.get<std::shared_ptr<ETMetrics>>();
  EXPECT_EQ(metrics->logSourceMetrics->droppedEventCounterByLogSource(), (Counts{{"1974", {{1, 1}}}, {"1206", {{2, 1}}}}));
  EXPECT_EQ(metrics->maxCacheSize, ETFlatFileStorage::kMaxStorageSizeBytes);
  EXPECT_TRUE(takeCounts().empty());

  // Offered back, they merge with what was counted since and keep the earlier start.
  metrics_->storageDidDropEvent(*storage_, makeEvent(1002, "1206"));
  // The drop made just before the offer is what the merge adds to, so 1206's reason 2 goes from 1
  // to 1 + 1 = 2.
  PRMPromiseAwait(metrics_->offerMetrics(metrics));
  taken = PRMPromiseAwait(metrics_->getAndResetMetrics());
  auto merged = *taken.get<std::shared_ptr<ETMetrics>>();
  EXPECT_EQ(merged->logSourceMetrics->droppedEventCounterByLogSource(), (Counts{{"1974", {{1, 1}}}, {"1206", {{2, 2}}}}));
  EXPECT_EQ(merged->collectionStartDate, metrics->collectionStartDate);

  // Metrics that started after the stored window change nothing.
  ETMetrics later(platform::Date::now().addingTimeInterval(3600), platform::Date::now().addingTimeInterval(3700),
                  std::make_shared<ETLogSourceMetrics>(Counts{{"9", {{1, 9}}}}), 0, 0, "");
  // The offered source 9 count, 9 under reason 1, never reaches the store, so takeCounts stays
  // empty.
  PRMPromiseAwait(metrics_->offerMetrics(std::make_shared<ETMetrics>(later)));
  EXPECT_TRUE(takeCounts().empty());
}

// A metrics file another writer made with shared values (200 log sources whose counts are one
// dictionary of 200 reasons, some 10 KB) is read, merged with a new count and written back as
// small as it was, so that the next update, and the one after, read it rather than set it
// aside; the counts are whole.
TEST_F(MetricsControllerTest, AMetricsFileWithSharedCountsStaysReadableThroughItsUpdates) {
  using platform::PlistUid;
  using platform::PlistValue;
  // Builds a class-description object: the class name and its chain of classes up to NSObject.
  auto description = [](const char* name) {
    return PlistValue::Dictionary{{"$classname", PlistValue(name)},
                                  {"$classes", PlistValue::Array{PlistValue(name), PlistValue("NSObject")}}};
  };
  // $null, the metadata, its date, its log-source metrics, the sources, the shared counts,
  // four classes, then the names, reasons and counts.
  PlistValue::Array objects = {
      PlistValue("$null"),
      PlistValue::Dictionary{{"$class", PlistUid{6}}, {"collectionStartDate", PlistUid{2}}, {"logSourceMetrics", PlistUid{3}}},
      PlistValue::Dictionary{{"$class", PlistUid{7}}, {"NS.time", 700000000.0}},
      PlistValue::Dictionary{{"$class", PlistUid{8}}, {"droppedEventCounterByLogSource", PlistUid{4}}},
      PlistValue(), PlistValue(),
      description("ETMetricsMetadata"), description("NSDate"), description("ETLogSourceMetrics"),
      description("NSDictionary")};
  PlistValue::Array names, reasons, counts;
  Counts expected;
  // The source-name strings are appended after the ten fixed objects, so their UIDs run from 10 to
  // 209.
  for (int i = 0; i < 200; ++i) {
    names.emplace_back(PlistUid{objects.size()});
    objects.emplace_back("source " + std::to_string(i));
  }
  // Reasons and counts interleave: reason i sits at 210 + 2i and its count, 1000 + i, right after
  // it, so the shared dictionary maps reason i to 1000 + i.
  for (int i = 0; i < 200; ++i) {
    reasons.emplace_back(PlistUid{objects.size()});
    objects.emplace_back(i);
    counts.emplace_back(PlistUid{objects.size()});
    objects.emplace_back(1000 + i);
  }
  // Every source expects the same 200 reasons with count 1000 + reason, because all sources point
  // at object 5.
  for (int i = 0; i < 200; ++i) {
    for (int reason = 0; reason < 200; ++reason) expected["source " + std::to_string(i)][reason] = 1000 + reason;
  }
  // All 200 values point at UID 5, the one shared counts dictionary. This keeps the archive near
  // 10 KB instead of holding 200 copies.
  objects[4] = PlistValue::Dictionary{
      {"$class", PlistUid{9}}, {"NS.keys", names}, {"NS.objects", PlistValue::Array(200, PlistUid{5})}};
  objects[5] = PlistValue::Dictionary{{"$class", PlistUid{9}}, {"NS.keys", reasons}, {"NS.objects", counts}};
  const auto archive = *platform::encodePlist(
      PlistValue::Dictionary{{"$archiver", PlistValue("NSKeyedArchiver")}, {"$version", PlistValue(100000)},
                             {"$top", PlistValue::Dictionary{{"root", PlistUid{1}}}}, {"$objects", objects}},
      platform::PlistFormat::Binary);
  const fs::path file = storage_->libraryDataStoragePath() / ETMetricsMetadataLibraryKey;
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << std::string(archive.begin(), archive.end());
  // The bound checks that the archive really shares its counts; each later update must stay within
  // 1024 bytes of this size.
  ASSERT_LT(archive.size(), 12000u);

  // The first update reads the hand-made file and the second reads what the first wrote, so both
  // forms must load.
  for (int update = 1; update <= 2; ++update) {
    SCOPED_TRACE(update);
    metrics_->storageDidDropEvent(*storage_, makeEvent(1002, "1206"));
    drain();
    EXPECT_LT(fs::file_size(file), archive.size() + 1024);
    // An unreadable file would be moved aside under the .unreadable suffix, so its absence shows
    // that the update read the file.
    EXPECT_FALSE(fs::exists(file.string() + ".unreadable"));
  }
  // Two drops of 1206 under reason 2 are added to the 200 sources read from the file.
  expected["1206"][2] = 2;
  EXPECT_EQ(takeCounts(), expected);
}

}  // namespace
