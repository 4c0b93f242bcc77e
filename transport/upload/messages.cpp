/*
 * Turns a set of stored events into one protobuf upload body, decodes the collector's reply, gzips
 * upload bodies, and keeps per-event custom bytes, a JSON object holding an event code, a
 * needs-network flag and base64 network connection info. UPConstructRequestProtoWithEvents groups
 * the events by mapping ID into chunks of at most PB_SIZE_MAX, and builds a LogBatchRequest with
 * one LogRequest per chunk in calloc'ed arrays. It checks that no chunk lost events, encodes each
 * message once with lengths framed by hand, then frees what it built with releaseBuiltRequest. An
 * event's payload is not copied into the message: it is attached as an encode callback.
 */
#include "transport/upload/messages.h"

#include <openssl/evp.h>
#include <pb_decode.h>
#include <pb_encode.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>

#include "platform/foundation/bundle.h"
#include "platform/net/url_request.h"
#include "sdk-core/utilities/environment.h"
#include "sdk-core/utilities/gzip.h"
#include "transport/events/console.h"
#include "transport/events/files.h"
#include "transport/events/nanopb_bytes.h"
#include "transport/upload/messages_internal.h"

namespace {

constexpr int32_t kClientKindApple = 15;
constexpr int32_t kProductIdSourceClient = 5;

// Called by nanopb when the payload field is written; a null arg writes nothing, so the field is
// left out, otherwise it writes the tag and then the length-delimited bytes.
bool encodePayload(pb_ostream_t* stream, const pb_field_t* field, void* const* arg) {
  const auto* bytes = static_cast<const std::vector<uint8_t>*>(*arg);
  if (bytes == nullptr) return true;
  if (!pb_encode_tag_for_field(stream, field)) return false;
  return pb_encode_string(stream, bytes->data(), bytes->size());
}

// The country of the process locale ("en_US.UTF-8" gives "US").
std::optional<std::string> currentCountryCode() {
  // The first non-empty variable of LC_ALL, LC_MESSAGES and LANG decides; if it has no '_' (as
  // with "C"), no country is given and the later variables are not read.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') continue;
    std::string locale(value);
    const size_t underscore = locale.find('_');
    if (underscore == std::string::npos) return std::nullopt;
    // The country runs up to the first '.' or '@' after the underscore; "de_DE@euro" gives "DE",
    // and with neither character the substr length wraps to a huge value and takes the rest of the
    // string.
    std::string country = locale.substr(underscore + 1, locale.find_first_of(".@", underscore) - underscore - 1);
    if (country.empty()) return std::nullopt;
    return country;
  }
  return std::nullopt;
}

std::string preferredLanguage() {
  // The first non-empty string in CFBundleLocalizations, otherwise "en".
  auto localizations = platform::Bundle::main()->objectForInfoDictionaryKey("CFBundleLocalizations");
  if (const auto* list = localizations ? localizations->asArray() : nullptr) {
    for (const auto& entry : *list) {
      if (const auto* text = entry.asString(); text != nullptr && !text->empty()) return *text;
    }
  }
  return "en";
}

std::string errorText(const pb_ostream_t& stream) {
  // PB_GET_ERROR is null when nanopb set no message.
  const char* text = PB_GET_ERROR(&stream);
  return text != nullptr ? text : "(none)";
}

std::string base64(const std::vector<uint8_t>& data) {
  // EVP_EncodeBlock writes 4 characters per 3 bytes or part of them, plus a trailing NUL: 16 bytes
  // need 24 + 1 characters, and the resize drops the NUL.
  std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data.data(),
                                     static_cast<int>(data.size()));
  out.resize(length < 0 ? 0 : static_cast<size_t>(length));
  return out;
}

std::optional<std::vector<uint8_t>> unbase64(const std::string& text) {
  // EVP_DecodeBlock works on whole 4-character groups only, so any other length is refused.
  if (text.size() % 4 != 0) return std::nullopt;
  std::vector<uint8_t> out(text.size() / 4 * 3);
  const int length = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                     static_cast<int>(text.size()));
  if (length < 0) return std::nullopt;
  size_t size = static_cast<size_t>(length);
  // EVP_DecodeBlock counts the padding as zero bytes.
  for (size_t i = text.size(); i > 0 && text[i - 1] == '=' && size > 0; --i) --size;
  out.resize(size);
  return out;
}

}  // namespace

pb_bytes_array_t* UPBytesFromData(const std::vector<uint8_t>& data) { return ETNanopbBytes(data.data(), data.size()); }

pb_bytes_array_t* UPBytesFromString(const std::string& text) { return ETNanopbBytes(text.data(), text.size()); }

// The major version is the system version up to its first '.': "17.2" gives "17", and a version
// without a dot is taken whole. The build version and the country are set only when they exist.
AppleClientInfo UPBuildAppleClientInfo() {
  AppleClientInfo info = AppleClientInfo_init_zero;
  const std::string version = UTLAppEnvironmentUtil::systemVersion();
  info.os_major_version = UPBytesFromString(version.substr(0, version.find('.')));
  info.os_version = UPBytesFromString(version);
  const auto bundle = platform::Bundle::main();
  if (auto build = bundle->objectForInfoDictionaryKey("CFBundleVersion"); build && build->asString()) {
    info.app_build_version = UPBytesFromString(*build->asString());
  }
  if (auto country = currentCountryCode()) info.country_code = UPBytesFromString(*country);
  info.device_model = UPBytesFromString(ETHardwareModel());
  info.language = UPBytesFromString(preferredLanguage());
  info.bundle_id = UPBytesFromString(bundle->bundleIdentifier().value_or(""));
  return info;
}

LogEvent UPBuildLogEvent(const ETEvent& event) {
  LogEvent logEvent = LogEvent_init_default;
  // The type is set to NONE, but has_network_type stays false unless network info is found, so the
  // field is written only from real info.
  logEvent.network_connection_info.network_type = NetworkConnectionInfo_NetworkType_NONE;
  if (const auto& clock = event.clockSnapshot()) {
    logEvent.has_event_time_ms = true;
    logEvent.event_time_ms = clock->timeMillis;
    logEvent.has_uptime_ms = true;
    logEvent.uptime_ms = clock->uptimeMilliseconds();
    logEvent.has_timezone_offset_seconds = true;
    logEvent.timezone_offset_seconds = clock->timezoneOffsetSeconds;
  }
  if (event.customBytes()) {
    if (auto data = ETEventCustomBytes::networkConnectionInfoData(event)) {
      const UPNetworkConnectionInfo info = UPNetworkConnectionInfoFromBytes(*data);
      logEvent.has_network_connection_info = true;
      // Each has_ flag follows its optional; a missing value is filled with -1 or 0, but with has_
      // false nanopb does not write it.
      logEvent.network_connection_info.has_network_type = info.networkType.has_value();
      logEvent.network_connection_info.network_type =
          static_cast<NetworkConnectionInfo_NetworkType>(info.networkType.value_or(-1));
      logEvent.network_connection_info.has_mobile_subtype = info.mobileSubtype.has_value();
      logEvent.network_connection_info.mobile_subtype =
          static_cast<NetworkConnectionInfo_MobileSubtype>(info.mobileSubtype.value_or(0));
    }
    // Set only when the custom bytes hold a parseable event code.
    if (auto code = ETEventCustomBytes::eventCode(event)) {
      logEvent.has_event_code = true;
      logEvent.event_code = static_cast<int32_t>(*code);
    }
  }
  if (const auto& bytes = event.serializedDataObjectBytes()) {
    // The bytes are written at encoding time by encodePayload; payloadOf later finds them again
    // through this callback.
    logEvent.payload.funcs.encode = encodePayload;
    logEvent.payload.arg = const_cast<std::vector<uint8_t>*>(&*bytes);
  }
  if (const auto& product = event.productData()) {
    // The compliance block exists only for events that carry product data.
    logEvent.has_compliance = true;
    logEvent.compliance.has_product_id_source = true;
    logEvent.compliance.product_id_source = static_cast<ComplianceData_ProductIdSource>(kProductIdSourceClient);
    logEvent.compliance.has_privacy_context = true;
    logEvent.compliance.privacy_context.has_product_context = true;
    logEvent.compliance.privacy_context.product_context.has_product_id = true;
    logEvent.compliance.privacy_context.product_context.product_id = product->productID();
  }
  return logEvent;
}

LogRequest UPBuildLogRequest(int32_t logSource, const UPEventList& events) {
  LogRequest request = LogRequest_init_default;
  // An empty list yields a default request with no events and nothing set.
  if (events.empty()) {
    ET_LOG_ERROR(ETMCGeneral, "An empty event set can't be serialized to proto.");
    return request;
  }
  request.has_log_source = true;
  request.log_source = logSource;
  request.has_client = true;
  request.client.has_client_kind = true;
  request.client.client_kind = static_cast<ClientInfo_ClientKind>(kClientKindApple);
  request.client.has_apple_client = true;
  request.client.apple_client = UPBuildAppleClientInfo();
  // events_count is a pb_size_t, so a larger list gets no array; both that and a failed calloc
  // leave events null and the count 0, which UPConstructRequestProtoWithEvents detects.
  if (events.size() <= PB_SIZE_MAX) {
    request.events = static_cast<LogEvent*>(std::calloc(events.size(), sizeof(LogEvent)));
  }
  if (request.events != nullptr) {
    request.events_count = static_cast<pb_size_t>(events.size());
    size_t i = 0;
    for (const auto& event : events) request.events[i++] = UPBuildLogEvent(*event);
  }
  // The request time is taken after all events have been built.
  const auto clock = ETClock::snapshot();
  request.has_request_time_ms = true;
  request.request_time_ms = clock->timeMillis;
  request.has_request_uptime_ms = true;
  request.request_uptime_ms = clock->uptimeMilliseconds();
  return request;
}

LogBatchRequest UPBuildLogBatchRequest(const UPEventGroups& groups) {
  LogBatchRequest batch = LogBatchRequest_init_default;
  // No requests when there are no groups or more than a pb_size_t can count; a failed calloc also
  // leaves the count 0.
  if (groups.empty() || groups.size() > PB_SIZE_MAX) return batch;
  batch.requests = static_cast<LogRequest*>(std::calloc(groups.size(), sizeof(LogRequest)));
  if (batch.requests == nullptr) return batch;
  batch.requests_count = static_cast<pb_size_t>(groups.size());
  size_t i = 0;
  for (const auto& [mappingID, events] : groups) {
    // The mapping ID is read as base-10 text; text that is not a number gives log source 0.
    batch.requests[i++] = UPBuildLogRequest(static_cast<int32_t>(std::strtol(mappingID.c_str(), nullptr, 10)), events);
  }
  return batch;
}

// The std::map orders the groups by mapping ID as text ("10" comes before "9"). A mapping ID with
// more than PB_SIZE_MAX events becomes several groups with the same ID, and null events are
// skipped.
UPEventGroups UPGroupEventsByMappingID(const ETEventSet& events) {
  // The events come from a set, so the groups are lists: nothing is hashed again.
  std::map<std::string, std::vector<UPEventList>> byMappingID;
  for (const auto& event : events) {
    if (!event) continue;
    auto& chunks = byMappingID[event->mappingID()];
    // A chunk is started when there is none or the last one is full, so no chunk is ever empty.
    if (chunks.empty() || chunks.back().size() >= PB_SIZE_MAX) chunks.emplace_back();
    chunks.back().push_back(event);
  }
  UPEventGroups groups;
  for (auto& [mappingID, chunks] : byMappingID) {
    for (auto& chunk : chunks) groups.emplace_back(mappingID, std::move(chunk));
  }
  return groups;
}

namespace {

// The nanopb output callback: it appends to the vector in `state` and never fails.
bool appendToVector(pb_ostream_t* stream, const pb_byte_t* bytes, size_t count) {
  auto* out = static_cast<std::vector<uint8_t>*>(stream->state);
  out->insert(out->end(), bytes, bytes + count);
  return true;
}

// The tags of LogBatchRequest.requests (field 1) and LogRequest.events (field 3), both
// length-delimited: the batch and each request's events are framed by hand.
constexpr uint8_t kRequestsTag = (1 << 3) | PB_WT_STRING;
constexpr uint8_t kEventsTag = (3 << 3) | PB_WT_STRING;
// Expands to "+1" for each field in a FIELDLIST, so "0 FIELDLIST(...)" adds up to the number of
// fields.
#define UP_COUNT_FIELD(...) +1
static_assert(0 LogBatchRequest_FIELDLIST(UP_COUNT_FIELD, 0) == 1 && LogBatchRequest_requests_tag == 1,
              "the batch is framed by hand: its requests must be its one field, number 1");
static_assert(0 LogRequest_FIELDLIST(UP_COUNT_FIELD, 0) == 6 && LogRequest_client_tag == 1 &&
                  LogRequest_log_source_tag == 2 && LogRequest_events_tag == 3 && LogRequest_request_time_ms_tag == 4 &&
                  LogRequest_request_uptime_ms_tag == 8 && LogRequest_qos_tier_tag == 9,
              "a request is written as its fields before the events, the events, then its fields after them: "
              "the split below must name every field");
#undef UP_COUNT_FIELD

// The most a LogEvent's fields other than its payload can take, each tag and value at its
// longest (a negative int32 takes ten bytes), with room to spare.
constexpr size_t kEventFieldsBound = 160;
// A 64-bit value as a varint takes at most ten 7-bit groups.
constexpr size_t kMaxVarint = 10;

// One byte for each 7 bits: 127 takes 1 byte, 128 takes 2 and 16384 takes 3.
size_t varintSize(uint64_t value) {
  size_t size = 1;
  for (; value >= 0x80; value >>= 7) ++size;
  return size;
}

// The length of the content that ends `bytes`, put as a varint in the `room` bytes left in
// front of it at `at`; the content moves only when the length takes another number of bytes.
void putLength(std::vector<uint8_t>& bytes, size_t at, size_t room, size_t length) {
  pb_byte_t varint[kMaxVarint];
  pb_ostream_t stream = pb_ostream_from_buffer(varint, sizeof varint);
  pb_encode_varint(&stream, length);
  const size_t used = stream.bytes_written;
  // When the varint needs more bytes than the room, the vector grows first, so the content can be
  // moved right into it.
  if (used > room) bytes.resize(at + used + length);
  // memmove because source and destination overlap; e.g. room 3 and a 100-byte length that takes 1
  // byte moves the content 2 bytes left.
  if (used != room) std::memmove(bytes.data() + at + used, bytes.data() + at + room, length);
  // Shrinking comes after the move, so the content's tail is not cut off before it has moved.
  if (used < room) bytes.resize(at + used + length);
  std::memcpy(bytes.data() + at, varint, used);
}

// Only payloads attached by UPBuildLogEvent are recognised; any other callback counts as no
// payload for the size estimate and the length room.
const std::vector<uint8_t>* payloadOf(const LogEvent& event) {
  return event.payload.funcs.encode == &encodePayload ? static_cast<const std::vector<uint8_t>*>(event.payload.arg)
                                                      : nullptr;
}

}  // namespace

std::vector<uint8_t> UPEncodeLogBatchRequest(const LogBatchRequest& request) {
  // Every message is encoded once, straight into the output, and framed by hand: the codec's
  // own framing of a submessage sizes it (and every submessage in it) in a pass of its own
  // before writing it, so each event would be encoded twice and its parts more. A request
  // is written as its fields before its events, each event framed as field 3, then its
  // fields after them, which is the order the codec writes them in. A length goes in front
  // of its content once that is written, in the room left for it: for an event, as many
  // bytes as its largest possible length takes, so that it seldom moves.
  constexpr size_t kRequestLengthRoom = 5;  // a varint of up to 32 bits
  // Only a capacity reserve: appendToVector grows the vector past it if needed, so a low estimate
  // costs a reallocation and no data.
  size_t estimate = 16;
  for (pb_size_t i = 0; i < request.requests_count; ++i) {
    const LogRequest& part = request.requests[i];
    estimate += 256;
    for (pb_size_t j = 0; j < part.events_count; ++j) {
      const auto* payload = payloadOf(part.events[j]);
      estimate += 64 + (payload != nullptr ? payload->size() : 0);
    }
  }
  std::vector<uint8_t> bytes;
  bytes.reserve(estimate);
  pb_ostream_t stream{};
  stream.callback = &appendToVector;
  stream.state = &bytes;
  // SIZE_MAX means the stream never fails for size; only the vector's growth limits it.
  stream.max_size = SIZE_MAX;
  // Any failed encode logs nanopb's message, and the caller then returns an empty body, never a
  // partial one.
  auto encode = [&stream](const pb_msgdesc_t* fields, const void* message) {
    if (pb_encode(&stream, fields, message)) return true;
    ET_LOG_ERROR(ETMCGeneral, "Error in nanopb encoding for bytes: %s", errorText(stream).c_str());
    return false;
  };
  for (pb_size_t i = 0; i < request.requests_count; ++i) {
    const LogRequest& part = request.requests[i];
    bytes.push_back(kRequestsTag);
    const size_t requestAt = bytes.size();
    // Five bytes are reserved for the request's length and filled in once its content is written.
    bytes.resize(requestAt + kRequestLengthRoom);
    LogRequest before = part;  // fields 1 and 2; it owns nothing of its own
    before.events_count = 0;
    // With the events and the later fields hidden, pb_encode writes only the client and
    // log_source, the fields that come before the events.
    before.has_request_time_ms = before.has_request_uptime_ms = before.has_qos_tier = false;
    if (!encode(LogRequest_fields, &before)) return {};
    for (pb_size_t j = 0; j < part.events_count; ++j) {
      const LogEvent& event = part.events[j];
      const auto* payload = payloadOf(event);
      // The room fits the largest length this event could reach: a 100-byte payload gives 260,
      // which takes 2 bytes, and 20000 gives 20160, which takes 3.
      const size_t room = varintSize(kEventFieldsBound + (payload != nullptr ? payload->size() : 0));
      bytes.push_back(kEventsTag);
      const size_t eventAt = bytes.size();
      bytes.resize(eventAt + room);
      if (!encode(LogEvent_fields, &event)) return {};
      // The real length is measured after the room, so putLength usually leaves the event in place
      // or moves it only a little.
      putLength(bytes, eventAt, room, bytes.size() - eventAt - room);
    }
    LogRequest after = LogRequest_init_default;  // fields 4, 8 and 9
    after.has_request_time_ms = part.has_request_time_ms;
    after.request_time_ms = part.request_time_ms;
    after.has_request_uptime_ms = part.has_request_uptime_ms;
    after.request_uptime_ms = part.request_uptime_ms;
    after.has_qos_tier = part.has_qos_tier;
    // Copied together with their has_ flags, the fields before the events stay unset, so only
    // fields 4, 8 and 9 are written here.
    after.qos_tier = part.qos_tier;
    if (!encode(LogRequest_fields, &after)) return {};
    // The length counts only the content after the five reserved bytes.
    const size_t length = bytes.size() - requestAt - kRequestLengthRoom;
    // Up to uint32 max the varint takes at most 5 bytes, so putLength never has to grow the vector
    // for a request.
    if (length > std::numeric_limits<uint32_t>::max()) {
      ET_LOG_ERROR(ETMCGeneral, "Error in nanopb encoding for bytes: %s", "a request longer than 4 GiB");
      return {};
    }
    putLength(bytes, requestAt, kRequestLengthRoom, length);
  }
  return bytes;
}

namespace {

// What a request built here owns: each request's client strings and its events array. The
// events themselves own nothing (their payload is a callback), so they are freed as one
// block instead of walked field by field.
#define UP_POINTER_FIELD(a, atype, htype, ltype, name, tag) +(PB_ATYPE_##atype == PB_ATYPE_POINTER)
// Adds up the fields allocated as pointers: LogRequest has exactly one (its events) and the event
// types have none, which is the rule releaseBuiltRequest relies on.
static_assert(0 LogRequest_FIELDLIST(UP_POINTER_FIELD, 0) == 1 && 0 LogEvent_FIELDLIST(UP_POINTER_FIELD, 0) == 0 &&
                  0 NetworkConnectionInfo_FIELDLIST(UP_POINTER_FIELD, 0) == 0 &&
                  0 ComplianceData_FIELDLIST(UP_POINTER_FIELD, 0) == 0 &&
                  0 PrivacyContext_FIELDLIST(UP_POINTER_FIELD, 0) == 0 &&
                  0 ProductContext_FIELDLIST(UP_POINTER_FIELD, 0) == 0,
              "a request's only allocation besides its client is its events array, and events own nothing");
#undef UP_POINTER_FIELD

// Each request's client and events are freed before the requests array that holds them, then the
// batch is reset so nothing freed stays reachable.
void releaseBuiltRequest(LogBatchRequest& batch) {
  for (pb_size_t i = 0; i < batch.requests_count; ++i) {
    pb_release(ClientInfo_fields, &batch.requests[i].client);
    std::free(batch.requests[i].events);
  }
  std::free(batch.requests);
  batch = LogBatchRequest_init_default;
}

}  // namespace

std::vector<uint8_t> UPConstructRequestProtoWithEvents(const ETEventSet& events) {
  const UPEventGroups groups = UPGroupEventsByMappingID(events);
  LogBatchRequest request = UPBuildLogBatchRequest(groups);
  // A message that lost parts to a failed allocation would drop events: send nothing.
  bool complete = request.requests_count == groups.size();
  for (pb_size_t i = 0; complete && i < request.requests_count; ++i) {
    // groups[i] matches requests[i] because UPBuildLogBatchRequest fills the requests in group
    // order.
    complete = request.requests[i].events_count == groups[i].second.size();
  }
  std::vector<uint8_t> bytes = complete ? UPEncodeLogBatchRequest(request) : std::vector<uint8_t>{};
  // Runs on both paths, whether or not the message was encoded.
  releaseBuiltRequest(request);
  return bytes;
}

// On a failed decode it returns std::nullopt and, if `error` is given, fills it with a URL-domain
// error, code -1, whose user info holds nanopb's message.
std::optional<UPLogResponse> UPDecodeLogReply(const std::vector<uint8_t>& data, platform::Error* error) {
  LogResponse response = LogResponse_init_default;
  pb_istream_t stream = pb_istream_from_buffer(data.data(), data.size());
  const bool decoded = pb_decode(&stream, LogResponse_fields, &response);
  std::optional<UPLogResponse> result;
  if (decoded) {
    result.emplace();
    if (response.has_next_request_wait_ms) result->nextRequestWaitMillis = response.next_request_wait_ms;
  } else if (error != nullptr) {
    const char* text = PB_GET_ERROR(&stream);
    *error = platform::Error{platform::kURLErrorDomain, -1, {}};
    error->userInfo["nanopb error:"] = platform::PlistValue(std::string(text != nullptr ? text : "(none)"));
  }
  // Frees whatever decoding allocated, whether or not it succeeded.
  pb_release(LogResponse_fields, &response);
  return result;
}

// Upload bodies are compressed at zlib's fastest level: on a typical 50 KB batch it takes
// about a tenth of the default level's time for a body about a third larger, and the
// collector inflates any level to the same bytes.
constexpr int kUploadGzipLevel = 1;

std::optional<std::vector<uint8_t>> UPCompressionHelper::gzippedData(const std::vector<uint8_t>& data) {
  return UTLGzip::utl_dataByGzippingDataAtLevel(data, kUploadGzipLevel);
}

bool UPCompressionHelper::isGzipped(const std::vector<uint8_t>& data) {
  // A gzip stream starts with the bytes 0x1F 0x8B; anything shorter than two bytes is not gzipped.
  return data.size() >= 2 && data[0] == 0x1F && data[1] == 0x8B;
}

// ---- Network connection info ----------------------------------------------------------

namespace {
// Bytes past the end count as zero, so a short buffer gives a partial value and no error.
uint32_t readLittleEndian32(const std::vector<uint8_t>& bytes, size_t offset) {
  uint32_t value = 0;
  for (size_t i = 0; i < 4; ++i) {
    const uint8_t byte = offset + i < bytes.size() ? bytes[offset + i] : 0;
    value |= static_cast<uint32_t>(byte) << (8 * i);
  }
  return value;
}
void writeLittleEndian32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value) {
  for (size_t i = 0; i < 4; ++i) bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}
}  // namespace

// The layout that UPNetworkConnectionInfoBytes writes: a flag at byte 0 with the type in bytes
// 4–7, and a flag at byte 8 with the subtype in bytes 12–15, both little-endian.
UPNetworkConnectionInfo UPNetworkConnectionInfoFromBytes(const std::vector<uint8_t>& bytes) {
  UPNetworkConnectionInfo info;
  // Going through int32 turns a stored 0xFFFFFFFF back into -1.
  if (!bytes.empty() && bytes[0] != 0) info.networkType = static_cast<int32_t>(readLittleEndian32(bytes, 4));
  if (bytes.size() > 8 && bytes[8] != 0) info.mobileSubtype = readLittleEndian32(bytes, 12);
  return info;
}

std::vector<uint8_t> UPNetworkConnectionInfoBytes(const UPNetworkConnectionInfo& info) {
  // A missing value still gets its slot: flag 0 and -1 or 0, so reading it back gives std::nullopt
  // again.
  std::vector<uint8_t> bytes(16, 0);
  bytes[0] = info.networkType ? 1 : 0;
  writeLittleEndian32(bytes, 4, static_cast<uint32_t>(info.networkType.value_or(-1)));
  bytes[8] = info.mobileSubtype ? 1 : 0;
  writeLittleEndian32(bytes, 12, info.mobileSubtype.value_or(0));
  return bytes;
}

// ---- Custom bytes ---------------------------------------------------------------------

namespace {
using nlohmann::json;

constexpr const char* kEventCodeKey = "event_code_info";
constexpr const char* kNeedsNetworkKey = "needs_network_connection_info";
constexpr const char* kNetworkInfoKey = "network_connection_info";

// The stored object; std::nullopt when the bytes are not a JSON object.
std::optional<json> storedObject(const ETEvent& event) {
  // No custom bytes count as an empty object, so setters can start from nothing; bytes that are
  // not a JSON object give std::nullopt, and callers then leave them unchanged.
  if (!event.customBytes()) return json::object();
  // Without exceptions, invalid JSON parses to a discarded value rather than throwing.
  json parsed = json::parse(event.customBytes()->begin(), event.customBytes()->end(), nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  return parsed;
}

void writeBack(ETEvent& event, const json& object) {
  // The whole object is serialized again, which replaces the event's previous bytes.
  const std::string text = object.dump();
  event.setCustomBytes(std::vector<uint8_t>(text.begin(), text.end()));
}
}  // namespace

// The code is stored as decimal text; strtoll reads its leading number, so "12abc" gives 12 and
// "abc" gives std::nullopt.
std::optional<int64_t> ETEventCustomBytes::eventCode(const ETEvent& event) {
  if (!event.customBytes()) return std::nullopt;
  auto object = storedObject(event);
  if (!object || !object->contains(kEventCodeKey) || !(*object)[kEventCodeKey].is_string()) return std::nullopt;
  const std::string text = (*object)[kEventCodeKey].get<std::string>();
  char* end = nullptr;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  if (text.empty() || end == text.c_str()) return std::nullopt;
  return static_cast<int64_t>(value);
}

void ETEventCustomBytes::setEventCode(ETEvent& event, std::optional<int64_t> code) {
  // Clearing with no custom bytes writes nothing, so no empty object is created.
  if (!code && !event.customBytes()) return;
  auto object = storedObject(event);
  if (!object) {
    ET_LOG_DEBUG("Error when setting an event's event_code: %s", "unreadable custom bytes");
    return;
  }
  if (code) {
    (*object)[kEventCodeKey] = std::to_string(*code);
  } else {
    // Erasing the code keeps every other key.
    object->erase(kEventCodeKey);
  }
  writeBack(event, *object);
}

bool ETEventCustomBytes::needsNetworkConnectionInfoPopulated(const ETEvent& event) {
  if (!event.customBytes()) return false;
  auto object = storedObject(event);
  if (!object || !object->contains(kNeedsNetworkKey)) return false;
  const json& value = (*object)[kNeedsNetworkKey];
  // True for the boolean true or any non-zero number; any other type counts as false.
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number()) return value.get<double>() != 0;
  return false;
}

void ETEventCustomBytes::setNeedsNetworkConnectionInfoPopulated(ETEvent& event, bool needs) {
  // Setting the flag adds it beside the keys already there.
  if (needs) {
    auto object = storedObject(event);
    if (!object) {
      ET_LOG_DEBUG("Error when setting the event for needs_network_connection_info: %s", "unreadable custom bytes");
      return;
    }
    (*object)[kNeedsNetworkKey] = true;
    writeBack(event, *object);
    return;
  }
  if (!event.customBytes()) return;
  auto object = storedObject(event);
  if (!object || !object->contains(kEventCodeKey)) return;
  // Clearing rewrites the object with the event code as its only key, which also drops the network
  // info.
  writeBack(event, json{{kEventCodeKey, (*object)[kEventCodeKey]}});
}

std::optional<std::vector<uint8_t>> ETEventCustomBytes::networkConnectionInfoData(const ETEvent& event) {
  if (!event.customBytes()) return std::nullopt;
  auto object = storedObject(event);
  if (!object) {
    ET_LOG_DEBUG("Error when getting an event's network_connection_info: %s", "unreadable custom bytes");
    return std::nullopt;
  }
  // The info is base64 text; if it is missing, not a string or malformed, the result is
  // std::nullopt.
  if (!object->contains(kNetworkInfoKey) || !(*object)[kNetworkInfoKey].is_string()) return std::nullopt;
  return unbase64((*object)[kNetworkInfoKey].get<std::string>());
}

void ETEventCustomBytes::setNetworkConnectionInfoData(ETEvent& event, const std::vector<uint8_t>& data) {
  const std::string text = base64(data);
  // Empty data gives empty text, and then nothing is written, so a stored value stays as it was.
  if (text.empty()) return;
  auto object = storedObject(event);
  if (!object) {
    ET_LOG_DEBUG("Error when setting an event's network_connection_info: %s", "unreadable custom bytes");
    return;
  }
  (*object)[kNetworkInfoKey] = text;
  writeBack(event, *object);
}
