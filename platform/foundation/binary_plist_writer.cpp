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
  if (value <= 0xFF) return 1;
  if (value <= 0xFFFF) return 2;
  if (value <= 0xFFFFFFFFu) return 4;
  return 8;
}

using Bytes = std::vector<uint8_t>;

void appendBigEndian(Bytes& out, uint64_t value, unsigned width) {
  for (unsigned i = width; i-- > 0;) out.push_back(static_cast<uint8_t>((value >> (8 * i)) & 0xFF));
}

// An integer object: positive values in the fewest bytes, negative ones as 8 bytes of two's
// complement, as every reader of the layout expects.
void appendInteger(Bytes& out, int64_t value) {
  const unsigned width = value < 0 ? 8 : widthFor(static_cast<uint64_t>(value));
  out.push_back(static_cast<uint8_t>(kInteger | std::countr_zero(width)));
  appendBigEndian(out, static_cast<uint64_t>(value), width);
}

// A marker with its length: in the low nibble below 15, else 0xF and an integer object.
void appendMarker(Bytes& out, uint8_t marker, size_t length) {
  if (length < 15) {
    out.push_back(static_cast<uint8_t>(marker | length));
  } else {
    out.push_back(static_cast<uint8_t>(marker | 0x0F));
    appendInteger(out, static_cast<int64_t>(length));
  }
}

void appendDouble(Bytes& out, uint8_t marker, double value) {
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
    if (end - at < more) return false;
    for (int i = 0; i < more; ++i) {
      if ((at[i] & 0xC0) != 0x80) return false;
      c = (c << 6) | (at[i] & 0x3F);
    }
    at += more;
    if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    if (c >= 0x10000) {
      c -= 0x10000;
      units.push_back(static_cast<char16_t>(0xD800 | (c >> 10)));
      units.push_back(static_cast<char16_t>(0xDC00 | (c & 0x3FF)));
    } else {
      units.push_back(static_cast<char16_t>(c));
    }
  }
  return true;
}

// Text ends at its first NUL, as the C strings of the libplist path do.
std::string_view cText(const std::string& text) {
  return std::string_view(text.c_str());
}

uint64_t hashOf(const uint8_t* bytes, size_t size) {
  uint64_t hash = 0xcbf29ce484222325ull ^ size;
  size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    uint64_t word;
    std::memcpy(&word, bytes + i, 8);
    hash = (hash ^ word) * 0x100000001b3ull;
    hash ^= hash >> 29;
  }
  for (; i < size; ++i) hash = (hash ^ bytes[i]) * 0x100000001b3ull;
  return hash ^ (hash >> 32);
}

// Leaves are written straight into the output and then looked up among those written before:
// an equal one already there takes the new bytes back and is referred to instead. The table
// keeps where each distinct leaf lies in the output, so no leaf is copied to be kept.
class LeafTable {
 public:
  struct Entry {
    uint64_t hash = 0;
    uint64_t offset = 0;
    uint64_t size = 0;
    uint64_t index = 0;
    bool used = false;
  };

  // Empties the table, with room for about `leaves` entries without growing.
  void reset(size_t leaves) {
    size_t size = 64;
    while (size < 2 * leaves) size *= 2;
    slots_.assign(size, Entry{});
    count_ = 0;
  }

  // The entry equal to out[offset, offset + size), or the free slot where it goes.
  Entry& find(const Bytes& out, uint64_t offset, uint64_t size, uint64_t hash) {
    if (2 * (count_ + 1) > slots_.size()) grow();
    const size_t mask = slots_.size() - 1;
    for (size_t at = hash & mask;; at = (at + 1) & mask) {
      Entry& entry = slots_[at];
      if (!entry.used) return entry;
      if (entry.hash == hash && entry.size == size &&
          std::memcmp(out.data() + entry.offset, out.data() + offset, size) == 0) {
        return entry;
      }
    }
  }

  void add(Entry& slot, uint64_t hash, uint64_t offset, uint64_t size, uint64_t index) {
    slot = Entry{hash, offset, size, index, true};
    ++count_;
  }

 private:
  void grow() {
    std::vector<Entry> old(std::max<size_t>(64, slots_.size() * 2));
    old.swap(slots_);
    const size_t mask = slots_.size() - 1;
    for (const Entry& entry : old) {
      if (!entry.used) continue;
      size_t at = entry.hash & mask;
      while (slots_[at].used) at = (at + 1) & mask;
      slots_[at] = entry;
    }
  }

  std::vector<Entry> slots_;
  size_t count_ = 0;
};

class Writer {
 public:
  Writer(size_t nodes, size_t sizeHint) : refWidth_(widthFor(nodes == 0 ? 0 : nodes - 1)) {
    out_.reserve(sizeHint + 16);
    offsets_.reserve(nodes);
    refs_.reserve(nodes);
    // Sized for a typical archive up front; a large tree grows the table with its leaves.
    leaves_.reset(std::min<size_t>(nodes, 1024));
    appendBytes(out_, "bplist00", 8);
  }

  // Writes `value` and its children; the object's index, or std::nullopt when the tree
  // cannot be written.
  std::optional<uint64_t> write(const PlistValue& value) {
    const uint64_t start = out_.size();
    switch (value.kind()) {
      case PlistValue::Kind::Null:
      case PlistValue::Kind::UnsignedInteger:
        return std::nullopt;
      case PlistValue::Kind::Boolean:
        out_.push_back(*value.asBool() ? kTrue : kFalse);
        return leaf(start);
      case PlistValue::Kind::Integer:
        appendInteger(out_, *value.asInteger());
        return leaf(start);
      case PlistValue::Kind::Real:
        appendDouble(out_, kReal, *value.asReal());
        return leaf(start);
      case PlistValue::Kind::Date: {
        const auto [sec, micro] = dateSecondsAndMicroseconds(*value.asDate());
        appendDouble(out_, kDate, static_cast<double>(sec) + static_cast<double>(micro) / 1000000);
        return leaf(start);
      }
      case PlistValue::Kind::String:
        return string(cText(*value.asString()));
      case PlistValue::Kind::Data: {
        const auto& data = *value.asData();
        appendMarker(out_, kData, data.size());
        appendBytes(out_, data.data(), data.size());
        return leaf(start);
      }
      case PlistValue::Kind::Uid: {
        // Readers of the layout (libplist among them) take references of at most 4 bytes.
        const uint64_t uid = value.asUid()->value;
        if (uid > 0xFFFFFFFFu) return std::nullopt;
        const unsigned width = widthFor(uid);
        out_.push_back(static_cast<uint8_t>(kUid | (width - 1)));
        appendBigEndian(out_, uid, width);
        return leaf(start);
      }
      case PlistValue::Kind::Array: {
        const uint64_t index = reserve();
        const size_t base = refs_.size();
        for (const auto& element : *value.asArray()) {
          auto ref = write(element);
          if (!ref) return std::nullopt;
          refs_.push_back(*ref);
        }
        container(index, kArray, base, refs_.size() - base);
        return index;
      }
      case PlistValue::Kind::Dictionary:
        return dictionary(*value.asDictionary());
    }
    return std::nullopt;
  }

  std::vector<uint8_t> finish(uint64_t top) {
    const uint64_t tableOffset = out_.size();
    const unsigned offsetWidth = widthFor(tableOffset);
    out_.reserve(out_.size() + offsets_.size() * offsetWidth + 32);
    for (uint64_t offset : offsets_) appendBigEndian(out_, offset, offsetWidth);
    out_.insert(out_.end(), 6, 0);
    out_.push_back(static_cast<uint8_t>(offsetWidth));
    out_.push_back(static_cast<uint8_t>(refWidth_));
    appendBigEndian(out_, offsets_.size(), 8);
    appendBigEndian(out_, top, 8);
    appendBigEndian(out_, tableOffset, 8);
    return std::move(out_);
  }

 private:
  uint64_t reserve() {
    offsets_.push_back(0);
    return offsets_.size() - 1;
  }

  // The object just written from `start` on, or an equal one written before (the new bytes
  // are then taken back).
  uint64_t leaf(uint64_t start) {
    const uint64_t size = out_.size() - start;
    const uint64_t hash = hashOf(out_.data() + start, size);
    LeafTable::Entry& entry = leaves_.find(out_, start, size, hash);
    if (entry.used) {
      out_.resize(start);
      return entry.index;
    }
    const uint64_t index = offsets_.size();
    leaves_.add(entry, hash, start, size, index);
    offsets_.push_back(start);
    return index;
  }

  uint64_t string(std::string_view text) {
    const uint64_t start = out_.size();
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
      appendMarker(out_, kAsciiString, text.size());
      appendBytes(out_, text.data(), text.size());
      return leaf(start);
    }
    if (!toUtf16(text, units_)) {
      const std::string repaired = repairedUtf8(text);
      toUtf16(repaired, units_);
    }
    appendMarker(out_, kUtf16String, units_.size());
    for (char16_t unit : units_) appendBigEndian(out_, unit, 2);
    return leaf(start);
  }

  std::optional<uint64_t> dictionary(const PlistValue::Dictionary& entries) {
    const uint64_t index = reserve();
    const size_t base = refs_.size();
    // Keys end at their first NUL; when two keys meet that way the later value wins. Such
    // keys are rare: the common case writes the entries as they are.
    const bool plainKeys = std::all_of(entries.begin(), entries.end(),
                                       [](const auto& entry) { return cText(entry.first).size() == entry.first.size(); });
    if (plainKeys) {
      for (const auto& entry : entries) refs_.push_back(string(entry.first));
      for (const auto& entry : entries) {
        auto ref = write(entry.second);
        if (!ref) return std::nullopt;
        refs_.push_back(*ref);
      }
      container(index, kDictionary, base, entries.size());
      return index;
    }
    std::vector<std::pair<std::string_view, const PlistValue*>> members;
    members.reserve(entries.size());
    for (const auto& [key, element] : entries) {
      const std::string_view name = cText(key);
      auto same = name.size() == key.size()
                      ? members.end()
                      : std::find_if(members.begin(), members.end(), [&](const auto& m) { return m.first == name; });
      if (same != members.end()) {
        same->second = &element;
      } else {
        members.emplace_back(name, &element);
      }
    }
    for (const auto& member : members) refs_.push_back(string(member.first));
    for (const auto& member : members) {
      auto ref = write(*member.second);
      if (!ref) return std::nullopt;
      refs_.push_back(*ref);
    }
    container(index, kDictionary, base, members.size());
    return index;
  }

  // Writes the container at `index` with the references refs_ holds from `base` on, and
  // drops them.
  void container(uint64_t index, uint8_t marker, size_t base, size_t count) {
    offsets_[index] = out_.size();
    appendMarker(out_, marker, count);
    for (size_t i = base; i < refs_.size(); ++i) appendBigEndian(out_, refs_[i], refWidth_);
    refs_.resize(base);
  }

  const unsigned refWidth_;
  Bytes out_;
  std::vector<uint64_t> offsets_;
  std::vector<uint64_t> refs_;
  LeafTable leaves_;
  std::u16string units_;
};

// Every node of the tree with dictionary keys: an upper bound on the objects written, which
// fixes the width of references before any is written. `bytes` adds up the text and data the
// tree holds, a first guess of the output's size.
size_t nodeCount(const PlistValue& value, size_t& bytes) {
  size_t count = 1;
  bytes += 10;
  if (const auto* array = value.asArray()) {
    for (const auto& element : *array) count += nodeCount(element, bytes);
  } else if (const auto* dictionary = value.asDictionary()) {
    for (const auto& [key, element] : *dictionary) {
      bytes += key.size() + 2;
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

std::pair<int32_t, int32_t> dateSecondsAndMicroseconds(const Date& date) {
  double seconds = date.timeIntervalSinceReferenceDate;
  constexpr double kMax = std::numeric_limits<int32_t>::max();
  constexpr double kMin = std::numeric_limits<int32_t>::min();
  if (!std::isfinite(seconds)) seconds = 0;
  seconds = std::clamp(seconds, kMin, kMax);
  const double whole = std::floor(seconds);
  auto micro = static_cast<int32_t>(std::llround((seconds - whole) * 1e6));
  auto sec = static_cast<int32_t>(whole);
  if (micro >= 1000000 && sec < std::numeric_limits<int32_t>::max()) {
    micro -= 1000000;
    sec += 1;
  } else if (micro >= 1000000) {
    micro = 999999;
  }
  return {sec, micro};
}

std::optional<std::vector<uint8_t>> writeBinaryPlist(const PlistValue& value) {
  size_t bytes = 0;
  const size_t nodes = nodeCount(value, bytes);
  Writer writer(nodes, bytes);
  auto top = writer.write(value);
  if (!top) return std::nullopt;
  return writer.finish(*top);
}

}  // namespace platform::detail
