#include "platform/foundation/plist.h"

#include <plist/plist.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iomanip>
#include <map>
#include <ostream>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/foundation/binary_plist.h"
#include "platform/foundation/plist_salvage.h"
#include "platform/foundation/text.h"
#include "platform/foundation/xml_plist.h"

namespace platform {

std::optional<int64_t> PlistValue::toInt64() const {
  if (const auto* value = asInteger()) return *value;
  if (const auto* value = asUnsignedInteger()) {
    if (*value <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      return static_cast<int64_t>(*value);
    }
  }
  return std::nullopt;
}

std::optional<double> PlistValue::toDouble() const {
  if (const auto* value = asReal()) return *value;
  if (const auto* value = asInteger()) return static_cast<double>(*value);
  if (const auto* value = asUnsignedInteger()) return static_cast<double>(*value);
  return std::nullopt;
}

const PlistValue* PlistValue::find(std::string_view key) const {
  const auto* dictionary = asDictionary();
  if (dictionary == nullptr) return nullptr;
  auto it = dictionary->find(key);
  return it == dictionary->end() ? nullptr : &it->second;
}

namespace {

struct NodeDeleter {
  void operator()(plist_t node) const { plist_free(node); }
};
using Node = std::unique_ptr<void, NodeDeleter>;

plist_t makeDate(const Date& date) {
  const auto [sec, micro] = detail::dateSecondsAndMicroseconds(date);
  return plist_new_date(sec, micro);
}

// Builds a libplist node for `value`; nullptr when it holds a null anywhere.
plist_t toNode(const PlistValue& value) {
  switch (value.kind()) {
    case PlistValue::Kind::Null:
      return nullptr;
    case PlistValue::Kind::Boolean:
      return plist_new_bool(*value.asBool() ? 1 : 0);
    case PlistValue::Kind::Integer:
      // libplist keeps every integer as 64 bits; negative values round-trip as their
      // two's-complement pattern, which its writers emit as signed integers.
      return plist_new_uint(static_cast<uint64_t>(*value.asInteger()));
    case PlistValue::Kind::UnsignedInteger:
      // Above INT64_MAX: libplist would write the bit pattern as a negative integer, so
      // such a value is refused rather than silently changed.
      return nullptr;
    case PlistValue::Kind::Real:
      return plist_new_real(*value.asReal());
    case PlistValue::Kind::String:
      return plist_new_string(value.asString()->c_str());
    case PlistValue::Kind::Data: {
      const auto& data = *value.asData();
      return plist_new_data(reinterpret_cast<const char*>(data.data()), data.size());
    }
    case PlistValue::Kind::Date:
      return makeDate(*value.asDate());
    case PlistValue::Kind::Array: {
      Node array(plist_new_array());
      for (const auto& element : *value.asArray()) {
        plist_t child = toNode(element);
        if (child == nullptr) return nullptr;
        plist_array_append_item(array.get(), child);
      }
      return array.release();
    }
    case PlistValue::Kind::Dictionary: {
      Node dictionary(plist_new_dict());
      for (const auto& [key, element] : *value.asDictionary()) {
        plist_t child = toNode(element);
        if (child == nullptr) return nullptr;
        plist_dict_set_item(dictionary.get(), key.c_str(), child);
      }
      return dictionary.release();
    }
    case PlistValue::Kind::Uid:
      return plist_new_uid(value.asUid()->value);
  }
  return nullptr;
}

// What a read through libplist needs besides the nodes: what text holding a NUL reads as (see
// decodeBytes), and where the values it leaves out are written down.
struct NodeReading {
  // The text each string holding a NUL reads as (a marker no other text of the document can
  // be), with how a person reads the string.
  std::map<std::string, std::string, std::less<>> nulStrings;
  std::vector<std::string>* leftOut = nullptr;
  // The keys and indices down to the node being read: "items[2].account".
  std::string place;
  // Set when the last failed read was text holding a NUL rather than damage.
  bool holdsNul = false;

  // Whether the document held a NUL at all: only then are places kept.
  bool active() const { return !nulStrings.empty(); }
  bool standsForNul(std::string_view text) const { return nulStrings.find(text) != nulStrings.end(); }
  // `text` as a person reads it: each NUL as "\0".
  std::string readable(std::string_view text) const {
    if (auto marked = nulStrings.find(text); marked != nulStrings.end()) return marked->second;
    return repairedUtf8(text);
  }
  // Goes one key down; answers the length of the place before, for leaving.
  size_t enterKey(std::string_view key) {
    const size_t before = place.size();
    if (!place.empty()) place += '.';
    place += readable(key);
    return before;
  }
  void leaveOut(std::string_view key) {
    if (leftOut == nullptr) return;
    const size_t before = enterKey(key);
    leftOut->push_back(place);
    place.resize(before);
  }
};

std::optional<PlistValue> fromNode(plist_t node, int depth, NodeReading& reading);

// Reads the entry of `name` and `child` into `dictionary`; false when the dictionary cannot
// be read. An entry whose key or text holds a NUL is left out.
bool readEntry(std::string_view name, plist_t child, int depth, NodeReading& reading,
               PlistValue::Dictionary& dictionary) {
  if (reading.active() && reading.standsForNul(name)) {
    reading.leaveOut(name);
    return true;
  }
  const size_t before = reading.active() ? reading.enterKey(name) : 0;
  auto element = fromNode(child, depth + 1, reading);
  reading.place.resize(before);
  if (!element && reading.holdsNul) {
    // The entry that holds the text goes; the dictionary's other entries stay.
    reading.holdsNul = false;
    reading.leaveOut(name);
    return true;
  }
  if (!element) return false;
  // Of two entries of one key the later one stays, as libplist keeps it.
  dictionary.insert_or_assign(repairedUtf8(name), std::move(*element));
  return true;
}

uint64_t readBigEndian(const uint8_t* at, size_t width) {
  uint64_t value = 0;
  for (size_t i = 0; i < width; ++i) value = (value << 8) | at[i];
  return value;
}

// The seconds since 2001 of a date node. libplist hands its fraction out without its sign and
// cut to the microsecond; where there is one, the date is taken from its binary form.
double dateSeconds(plist_t node) {
  int32_t sec = 0;
  int32_t usec = 0;
  plist_get_date_val(node, &sec, &usec);
  if (usec == 0) return sec;
  char* bytes = nullptr;
  uint32_t length = 0;
  plist_to_bin(node, &bytes, &length);
  // "bplist00", then the date's marker and its eight bytes.
  double seconds = static_cast<double>(sec) + (sec < 0 ? -1 : 1) * static_cast<double>(usec) / 1e6;
  if (bytes != nullptr && length >= 17 && static_cast<uint8_t>(bytes[8]) == 0x33) {
    const uint64_t raw = readBigEndian(reinterpret_cast<const uint8_t*>(bytes) + 9, 8);
    std::memcpy(&seconds, &raw, sizeof seconds);
  }
  std::free(bytes);
  return seconds;
}

std::optional<PlistValue> fromNode(plist_t node, int depth, NodeReading& reading) {
  // A binary plist can nest deeply by reference; stop well before the stack is at risk.
  if (node == nullptr || static_cast<uint64_t>(depth) > detail::kMaximumPlistDepth) return std::nullopt;
  switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
      uint8_t flag = 0;
      plist_get_bool_val(node, &flag);
      return PlistValue(flag != 0);
    }
    case PLIST_UINT: {
      uint64_t raw = 0;
      plist_get_uint_val(node, &raw);
      // libplist 2.2 cannot tell a large unsigned value from a negative one; values above
      // INT64_MAX read as negative integers, as the binary format stores them.
      return PlistValue(static_cast<long long>(static_cast<int64_t>(raw)));
    }
    case PLIST_REAL: {
      double real = 0;
      plist_get_real_val(node, &real);
      return PlistValue(real);
    }
    case PLIST_STRING: {
      // The pointer form: the copying getter asserts on a string with an embedded NUL. Text
      // holding a NUL reads as its marker or stand-in here (see decodeBytes); a NUL that is
      // still there was not seen as one and is refused as damage.
      uint64_t length = 0;
      const char* text = plist_get_string_ptr(node, &length);
      const std::string_view view = text ? std::string_view(text, static_cast<size_t>(length)) : std::string_view();
      if (view.find('\0') != std::string_view::npos) return std::nullopt;
      if (reading.standsForNul(view)) {
        reading.holdsNul = true;
        return std::nullopt;
      }
      // Text that is not valid UTF-8 is repaired here, so that writing it back gives a
      // readable file.
      return PlistValue(repairedUtf8(view));
    }
    case PLIST_DATA: {
      char* bytes = nullptr;
      uint64_t length = 0;
      plist_get_data_val(node, &bytes, &length);
      PlistValue::Data data(reinterpret_cast<uint8_t*>(bytes),
                            reinterpret_cast<uint8_t*>(bytes) + (bytes ? length : 0));
      std::free(bytes);
      return PlistValue(std::move(data));
    }
    case PLIST_DATE:
      return PlistValue(Date{detail::dateToTheMicrosecond(dateSeconds(node))});
    case PLIST_ARRAY: {
      // An element that cannot be kept fails the array: leaving it out would move the rest.
      PlistValue::Array array;
      uint32_t count = plist_array_get_size(node);
      array.reserve(count);
      const size_t before = reading.place.size();
      for (uint32_t i = 0; i < count; ++i) {
        if (reading.active()) reading.place += "[" + std::to_string(i) + "]";
        auto element = fromNode(plist_array_get_item(node, i), depth + 1, reading);
        reading.place.resize(before);
        if (!element) return std::nullopt;
        array.push_back(std::move(*element));
      }
      return PlistValue(std::move(array));
    }
    case PLIST_DICT: {
      PlistValue::Dictionary dictionary;
      plist_dict_iter it = nullptr;
      plist_dict_new_iter(node, &it);
      if (it == nullptr) return PlistValue(std::move(dictionary));
      bool ok = true;
      while (true) {
        char* key = nullptr;
        plist_t child = nullptr;
        plist_dict_next_item(node, it, &key, &child);
        if (child == nullptr) {
          std::free(key);
          break;
        }
        if (key == nullptr) {
          ok = false;
          break;
        }
        ok = readEntry(key, child, depth, reading, dictionary);
        std::free(key);
        if (!ok) break;
      }
      std::free(it);
      if (!ok) return std::nullopt;
      return PlistValue(std::move(dictionary));
    }
    case PLIST_UID: {
      uint64_t uid = 0;
      plist_get_uid_val(node, &uid);
      return PlistValue(PlistUid{uid});
    }
    default:
      return std::nullopt;
  }
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const PlistValue& value) {
  switch (value.kind()) {
    case PlistValue::Kind::Null:
      return out << "null";
    case PlistValue::Kind::Boolean:
      return out << (*value.asBool() ? "true" : "false");
    case PlistValue::Kind::Integer:
      return out << *value.asInteger();
    case PlistValue::Kind::UnsignedInteger:
      return out << *value.asUnsignedInteger() << "u";
    case PlistValue::Kind::Real:
      return out << std::setprecision(17) << *value.asReal();
    case PlistValue::Kind::String:
      return out << std::quoted(*value.asString());
    case PlistValue::Kind::Data: {
      out << '<';
      for (uint8_t byte : *value.asData()) {
        static constexpr char kHex[] = "0123456789abcdef";
        out << kHex[byte >> 4] << kHex[byte & 0xF];
      }
      return out << '>';
    }
    case PlistValue::Kind::Date:
      return out << *value.asDate();
    case PlistValue::Kind::Array: {
      out << '[';
      const char* separator = "";
      for (const auto& element : *value.asArray()) {
        out << separator << element;
        separator = ", ";
      }
      return out << ']';
    }
    case PlistValue::Kind::Dictionary: {
      out << '{';
      const char* separator = "";
      for (const auto& [key, element] : *value.asDictionary()) {
        out << separator << std::quoted(key) << ": " << element;
        separator = ", ";
      }
      return out << '}';
    }
    case PlistValue::Kind::Uid:
      return out << "uid(" << value.asUid()->value << ')';
  }
  return out;
}

bool isPlistEncodable(const PlistValue& value) {
  switch (value.kind()) {
    case PlistValue::Kind::Null:
    case PlistValue::Kind::UnsignedInteger:
      return false;
    case PlistValue::Kind::Uid:
      return value.asUid()->value <= 0xFFFFFFFFu;
    case PlistValue::Kind::Array:
      for (const auto& element : *value.asArray()) {
        if (!isPlistEncodable(element)) return false;
      }
      return true;
    case PlistValue::Kind::Dictionary:
      for (const auto& [key, element] : *value.asDictionary()) {
        if (!isPlistEncodable(element)) return false;
      }
      return true;
    default:
      return true;
  }
}

namespace {

// Whether `value` nests no deeper than a reader reads (the XML writer recurses, so a deeper
// tree is not handed to it).
bool fitsXmlReading(const PlistValue& value, uint64_t depth) {
  if (depth > detail::kMaximumPlistDepth) return false;
  if (const auto* array = value.asArray()) {
    return std::all_of(array->begin(), array->end(), [&](const PlistValue& member) { return fitsXmlReading(member, depth + 1); });
  }
  if (const auto* dictionary = value.asDictionary()) {
    return std::all_of(dictionary->begin(), dictionary->end(),
                       [&](const auto& entry) { return fitsXmlReading(entry.second, depth + 1); });
  }
  return true;
}

std::optional<std::vector<uint8_t>> encodeWithLibplist(const PlistValue& value, PlistFormat format) {
  Node root(toNode(value));
  if (!root) return std::nullopt;
  char* bytes = nullptr;
  uint32_t length = 0;
  if (format == PlistFormat::Binary) {
    plist_to_bin(root.get(), &bytes, &length);
  } else {
    plist_to_xml(root.get(), &bytes, &length);
  }
  if (bytes == nullptr) return std::nullopt;
  std::vector<uint8_t> result(reinterpret_cast<uint8_t*>(bytes),
                              reinterpret_cast<uint8_t*>(bytes) + length);
  std::free(bytes);
  return result;
}

}  // namespace

namespace detail {
std::optional<std::vector<uint8_t>> libplistBinaryPlist(const PlistValue& value) {
  return encodeWithLibplist(value, PlistFormat::Binary);
}
std::optional<std::vector<uint8_t>> libplistXmlPlist(const PlistValue& value) {
  return encodeWithLibplist(value, PlistFormat::Xml);
}
}  // namespace detail

std::optional<std::vector<uint8_t>> encodePlist(const PlistValue& value, PlistFormat format, uint64_t treeBytes) {
  // Nothing is written that decodePlist would refuse: the file is held to the readers' own
  // checks (depth and what it reads into), with the bound its kind is read with.
  if (format == PlistFormat::Binary) {
    auto bytes = detail::writeBinaryPlist(value);
    if (!bytes || !detail::binaryPlistReadsBack(bytes->data(), bytes->size(), treeBytes)) return std::nullopt;
    return bytes;
  }
  if (!fitsXmlReading(value, 0)) return std::nullopt;
  auto bytes = detail::writeXmlPlist(value);
  if (!bytes || detail::readXmlPlist(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()),
                                     treeBytes, nullptr)
                    .outcome != detail::XmlPlistRead::Outcome::read) {
    return std::nullopt;
  }
  return bytes;
}

namespace {

void appendBigEndian(std::vector<uint8_t>& out, uint64_t value, size_t width) {
  for (size_t i = width; i > 0; --i) out.push_back(static_cast<uint8_t>(value >> (8 * (i - 1))));
}

// A binary property list's trailer and offset table, read when both fit the file and every
// offset lies among the objects.
struct BinaryLayout {
  static constexpr size_t kHeader = 8, kTrailer = 32;
  const uint8_t* bytes = nullptr;
  size_t size = 0;
  size_t refSize = 0, offsetSize = 0;
  uint64_t count = 0, top = 0, table = 0;

  bool read(const uint8_t* file, size_t fileSize) {
    if (fileSize < kHeader + kTrailer + 1) return false;
    bytes = file;
    size = fileSize;
    const uint8_t* trailer = file + size - kTrailer;
    offsetSize = trailer[6];
    refSize = trailer[7];
    count = readBigEndian(trailer + 8, 8);
    top = readBigEndian(trailer + 16, 8);
    table = readBigEndian(trailer + 24, 8);
    const size_t end = size - kTrailer;
    if (offsetSize < 1 || offsetSize > 8 || refSize < 1 || refSize > 8) return false;
    if (count == 0 || top >= count || table < kHeader || table > end) return false;
    if (count > (end - table) / offsetSize) return false;
    for (uint64_t i = 0; i < count; ++i) {
      if (offset(i) < kHeader || offset(i) >= table) return false;
    }
    return true;
  }
  // Where object `object` lies.
  uint64_t offset(uint64_t object) const { return readBigEndian(bytes + table + object * offsetSize, offsetSize); }
  // The length of an object at `at` (its low nibble, or a following integer) and where its
  // content starts; false when it runs past the objects.
  bool lengthOf(uint64_t at, uint64_t& length, uint64_t& content) const {
    const uint8_t info = bytes[at] & 0x0f;
    content = at + 1;
    if (info != 0x0f) {
      length = info;
      return true;
    }
    if (content >= table || (bytes[content] & 0xf0) != 0x10) return false;
    const size_t width = size_t{1} << (bytes[content] & 0x0f);
    if (width > 8 || content + 1 + width > table) return false;
    length = readBigEndian(bytes + content + 1, width);
    content += 1 + width;
    return true;
  }
  // The `i`th reference of the container whose references start at `content`.
  uint64_t reference(uint64_t content, uint64_t i) const { return readBigEndian(bytes + content + i * refSize, refSize); }
};

// What the structural check notes of a binary document's text for decodeBytes: the string
// objects that hold a NUL, and how each 8-bit string that begins with 0xFF begins (the
// markers decodeBytes reads such strings as must begin otherwise; see markerPrefix).
constexpr size_t kMarkerPrefix = 10;
struct NulStrings {
  std::vector<uint64_t> objects;
  std::set<std::string, std::less<>> highStarts;
};

// Checks the structure of a binary property list before libplist reads it: the trailer and
// the offset table fit the file, every object and reference lies inside it, no container
// holds itself, no way down from the top object is deeper than kMaximumPlistDepth, every
// dictionary key is a string, and the tree the file reads into, a shared object copied at
// each reference, fits kMaximumPlistTreeBytes (TreeGrowth). Damaged files fail here instead
// of inside libplist, whose reader recurses. A string (key or value) holding a NUL is noted in `nuls`
// (libplist would cut the text there without a word); without `nuls` it fails the check.
bool binaryPlistIsSound(const BinaryLayout& file, NulStrings* nuls, uint64_t treeBytes) {
  const uint8_t* bytes = file.bytes;
  const uint64_t count = file.count, table = file.table;
  const size_t refSize = file.refSize;
  // A string object (ASCII or UTF-16) that lies inside the objects; `nul` says whether it
  // holds a NUL.
  auto isSoundString = [&](uint64_t at, bool& nul) {
    const uint8_t type = bytes[at] >> 4;
    uint64_t length = 0, content = 0;
    if ((type != 0x5 && type != 0x6) || !file.lengthOf(at, length, content)) return false;
    const uint64_t unit = type == 0x5 ? 1 : 2;
    if (length > (table - content) / unit) return false;
    nul = false;
    if (unit == 1) {
      nul = length > 0 && std::memchr(bytes + content, 0, length) != nullptr;
    } else {
      for (uint64_t i = 0; i < length && !nul; ++i) nul = bytes[content + 2 * i] == 0 && bytes[content + 2 * i + 1] == 0;
    }
    return !nul || nuls != nullptr;
  };
  // Depth-first over the containers from the top object; a container met again on the
  // current path is a cycle. A frame reads its children's references from the file as it
  // goes; entering a container has checked them all. A container met again elsewhere is
  // checked already, and only its height (the longest way down from it) counts, so that
  // the deepest way through the file is the one judged. Objects are numbered as they are met
  // (what the walk keeps of each takes memory by the objects met, which the tree's budget
  // bounds, not by the objects the file claims).
  std::vector<uint32_t> met(count, 0);  // by object: 0, or 1 + its number
  struct Seen {
    bool onPath = true;
    uint64_t height = 0;
  };
  std::vector<Seen> seen;  // by number
  struct Frame {
    uint64_t index;
    uint64_t grown;
    uint64_t content = 0;
    uint64_t refs = 0;
    uint64_t next = 0;
    uint64_t height = 0;
  };
  std::vector<Frame> path;
  detail::TreeGrowth growth;  // by number
  growth.reset(treeBytes);
  auto enter = [&](uint64_t index) {
    const uint64_t at = file.offset(index);
    const uint8_t type = bytes[at] >> 4;
    Frame frame{index, detail::TreeGrowth::own()};
    if (type == 0x5 || type == 0x6) {
      bool nul = false;
      if (!isSoundString(at, nul)) return false;
      uint64_t length = 0, content = 0;
      file.lengthOf(at, length, content);
      if (nul) {
        nuls->objects.push_back(index);
      } else if (nuls != nullptr && type == 0x5 && length >= kMarkerPrefix && bytes[content] == 0xFF) {
        nuls->highStarts.emplace(reinterpret_cast<const char*>(bytes + content), kMarkerPrefix);
      }
    }
    // Text and data count as many bytes as they read into, at most what the file holds of
    // them (libplist judges the rest).
    if (uint64_t length = 0, content = 0; (type == 0x4 || type == 0x5 || type == 0x6) && file.lengthOf(at, length, content)) {
      const uint64_t held = table - content;
      frame.grown = detail::TreeGrowth::own(
          type == 0x6 ? detail::TreeGrowth::utf16Text(bytes + content, std::min(length, held / 2)) : std::min(length, held));
    }
    if (type == 0xA || type == 0xC || type == 0xD) {
      uint64_t length = 0, content = 0;
      if (!file.lengthOf(at, length, content)) return false;
      const uint64_t refs = type == 0xD ? 2 * length : length;
      if (length > (table - content) / refSize || refs > (table - content) / refSize) return false;
      for (uint64_t i = 0; i < refs; ++i) {
        const uint64_t ref = file.reference(content, i);
        bool nul = false;
        if (ref >= count) return false;
        if (type == 0xD && i < length && !isSoundString(file.offset(ref), nul)) return false;
      }
      frame.content = content;
      frame.refs = refs;
    }
    met[index] = static_cast<uint32_t>(seen.size() + 1);
    seen.emplace_back();
    path.push_back(frame);
    return true;
  };
  if (!enter(file.top)) return false;
  while (!path.empty()) {
    Frame& frame = path.back();
    if (frame.next == frame.refs) {
      const uint64_t number = met[frame.index] - 1, height = frame.height;
      seen[number] = Seen{false, height};
      growth.finish(number, frame.grown);
      path.pop_back();
      if (!path.empty()) {
        path.back().height = std::max(path.back().height, height + 1);
        if (!growth.addMember(path.back().grown, number)) return false;
      }
      continue;
    }
    const uint64_t child = file.reference(frame.content, frame.next++);
    // The child lies path.size() levels below the top object.
    if (met[child] == 0) {
      if (path.size() > detail::kMaximumPlistDepth || !enter(child)) return false;
      continue;
    }
    const Seen& known = seen[met[child] - 1];
    if (known.onPath || path.size() + known.height > detail::kMaximumPlistDepth) return false;
    path.back().height = std::max(path.back().height, known.height + 1);
    if (!growth.addMember(path.back().grown, met[child] - 1)) return false;
  }
  return true;
}

}  // namespace

namespace {

// How a person reads a string object of `file` that holds a NUL: each NUL as "\0".
std::string readableNulString(const BinaryLayout& file, uint64_t object) {
  const uint64_t at = file.offset(object);
  uint64_t length = 0, content = 0;
  file.lengthOf(at, length, content);  // checked by binaryPlistIsSound
  const uint8_t* text = file.bytes + content;
  std::string out;
  if (file.bytes[at] >> 4 == 0x5) {
    for (uint64_t i = 0; i < length; ++i) {
      if (text[i] == 0) {
        out += "\\0";
      } else {
        out += static_cast<char>(text[i]);
      }
    }
    return repairedUtf8(out);
  }
  auto isNul = [&](uint64_t i) { return text[2 * i] == 0 && text[2 * i + 1] == 0; };
  for (uint64_t i = 0; i <= length; ++i) {
    uint64_t end = i;
    while (end < length && !isNul(end)) ++end;
    if (!detail::appendUtf16(text + 2 * i, end - i, out)) out += "\xEF\xBF\xBD";
    if (end < length) out += "\\0";
    i = end;
  }
  return out;
}

// The beginning of the text a string holding a NUL reads as (its marker; see decodeBytes):
// 0xFF, which UTF-16 text never reads as, then a number no 8-bit string of the document
// begins with after it. So a marker is no other text of the document, and holds no NUL at
// which libplist would cut a key.
std::string markerPrefix(const std::set<std::string, std::less<>>& highStarts) {
  for (uint32_t n = 0;; ++n) {
    char prefix[kMarkerPrefix + 1];
    std::snprintf(prefix, sizeof prefix, "\xFF%08x-", n);
    const std::string_view candidate(prefix, kMarkerPrefix);
    if (highStarts.find(candidate) == highStarts.end()) return std::string(candidate);
  }
}

// A copy of `file` in which each object of `replacements` is an ASCII string of the given
// text, written after the other objects (which stay as they are, at their offsets), with the
// offset table written anew after it; std::nullopt when the copy outgrows what libplist reads.
std::optional<std::vector<uint8_t>> withStringsReplaced(
    const BinaryLayout& file, const std::vector<std::pair<uint64_t, std::string>>& replacements) {
  std::vector<uint8_t> copy(file.bytes, file.bytes + file.table);
  std::map<uint64_t, uint64_t> replaced;  // object, its new offset
  for (const auto& [object, text] : replacements) {
    replaced[object] = copy.size();
    copy.push_back(0x5F);
    copy.push_back(0x13);
    appendBigEndian(copy, text.size(), 8);
    copy.insert(copy.end(), text.begin(), text.end());
  }
  const uint64_t table = copy.size();
  const size_t width = table <= 0xFFFF ? 2 : table <= 0xFFFFFFFF ? 4 : 8;
  for (uint64_t object = 0; object < file.count; ++object) {
    const auto moved = replaced.find(object);
    appendBigEndian(copy, moved == replaced.end() ? file.offset(object) : moved->second, width);
  }
  copy.insert(copy.end(), 6, 0);
  copy.push_back(static_cast<uint8_t>(width));
  copy.push_back(static_cast<uint8_t>(file.refSize));
  appendBigEndian(copy, file.count, 8);
  appendBigEndian(copy, file.top, 8);
  appendBigEndian(copy, table, 8);
  if (copy.size() > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  return copy;
}

// Reads the libplist tree of `root`, owning it. Text holding a NUL at the top, or in an array
// there, leaves nothing to keep: the document is refused.
std::optional<PlistValue> readTree(plist_t root, NodeReading& reading) {
  Node owner(root);
  if (!owner) return std::nullopt;
  return fromNode(owner.get(), 0, reading);
}

// A binary document whose text holds a NUL is read from a copy in which that text reads as
// something that occurs nowhere else (libplist would end the text at the NUL without a word,
// and would end a key there, so that it could take another key's place); the reading leaves
// out what holds it (see fromNode). The structure tells which strings hold one. Each such text
// reads as a marker of its own (see markerPrefix). Such documents are rare: the files this
// system writes never hold one. XML is read by our own reader, which leaves such values out
// itself (see xml_plist.h).
std::optional<PlistValue> decodeBytes(const uint8_t* bytes, size_t size, bool direct,
                                      std::vector<std::string>* leftOut, uint64_t treeBytes) {
  if (bytes == nullptr || size == 0 || size > treeBytes) return std::nullopt;
  NodeReading reading;
  reading.leftOut = leftOut;
  plist_t root = nullptr;
  if (plist_is_binary(reinterpret_cast<const char*>(bytes), static_cast<uint32_t>(size))) {
    // Files are read straight into the tree where they can be: a file read so has passed
    // every check binaryPlistIsSound makes and holds no NUL, so it is not walked again.
    detail::BinaryReadResult read;
    if (direct) {
      read = detail::readBinaryPlist(bytes, size, treeBytes);
      if (read.value) return std::move(read.value);
    }
    BinaryLayout file;
    NulStrings nuls;
    if (!file.read(bytes, size) || !binaryPlistIsSound(file, &nuls, treeBytes)) return std::nullopt;
    if (nuls.objects.empty()) {
      // A sound file nested too deeply is refused; libplist takes the rare forms.
      if (direct && !read.unsupported) return std::nullopt;
      plist_from_bin(reinterpret_cast<const char*>(bytes), static_cast<uint32_t>(size), &root);
      return readTree(root, reading);
    }
    const std::string prefix = markerPrefix(nuls.highStarts);
    std::vector<std::pair<uint64_t, std::string>> markers;
    for (uint64_t object : nuls.objects) {
      std::string marker = prefix + std::to_string(object);
      reading.nulStrings.emplace(marker, readableNulString(file, object));
      markers.emplace_back(object, std::move(marker));
    }
    const auto copy = withStringsReplaced(file, markers);
    // Objects of a damaged file can overlap: the copy must hold together on its own.
    BinaryLayout copied;
    if (!copy || !copied.read(copy->data(), copy->size()) || !binaryPlistIsSound(copied, nullptr, treeBytes)) {
      return std::nullopt;
    }
    plist_from_bin(reinterpret_cast<const char*>(copy->data()), static_cast<uint32_t>(copy->size()), &root);
    return readTree(root, reading);
  }
  // XML: in UTF-8, read by our own reader (see xml_plist.h).
  std::vector<uint8_t> converted;
  if (const auto encoding = detail::xmlPlistAsUtf8(bytes, size, converted)) {
    std::fprintf(stderr, "brivel: a property list in the encoding \"%s\" is not read: only UTF-8 and ISO-8859-1 are\n",
                 repairedUtf8(*encoding).c_str());
    return std::nullopt;
  }
  auto read = detail::readXmlPlist(std::string_view(reinterpret_cast<const char*>(bytes), size), treeBytes, leftOut);
  if (read.outcome != detail::XmlPlistRead::Outcome::read) return std::nullopt;
  return std::move(read.value);
}

}  // namespace

std::optional<PlistValue> decodePlist(const uint8_t* bytes, size_t size, std::vector<std::string>* leftOut,
                                     uint64_t treeBytes) {
  return decodeBytes(bytes, size, true, leftOut, treeBytes);
}

PlistSalvage salvagePlistDictionary(const uint8_t* bytes, size_t size, uint64_t treeBytes) {
  PlistSalvage salvage;
  // Of a binary file nothing is read: its object table is found from its end.
  if (bytes == nullptr || size == 0 || plist_is_binary(reinterpret_cast<const char*>(bytes), static_cast<uint32_t>(size))) {
    return salvage;
  }
  std::vector<uint8_t> converted;
  if (detail::xmlPlistAsUtf8(bytes, size, converted)) return salvage;
  auto read = detail::salvageXmlPlistDictionary(std::string_view(reinterpret_cast<const char*>(bytes), size), treeBytes);
  salvage.entries = std::move(read.entries);
  salvage.lost = std::move(read.lost);
  salvage.complete = read.complete;
  salvage.leftOut = std::move(read.leftOut);
  return salvage;
}

std::string plistValueLeftOutMessage(std::string_view file, std::string_view place) {
  return "\"" + std::string(place) + "\" in " + std::string(file) +
         " was left out: its text holds a NUL character, which a property list cannot keep; its other values are kept";
}

void logPlistValuesLeftOut(std::string_view file, const std::vector<std::string>& leftOut) {
  for (const auto& place : leftOut) std::fprintf(stderr, "brivel: %s\n", plistValueLeftOutMessage(file, place).c_str());
}

namespace detail {
std::optional<PlistValue> libplistDecodePlist(const uint8_t* bytes, size_t size) {
  return decodeBytes(bytes, size, false, nullptr, kMaximumPlistTreeBytes);
}
std::optional<PlistValue> libplistDecodeXml(std::string_view text) {
  plist_t root = nullptr;
  plist_from_xml(text.data(), static_cast<uint32_t>(text.size()), &root);
  NodeReading reading;
  return readTree(root, reading);
}
}  // namespace detail

}  // namespace platform
