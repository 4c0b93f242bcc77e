/*
 * Tests the upload message path by building requests from events and reading them back through the
 * loopback collector's decoder, so fields are checked as a receiver would see them. The batch is
 * built in two steps: events are grouped by mapping ID with UPGroupEventsByMappingID, then each
 * group becomes a request inside UPBuildLogBatchRequest. The hand-framed encoder is compared byte
 * for byte with nanopb's own pb_encode output. Other tests cover the custom-bytes JSON accessors,
 * the fixed byte layout of network connection info, gzip detection and compression, and log reply
 * decoding. The fixture installs a fixed version probe before each fixture test.
 */
#include "transport/upload/messages.h"

#include <gtest/gtest.h>
#include <pb_decode.h>
#include <pb_encode.h>

#include "platform/testing/environment.h"
#include "sdk-core/utilities/environment.h"
#include "transport/upload/testing/log_collector.h"
#include "sdk-core/utilities/gzip.h"
#include "transport/upload/messages_internal.h"
#include "transport/upload/tests/test_support.h"

namespace {

// A fixed OS version, so the OS version fields asserted below do not depend on the host.
class VersionProbe : public UTLEnvironmentProbe {
 public:
  std::string systemVersion() const override { return "17.4.1"; }
};

class MessagesTest : public ::testing::Test {
 protected:
  // Only the TEST_F cases get this probe; the plain TEST cases below run without it.
  void SetUp() override { UTLAppEnvironmentUtil::setProbe(std::make_shared<VersionProbe>()); }
  platform::testing::Environment environment_{"messages"};
};

// Linear search returning the first request with that log source, or nullptr. The pointer points
// into the vector and is valid only while the vector lives.
const CollectedLogRequest* requestFor(const std::vector<CollectedLogRequest>& requests, int32_t source) {
  for (const auto& request : requests) {
    if (request.logSource == source) return &request;
  }
  return nullptr;
}

// Three events with two mapping IDs give two requests, one with two events and one with one. The
// order of the requests is not assumed, so they are looked up by source.
TEST_F(MessagesTest, GroupsEventsByMappingIDIntoOneRequestEach) {
  ETEventSet events{makeEvent("1206", 1002, "a"), makeEvent("1206", 1002, "b"), makeEvent("1710", 1002, "c")};
  auto decoded = LoopbackLogCollector::decodeBatch(UPConstructRequestProtoWithEvents(events));
  ASSERT_TRUE(decoded);
  ASSERT_EQ(decoded->size(), 2u);
  const auto* crash = requestFor(*decoded, 1206);
  const auto* metrics = requestFor(*decoded, 1710);
  ASSERT_TRUE(crash && metrics);
  EXPECT_EQ(crash->events.size(), 2u);
  EXPECT_EQ(metrics->events.size(), 1u);

  EXPECT_EQ(crash->clientKind, 15);
  // "17" is the leading component of the probe's "17.4.1".
  EXPECT_EQ(crash->appleClient.at("os_major_version"), "17");
  EXPECT_EQ(crash->appleClient.at("os_version"), "17.4.1");
  EXPECT_EQ(crash->appleClient.at("language"), "en");
  EXPECT_FALSE(crash->appleClient.at("device_model").empty());
  EXPECT_FALSE(crash->hasExtraClient);
  EXPECT_FALSE(crash->hasQosTier);
  EXPECT_TRUE(crash->requestTimeMs && crash->requestUptimeMs);

  // Events without custom bytes carry neither an event code nor network info.
  const CollectedEvent& event = metrics->events.at(0);
  EXPECT_EQ(event.payload, std::vector<uint8_t>({'c'}));
  EXPECT_FALSE(event.eventCode);
  EXPECT_FALSE(event.hasNetworkConnectionInfo);
  EXPECT_FALSE(event.productID);
  EXPECT_TRUE(event.eventTimeMs && event.uptimeMs && event.timezoneOffsetSeconds);
}

// 200000 bytes is well past 64 KiB. The single 'y' at offset 123456 makes a truncated or shifted
// copy fail the comparison, where a run of identical bytes could still match.
TEST_F(MessagesTest, PayloadsLargerThan64KiBAndProductDataTravel) {
  std::string big(200000, 'x');
  big[123456] = 'y';
  auto event = ETEvent::initWithMappingID("1206", std::make_shared<ETProductData>(4242), 1002);
  event->setDataObject(std::make_shared<BytesPayload>(std::vector<uint8_t>(big.begin(), big.end())));
  event->setClockSnapshot(ETClock::snapshot());
  auto decoded = LoopbackLogCollector::decodeBatch(UPConstructRequestProtoWithEvents({event}));
  ASSERT_TRUE(decoded);
  const auto& collected = decoded->at(0).events.at(0);
  EXPECT_EQ(std::string(collected.payload.begin(), collected.payload.end()), big);
  EXPECT_EQ(collected.productID, 4242);
}

// The batch and each request's events are framed by hand around messages encoded once: its
// bytes are those of the codec's own encoding of the whole message, for several requests, for
// a request longer than 16 KiB (a three-byte length), for events with product data and custom
// bytes, and for an event whose length takes fewer bytes than the most its payload allows.
TEST_F(MessagesTest, EncodingGivesTheCodecsBytes) {
  // A 40000-byte payload pushes its request past 16384 bytes, the point where a varint length
  // grows from two to three bytes.
  auto withProduct = ETEvent::initWithMappingID("1206", std::make_shared<ETProductData>(99), 1002);
  withProduct->setDataObject(std::make_shared<BytesPayload>(std::vector<uint8_t>(40000, 'z')));
  withProduct->setClockSnapshot(ETClock::snapshot());
  auto withCode = makeEvent("1710", 1002, "coded");
  ETEventCustomBytes::setEventCode(*withCode, -12);
  ETEventCustomBytes::setNetworkConnectionInfoData(*withCode, UPNetworkConnectionInfoBytes({-1, 13}));
  // 16300 is just below 16384, so this payload's length fits in a two-byte varint.
  auto nearTwoByteLength = ETEvent::initWithMappingID("1206", 1002);
  nearTwoByteLength->setDataObject(std::make_shared<BytesPayload>(std::vector<uint8_t>(16300, 'n')));
  // The first batch is a single event. The second has mapping IDs 1206, 1710 and 9, giving three
  // requests, and it also includes an empty payload.
  const std::vector<ETEventSet> batches = {
      {makeEvent("1206", 1002, "a")},
      {makeEvent("1206", 1002, "a"), makeEvent("1206", 1002, "bb"), withProduct, withCode, makeEvent("9", 1002, ""),
       nearTwoByteLength},
  };
  for (const auto& events : batches) {
    LogBatchRequest request = UPBuildLogBatchRequest(UPGroupEventsByMappingID(events));
    size_t size = 0;
    // The expected bytes come from nanopb's sizing pass followed by pb_encode into a buffer of
    // exactly that size. Any framing difference in UPEncodeLogBatchRequest shows up as a mismatch.
    ASSERT_TRUE(pb_get_encoded_size(&size, LogBatchRequest_fields, &request));
    std::vector<uint8_t> expected(size);
    pb_ostream_t stream = pb_ostream_from_buffer(expected.data(), expected.size());
    ASSERT_TRUE(pb_encode(&stream, LogBatchRequest_fields, &request));
    EXPECT_EQ(UPEncodeLogBatchRequest(request), expected) << events.size() << " events";
    // The header says the message owns its pointer fields, so each batch's request is released
    // before the next one is built.
    pb_release(LogBatchRequest_fields, &request);
  }
}

TEST_F(MessagesTest, CustomBytesGiveEventCodeAndNetworkInfoReadByLayout) {
  auto event = makeEvent("1974", 1001, "p");
  ETEventCustomBytes::setEventCode(*event, 77);
  // Type 1 (Wi-Fi) present, subtype 13 present, written byte by byte.
  std::vector<uint8_t> info = {1, 0xAA, 0xAA, 0xAA, 1, 0, 0, 0, 1, 0xBB, 0xBB, 0xBB, 13, 0, 0, 0};
  ETEventCustomBytes::setNetworkConnectionInfoData(*event, info);
  ETEventCustomBytes::setNeedsNetworkConnectionInfoPopulated(*event, true);
  EXPECT_EQ(ETEventCustomBytes::eventCode(*event), 77);
  EXPECT_TRUE(ETEventCustomBytes::needsNetworkConnectionInfoPopulated(*event));
  EXPECT_EQ(ETEventCustomBytes::networkConnectionInfoData(*event), info);

  auto decoded = LoopbackLogCollector::decodeBatch(UPConstructRequestProtoWithEvents({event}));
  ASSERT_TRUE(decoded);
  const auto& collected = decoded->at(0).events.at(0);
  EXPECT_EQ(collected.eventCode, 77);
  EXPECT_TRUE(collected.hasNetworkConnectionInfo);
  EXPECT_EQ(collected.networkType, 1);
  EXPECT_EQ(collected.mobileSubtype, 13);

  // NO keeps only the event code; nil removes it.
  ETEventCustomBytes::setNeedsNetworkConnectionInfoPopulated(*event, false);
  EXPECT_FALSE(ETEventCustomBytes::needsNetworkConnectionInfoPopulated(*event));
  EXPECT_FALSE(ETEventCustomBytes::networkConnectionInfoData(*event));
  EXPECT_EQ(ETEventCustomBytes::eventCode(*event), 77);
  ETEventCustomBytes::setEventCode(*event, std::nullopt);
  EXPECT_FALSE(ETEventCustomBytes::eventCode(*event));

  // Bytes that are no JSON object are left alone.
  event->setCustomBytes(std::vector<uint8_t>{'[', '1', ']'});
  ETEventCustomBytes::setEventCode(*event, 5);
  EXPECT_EQ(event->customBytes(), (std::vector<uint8_t>{'[', '1', ']'}));
  EXPECT_FALSE(ETEventCustomBytes::eventCode(*event));
}

TEST(NetworkConnectionInfoTest, ShortBytesReadAsZero) {
  struct Case {
    std::vector<uint8_t> bytes;
    std::optional<int32_t> type;
    std::optional<uint32_t> subtype;
  };
  // Fields past the end of the bytes read as zero. Empty bytes give neither value. {1} marks type
  // present with no value bytes, so type is 0. Four 0xFF bytes read as int32 -1. In the last case
  // byte 0 is 0, so type is absent; byte 8 marks subtype present and byte 12 supplies 2, with the
  // missing bytes read as zero.
  const Case cases[] = {
      {{}, std::nullopt, std::nullopt},
      {{1}, 0, std::nullopt},
      {{1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}, -1, std::nullopt},
      {{0, 0, 0, 0, 5, 0, 0, 0, 1, 0, 0, 0, 2}, std::nullopt, 2},
  };
  for (const auto& c : cases) {
    auto info = UPNetworkConnectionInfoFromBytes(c.bytes);
    EXPECT_EQ(info.networkType, c.type);
    EXPECT_EQ(info.mobileSubtype, c.subtype);
  }
  // A negative type and a nonzero subtype survive writing to bytes and reading back.
  UPNetworkConnectionInfo info{.networkType = -1, .mobileSubtype = 20};
  auto round = UPNetworkConnectionInfoFromBytes(UPNetworkConnectionInfoBytes(info));
  EXPECT_EQ(round.networkType, -1);
  EXPECT_EQ(round.mobileSubtype, 20u);
}

TEST(CompressionTest, GzipAndItsMagic) {
  struct Case {
    std::vector<uint8_t> data;
    bool gzipped;
  };
  // Data counts as gzipped only if its first two bytes are 0x1F then 0x8B. A single byte, a wrong
  // second byte or the reversed order all fail.
  const Case cases[] = {{{}, false}, {{0x1F}, false}, {{0x1F, 0x8B}, true}, {{0x1F, 0x8C, 0}, false}, {{0x8B, 0x1F}, false}};
  for (const auto& c : cases) EXPECT_EQ(UPCompressionHelper::isGzipped(c.data), c.gzipped);

  // Empty input gives no compressed result.
  EXPECT_FALSE(UPCompressionHelper::gzippedData({}));
  std::vector<uint8_t> text(5000, 'q');
  auto packed = UPCompressionHelper::gzippedData(text);
  ASSERT_TRUE(packed);
  EXPECT_TRUE(UPCompressionHelper::isGzipped(*packed));
  // Inflating the compressed data must return the original 5000 bytes.
  EXPECT_EQ(UTLGzip::utl_dataByInflatingGzippedData(*packed), text);
}

// A reply carrying a wait gives that value, and a reply without one gives an empty optional.
// Undecodable bytes give no result and fill in the error.
TEST(LogResponseTest, DecodesTheWaitOrReportsTheCodecError) {
  auto withWait = LoopbackLogCollector::logResponse(200, 1234).body;
  platform::Error error;
  auto decoded = UPDecodeLogReply(std::vector<uint8_t>(withWait.begin(), withWait.end()), &error);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->nextRequestWaitMillis, 1234);

  auto without = LoopbackLogCollector::logResponse(200).body;
  decoded = UPDecodeLogReply(std::vector<uint8_t>(without.begin(), without.end()), &error);
  ASSERT_TRUE(decoded);
  EXPECT_FALSE(decoded->nextRequestWaitMillis);

  auto garbage = LoopbackLogCollector::garbage(200).body;
  EXPECT_FALSE(UPDecodeLogReply(std::vector<uint8_t>(garbage.begin(), garbage.end()), &error));
  EXPECT_EQ(error.domain, platform::kURLErrorDomain);
  EXPECT_EQ(error.code, -1);
  // The decoder's failure message is stored under this key in userInfo.
  EXPECT_TRUE(error.userInfo.count("nanopb error:"));
}

}  // namespace

namespace {

// The test expects 65536 events of one source to need exactly two requests, so one request holds
// fewer than 65536. Checking the second request's source shows the split keeps the log source.
TEST(MessagesSplitTest, MoreEventsOfOneSourceThanARequestHoldsGoInSeveralRequests) {
  ETEventSet events;
  for (size_t i = 0; i < 65536; ++i) {
    auto event = ETEvent::initWithMappingID("1974", 1001);
    event->setDataObject(std::make_shared<BytesPayload>(std::vector<uint8_t>{'x'}));
    events.insert(event);
  }
  auto decoded = LoopbackLogCollector::decodeBatch(UPConstructRequestProtoWithEvents(events));
  ASSERT_TRUE(decoded);
  ASSERT_EQ(decoded->size(), 2u);
  EXPECT_EQ(decoded->at(0).events.size() + decoded->at(1).events.size(), 65536u);
  EXPECT_EQ(decoded->at(1).logSource, 1974);
}

}  // namespace
