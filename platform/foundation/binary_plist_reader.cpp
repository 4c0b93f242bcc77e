#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "platform/foundation/binary_plist.h"

namespace platform::detail {

namespace {

constexpr size_t kHeader = 8, kTrailer = 32;
// PlistTable's marks: an object of the file not met yet; a node on the walk's path, or read,
// its height (the longest way down from it) added to kRead.
constexpr uint32_t kUnseen = std::numeric_limits<uint32_t>::max();
constexpr uint16_t kOnPath = 1, kRead = 2;

uint64_t bigEndian(const uint8_t* at, size_t width) {
  // The widths files use take one load each.
  switch (width) {
    case 1:
      return at[0];
    case 2:
      return uint64_t{at[0]} << 8 | at[1];
    case 4: {
      uint32_t word;
      std::memcpy(&word, at, 4);
      if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap32(word);
      return word;
    }
    case 8: {
      uint64_t word;
      std::memcpy(&word, at, 8);
      if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
      return word;
    }
    default:
      break;
  }
  uint64_t value = 0;
  for (size_t i = 0; i < width; ++i) value = (value << 8) | at[i];
  return value;
}

// Whether every byte is 1..0x7F: eight at a time, then one by one.
bool isPlainAscii(const uint8_t* at, uint64_t length) {
  constexpr uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
  uint64_t i = 0;
  for (; i + 8 <= length; i += 8) {
    uint64_t word;
    std::memcpy(&word, at + i, 8);
    // A byte above 0x7F sets its high bit; a zero byte sets it in (word - ones) & ~word.
    if ((word & kHighs) != 0 || ((word - kOnes) & ~word & kHighs) != 0) return false;
  }
  for (; i < length; ++i) {
    if (at[i] == 0 || at[i] > 0x7F) return false;
  }
  return true;
}

double realAt(const uint8_t* at) {
  const uint64_t raw = bigEndian(at, 8);
  double value;
  std::memcpy(&value, &raw, 8);
  return value;
}

}  // namespace

bool appendUtf16(const uint8_t* units, uint64_t length, std::string& text) {
  for (uint64_t i = 0; i < length; ++i) {
    uint32_t c = static_cast<uint32_t>(bigEndian(units + 2 * i, 2));
    if (c == 0 || (c >= 0xDC00 && c <= 0xDFFF)) return false;
    if (c >= 0xD800 && c <= 0xDBFF) {
      const uint32_t low = i + 1 < length ? static_cast<uint32_t>(bigEndian(units + 2 * (i + 1), 2)) : 0;
      if (low < 0xDC00 || low > 0xDFFF) return false;
      c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
      ++i;
    }
    if (c < 0x80) {
      text.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      text.push_back(static_cast<char>(0xC0 | (c >> 6)));
      text.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      text.push_back(static_cast<char>(0xE0 | (c >> 12)));
      text.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      text.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      text.push_back(static_cast<char>(0xF0 | (c >> 18)));
      text.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      text.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      text.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return true;
}

// ---- PlistTable ---------------------------------------------------------------------------

void PlistTable::clear() {
  nodes_.clear();
  sorted_.clear();
  sortedAt_.clear();
  members_.clear();
  held_.clear();
  marks_.clear();
  path_.clear();
  root_ = 0;
}

bool PlistTable::worthKeeping() const {
  constexpr size_t kKeptEntries = 1 << 12;
  constexpr size_t kKeptBytes = 1 << 16;
  return nodes_.capacity() <= kKeptEntries && members_.capacity() <= kKeptEntries && sorted_.capacity() <= kKeptEntries &&
         index_.capacity() <= kKeptEntries && held_.capacity() <= kKeptBytes;
}

uint64_t PlistTable::offsetOf(const uint8_t* bytes, uint64_t object) const {
  return bigEndian(bytes + table_ + object * offsetWidth_, offsetWidth_);
}

// The length in the marker's low nibble or in the integer after it, and where the content
// starts; false when it is malformed or runs into the offset table.
bool PlistTable::lengthAt(const uint8_t* bytes, uint64_t at, uint64_t& length, uint64_t& content) const {
  const uint8_t info = bytes[at] & 0x0F;
  content = at + 1;
  if (info != 0x0F) {
    length = info;
    return true;
  }
  if (!fits(content, 1) || (bytes[content] & 0xF0) != 0x10 || (bytes[content] & 0x0F) > 3) return false;
  const size_t width = size_t{1} << (bytes[content] & 0x0F);
  if (!fits(content + 1, width)) return false;
  length = bigEndian(bytes + content + 1, width);
  content += 1 + width;
  return true;
}

// The checks decodePlist makes of a binary file (trailer, offset table, every object and
// reference inside the file, no container holding itself, dictionary keys strings, no NUL
// in text, a tree that fits the file), and the forms its direct reader reads; everything
// else is left to it.
PlistTable::Outcome PlistTable::readBinary(const uint8_t* bytes, size_t size, uint64_t treeBytes) {
  clear();
  if (bytes == nullptr || size < kHeader + kTrailer + 1 || size > treeBytes ||
      std::memcmp(bytes, "bplist00", kHeader) != 0) {
    return Outcome::notRead;
  }
  const uint8_t* trailer = bytes + size - kTrailer;
  offsetWidth_ = trailer[6];
  refWidth_ = trailer[7];
  const uint64_t count = bigEndian(trailer + 8, 8);
  const uint64_t top = bigEndian(trailer + 16, 8);
  table_ = bigEndian(trailer + 24, 8);
  const uint64_t end = size - kTrailer;
  if (offsetWidth_ < 1 || offsetWidth_ > 8 || refWidth_ < 1 || refWidth_ > 8) return Outcome::notRead;
  if (count == 0 || top >= count || table_ < kHeader || table_ > end) return Outcome::notRead;
  if (count > (end - table_) / offsetWidth_) return Outcome::notRead;
  for (uint64_t i = 0; i < count; ++i) {
    const uint64_t offset = offsetOf(bytes, i);
    if (offset < kHeader || offset >= table_) return Outcome::notRead;
  }
  index_.assign(count, kUnseen);
  growth_.reset(treeBytes);
  // Depth-first from the top object, each object read when first met. A container met
  // again on the current path is a cycle; one met again elsewhere is read already, and
  // only its height counts, so that the deepest way through the file is the one judged.
  if (!enter(bytes, top)) return Outcome::notRead;
  root_ = index_[top];
  while (!path_.empty()) {
    Frame& frame = path_.back();
    if (frame.next == frame.end) {
      const uint64_t height = frame.height, node = frame.node;
      marks_[node] = static_cast<uint16_t>(kRead + height);
      growth_.finish(node, frame.grown);
      path_.pop_back();
      if (!path_.empty()) {
        path_.back().height = std::max(path_.back().height, height + 1);
        if (!growth_.addMember(path_.back().grown, node)) return Outcome::notRead;
      }
      continue;
    }
    const uint64_t slot = frame.next++;
    const uint64_t object = members_[slot];
    if (index_[object] == kUnseen) {
      if (path_.size() > kMaximumPlistDepth) return Outcome::tooDeep;
      if (!enter(bytes, object)) return Outcome::notRead;
      members_[slot] = index_[object];
      if (marks_[index_[object]] == kOnPath) continue;  // a container: its members come first
    } else {
      members_[slot] = index_[object];
      if (marks_[index_[object]] == kOnPath) return Outcome::notRead;
    }
    Frame& parent = path_.back();
    parent.height = std::max<uint64_t>(parent.height, uint64_t{marks_[index_[object]]} - kRead + 1);
    if (parent.height + path_.size() - 1 > kMaximumPlistDepth) return Outcome::tooDeep;
    if (!growth_.addMember(parent.grown, index_[object])) return Outcome::notRead;
  }
  return uint64_t{marks_[root_]} - kRead > kMaximumPlistDepth ? Outcome::tooDeep : Outcome::read;
}

// Reads an object of the file into a new node: a leaf at once, a container's references
// (its members are read after it, from the walk's path). False for what readBinary leaves
// to decodePlist.
bool PlistTable::enter(const uint8_t* bytes, uint64_t object) {
  const uint64_t at = offsetOf(bytes, object);
  const uint8_t marker = bytes[at];
  const uint8_t info = marker & 0x0F;
  Node node;
  uint64_t length = 0, content = 0;
  switch (marker >> 4) {
    case 0x0:
      if (marker != 0x08 && marker != 0x09) return false;
      node.kind = PlistValue::Kind::Boolean;
      node.number = marker == 0x09 ? 1 : 0;
      break;
    case 0x1: {
      if (info > 3 || !fits(at + 1, size_t{1} << info)) return false;
      node.kind = PlistValue::Kind::Integer;
      // As libplist reads them: narrower integers unsigned, 8 bytes as a signed integer.
      node.number = bigEndian(bytes + at + 1, size_t{1} << info);
      break;
    }
    case 0x2:
      node.kind = PlistValue::Kind::Real;
      if (info == 2 && fits(at + 1, 4)) {
        float real;
        const auto raw = static_cast<uint32_t>(bigEndian(bytes + at + 1, 4));
        std::memcpy(&real, &raw, 4);
        node.real = static_cast<double>(real);
      } else if (info == 3 && fits(at + 1, 8)) {
        node.real = realAt(bytes + at + 1);
      } else {
        return false;
      }
      break;
    case 0x3: {
      if (marker != 0x33 || !fits(at + 1, 8)) return false;
      // To the microsecond, as it is written back (see dateSecondsAndMicroseconds).
      const double value = realAt(bytes + at + 1);
      if (!(value >= -2147483648.0 && value < 2147483648.0)) return false;
      node.kind = PlistValue::Kind::Date;
      node.real = dateToTheMicrosecond(value);
      break;
    }
    case 0x4:
    case 0x5:
      if (!lengthAt(bytes, at, length, content) || !fits(content, length)) return false;
      // Text with a NUL or a byte above 0x7F is read by libplist.
      if (marker >> 4 == 0x5 && !isPlainAscii(bytes + content, length)) return false;
      node.kind = marker >> 4 == 0x5 ? PlistValue::Kind::String : PlistValue::Kind::Data;
      node.bytes = reinterpret_cast<const char*>(bytes + content);
      node.size = length;
      break;
    case 0x6:
      // libplist refuses an empty UTF-16 string; let it say so.
      if (!lengthAt(bytes, at, length, content) || length == 0 || length > table_ || !fits(content, 2 * length)) {
        return false;
      }
      node.kind = PlistValue::Kind::String;
      node.offset = held_.size();
      if (!appendUtf16(bytes + content, length, held_)) return false;
      node.size = held_.size() - node.offset;
      break;
    case 0x8:
      if ((info != 0 && info != 1 && info != 3) || !fits(at + 1, info + 1u)) return false;
      node.kind = PlistValue::Kind::Uid;
      node.number = bigEndian(bytes + at + 1, info + 1u);
      break;
    case 0xA:
    case 0xD: {
      if (!lengthAt(bytes, at, length, content)) return false;
      const bool dictionary = marker >> 4 == 0xD;
      const uint64_t refs = dictionary ? 2 * length : length;
      if (length > (table_ - content) / refWidth_ || refs > (table_ - content) / refWidth_) return false;
      node.kind = dictionary ? PlistValue::Kind::Dictionary : PlistValue::Kind::Array;
      node.offset = members_.size();
      node.size = length;
      for (uint64_t i = 0; i < refs; ++i) {
        const uint64_t ref = bigEndian(bytes + content + i * refWidth_, refWidth_);
        if (ref >= index_.size()) return false;
        // Keys are strings (read as such when the walk meets them).
        if (dictionary && i < length) {
          const uint8_t type = bytes[offsetOf(bytes, ref)] >> 4;
          if (type != 0x5 && type != 0x6) return false;
        }
        members_.push_back(ref);  // the object, until the walk puts its node there
      }
      index_[object] = static_cast<uint32_t>(nodes_.size());
      path_.push_back(Frame{nodes_.size(), node.offset, node.offset + refs, 0, TreeGrowth::own()});
      nodes_.push_back(node);
      marks_.push_back(kOnPath);
      return true;
    }
    default:
      return false;
  }
  // Text and data as long as they read (UTF-16 as its UTF-8, as decodePlist's check and the
  // XML reader count text).
  const bool held = node.kind == PlistValue::Kind::String || node.kind == PlistValue::Kind::Data;
  growth_.finish(nodes_.size(), TreeGrowth::own(held ? node.size : 0));
  index_[object] = static_cast<uint32_t>(nodes_.size());
  nodes_.push_back(node);
  marks_.push_back(kRead);
  return true;
}

const PlistTable::Node& PlistTable::flatten(const PlistValue& tree) {
  clear();
  root_ = add(tree);
  return root();
}

uint64_t PlistTable::addNode(const Node& node) {
  nodes_.push_back(node);
  return nodes_.size() - 1;
}

uint64_t PlistTable::addHeld(PlistValue::Kind kind, uint64_t at) {
  Node& node = nodes_.emplace_back();
  node.kind = kind;
  node.offset = at;
  node.size = held_.size() - at;
  return nodes_.size() - 1;
}

uint64_t PlistTable::addContainer(PlistValue::Kind kind, const uint64_t* members, uint64_t count) {
  Node& node = nodes_.emplace_back();
  node.kind = kind;
  node.offset = members_.size();
  node.size = count;
  if (kind == PlistValue::Kind::Dictionary) {
    members_.resize(node.offset + 2 * count);
    for (uint64_t i = 0; i < count; ++i) {
      members_[node.offset + i] = members[2 * i];
      members_[node.offset + count + i] = members[2 * i + 1];
    }
  } else {
    members_.insert(members_.end(), members, members + count);
  }
  return nodes_.size() - 1;
}

uint64_t PlistTable::add(const PlistValue& value) {
  const uint64_t index = nodes_.size();
  nodes_.emplace_back();
  Node node;
  node.kind = value.kind();
  switch (node.kind) {
    case PlistValue::Kind::Null:
      break;
    case PlistValue::Kind::Boolean:
      node.number = *value.asBool() ? 1 : 0;
      break;
    case PlistValue::Kind::Integer:
      node.number = static_cast<uint64_t>(*value.asInteger());
      break;
    case PlistValue::Kind::UnsignedInteger:
      node.number = *value.asUnsignedInteger();
      break;
    case PlistValue::Kind::Real:
      node.real = *value.asReal();
      break;
    case PlistValue::Kind::String:
      node.bytes = value.asString()->data();
      node.size = value.asString()->size();
      break;
    case PlistValue::Kind::Data:
      node.bytes = reinterpret_cast<const char*>(value.asData()->data());
      node.size = value.asData()->size();
      break;
    case PlistValue::Kind::Date:
      node.real = value.asDate()->timeIntervalSinceReferenceDate;
      break;
    case PlistValue::Kind::Uid:
      node.number = value.asUid()->value;
      break;
    case PlistValue::Kind::Array: {
      const auto& array = *value.asArray();
      node.offset = members_.size();
      node.size = array.size();
      members_.resize(node.offset + array.size());
      for (size_t i = 0; i < array.size(); ++i) {
        const uint64_t member = add(array[i]);
        members_[node.offset + i] = member;
      }
      break;
    }
    case PlistValue::Kind::Dictionary: {
      const auto& dictionary = *value.asDictionary();
      node.offset = members_.size();
      node.size = dictionary.size();
      members_.resize(node.offset + 2 * dictionary.size());
      size_t i = 0;
      for (const auto& [key, member] : dictionary) {
        const uint64_t keyNode = nodes_.size();
        Node& text = nodes_.emplace_back();
        text.kind = PlistValue::Kind::String;
        text.bytes = key.data();
        text.size = key.size();
        members_[node.offset + i] = keyNode;
        const uint64_t valueNode = add(member);
        members_[node.offset + node.size + i] = valueNode;
        ++i;
      }
      break;
    }
  }
  nodes_[index] = node;
  return index;
}

const PlistTable::Node* PlistTable::find(const Node& dictionary, std::string_view key) const {
  if (dictionary.kind != PlistValue::Kind::Dictionary) return nullptr;
  // A few entries are searched; a larger dictionary is indexed once, however often it is
  // looked in (a shared one at each of its references).
  constexpr uint64_t kSearched = 16;
  if (dictionary.size <= kSearched) {
    for (uint64_t i = dictionary.size; i > 0; --i) {
      if (text(this->key(dictionary, i - 1)) == key) return &value(dictionary, i - 1);
    }
    return nullptr;
  }
  // Its entries ordered by key, of equal keys the last one last; the index lies in sorted_
  // from where sortedAt_ says, as many as the dictionary has entries.
  auto [place, fresh] = sortedAt_.try_emplace(dictionary.offset, sorted_.size());
  const uint64_t first = place->second;
  if (fresh) {
    for (uint64_t i = 0; i < dictionary.size; ++i) sorted_.push_back(i);
    std::stable_sort(sorted_.begin() + static_cast<ptrdiff_t>(first), sorted_.end(), [&](uint64_t a, uint64_t b) {
      return text(this->key(dictionary, a)) < text(this->key(dictionary, b));
    });
  }
  const auto begin = sorted_.begin() + static_cast<ptrdiff_t>(first);
  const auto end = begin + static_cast<ptrdiff_t>(dictionary.size);
  auto past = std::upper_bound(begin, end, key,
                               [&](std::string_view wanted, uint64_t i) { return wanted < text(this->key(dictionary, i)); });
  if (past == begin || text(this->key(dictionary, *(past - 1))) != key) return nullptr;
  return &value(dictionary, *(past - 1));
}

PlistValue PlistTable::tree(const Node& node) const {
  switch (node.kind) {
    case PlistValue::Kind::Null:
      return PlistValue();
    case PlistValue::Kind::Boolean:
      return PlistValue(node.number != 0);
    case PlistValue::Kind::Integer:
      return PlistValue(static_cast<long long>(static_cast<int64_t>(node.number)));
    case PlistValue::Kind::UnsignedInteger:
      return PlistValue(static_cast<unsigned long long>(node.number));
    case PlistValue::Kind::Real:
      return PlistValue(node.real);
    case PlistValue::Kind::String:
      return PlistValue(std::string(text(node)));
    case PlistValue::Kind::Data: {
      const auto* data = reinterpret_cast<const uint8_t*>(text(node).data());
      return PlistValue(PlistValue::Data(data, data + node.size));
    }
    case PlistValue::Kind::Date:
      return PlistValue(Date{node.real});
    case PlistValue::Kind::Uid:
      return PlistValue(PlistUid{node.number});
    case PlistValue::Kind::Array: {
      PlistValue::Array array;
      array.reserve(node.size);
      for (uint64_t i = 0; i < node.size; ++i) array.push_back(tree(member(node, i)));
      return PlistValue(std::move(array));
    }
    case PlistValue::Kind::Dictionary: {
      // Keys come in order as written; the hint makes each insertion cheap then. Of two
      // equal keys the later one's value stays.
      PlistValue::Dictionary dictionary;
      for (uint64_t i = 0; i < node.size; ++i) {
        dictionary.insert_or_assign(dictionary.end(), std::string(text(key(node, i))), tree(value(node, i)));
      }
      return PlistValue(std::move(dictionary));
    }
  }
  return PlistValue();
}

// ---- Reading into a tree ------------------------------------------------------------------

BinaryReadResult readBinaryPlist(const uint8_t* bytes, size_t size, uint64_t treeBytes) {
  return withSpareTable([&](PlistTable& table) {
    BinaryReadResult result;
    switch (table.readBinary(bytes, size, treeBytes)) {
      case PlistTable::Outcome::read:
        result.value = table.tree(table.root());
        break;
      case PlistTable::Outcome::notRead:
        result.unsupported = true;
        break;
      case PlistTable::Outcome::tooDeep:
        break;
    }
    return result;
  });
}

bool binaryPlistReadsBack(const uint8_t* bytes, size_t size, uint64_t treeBytes) {
  return withSpareTable(
      [&](PlistTable& table) { return table.readBinary(bytes, size, treeBytes) == PlistTable::Outcome::read; });
}

}  // namespace platform::detail
