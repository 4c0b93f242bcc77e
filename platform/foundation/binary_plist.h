// Internal to platform/foundation: the binary property-list writer and reader behind
// encodePlist(..., PlistFormat::Binary) and decodePlist, and the writer the keyed archiver
// writes its archives with.
//
// It writes the "bplist00" layout directly, without building a libplist node tree first.
// Equal strings, numbers, data, dates and UIDs are written once and shared by reference;
// containers are not shared. The bytes read back through libplist (and decodePlist) to the
// same tree as libplist's own encoder gives; the tests hold the two against each other.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/foundation/plist.h"

namespace platform::detail {

// Dates are kept as whole seconds and microseconds since 2001-01-01 in 32-bit fields (the form
// libplist holds them in): clamped to that range, rounded to the microsecond; a value that is
// not finite is the reference date. Both encoders store this same instant.
std::pair<int32_t, int32_t> dateSecondsAndMicroseconds(const Date& date);
// The instant a date of `seconds` is stored as: reading a stored date and writing it back
// gives the same date.
inline double dateToTheMicrosecond(double seconds) {
  const auto [sec, micro] = dateSecondsAndMicroseconds(Date{seconds});
  return static_cast<double>(sec) + static_cast<double>(micro) / 1e6;
}

// One spare T per thread, kept between uses so that a hot path reuses its tables instead of
// allocating them again. take() hands out the spare (nullptr when there is none); give()
// keeps one, or frees it when one is kept already or the thread's end has begun. Usable at
// any time, also while the thread's other thread_local objects are being destroyed: the
// slot itself is a plain pointer, emptied by a cleanup object at the thread's end.
template <class T>
class ThreadSpare {
 public:
  static std::unique_ptr<T> take() {
    std::unique_ptr<T> taken(slot());
    slot() = nullptr;
    return taken;
  }
  static void give(std::unique_ptr<T> spare) {
    if (slot() != nullptr || ended()) return;
    thread_local Cleanup cleanup;
    slot() = spare.release();
  }

 private:
  struct Cleanup {
    ~Cleanup() {
      delete slot();
      slot() = nullptr;
      ended() = true;
    }
  };
  static T*& slot() {
    thread_local T* spare = nullptr;
    return spare;
  }
  static bool& ended() {
    thread_local bool value = false;
    return value;
  }
};

// A leaf's hash, as the writer finds equal leaves by it: its header (marker, length) byte by
// byte and its whole payload word by word, so that leaves that differ anywhere (notes alike
// but for a number in the middle) rarely share it. It has no key: leaves can be made to share
// it, which costs the table below a bounded search each, never more.
uint64_t binaryLeafHash(const uint8_t* header, size_t headerSize, const uint8_t* payload, size_t payloadSize);

// Where each distinct leaf written so far lies in the output, found by its bytes. Emptying it
// keeps its slots: entries of earlier documents are told apart by their stamp.
//
// A leaf is looked for in a window of kWindow slots from where its hash points, and kept
// there when one of them is free. A leaf whose window is full (many leaves sharing a hash,
// as a file can be made to hold) is kept instead in an ordered set compared by its bytes, so
// that one lookup costs at most kWindow slots and a search of that set however the hashes
// fall: writing stays linear in the document times a logarithm. The set is looked in only
// when the window is full, which it stays until the table grows and places every entry anew.
class BinaryLeafTable {
 public:
  static constexpr size_t kWindow = 32;

  struct Entry {
    uint64_t hash = 0;
    uint64_t offset = 0;
    uint64_t size = 0;
    uint64_t index = 0;
    uint32_t stamp = 0;  // the table's stamp while the entry is in use
  };

  BinaryLeafTable() = default;
  // The ordered set's comparison refers to the table.
  BinaryLeafTable(const BinaryLeafTable&) = delete;
  BinaryLeafTable& operator=(const BinaryLeafTable&) = delete;

  // Empties the table, with room for about `leaves` entries without growing.
  void reset(size_t leaves);
  // The index of the leaf whose bytes in `out` are `header` followed by `payload`; otherwise
  // std::nullopt, and add() then keeps that leaf, once it is written.
  std::optional<uint64_t> find(const std::vector<uint8_t>& out, const uint8_t* header, size_t headerSize,
                               const uint8_t* payload, size_t payloadSize, uint64_t hash);
  // Keeps the leaf the last find() did not find, now written at `offset` in the same `out`.
  void add(uint64_t hash, uint64_t offset, uint64_t size, uint64_t index);
  size_t capacity() const { return slots_.size(); }
  // Slots and entries looked at by every find() since the last reset.
  uint64_t comparisons() const { return comparisons_; }

 private:
  // Bytes looked for: a leaf's header and payload, which lie apart until it is written.
  struct Wanted {
    const uint8_t* header;
    size_t headerSize;
    const uint8_t* payload;
    size_t payloadSize;
  };
  // Orders entries by size, then bytes (in the output find() was last given).
  struct ByBytes {
    using is_transparent = void;
    const BinaryLeafTable* table;
    bool operator()(const Entry& a, const Entry& b) const;
    bool operator()(const Entry& a, const Wanted& b) const;
    bool operator()(const Wanted& a, const Entry& b) const;
  };
  // Below, equal or above zero as the entry's bytes order before, the same as or after `wanted`.
  int compare(const Entry& entry, const Wanted& wanted) const;
  void grow();
  // Keeps `entry` in the first free slot of its window, or in the ordered set.
  void place(const Entry& entry);

  std::vector<Entry> slots_;
  std::set<Entry, ByBytes> spilled_{ByBytes{this}};
  const std::vector<uint8_t>* out_ = nullptr;
  size_t count_ = 0;
  uint32_t stamp_ = 0;
  // Where add() keeps the leaf last looked for: a slot, or kSpill for the ordered set.
  static constexpr size_t kSpill = ~size_t{0};
  size_t pending_ = kSpill;
  mutable uint64_t comparisons_ = 0;  // counted by the ordered set's const comparisons
};

// Writes one binary property list object by object, in the order a depth-first walk of its
// tree meets them: a container takes its index before its members are written and is
// written itself after them, a dictionary's keys before its values. Leaves are written at
// once, and an equal leaf written before is referred to instead.
//
// `objects` is the number of objects the document has before equal leaves are shared: every
// value of its tree, each dictionary key counted as one more. It fixes the width of every
// reference, so the same tree always gives the same bytes. `sizeHint` guesses the output's
// size.
class BinaryPlistWriter {
 public:
  BinaryPlistWriter(size_t objects, size_t sizeHint);
  ~BinaryPlistWriter();
  BinaryPlistWriter(const BinaryPlistWriter&) = delete;
  BinaryPlistWriter& operator=(const BinaryPlistWriter&) = delete;

  // Leaves; each gives the object's index.
  uint64_t boolean(bool value);
  uint64_t integer(int64_t value);
  uint64_t real(double value);
  uint64_t date(const Date& date);
  // Text ends at its first NUL; malformed UTF-8 is repaired.
  uint64_t string(std::string_view text);
  uint64_t data(const uint8_t* bytes, size_t size);
  // std::nullopt above UINT32_MAX, which readers of the layout cannot take.
  std::optional<uint64_t> uid(uint64_t value);

  // An array: begin, add the index of each member as it is written, end.
  struct Container {
    uint64_t index;
    size_t base;
  };
  Container beginContainer();
  void addMember(uint64_t index) { refs_.push_back(index); }
  uint64_t endArray(Container array);

  // A dictionary of the entries in [first, last): keyOf(entry) gives an entry's key (keys in
  // order, no two equal), writeValue(entry) writes its value and gives its index, or
  // std::nullopt to fail the document. Keys end at their first NUL; when two keys meet that
  // way the later value wins.
  template <class Iterator, class KeyOf, class WriteValue>
  std::optional<uint64_t> dictionary(Iterator first, Iterator last, KeyOf keyOf, WriteValue writeValue) {
    const Container entries = beginContainer();
    const bool plainKeys = std::none_of(first, last, [&](const auto& entry) { return containsNul(keyOf(entry)); });
    // Such keys are rare: the common case writes the entries as they are.
    if (plainKeys) {
      size_t count = 0;
      for (auto at = first; at != last; ++at, ++count) addMember(string(keyOf(*at)));
      for (auto at = first; at != last; ++at) {
        auto ref = writeValue(*at);
        if (!ref) return std::nullopt;
        addMember(*ref);
      }
      return endDictionary(entries, count);
    }
    std::vector<std::pair<std::string_view, Iterator>> members;  // key as written, entry
    for (auto at = first; at != last; ++at) {
      const std::string_view key = keyOf(*at);
      const std::string_view name = key.substr(0, key.find('\0'));
      auto same = name.size() == key.size()
                      ? members.end()
                      : std::find_if(members.begin(), members.end(), [&](const auto& m) { return m.first == name; });
      if (same != members.end()) {
        same->second = at;
      } else {
        members.emplace_back(name, at);
      }
    }
    for (const auto& member : members) addMember(string(member.first));
    for (const auto& member : members) {
      auto ref = writeValue(*member.second);
      if (!ref) return std::nullopt;
      addMember(*ref);
    }
    return endDictionary(entries, members.size());
  }

  // The document, with `top` as its top object; the writer takes no more calls.
  std::vector<uint8_t> finish(uint64_t top);
  // Slots and leaves compared in finding equal leaves so far (see BinaryLeafTable).
  uint64_t leafComparisons() const { return leaves_.comparisons(); }

 private:
  static bool containsNul(std::string_view text) { return text.find('\0') != std::string_view::npos; }
  uint64_t leaf(uint64_t start, const uint8_t* payload = nullptr, size_t payloadSize = 0);
  uint64_t endDictionary(Container dictionary, size_t count);
  void writeContainer(Container container, uint8_t marker, size_t count);

  const unsigned refWidth_;
  std::vector<uint8_t> out_;
  // Working tables, taken from the ones the thread's last writer left and handed back after.
  struct Tables {
    std::vector<uint64_t> offsets;
    std::vector<uint64_t> refs;
    BinaryLeafTable leaves;
    std::u16string units;
  };
  static std::unique_ptr<Tables> takeTables();
  std::unique_ptr<Tables> tables_;
  std::vector<uint64_t>& offsets_;
  std::vector<uint64_t>& refs_;
  BinaryLeafTable& leaves_;
  std::u16string& units_;
};

// std::nullopt when the tree holds a null, an unsigned integer above INT64_MAX or a UID above
// UINT32_MAX (which libplist's encoder would silently write as another reference).
std::optional<std::vector<uint8_t>> writeBinaryPlist(const PlistValue& value);

// Deeper than this a property list is refused (decodePlist, PlistTable::readBinary and the
// structural check before libplist, whose reader recurses, all stop here).
inline constexpr uint64_t kMaximumPlistDepth = 512;

// Whether every byte of `text` is below 0x80.
bool isAscii(std::string_view text);

// `length` UTF-16 (big-endian) units as UTF-8, appended to `text`; false for a NUL or an
// unpaired surrogate.
bool appendUtf16(const uint8_t* units, uint64_t length, std::string& text);

// What a file's tree takes once read, counted as it is read and held to
// kMaximumPlistTreeBytes whatever the file's size. An object shared by reference is copied
// into the tree at every reference to it, text and data included, so a few hundred bytes of
// arrays that each refer twice to the next would make billions of values, and a 1 MB string
// referred to a hundred times a hundred copies. Both walks over a binary file (decodePlist's
// structural check and PlistTable::readBinary) count it as they finish each object; the XML
// scan counts each value and the bytes of its text; the keyed unarchiver counts what it
// decodes the same way.
class TreeGrowth {
 public:
  // For a new file that may read into `budget` bytes.
  void reset(uint64_t budget = kMaximumPlistTreeBytes) {
    sizes_.clear();
    budget_ = budget;
  }
  // What one value takes on its own: a leaf with `payload` bytes of text or data, or a
  // container before its members.
  static uint64_t own(uint64_t payload = 0) { return kPerValue + payload; }
  // What the text of a UTF-16 (big-endian) string of `count` units takes once read as UTF-8:
  // the one count of text for readers and writers alike, so that whatever text a file was
  // read with can be written back.
  static uint64_t utf16Text(const uint8_t* units, uint64_t count) {
    uint64_t bytes = 0;
    for (uint64_t i = 0; i < count; ++i) {
      const unsigned unit = (unsigned{units[2 * i]} << 8) | units[2 * i + 1];
      const bool pair = unit >= 0xD800 && unit < 0xDC00 && i + 1 < count && units[2 * i + 2] >= 0xDC &&
                        units[2 * i + 2] < 0xE0;
      if (pair) {
        bytes += 4;
        ++i;
      } else {
        // A lone surrogate reads as U+FFFD, three bytes.
        bytes += unit < 0x80 ? 1 : unit < 0x800 ? 2 : 3;
      }
    }
    return bytes;
  }
  // Adds object `member`, finished, to a container's running `total`; false when the tree
  // outgrows the budget.
  bool addMember(uint64_t& total, uint64_t member) const { return add(total, sizes_[member], budget_); }
  // Adds `amount` to `total` (neither above the budget nor a file's size, so the sum cannot
  // wrap); false past `budget`.
  static bool add(uint64_t& total, uint64_t amount, uint64_t budget = kMaximumPlistTreeBytes) {
    total += amount;
    return total <= budget;
  }
  // Object `object` (of the walk's numbering, from 0 up) is finished, its tree taking `total`.
  void finish(uint64_t object, uint64_t total) {
    if (object >= sizes_.size()) sizes_.resize(object + 1);
    sizes_[object] = total;
  }

 private:
  // The bytes a value takes in a tree, at most: its place in its array (56) or its half of
  // a dictionary entry (the node of key and value, 128), and the heap block of its text or
  // data past what the value holds itself (up to 24 bytes of header and rounding).
  static constexpr uint64_t kPerValue = 96;
  std::vector<uint64_t> sizes_;
  uint64_t budget_ = kMaximumPlistTreeBytes;
};

// The reading side: a binary file read straight into a tree (through a PlistTable, below,
// which makes decodePlist's structural checks itself). `unsupported` asks the caller to read it through libplist instead (rare forms:
// 16-byte integers, sets, strings with NULs or unpaired surrogates, odd widths); otherwise
// `value` is what decoding through libplist gives (std::nullopt where that fails).
struct BinaryReadResult {
  std::optional<PlistValue> value;
  bool unsupported = false;
  static BinaryReadResult unsupportedForm() { return {std::nullopt, true}; }
};
BinaryReadResult readBinaryPlist(const uint8_t* bytes, size_t size, uint64_t treeBytes = kMaximumPlistTreeBytes);
// Whether a binary file this system wrote reads back within `treeBytes` and
// kMaximumPlistDepth: the readers' own checks, which the writers hold what they write to.
bool binaryPlistReadsBack(const uint8_t* bytes, size_t size, uint64_t treeBytes);

// A property list as one flat table of its values, for readers that look values up instead
// of keeping a tree (the keyed unarchiver, and the legacy lists, which read their records
// straight from it). Nodes point into what they were read from (a binary file's bytes or a
// tree), which must outlive the table's use, or at text the table holds itself (text
// converted from UTF-16, and all of an XML document's); they are valid until the table is
// read again or cleared. Memory is kept between reads.
//
// readBinary() reads only what decodePlist reads straight into a tree, exactly as that tree
// holds it: it makes the same structural checks and takes the same forms (readBinaryPlist
// is built on it). readXml() reads an XML document with the reader decodePlist reads XML with
// (readXmlPlist is built on it). For every other file the caller reads the bytes with
// decodePlist and takes its tree with flatten(); looking a value up gives the same either way.
// A value shared by reference in the file is one node, read once, however often it is met.
// A dictionary read from XML keeps a key met twice twice, in document order: looking it up
// gives the later entry's value, as the tree keeps it.
class PlistTable {
 public:
  struct Node {
    PlistValue::Kind kind = PlistValue::Kind::Null;
    uint64_t number = 0;  // Boolean (0 or 1), Integer (its bits), UnsignedInteger, Uid
    double real = 0;      // Real, Date (seconds since 2001-01-01)
    const char* bytes = nullptr;  // String, Data; nullptr for text the table holds itself
    uint64_t offset = 0;  // that text's place; an Array's or Dictionary's first member
    uint64_t size = 0;    // String, Data: bytes; Array: members; Dictionary: entries
  };

  // What readBinary made of the bytes: read; left to decodePlist (damaged, or a form read
  // through libplist, or a tree that outgrows the file, which decodePlist refuses); or
  // refused for nesting deeper than decodePlist reads.
  enum class Outcome { read, notRead, tooDeep };
  Outcome readBinary(const uint8_t* bytes, size_t size, uint64_t treeBytes = kMaximumPlistTreeBytes);
  // An XML document in UTF-8 or ISO-8859-1, as decodePlist reads it: notRead for any that
  // decodePlist does not read (damaged, in another encoding, reading into more than
  // `treeBytes`, or a top value left out for a NUL); tooDeep past kMaximumPlistDepth.
  Outcome readXml(const uint8_t* bytes, size_t size, uint64_t treeBytes = kMaximumPlistTreeBytes);
  // The tree's root; its members follow.
  const Node& flatten(const PlistValue& tree);
  // The tree of a node (what decodePlist gives for the bytes read).
  PlistValue tree(const Node& node) const;
  // The top object of the last read.
  const Node& root() const { return nodes_[root_]; }
  void clear();

  std::string_view text(const Node& node) const {
    return std::string_view(node.bytes ? node.bytes : held_.data() + node.offset, node.size);
  }
  // An array's member, a dictionary's key or value.
  const Node& member(const Node& array, uint64_t i) const { return nodes_[members_[array.offset + i]]; }
  const Node& key(const Node& dictionary, uint64_t i) const { return member(dictionary, i); }
  const Node& value(const Node& dictionary, uint64_t i) const { return member(dictionary, dictionary.size + i); }
  // The value of `key` in a dictionary (the last entry of that key, as in the tree), or
  // nullptr when `dictionary` is none or has no such key.
  const Node* find(const Node& dictionary, std::string_view key) const;
  // Whether the table's memory is small enough to keep for later reads.
  bool worthKeeping() const;

  // Building a table value by value, as the XML reader does: clear(), then each value after
  // its members, then setRoot(). Each gives the new node's index.
  // A value whose Node says all of it (no text, no members).
  uint64_t addNode(const Node& node);
  // A String or Data value whose bytes the table holds from now on.
  uint64_t addText(PlistValue::Kind kind, std::string_view bytes) {
    return addTextBy(kind, [bytes](std::string& text) { text.append(bytes); });
  }
  // A String or Data value whose bytes `fill(text)` appends to `text`, what the table holds.
  template <class Fill>
  uint64_t addTextBy(PlistValue::Kind kind, Fill fill) {
    const uint64_t at = held_.size();
    fill(held_);
    return addHeld(kind, at);
  }
  // An array of `count` members, or a dictionary of `count` entries, listed in `members` as
  // key then value for each entry in turn.
  uint64_t addContainer(PlistValue::Kind kind, const uint64_t* members, uint64_t count);
  void setRoot(uint64_t node) { root_ = node; }
  // Room for `nodes` nodes without growing.
  void reserve(uint64_t nodes) { nodes_.reserve(nodes); }

 private:
  bool enter(const uint8_t* bytes, uint64_t object);
  uint64_t offsetOf(const uint8_t* bytes, uint64_t object) const;
  bool lengthAt(const uint8_t* bytes, uint64_t at, uint64_t& length, uint64_t& content) const;
  bool fits(uint64_t from, uint64_t length) const { return from <= table_ && length <= table_ - from; }
  uint64_t add(const PlistValue& value);
  // A node for the text held from `at` to the end.
  uint64_t addHeld(PlistValue::Kind kind, uint64_t at);

  std::vector<Node> nodes_;
  std::vector<uint64_t> members_;  // node indexes: arrays' members, dictionaries' keys then values
  // find()'s index of each large dictionary looked in: its entries by key, from where
  // sortedAt_ (by the dictionary's first member) says.
  mutable std::vector<uint64_t> sorted_;
  mutable std::unordered_map<uint64_t, uint64_t> sortedAt_;
  std::string held_;               // text converted from UTF-16
  uint64_t root_ = 0;
  // The binary read's working tables.
  struct Frame {
    uint64_t node;
    uint64_t next;  // its next member in members_
    uint64_t end;
    uint64_t height;  // the longest way down from it met so far
    uint64_t grown;   // what its tree takes so far (TreeGrowth)
  };
  std::vector<uint32_t> index_;   // by object of the file: its node, or kUnseen
  std::vector<uint16_t> marks_;   // by node: on the walk's path, or read (and its height)
  std::vector<Frame> path_;
  TreeGrowth growth_;  // by node
  uint64_t table_ = 0;
  unsigned offsetWidth_ = 0, refWidth_ = 0;
};

// Runs `use` on this thread's spare table (a new one when there is none) and keeps the table,
// emptied, for the next read when it is worth keeping.
template <typename Use>
auto withSpareTable(Use use) {
  std::unique_ptr<PlistTable> table = ThreadSpare<PlistTable>::take();
  if (!table) table = std::make_unique<PlistTable>();
  auto result = use(*table);
  if (table->worthKeeping()) {
    table->clear();
    ThreadSpare<PlistTable>::give(std::move(table));
  }
  return result;
}

// libplist's binary encoder and decoder, kept for the equivalence tests.
std::optional<std::vector<uint8_t>> libplistBinaryPlist(const PlistValue& value);
std::optional<std::vector<uint8_t>> libplistXmlPlist(const PlistValue& value);
std::optional<PlistValue> libplistDecodePlist(const uint8_t* bytes, size_t size);
// libplist's own reading of XML, for the fuzz target that holds our reader against it.
std::optional<PlistValue> libplistDecodeXml(std::string_view text);

}  // namespace platform::detail
