/*
 * Serializes a PlistValue tree into the binary property list layout: the "bplist00" magic, the
 * objects, an offset table and a 32-byte trailer. BinaryPlistWriter appends every object to one
 * byte buffer and records each object's offset by index in offsets_. Equal leaves are written
 * once: BinaryLeafTable hashes a leaf's header and payload and compares them against bytes already
 * in the buffer. A container takes its index at beginContainer, collects its children's references
 * in refs_, and is written after those children at endArray or endDictionary. writeBinaryPlist
 * counts nodes first, so the reference width is fixed before any container is written, and finish
 * appends the table and trailer.
 */
#include "platform/foundation/binary_plist.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

#include "platform/foundation/text.h"

namespace platform::detail {

namespace {

// Object markers of the binary layout (high nibble) and their fixed forms.
constexpr uint8_t kFalse = 0x08, kTrue = 0x09, kInteger = 0x10, kReal = 0x20, kDate = 0x30,
                  kData = 0x40, kAsciiString = 0x50, kUtf16String = 0x60, kUid = 0x80,
                  kArray = 0xA0, kDictionary = 0xD0;

// The fewest of 1, 2, 4 or 8 bytes that hold `value`.
unsigned widthFor(uint64_t value) {
  // Example: 300 needs 2 bytes and 70000 needs 4.
  if (value <= 0xFF) return 1;
  if (value <= 0xFFFF) return 2;
  if (value <= 0xFFFFFFFFu) return 4;
  return 8;
}

using Bytes = std::vector<uint8_t>;

void appendBigEndian(Bytes& out, uint64_t value, unsigned width) {
  const size_t at = out.size();
  out.resize(at + width);
  // Stores the lowest byte last, so 0x1234 at width 2 becomes 12 34; bits above `width` bytes are
  // dropped.
  for (unsigned i = width; i-- > 0; value >>= 8) out[at + i] = static_cast<uint8_t>(value);
}

// `count` values of `width` bytes each.
void appendBigEndian(Bytes& out, const uint64_t* values, size_t count, unsigned width) {
  size_t at = out.size();
  out.resize(at + count * width);
  uint8_t* bytes = out.data();
  for (size_t n = 0; n < count; ++n, at += width) {
    uint64_t value = values[n];
    for (unsigned i = width; i-- > 0; value >>= 8) bytes[at + i] = static_cast<uint8_t>(value);
  }
}

// An integer object: positive values in the fewest bytes, negative ones as 8 bytes of two's
// complement, as every reader of the layout expects.
void appendInteger(Bytes& out, int64_t value) {
  // countr_zero turns the width into its log2 for the low nibble: 1, 2, 4 and 8 bytes give 0 to 3.
  // So 300 becomes 0x11 01 2C, and -1 becomes 0x13 followed by eight 0xFF bytes.
  const unsigned width = value < 0 ? 8 : widthFor(static_cast<uint64_t>(value));
  out.push_back(static_cast<uint8_t>(kInteger | std::countr_zero(width)));
  appendBigEndian(out, static_cast<uint64_t>(value), width);
}

// A marker with its length: in the low nibble below 15, else 0xF and an integer object.
void appendMarker(Bytes& out, uint8_t marker, size_t length) {
  // Example: a 20-byte ASCII string gets 0x5F, then the integer object 0x10 0x14.
  if (length < 15) {
    out.push_back(static_cast<uint8_t>(marker | length));
  } else {
    out.push_back(static_cast<uint8_t>(marker | 0x0F));
    appendInteger(out, static_cast<int64_t>(length));
  }
}

void appendDouble(Bytes& out, uint8_t marker, double value) {
  // A low nibble of 3 means 2^3 = 8 bytes, the only real width written here.
  out.push_back(static_cast<uint8_t>(marker | 3));
  appendBigEndian(out, std::bit_cast<uint64_t>(value), 8);
}

void appendBytes(Bytes& out, const void* bytes, size_t size) {
  const auto* at = static_cast<const uint8_t*>(bytes);
  out.insert(out.end(), at, at + size);
}

// UTF-8 to UTF-16 code units; false on malformed input.
bool toUtf16(std::string_view text, std::u16string& units) {
  units.clear();
  units.reserve(text.size());
  const auto* at = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = at + text.size();
  while (at < end) {
    uint32_t c = *at++;
    int more = 0;
    uint32_t least = 0;
    if (c < 0x80) {
      units.push_back(static_cast<char16_t>(c));
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      c &= 0x1F, more = 1, least = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      c &= 0x0F, more = 2, least = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      c &= 0x07, more = 3, least = 0x10000;
    } else {
      return false;
    }
    // A lead byte whose continuation bytes run past the end is rejected.
    if (end - at < more) return false;
    for (int i = 0; i < more; ++i) {
      if ((at[i] & 0xC0) != 0x80) return false;
      c = (c << 6) | (at[i] & 0x3F);
    }
    at += more;
    // Rejects overlong forms, values past U+10FFFF and lone surrogates. For example, C0 80 decodes
    // to 0, which is below `least` (0x80).
    if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    if (c >= 0x10000) {
      // Splits into a surrogate pair. For U+1F600: 0xF600 leaves 0xD83D (high) and 0xDE00 (low).
      c -= 0x10000;
      units.push_back(static_cast<char16_t>(0xD800 | (c >> 10)));
      units.push_back(static_cast<char16_t>(0xDC00 | (c & 0x3FF)));
    } else {
      units.push_back(static_cast<char16_t>(c));
    }
  }
  return true;
}

uint64_t hashOfWords(uint64_t hash, const uint8_t* bytes, size_t size) {
  size_t i = 0;
  // Mixes eight payload bytes per step in native byte order. The xor-shift spreads high bits
  // downward; the tail is mixed byte by byte.
  for (; i + 8 <= size; i += 8) {
    uint64_t word;
    std::memcpy(&word, bytes + i, 8);
    hash = (hash ^ word) * 0x100000001b3ull;
    hash ^= hash >> 29;
  }
  for (; i < size; ++i) hash = (hash ^ bytes[i]) * 0x100000001b3ull;
  return hash;
}

}  // namespace

uint64_t binaryLeafHash(const uint8_t* header, size_t headerSize, const uint8_t* payload, size_t payloadSize) {
  // Seeding with the total size separates leaves of different lengths. The final fold mixes high
  // bits into the low ones, the only bits the table's mask keeps.
  uint64_t hash = 0xcbf29ce484222325ull ^ (headerSize + payloadSize);
  for (size_t i = 0; i < headerSize; ++i) hash = (hash ^ header[i]) * 0x100000001b3ull;
  hash = hashOfWords(hash, payload, payloadSize);
  return hash ^ (hash >> 32);
}

namespace {

// Writes a PlistValue tree.
class TreeWriter {
 public:
  explicit TreeWriter(BinaryPlistWriter& out) : out_(out) {}

  // Writes `value` and its children; the object's index, or std::nullopt when the tree
  // cannot be written.
  std::optional<uint64_t> write(const PlistValue& value) {
    // These kinds have no form in this writer, so the whole tree fails rather than writing part of
    // it.
    switch (value.kind()) {
      case PlistValue::Kind::Null:
      case PlistValue::Kind::UnsignedInteger:
        return std::nullopt;
      case PlistValue::Kind::Boolean:
        return out_.boolean(*value.asBool());
      case PlistValue::Kind::Integer:
        return out_.integer(*value.asInteger());
      case PlistValue::Kind::Real:
        return out_.real(*value.asReal());
      case PlistValue::Kind::Date:
        return out_.date(*value.asDate());
      case PlistValue::Kind::String:
        return out_.string(*value.asString());
      case PlistValue::Kind::Data: {
        const auto& data = *value.asData();
        return out_.data(data.data(), data.size());
      }
      case PlistValue::Kind::Uid:
        return out_.uid(value.asUid()->value);
      case PlistValue::Kind::Array: {
        // The array's index is taken before its children are written; its offset is filled in only
        // when it ends.
        const auto array = out_.beginContainer();
        for (const auto& element : *value.asArray()) {
          auto ref = write(element);
          // A failing child abandons the whole write: writeBinaryPlist then returns std::nullopt
          // and finish is never called.
          if (!ref) return std::nullopt;
          out_.addMember(*ref);
        }
        return out_.endArray(array);
      }
      case PlistValue::Kind::Dictionary: {
        const auto& entries = *value.asDictionary();
        return out_.dictionary(
            entries.begin(), entries.end(), [](const auto& entry) { return std::string_view(entry.first); },
            [this](const auto& entry) { return write(entry.second); });
      }
    }
    return std::nullopt;
  }

 private:
  BinaryPlistWriter& out_;
};

// Every node of the tree with dictionary keys: an upper bound on the objects written, which
// fixes the width of references before any is written. `bytes` adds up the text and data the
// tree holds, a first guess of the output's size.
size_t nodeCount(const PlistValue& value, size_t& bytes) {
  size_t count = 1;
  // Ten bytes per node is a rough allowance for a marker, a small payload, a reference and an
  // offset.
  bytes += 10;
  if (const auto* array = value.asArray()) {
    for (const auto& element : *array) count += nodeCount(element, bytes);
  } else if (const auto* dictionary = value.asDictionary()) {
    for (const auto& [key, element] : *dictionary) {
      bytes += key.size() + 2;
      // Each key is an object of its own, so it counts as one node besides its value.
      count += 1 + nodeCount(element, bytes);
    }
  } else if (const auto* text = value.asString()) {
    bytes += text->size();
  } else if (const auto* data = value.asData()) {
    bytes += data->size();
  }
  return count;
}

}  // namespace

bool isAscii(std::string_view text) {
  size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    // Any byte with its high bit set makes the text non-ASCII; eight bytes are tested per step.
    if (word & 0x8080808080808080ull) return false;
  }
  for (; i < text.size(); ++i) {
    if (static_cast<unsigned char>(text[i]) >= 0x80) return false;
  }
  return true;
}

std::pair<int32_t, int32_t> dateSecondsAndMicroseconds(const Date& date) {
  double seconds = date.timeIntervalSinceReferenceDate;
  constexpr double kMax = std::numeric_limits<int32_t>::max();
  constexpr double kMin = std::numeric_limits<int32_t>::min();
  // NaN and infinities become the reference date; the value is then clamped so it fits the int32
  // seconds.
  if (!std::isfinite(seconds)) seconds = 0;
  seconds = std::clamp(seconds, kMin, kMax);
  // floor keeps the fraction non-negative. For -1.25, whole is -2 and micro is 750000.
  const double whole = std::floor(seconds);
  auto micro = static_cast<int32_t>(std::llround((seconds - whole) * 1e6));
  auto sec = static_cast<int32_t>(whole);
  // Rounding can reach a full second (0.9999996 gives 1000000), which carries into sec. At the
  // int32 maximum there is no room to carry, so micro stops at 999999.
  if (micro >= 1000000 && sec < std::numeric_limits<int32_t>::max()) {
    micro -= 1000000;
    sec += 1;
  } else if (micro >= 1000000) {
    micro = 999999;
  }
  return {sec, micro};
}

// ---- BinaryLeafTable ------------------------------------------------------------------

void BinaryLeafTable::reset(size_t leaves) {
  // A power of two, so `hash & mask` picks a slot; at least twice the leaves, to stay at most half
  // full. For 100 leaves the size is 256.
  size_t size = 64;
  while (size < 2 * leaves) size *= 2;
  count_ = 0;
  comparisons_ = 0;
  spilled_.clear();
  // Bumping the stamp empties every slot without touching it. Slots are refilled only when the
  // stamp wraps to 0 or the table is too small, and they never shrink.
  if (++stamp_ == 0 || slots_.size() < size) {
    slots_.assign(std::max(size, slots_.size()), Entry{});
    stamp_ = 1;
  }
}

int BinaryLeafTable::compare(const Entry& entry, const Wanted& wanted) const {
  const uint64_t size = wanted.headerSize + wanted.payloadSize;
  // Entries of different total size are ordered by size alone, before any bytes are read.
  if (entry.size != size) return entry.size < size ? -1 : 1;
  const uint8_t* bytes = out_->data() + entry.offset;
  if (const int header = std::memcmp(bytes, wanted.header, wanted.headerSize); header != 0) return header;
  // With no payload (payload may be null), the header alone covers the entry's bytes.
  return wanted.payloadSize == 0 ? 0 : std::memcmp(bytes + wanted.headerSize, wanted.payload, wanted.payloadSize);
}

bool BinaryLeafTable::ByBytes::operator()(const Entry& a, const Entry& b) const {
  const uint8_t* bytes = table->out_->data();
  // The other entry's whole stored bytes act as the header, with an empty payload.
  return table->compare(a, Wanted{bytes + b.offset, b.size, nullptr, 0}) < 0;
}
bool BinaryLeafTable::ByBytes::operator()(const Entry& a, const Wanted& b) const {
  ++table->comparisons_;
  return table->compare(a, b) < 0;
}
bool BinaryLeafTable::ByBytes::operator()(const Wanted& a, const Entry& b) const {
  ++table->comparisons_;
  return table->compare(b, a) > 0;
}

std::optional<uint64_t> BinaryLeafTable::find(const std::vector<uint8_t>& out, const uint8_t* header,
                                              size_t headerSize, const uint8_t* payload, size_t payloadSize,
                                              uint64_t hash) {
  out_ = &out;
  // Grows before probing, because the slot recorded in pending_ must still be valid when add
  // follows.
  if (2 * (count_ + 1) > slots_.size()) grow();
  const Wanted wanted{header, headerSize, payload, payloadSize};
  const size_t mask = slots_.size() - 1;
  size_t at = hash & mask;
  // Linear probing over at most kWindow slots. A slot with a stale stamp is empty; it ends the
  // search and is where add will put the new leaf.
  for (size_t probe = 0; probe < kWindow; ++probe, at = (at + 1) & mask) {
    ++comparisons_;
    const Entry& entry = slots_[at];
    if (entry.stamp != stamp_) {
      pending_ = at;
      return std::nullopt;
    }
    if (entry.hash == hash && compare(entry, wanted) == 0) return entry.index;
  }
  // Once the window is full, the leaf is looked up in, and later added to, the byte-ordered spill
  // set.
  pending_ = kSpill;
  const auto spilled = spilled_.find(wanted);
  if (spilled == spilled_.end()) return std::nullopt;
  return spilled->index;
}

// Uses the slot chosen by the last find that returned std::nullopt, so it must come right after
// that find.
void BinaryLeafTable::add(uint64_t hash, uint64_t offset, uint64_t size, uint64_t index) {
  const Entry entry{hash, offset, size, index, stamp_};
  if (pending_ == kSpill) {
    spilled_.insert(entry);
  } else {
    slots_[pending_] = entry;
  }
  ++count_;
}

void BinaryLeafTable::place(const Entry& entry) {
  const size_t mask = slots_.size() - 1;
  size_t at = entry.hash & mask;
  for (size_t probe = 0; probe < kWindow; ++probe, at = (at + 1) & mask) {
    if (slots_[at].stamp != stamp_) {
      slots_[at] = entry;
      return;
    }
  }
  spilled_.insert(entry);
}

void BinaryLeafTable::grow() {
  // Doubles the slots and places every live entry again. Entries that spilled may now fit inside
  // their window.
  std::vector<Entry> old(std::max<size_t>(64, slots_.size() * 2));
  old.swap(slots_);
  std::set<Entry, ByBytes> spilled(ByBytes{this});
  spilled.swap(spilled_);
  for (const Entry& entry : old) {
    if (entry.stamp == stamp_) place(entry);
  }
  for (const Entry& entry : spilled) place(entry);
}

// ---- BinaryPlistWriter ----------------------------------------------------------------

std::unique_ptr<BinaryPlistWriter::Tables> BinaryPlistWriter::takeTables() {
  // Reuses tables given back by an earlier writer, keeping their allocated capacity.
  auto spare = ThreadSpare<Tables>::take();
  return spare ? std::move(spare) : std::make_unique<Tables>();
}

BinaryPlistWriter::BinaryPlistWriter(size_t objects, size_t sizeHint)
    : refWidth_(widthFor(objects == 0 ? 0 : objects - 1)),
      tables_(takeTables()),
      offsets_(tables_->offsets),
      refs_(tables_->refs),
      leaves_(tables_->leaves),
      units_(tables_->units) {
  // Room for the offset table and the trailer too, so that a good guess is never copied.
  out_.reserve(sizeHint + 4 * objects + 48);
  offsets_.clear();
  refs_.clear();
  offsets_.reserve(objects);
  refs_.reserve(objects);
  // Sized for a typical archive up front; a large document grows the table with its leaves.
  leaves_.reset(std::min<size_t>(objects, 1024));
  appendBytes(out_, "bplist00", 8);
}

BinaryPlistWriter::~BinaryPlistWriter() {
  // Tables grown for a large document are let go rather than kept for the thread's life.
  constexpr size_t kKeptEntries = 1 << 14;
  // The tables are given back only when all four stayed within 16384 entries.
  if (offsets_.capacity() <= kKeptEntries && refs_.capacity() <= kKeptEntries &&
      leaves_.capacity() <= kKeptEntries && units_.capacity() <= kKeptEntries) {
    ThreadSpare<Tables>::give(std::move(tables_));
  }
}

uint64_t BinaryPlistWriter::boolean(bool value) {
  const uint64_t start = out_.size();
  out_.push_back(value ? kTrue : kFalse);
  return leaf(start);
}

uint64_t BinaryPlistWriter::integer(int64_t value) {
  const uint64_t start = out_.size();
  appendInteger(out_, value);
  return leaf(start);
}

uint64_t BinaryPlistWriter::real(double value) {
  const uint64_t start = out_.size();
  appendDouble(out_, kReal, value);
  return leaf(start);
}

uint64_t BinaryPlistWriter::date(const Date& date) {
  const uint64_t start = out_.size();
  const auto [sec, micro] = dateSecondsAndMicroseconds(date);
  appendDouble(out_, kDate, static_cast<double>(sec) + static_cast<double>(micro) / 1000000);
  return leaf(start);
}

uint64_t BinaryPlistWriter::string(std::string_view text) {
  // Text ends at its first NUL, as the C strings of the libplist path do.
  text = text.substr(0, text.find('\0'));
  const uint64_t start = out_.size();
  if (isAscii(text)) {
    appendMarker(out_, kAsciiString, text.size());
    // The header is the marker alone; the text is the payload, appended by leaf only when the
    // string is new.
    return leaf(start, reinterpret_cast<const uint8_t*>(text.data()), text.size());
  }
  // Malformed UTF-8 is repaired first and then converted.
  if (!toUtf16(text, units_)) {
    const std::string repaired = repairedUtf8(text);
    toUtf16(repaired, units_);
  }
  // The length counts UTF-16 units, not bytes.
  appendMarker(out_, kUtf16String, units_.size());
  // The units in big-endian byte order, in place.
  if constexpr (std::endian::native == std::endian::little) {
    // Swaps in place; units_ is scratch that is refilled by the next string.
    for (char16_t& unit : units_) unit = static_cast<char16_t>((unit >> 8) | (unit << 8));
  }
  return leaf(start, reinterpret_cast<const uint8_t*>(units_.data()), units_.size() * 2);
}

uint64_t BinaryPlistWriter::data(const uint8_t* bytes, size_t size) {
  const uint64_t start = out_.size();
  appendMarker(out_, kData, size);
  return leaf(start, bytes, size);
}

std::optional<uint64_t> BinaryPlistWriter::uid(uint64_t value) {
  // Readers of the layout (libplist among them) take references of at most 4 bytes.
  if (value > 0xFFFFFFFFu) return std::nullopt;
  const uint64_t start = out_.size();
  const unsigned width = widthFor(value);
  // The low nibble holds width minus one: one byte gives 0x80 and four bytes give 0x83.
  out_.push_back(static_cast<uint8_t>(kUid | (width - 1)));
  appendBigEndian(out_, value, width);
  return leaf(start);
}

BinaryPlistWriter::Container BinaryPlistWriter::beginContainer() {
  // A placeholder offset, overwritten by writeContainer.
  offsets_.push_back(0);
  return {offsets_.size() - 1, refs_.size()};
}

uint64_t BinaryPlistWriter::endArray(Container array) {
  // Nested containers drop their references when they end, so everything from base on is this
  // array's own members.
  writeContainer(array, kArray, refs_.size() - array.base);
  return array.index;
}

uint64_t BinaryPlistWriter::endDictionary(Container dictionary, size_t count) {
  writeContainer(dictionary, kDictionary, count);
  return dictionary.index;
}

// Writes the container with the references refs_ holds from its base on, and drops them.
void BinaryPlistWriter::writeContainer(Container container, uint8_t marker, size_t count) {
  // The container lands after its children, so its offset is higher than any of theirs.
  offsets_[container.index] = out_.size();
  appendMarker(out_, marker, count);
  // Each reference is written in refWidth_ bytes, which is fixed at construction.
  appendBigEndian(out_, refs_.data() + container.base, refs_.size() - container.base, refWidth_);
  refs_.resize(container.base);
}

// The leaf whose header was just written from `start` on and whose bytes go on with
// `payload`: written out when new, or an equal one written before (the header is then taken
// back).
uint64_t BinaryPlistWriter::leaf(uint64_t start, const uint8_t* payload, size_t payloadSize) {
  const uint8_t* header = out_.data() + start;
  const size_t headerSize = out_.size() - start;
  const uint64_t hash = binaryLeafHash(header, headerSize, payload, payloadSize);
  if (const auto written = leaves_.find(out_, header, headerSize, payload, payloadSize, hash)) {
    // A duplicate takes back its header and shares the earlier object's index.
    out_.resize(start);
    return *written;
  }
  // The hash and lookup run before the payload is appended, since find compares against bytes
  // already in out_ at each entry's offset.
  appendBytes(out_, payload, payloadSize);
  const uint64_t index = offsets_.size();
  leaves_.add(hash, start, headerSize + payloadSize, index);
  offsets_.push_back(start);
  return index;
}

std::vector<uint8_t> BinaryPlistWriter::finish(uint64_t top) {
  const uint64_t tableOffset = out_.size();
  // Every object offset lies below the table's own offset, so this width fits them all.
  const unsigned offsetWidth = widthFor(tableOffset);
  out_.reserve(out_.size() + offsets_.size() * offsetWidth + 32);
  appendBigEndian(out_, offsets_.data(), offsets_.size(), offsetWidth);
  // Trailer: six zero bytes, the offset width, the reference width, then the object count, top
  // index and table offset, each in 8 bytes.
  out_.insert(out_.end(), 6, 0);
  out_.push_back(static_cast<uint8_t>(offsetWidth));
  out_.push_back(static_cast<uint8_t>(refWidth_));
  appendBigEndian(out_, offsets_.size(), 8);
  appendBigEndian(out_, top, 8);
  appendBigEndian(out_, tableOffset, 8);
  // Moves the buffer out, so the writer cannot be used afterwards.
  return std::move(out_);
}

std::optional<std::vector<uint8_t>> writeBinaryPlist(const PlistValue& value) {
  size_t bytes = 0;
  // The node count is an upper bound on objects; `bytes` estimates the output size.
  const size_t nodes = nodeCount(value, bytes);
  BinaryPlistWriter writer(nodes, bytes);
  auto top = TreeWriter(writer).write(value);
  if (!top) return std::nullopt;
  return writer.finish(*top);
}

}  // namespace platform::detail
