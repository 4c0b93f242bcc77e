// The flat table the keyed unarchiver reads archives through: what it reads of a binary file
// must be what decodePlist gives for the same bytes, and libplist's reader too; everything
// else it must leave to decodePlist.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/foundation/binary_plist.h"
#include "platform/foundation/keyed_archiver.h"
#include "platform/foundation/plist.h"
#include "platform/foundation/tests/binary_plist_fixture.h"
#include "platform/foundation/text.h"

namespace platform {
namespace {

using detail::PlistTable;

// A binary property list of the given objects (their bytes, references `refWidth` wide), the
// top one first.
std::vector<uint8_t> binaryPlist(const std::vector<std::string>& objects, unsigned refWidth) {
  const std::string file = testing::binaryPlistFile(objects, refWidth);
  return std::vector<uint8_t>(file.begin(), file.end());
}

// An array of the given objects, with two-byte references.
std::string arrayOf(const std::vector<uint64_t>& members) {
  std::string out(1, static_cast<char>(0xA0 | members.size()));
  for (uint64_t member : members) {
    out += static_cast<char>(member >> 8);
    out += static_cast<char>(member & 0xFF);
  }
  return out;
}

// Trees compare by their bytes, so that a NaN equals itself.
std::vector<uint8_t> bytesOf(const PlistValue& tree) {
  auto bytes = encodePlist(tree, PlistFormat::Binary);
  return bytes ? *bytes : std::vector<uint8_t>();
}

TEST(PlistTableTest, LooksValuesUpAsTheTreeHoldsThem) {
  const PlistValue tree = PlistValue::Dictionary{
      {"flag", true},
      {"negative", -42},
      {"real", 0.1},
      {"text", "Café ☕️"},
      {"bytes", PlistValue::Data{0x00, 0xFF}},
      {"date", Date{86400.5}},
      {"uid", PlistUid{7}},
      {"list", PlistValue::Array{1, "two", PlistValue::Array{}}},
  };
  const auto bytes = *encodePlist(tree, PlistFormat::Binary);
  PlistTable table;
  ASSERT_EQ(table.readBinary(bytes.data(), bytes.size()), PlistTable::Outcome::read);
  EXPECT_EQ(table.tree(table.root()), tree);
  EXPECT_EQ(table.text(*table.find(table.root(), "text")), "Café ☕️");
  EXPECT_EQ(table.find(table.root(), "uid")->number, 7u);
  const auto* list = table.find(table.root(), "list");
  ASSERT_EQ(list->size, 3u);
  EXPECT_EQ(table.text(table.member(*list, 1)), "two");
  EXPECT_EQ(table.find(table.root(), "missing"), nullptr);
  EXPECT_EQ(table.find(*list, "flag"), nullptr) << "an array has no keys";

  // The same tree taken from decodePlist reads alike.
  PlistTable flat;
  EXPECT_EQ(flat.tree(flat.flatten(tree)), tree);
  EXPECT_EQ(flat.text(*flat.find(flat.root(), "text")), "Café ☕️");

  // Of two entries of one key, the later one is the value, as in the tree.
  const auto twice = binaryPlist({std::string("\xD2\x00\x01\x00\x02\x00\x03\x00\x04", 9), "\x51k", "\x51k",
                                  std::string("\x10\x01", 2), std::string("\x10\x02", 2)},
                                 2);
  ASSERT_EQ(table.readBinary(twice.data(), twice.size()), PlistTable::Outcome::read);
  EXPECT_EQ(table.find(table.root(), "k")->number, 2u);
  EXPECT_EQ(table.tree(table.root()), decodePlist(twice));
  EXPECT_EQ(table.tree(table.root()), detail::libplistDecodePlist(twice.data(), twice.size()));
}

// A large dictionary is looked in as a small one is, however often: each key gives its last
// entry's value, in the file's table and in one taken from a tree, and the table read again
// answers for the new file.
TEST(PlistTableTest, LooksKeysUpInLargeDictionaries) {
  testing::BinaryPlistBuilder plist;
  std::vector<std::pair<size_t, size_t>> entries;
  // Fewer than 256 objects: the file's references are one byte wide.
  for (int i = 0; i < 120; ++i) entries.emplace_back(plist.ascii("k" + std::to_string(i)), plist.integer(static_cast<uint8_t>(i)));
  // "k7" again, later: its value is the later one's.
  entries.emplace_back(plist.ascii("k7"), plist.integer(250));
  const std::string file = plist.bytes(plist.dictionary(entries));
  const std::vector<uint8_t> bytes(file.begin(), file.end());
  PlistTable table;
  ASSERT_EQ(table.readBinary(bytes.data(), bytes.size()), PlistTable::Outcome::read);
  PlistTable flat;
  const auto tree = decodePlist(bytes);
  ASSERT_TRUE(tree.has_value());
  flat.flatten(*tree);
  for (PlistTable* reading : {&table, &flat}) {
    for (int round = 0; round < 2; ++round) {
      for (int i = 0; i < 120; ++i) {
        const auto* value = reading->find(reading->root(), "k" + std::to_string(i));
        ASSERT_NE(value, nullptr) << i;
        EXPECT_EQ(value->number, i == 7 ? 250u : static_cast<uint64_t>(i)) << i;
      }
      EXPECT_EQ(reading->find(reading->root(), "k120"), nullptr);
      EXPECT_EQ(reading->find(reading->root(), ""), nullptr);
    }
  }
  const auto small = *encodePlist(PlistValue::Dictionary{{"k7", 1}}, PlistFormat::Binary);
  ASSERT_EQ(table.readBinary(small.data(), small.size()), PlistTable::Outcome::read);
  EXPECT_EQ(table.find(table.root(), "k7")->number, 1u);
  EXPECT_EQ(table.find(table.root(), "k8"), nullptr);
}

// An XML document read straight into the table looks up as decodePlist's tree of it does: a key
// met twice gives its later value, data and text are held by the table. What decodePlist does
// not read (damaged, a top value left out for its NUL, another encoding) is not read either,
// and nesting past the limit is said as such.
TEST(PlistTableTest, ReadsXmlAsDecodePlistReadsIt) {
  const std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist><array>"
                          "<dict><key>k</key><integer>1</integer><key>d</key><data>AAEC</data>"
                          "<key>k</key><string>a &amp; b</string><key>n</key><string>x\xFF</string></dict>"
                          "<dict/><date>2001-01-02T00:00:00Z</date><real>2.5</real><true/></array></plist>";
  const std::vector<uint8_t> bytes(xml.begin(), xml.end());
  PlistTable table;
  ASSERT_EQ(table.readXml(bytes.data(), bytes.size()), PlistTable::Outcome::read);
  const auto tree = decodePlist(bytes);
  ASSERT_TRUE(tree.has_value());
  EXPECT_EQ(table.tree(table.root()), *tree);
  const auto& first = table.member(table.root(), 0);
  EXPECT_EQ(table.text(*table.find(first, "k")), "a & b");
  EXPECT_EQ(table.text(*table.find(first, "d")), std::string("\0\1\2", 3));
  EXPECT_EQ(table.text(*table.find(first, "n")), repairedUtf8("x\xFF"));

  auto outcome = [&](const std::string& text) {
    return table.readXml(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  };
  EXPECT_EQ(outcome("<plist><array><true/></plist>"), PlistTable::Outcome::notRead);
  EXPECT_EQ(outcome(std::string("<plist><string>a\0b</string></plist>", 35)), PlistTable::Outcome::notRead);
  EXPECT_EQ(outcome("<?xml version=\"1.0\" encoding=\"Shift_JIS\"?><plist><true/></plist>"),
            PlistTable::Outcome::notRead);
  EXPECT_EQ(outcome(testing::nestedXmlArrays("<plist>", 600, true, "</plist>")), PlistTable::Outcome::tooDeep);
  EXPECT_EQ(outcome("<plist><array><false/></array></plist>"), PlistTable::Outcome::read);
  EXPECT_EQ(table.tree(table.root()), PlistValue(PlistValue::Array{false}));
}

// Every file it reads, changed a byte at a time: what it reads is what decodePlist and
// libplist's reader give; what it does not read, decodePlist decides.
TEST(PlistTableTest, ReadsOnlyWhatDecodePlistReadsAlike) {
  const auto archive = *KeyedArchiver::archivedData(ArchiveValue(ArchiveValue::Dictionary{
      {ArchiveValue::Key(std::string("name")), ArchiveValue("Ada ünïcode")},
      {ArchiveValue::Key(int64_t{7}), ArchiveValue(ArchiveValue::Data{1, 2, 3})},
      {ArchiveValue::Key(std::string("when")), ArchiveValue(Date{-1.25})},
      {ArchiveValue::Key(std::string("list")),
       ArchiveValue::Array{ArchiveValue::real(2.5), ArchiveValue::integer(-3), ArchiveValue::boolean(true)}},
  }));
  const auto plain = *encodePlist(
      PlistValue::Dictionary{{"n", INT64_MIN}, {"u", PlistUid{70000}}, {"s", "x"}, {"a", PlistValue::Array{"x"}}},
      PlistFormat::Binary);
  size_t read = 0, left = 0;
  for (const auto& original : {archive, plain}) {
    for (size_t at = 0; at < original.size(); ++at) {
      for (uint8_t change : {0x01, 0x04, 0x10, 0x40, 0x80, 0xFF}) {
        auto bytes = original;
        bytes[at] ^= change;
        PlistTable table;
        if (table.readBinary(bytes.data(), bytes.size()) != PlistTable::Outcome::read) {
          ++left;
          continue;
        }
        ++read;
        SCOPED_TRACE("byte " + std::to_string(at) + " changed by " + std::to_string(change));
        const PlistValue tree = table.tree(table.root());
        const auto decoded = decodePlist(bytes);
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ(bytesOf(*decoded), bytesOf(tree));
        const auto theirs = detail::libplistDecodePlist(bytes.data(), bytes.size());
        ASSERT_TRUE(theirs.has_value());
        EXPECT_EQ(bytesOf(*theirs), bytesOf(tree));
      }
    }
  }
  EXPECT_GT(read, 100u);
  EXPECT_GT(left, 100u);
}

TEST(PlistTableTest, LeavesDamagedFilesAndRareFormsToDecodePlist) {
  PlistTable table;
  auto outcome = [&](const std::vector<uint8_t>& bytes) { return table.readBinary(bytes.data(), bytes.size()); };
  const std::vector<uint8_t> xml = *encodePlist(PlistValue::Array{1}, PlistFormat::Xml);
  EXPECT_EQ(outcome(xml), PlistTable::Outcome::notRead);
  EXPECT_EQ(outcome({}), PlistTable::Outcome::notRead);
  struct Case {
    const char* name;
    std::vector<std::string> objects;
  };
  const std::vector<Case> cases = {
      {"a reference past the last object", {arrayOf({5})}},
      {"an array holding itself", {arrayOf({0})}},
      {"a key that is no string", {std::string("\xD1\x00\x01\x00\x01", 5), std::string("\x10\x01", 2)}},
      {"text with a NUL", {arrayOf({1}), std::string("\x52x\0", 3)}},
      {"ASCII text with a byte above 0x7F", {arrayOf({1}), "\x52x\xE9"}},
      {"an empty UTF-16 string", {arrayOf({1}), "\x60"}},
      {"an unpaired surrogate", {arrayOf({1}), std::string("\x61\xD8\x00", 3)}},
      {"a 16-byte integer", {arrayOf({1}), std::string("\x14", 1) + std::string(16, '\x01')}},
      {"a set", {std::string("\xC1\x00\x01", 3), "\x51x"}},
      {"a malformed length", {arrayOf({1}), "\x5Fx"}},
      {"text running into the offset table", {arrayOf({1}), "\x5Ex"}},
  };
  for (const auto& c : cases) {
    const auto bytes = binaryPlist(c.objects, 2);
    EXPECT_EQ(outcome(bytes), PlistTable::Outcome::notRead) << c.name;
  }
  // Which decodePlist reads through libplist.
  const auto rare = binaryPlist({arrayOf({1}), std::string("\x14", 1) + std::string(16, '\x01')}, 2);
  EXPECT_TRUE(decodePlist(rare).has_value());
}

// Nesting is judged by the deepest way through the file, also where a shared container is
// first met on a shorter one: past 512 levels the file is refused, as decodePlist and
// libplist's reader refuse it.
TEST(PlistTableTest, RefusesNestingPastTheLimitOnAnyWay) {
  // `depth` arrays, each holding the next, around one string.
  auto chain = [](uint64_t depth) {
    std::vector<std::string> objects;
    for (uint64_t i = 0; i < depth; ++i) objects.push_back(arrayOf({i + 1}));
    objects.push_back("\x51x");
    return binaryPlist(objects, 2);
  };
  // The top array holds chain A (`a` arrays) first, then chain B (`b` arrays), whose last
  // array holds A's first: A's string lies `a` + 1 deep one way, `b` + `a` + 1 the other.
  auto shared = [](uint64_t a, uint64_t b) {
    const uint64_t firstA = 1, firstB = 1 + a + 1;
    std::vector<std::string> objects{arrayOf({firstA, firstB})};
    for (uint64_t i = 0; i < a; ++i) objects.push_back(arrayOf({firstA + i + 1}));
    objects.push_back("\x51x");
    for (uint64_t i = 0; i < b; ++i) objects.push_back(arrayOf({i + 1 < b ? firstB + i + 1 : firstA}));
    return binaryPlist(objects, 2);
  };
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool readable;
  };
  const std::vector<Case> cases = {
      {"512 levels", chain(512), true},
      {"513 levels", chain(513), false},
      {"512 levels the long way", shared(300, 211), true},
      {"513 levels the long way", shared(300, 212), false},
  };
  for (const auto& c : cases) {
    PlistTable table;
    const auto outcome = table.readBinary(c.bytes.data(), c.bytes.size());
    EXPECT_EQ(outcome, c.readable ? PlistTable::Outcome::read : PlistTable::Outcome::tooDeep) << c.name;
    EXPECT_EQ(decodePlist(c.bytes).has_value(), c.readable) << c.name;
    EXPECT_EQ(detail::libplistDecodePlist(c.bytes.data(), c.bytes.size()).has_value(), c.readable) << c.name;
    if (c.readable) {
      EXPECT_EQ(table.tree(table.root()), decodePlist(c.bytes)) << c.name;
    }
  }
}

// A file the quick reading leaves to libplist (for its text with a byte above 0x7F, or with a
// NUL) is held to the same depth before libplist reads it: its reader recurses, and slows with
// the square of the depth.
TEST(PlistTableTest, RefusesNestingPastTheLimitBeforeLibplistReads) {
  struct Case {
    const char* name;
    std::string bytes;
    bool readable;
  };
  const std::string withNul = [] {
    std::string file = testing::deeplyNestedDictionary(600);
    file.replace(file.find("\xC9t\xE9"), 3, std::string("a\0b", 3));
    return file;
  }();
  const std::vector<Case> cases = {
      {"512 levels", testing::deeplyNestedDictionary(511), true},
      {"513 levels", testing::deeplyNestedDictionary(512), false},
      {"100,000 levels", testing::deeplyNestedDictionary(100000), false},
      {"601 levels beside text holding a NUL", withNul, false},
  };
  for (const auto& c : cases) {
    PlistTable table;
    const std::vector<uint8_t> bytes(c.bytes.begin(), c.bytes.end());
    EXPECT_NE(table.readBinary(bytes.data(), bytes.size()), PlistTable::Outcome::read) << c.name;
    EXPECT_EQ(decodePlist(bytes).has_value(), c.readable) << c.name;
  }
}

// A value shared by reference is a copy in the tree at every reference: arrays that each
// refer twice to the next make 2^levels copies of what lies at the bottom, and one data
// value or string referred to many times makes as many copies of its bytes. A file whose tree
// would take more than kMaximumPlistTreeBytes, whatever its own size, is refused at once, by
// the table and by decodePlist on either of its ways (libplist reads text with a NUL), while
// a file that shares within reason reads as libplist reads it.
TEST(PlistTableTest, RefusesAFileWhoseSharedValuesWouldReadIntoTooMuch) {
  // `levels` arrays, each holding the next twice, around a string, or around a dictionary
  // whose one value holds a NUL.
  auto doubling = [](uint64_t levels, bool nul) {
    std::vector<std::string> objects;
    for (uint64_t i = 0; i < levels; ++i) objects.push_back(arrayOf({i + 1, i + 1}));
    if (nul) {
      objects.push_back(std::string("\xD1", 1) + arrayOf({levels + 1, levels + 2}).substr(1));
      objects.push_back("\x51k");
      objects.push_back(std::string("\x53" "a\0b", 4));
    } else {
      objects.push_back("\x51x");
    }
    return binaryPlist(objects, 2);
  };
  // An array referring `count` times to one data value of `size` bytes, or to one string.
  auto sharedData = [](uint64_t count, uint32_t size = 1 << 16, char kind = '\x4F') {
    std::string data(1, kind);
    data += '\x12';
    for (int shift = 24; shift >= 0; shift -= 8) data += static_cast<char>(size >> shift);
    data += std::string(size, 'd');
    std::string array = "\xAF\x11";
    array += static_cast<char>(count >> 8);
    array += static_cast<char>(count & 0xFF);
    for (uint64_t i = 0; i < count; ++i) array += std::string("\x00\x01", 2);
    return binaryPlist({array, data}, 2);
  };
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool readable;
    bool asLibplistReads = true;
  };
  const std::vector<Case> cases = {
      {"10 levels", doubling(10, false), true},
      // libplist cuts the text at its NUL where decodePlist leaves the value out.
      {"10 levels around a NUL", doubling(10, true), true, false},
      {"64 KB of data 100 times", sharedData(100), true},
      // What no file of this system reads into: refused, though far below 64 levels.
      {"18 levels", doubling(18, false), false},
      {"64 levels", doubling(64, false), false},
      {"64 levels around a NUL", doubling(64, true), false},
      {"64 KB of data 4,000 times", sharedData(4000), false},
      // A file of 1 MB: as long as what it holds, 127 times.
      {"a 1 MB string 127 times", sharedData(127, 1 << 20, '\x5F'), false},
      {"a 1 MB string 15 times", sharedData(15, 1 << 20, '\x5F'), true},
  };
  for (const auto& c : cases) {
    PlistTable table;
    const auto outcome = table.readBinary(c.bytes.data(), c.bytes.size());
    const auto decoded = decodePlist(c.bytes);
    EXPECT_EQ(decoded.has_value(), c.readable) << c.name;
    if (c.readable) {
      if (c.asLibplistReads) {
        EXPECT_EQ(decoded, detail::libplistDecodePlist(c.bytes.data(), c.bytes.size())) << c.name;
      }
      if (outcome == PlistTable::Outcome::read) {
        EXPECT_EQ(table.tree(table.root()), decoded) << c.name;
      }
    } else {
      EXPECT_EQ(outcome, PlistTable::Outcome::notRead) << c.name;
    }
  }
}

}  // namespace
}  // namespace platform
