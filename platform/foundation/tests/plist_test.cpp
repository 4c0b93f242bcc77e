#include "platform/foundation/plist.h"

#include "platform/foundation/binary_plist.h"
#include "platform/foundation/tests/binary_plist_fixture.h"
#include "platform/foundation/text.h"
#include "platform/foundation/xml_plist.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace platform {
namespace {

PlistValue sampleTree() {
  return PlistValue::Dictionary{
      {"flag", true},
      {"negative", -42},
      {"largest", static_cast<long long>(INT64_MAX)},
      {"smallest", static_cast<long long>(INT64_MIN)},
      {"real", 0.1},
      {"text", "Café ☕️ 👩‍👩‍👧"},
      {"empty", ""},
      {"bytes", PlistValue::Data{0x00, 0xFF, 0x10}},
      {"date", Date{86400.0}},
      {"list", PlistValue::Array{1, "two", PlistValue::Array{}, PlistValue::Dictionary{}}},
      {"nested", PlistValue::Dictionary{{"inner", PlistValue::Dictionary{{"x", 3.5}}}}},
  };
}

class PlistRoundTrip : public ::testing::TestWithParam<PlistFormat> {};

TEST_P(PlistRoundTrip, EveryKindComesBackEqual) {
  auto bytes = encodePlist(sampleTree(), GetParam());
  ASSERT_TRUE(bytes.has_value());
  auto decoded = decodePlist(*bytes);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(*decoded, sampleTree());
}

TEST_P(PlistRoundTrip, TopLevelScalarsAndArrays) {
  for (const PlistValue& value : {PlistValue(7), PlistValue("x"), PlistValue(false),
                                  PlistValue(PlistValue::Array{}), PlistValue(PlistValue::Dictionary{})}) {
    auto bytes = encodePlist(value, GetParam());
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(decodePlist(*bytes), value);
  }
}

TEST_P(PlistRoundTrip, RefusesWhatItCannotWrite) {
  EXPECT_FALSE(encodePlist(PlistValue(), GetParam()).has_value());
  EXPECT_FALSE(encodePlist(PlistValue::Array{1, PlistValue()}, GetParam()).has_value());
  EXPECT_FALSE(encodePlist(PlistValue::Dictionary{{"k", PlistValue(UINT64_MAX)}}, GetParam())
                   .has_value());
}

INSTANTIATE_TEST_SUITE_P(Formats, PlistRoundTrip,
                         ::testing::Values(PlistFormat::Binary, PlistFormat::Xml),
                         [](const auto& info) {
                           return info.param == PlistFormat::Binary ? "Binary" : "Xml";
                         });

TEST(PlistTest, BinaryStartsWithItsMagicAndIsDeterministic) {
  auto first = encodePlist(sampleTree(), PlistFormat::Binary);
  auto second = encodePlist(sampleTree(), PlistFormat::Binary);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(std::string(first->begin(), first->begin() + 8), "bplist00");
  EXPECT_EQ(*first, *second);
}

TEST(PlistTest, BinaryKeepsUidsAndFractionalDates) {
  PlistValue tree = PlistValue::Dictionary{
      {"$top", PlistUid{7}}, {"when", Date{786297600.125}}, {"before", Date{-86400.0}}};
  auto bytes = encodePlist(tree, PlistFormat::Binary);
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(decodePlist(*bytes), tree);
}

// Our binary writer against libplist's encoder: both must read back to the same tree, through
// libplist's reader, for every kind, at the width boundaries of integers, lengths and
// references, with shared (deduplicated) leaves and deep nesting.
TEST(PlistTest, BinaryWriterReadsBackLikeLibplistsEncoder) {
  PlistValue::Array many;
  for (int i = 0; i < 300; ++i) many.push_back(PlistValue::Dictionary{{"$class", PlistUid{uint64_t(i)}}, {"n", i % 7}});
  PlistValue::Data blob(70000);
  for (size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<uint8_t>(i * 31);
  const std::vector<std::pair<const char*, PlistValue>> cases = {
      {"sample tree", sampleTree()},
      {"integers", PlistValue::Array{0, 1, 255, 256, 65535, 65536, 4294967295LL, 4294967296LL, -1, -256,
                                     static_cast<long long>(INT64_MAX), static_cast<long long>(INT64_MIN)}},
      {"reals", PlistValue::Array{0.0, -0.0, 0.1, -2.5, 1e308, 5e-324, 3.0}},
      {"dates", PlistValue::Array{Date{0.0}, Date{786297600.125}, Date{-86400.0}, Date{-978307200.0},
                                  Date{2147483647.0}, Date{1e12}, Date{786297600.123457}, Date{-0.5},
                                  Date{-12345.678901}, Date{0.000001}, Date{1.999999}, Date{-1e12}}},
      {"strings", PlistValue::Array{"", "fourteen chars", "fifteen chars!!", "sixteen chars!!!",
                                    std::string(300, 'x'), "é", "Grüße, 東京", "👩‍👩‍👧 and 𝄞",
                                    std::string("cut\0here", 8)}},
      {"data", PlistValue::Array{PlistValue::Data{}, PlistValue::Data(14, 1), PlistValue::Data(15, 2),
                                 PlistValue::Data(500, 'p'), blob}},
      {"uids", PlistValue::Array{PlistUid{0}, PlistUid{255}, PlistUid{256}, PlistUid{70000},
                                 PlistUid{4294967295ULL}}},
      {"nested", PlistValue::Dictionary{
                     {"a", PlistValue::Array{PlistValue::Dictionary{{"b", PlistValue::Array{PlistValue::Array{}}}}}},
                     {"ünïcode key", true},
                     {"same", PlistValue::Array{"x", "x", 1, 1, true, true}}}},
      {"more than 255 objects", PlistValue(many)},
      {"keys meeting at a NUL", PlistValue::Dictionary{{std::string("k\0a", 3), 1}, {std::string("k\0b", 3), 2}}},
  };
  for (const auto& [name, value] : cases) {
    SCOPED_TRACE(name);
    auto ours = detail::writeBinaryPlist(value);
    auto theirs = detail::libplistBinaryPlist(value);
    ASSERT_TRUE(ours.has_value());
    ASSERT_TRUE(theirs.has_value());
    EXPECT_EQ(std::string(ours->begin(), ours->begin() + 8), "bplist00");
    auto oursBack = detail::libplistDecodePlist(ours->data(), ours->size());
    ASSERT_TRUE(oursBack.has_value());
    EXPECT_EQ(*oursBack, detail::libplistDecodePlist(theirs->data(), theirs->size()));
    // Our direct reader gives what libplist's does, for both writers' bytes.
    EXPECT_FALSE(detail::readBinaryPlist(ours->data(), ours->size()).unsupported);
    EXPECT_EQ(decodePlist(*ours), oursBack);
    EXPECT_EQ(decodePlist(*theirs), detail::libplistDecodePlist(theirs->data(), theirs->size()));
  }
  // A reference wider than 4 bytes is refused rather than written as another one.
  EXPECT_FALSE(encodePlist(PlistValue::Array{PlistUid{4294967296ULL}}, PlistFormat::Binary).has_value());
}

// The exact bytes of a tree whose keys meet at a NUL, with a UID and a string longer than
// 255 bytes: what earlier releases wrote.
TEST(PlistTest, BinaryWriterKeepsTheBytesOfEarlierReleases) {
  const PlistValue tree = PlistValue::Dictionary{{std::string("k\0a", 3), 1},
                                                 {std::string("k\0b", 3), 2},
                                                 {"u", PlistUid{300}},
                                                 {"s", std::string(300, 'x')}};
  const std::string expected =
      "62706c6973743030516b5173517510025f11012c78787878787878787878787878787878787878787878787878787878"
      "787878787878787878787878787878787878787878787878787878787878787878787878787878787878787878787878"
      "787878787878787878787878787878787878787878787878787878787878787878787878787878787878787878787878"
      "787878787878787878787878787878787878787878787878787878787878787878787878787878787878787878787878"
      "787878787878787878787878787878787878787878787878787878787878787878787878787878787878787878787878"
      "787878787878787878787878787878787878787878787878787878787878787878787878787878787878787878787878"
      "787878787878787878787878787878787878787878787878787878787878787881012cd301020304050601430008000a"
      "000c000e00100140000000000000020100000000000000070000000000000000000000000000014a";
  auto bytes = encodePlist(tree, PlistFormat::Binary);
  ASSERT_TRUE(bytes);
  std::string hex;
  for (uint8_t byte : *bytes) hex += "0123456789abcdef"[byte >> 4], hex += "0123456789abcdef"[byte & 15];
  EXPECT_EQ(hex, expected);
}

// Leaves made to share the writer's hash cost each a bounded search: the writer compares a
// number of leaves that grows with the leaves written, not with their square, and still
// writes each distinct leaf once and refers to it again.
TEST(PlistTest, LeavesMadeToShareTheWritersHashAreFoundInBoundedSearches) {
  constexpr size_t kLeaves = 20000;
  const std::string header = "\x4F\x10\x18";  // data of 24 bytes
  const auto payloads = testing::payloadsSharingLeafHash(header, kLeaves, false);
  auto hashOf = [&](const std::string& payload) {
    return detail::binaryLeafHash(reinterpret_cast<const uint8_t*>(header.data()), header.size(),
                                  reinterpret_cast<const uint8_t*>(payload.data()), payload.size());
  };
  for (const std::string& payload : payloads) ASSERT_EQ(hashOf(payload), hashOf(payloads[0]));

  detail::BinaryPlistWriter writer(2 * kLeaves + 1, 2 * kLeaves * 30);
  PlistValue::Array expected;
  const auto array = writer.beginContainer();
  for (int pass = 0; pass < 2; ++pass) {
    for (const std::string& payload : payloads) {
      writer.addMember(writer.data(reinterpret_cast<const uint8_t*>(payload.data()), payload.size()));
      expected.push_back(PlistValue::Data(payload.begin(), payload.end()));
    }
  }
  const uint64_t top = writer.endArray(array);
  // A window of slots and a search of an ordered set a leaf; their square would be 8e8.
  EXPECT_LE(writer.leafComparisons(), 2 * kLeaves * 80);
  const auto bytes = writer.finish(top);
  const uint8_t* trailer = bytes.data() + bytes.size() - 32;
  uint64_t objects = 0;
  for (int i = 8; i < 16; ++i) objects = (objects << 8) | trailer[i];
  EXPECT_EQ(objects, kLeaves + 1) << "each distinct leaf once, and the array";
  EXPECT_EQ(decodePlist(bytes), PlistValue(std::move(expected)));
}

TEST(PlistTest, BinaryWriterRepairsTextThatIsNotUtf8) {
  auto bytes = detail::writeBinaryPlist(PlistValue::Array{std::string("ok \xC3\x28 \xFF end")});
  ASSERT_TRUE(bytes.has_value());
  auto back = decodePlist(*bytes);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->asArray()->at(0), PlistValue(repairedUtf8("ok \xC3\x28 \xFF end")));
}

TEST(PlistTest, DecodesXmlWrittenElsewhere) {
  const std::string xml = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<array>
  <dict>
    <key>id</key><string>0F5C3E55-1B2A-4C4D-9E8F-001122334455</string>
    <key>amount</key><real>12.5</real>
    <key>occurring</key><integer>1</integer>
    <key>paid</key><false/>
    <key>due</key><date>2001-01-02T00:00:00Z</date>
    <key>blob</key><data>AAEC</data>
  </dict>
</array>
</plist>)";
  auto decoded = decodePlist(xml);
  ASSERT_TRUE(decoded.has_value());
  const auto* array = decoded->asArray();
  ASSERT_TRUE(array != nullptr);
  ASSERT_EQ(array->size(), 1u);
  const PlistValue& record = (*array)[0];
  EXPECT_EQ(*record.find("id")->asString(), "0F5C3E55-1B2A-4C4D-9E8F-001122334455");
  EXPECT_EQ(*record.find("amount")->asReal(), 12.5);
  EXPECT_EQ(*record.find("occurring")->asInteger(), 1);
  EXPECT_EQ(*record.find("paid")->asBool(), false);
  EXPECT_EQ(record.find("due")->asDate()->timeIntervalSinceReferenceDate, 86400.0);
  EXPECT_EQ(*record.find("blob")->asData(), (PlistValue::Data{0, 1, 2}));
  EXPECT_EQ(record.find("missing"), nullptr);
}

TEST(PlistTest, RejectsBytesThatAreNoPropertyList) {
  auto good = encodePlist(sampleTree(), PlistFormat::Binary);
  ASSERT_TRUE(good.has_value());
  std::vector<uint8_t> truncated(good->begin(), good->begin() + good->size() / 2);
  std::vector<uint8_t> badTrailer = *good;
  for (size_t i = badTrailer.size() - 26; i < badTrailer.size(); ++i) badTrailer[i] = 0xFF;

  EXPECT_FALSE(decodePlist(std::vector<uint8_t>{}).has_value());
  EXPECT_FALSE(decodePlist(std::string_view("not a plist at all")).has_value());
  EXPECT_FALSE(decodePlist(std::string_view("<plist><dict><key>a</key></plist>")).has_value());
  EXPECT_FALSE(decodePlist(truncated).has_value());
  EXPECT_FALSE(decodePlist(badTrailer).has_value());

  // A binary array that contains itself: refused, not followed forever.
  std::vector<uint8_t> cyclic = {'b', 'p', 'l', 'i', 's', 't', '0', '0', 0xA1, 0x00, 8};
  const std::vector<uint8_t> trailer = {0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 1,
                                        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 10};
  cyclic.insert(cyclic.end(), trailer.begin(), trailer.end());
  EXPECT_FALSE(decodePlist(cyclic).has_value());

  // A document that is only a damaged string holding a NUL ("a\0b") is refused without
  // aborting the process.
  std::vector<uint8_t> withNul = {'b', 'p', 'l', 'i', 's', 't', '0', '0', 0x53, 'a', 0, 'b', 8};
  const std::vector<uint8_t> nulTrailer = {0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 1,
                                           0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 12};
  withNul.insert(withNul.end(), nulTrailer.begin(), nulTrailer.end());
  EXPECT_FALSE(decodePlist(withNul).has_value());
}

// Text holding U+0000 could not be written back as it was read (XML has no character for it,
// and both writers end text at its first NUL): the read leaves out the entry that holds it (an
// array goes whole), names each place, and keeps every other entry, in both forms. The
// document's own 0xFF byte and U+FFFF stay what they are: the stand-ins for NUL are chosen
// from those the document does not hold.
TEST(PlistTest, TextHoldingANulIsLeftOutAndTheRestKept) {
  const std::string nul("\0", 1);
  testing::BinaryPlistBuilder plist;
  auto entry = [&](const std::string& key, size_t value) { return std::make_pair(plist.ascii(key), value); };
  const size_t item = plist.dictionary({entry("account", plist.ascii("me" + nul)), entry("service", plist.ascii("s"))});
  const size_t inner = plist.dictionary({entry("ok", plist.ascii("fine")), entry("bad", plist.utf16({'a', 0}))});
  const std::string binary = plist.bytes(plist.dictionary({
      entry("keep", plist.integer(3)),
      entry("note", plist.ascii("a" + nul + "b")),
      entry("name" + nul + "x", plist.integer(2)),
      entry("list", plist.array({plist.ascii("x"), plist.ascii("y" + nul)})),
      entry("inner", inner),
      entry("items", plist.array({item})),
      entry("high", plist.ascii("h\xFF")),
      entry("nonchar", plist.utf16({0xFFFF, 0xFDD0})),
      entry("wide", plist.utf16({0x00E9})),
  }));
  const std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                          "<key>keep</key><integer>3</integer>"
                          "<key>note</key><string>a" + nul + "b</string>"
                          "<key>name" + nul + "x</key><integer>2</integer>"
                          "<key>list</key><array><string>x</string><string>y" + nul + "</string></array>"
                          "<key>inner</key><dict><key>ok</key><string>fine</string><key>bad</key><string>a" + nul +
                          "</string></dict>"
                          "<key>items</key><array><dict><key>account</key><string>me" + nul +
                          "</string><key>service</key><string>s</string></dict></array>"
                          "<key>high</key><string>h\xFF</string>"
                          "<key>nonchar</key><string>\xEF\xBF\xBF\xEF\xB7\x90</string>"
                          "<key>wide</key><string>\xC3\xA9</string>"
                          "</dict></plist>";
  const PlistValue expected = PlistValue::Dictionary{
      {"keep", 3},
      {"inner", PlistValue::Dictionary{{"ok", "fine"}}},
      {"items", PlistValue::Array{PlistValue::Dictionary{{"service", "s"}}}},
      {"high", repairedUtf8("h\xFF")},
      {"nonchar", "\xEF\xBF\xBF\xEF\xB7\x90"},
      {"wide", "\xC3\xA9"},
  };
  const std::vector<std::string> expectedLeftOut = {"inner.bad", "items[0].account", "list", "name\\0x", "note"};
  for (const auto& [form, bytes] : {std::pair{"binary", binary}, std::pair{"XML", xml}}) {
    SCOPED_TRACE(form);
    std::vector<std::string> leftOut;
    const auto read = decodePlist(std::vector<uint8_t>(bytes.begin(), bytes.end()), &leftOut);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(*read, expected);
    std::sort(leftOut.begin(), leftOut.end());
    EXPECT_EQ(leftOut, expectedLeftOut);
    // What was kept writes back and reads back whole.
    for (PlistFormat format : {PlistFormat::Binary, PlistFormat::Xml}) {
      const auto written = encodePlist(*read, format);
      ASSERT_TRUE(written.has_value());
      EXPECT_EQ(decodePlist(*written), expected);
    }
  }

  // Nothing is left to keep when the document is such text, or an array holding it.
  testing::BinaryPlistBuilder top;
  EXPECT_FALSE(decodePlist(top.bytes(top.utf16({'a', 0, 'b'}))).has_value());
  testing::BinaryPlistBuilder list;
  EXPECT_FALSE(decodePlist(list.bytes(list.array({list.ascii("ok"), list.ascii("b" + nul)}))).has_value());
  EXPECT_FALSE(decodePlist("<?xml version=\"1.0\"?><plist version=\"1.0\"><string>a" + nul + "</string></plist>"));
}

// Which strings hold a NUL is known from the file's structure, whatever bytes the rest of it
// holds: beside a data value of every byte, and text that begins as what such a string is
// read as, only the entries holding a NUL go.
TEST(PlistTest, TextHoldingANulCostsItsEntryWhateverBytesTheFileHolds) {
  const std::string nul("\0", 1);
  std::string everyByte;
  for (int byte = 0; byte < 256; ++byte) everyByte += static_cast<char>(byte);
  testing::BinaryPlistBuilder plist;
  auto entry = [&](const std::string& key, size_t value) { return std::make_pair(plist.ascii(key), value); };
  const size_t note = plist.ascii("a" + nul + "b");
  const std::string lookalike = "\xFF" "00000000-" + std::to_string(note);
  const std::string binary = plist.bytes(plist.dictionary({
      entry("optOut", plist.integer(2)),
      entry("blob", plist.data(everyByte)),
      entry("note", note),
      entry("wide", plist.utf16({'w', 0, 0xFFFF})),
      entry("name" + nul + "x", plist.integer(1)),
      entry("lookalike", plist.ascii(lookalike)),
  }));
  std::vector<std::string> leftOut;
  const auto read = decodePlist(std::vector<uint8_t>(binary.begin(), binary.end()), &leftOut);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(*read, PlistValue(PlistValue::Dictionary{
                       {"optOut", 2},
                       {"blob", PlistValue::Data(everyByte.begin(), everyByte.end())},
                       {"lookalike", repairedUtf8(lookalike)},
                   }));
  std::sort(leftOut.begin(), leftOut.end());
  EXPECT_EQ(leftOut, (std::vector<std::string>{"name\\0x", "note", "wide"}));
}

// The same in XML: a NUL in a value's text, wherever it stands (a string, a key, a data value,
// a character section), costs that entry alone, beside text holding every byte that never
// occurs in UTF-8 and text that begins as the marker such a value is read as. A NUL in a
// comment or between elements means nothing.
TEST(PlistTest, XmlTextHoldingANulCostsItsEntryWhateverBytesTheFileHolds) {
  const std::string nul("\0", 1);
  const std::string neverUtf8 = "\xFF\xFE\xC0\xC1\xF5\xF6\xF7\xF8\xF9\xFA\xFB\xFC\xFD";
  const std::string lookalike = "\xFF" "00000000-0";
  const std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- a" + nul +
                          " comment --><plist version=\"1.0\"><dict>" + nul +
                          "<key>optOut</key><integer>2</integer>"
                          "<key>bytes</key><string>" + neverUtf8 + "</string>"
                          "<key>note</key><string>a &amp; " + nul + "b</string>"
                          "<key>na" + nul + "me</key><integer>1</integer>"
                          "<key>blob</key><data>AA" + nul + "EC</data>"
                          "<key>section</key><string><![CDATA[<" + nul + ">]]></string>"
                          "<key>lookalike</key><string>" + lookalike + "</string>"
                          "<key>items</key><array><dict><key>account</key><string>" + nul +
                          "</string><key>kept</key><true/></dict></array>"
                          "</dict></plist>";
  std::vector<std::string> leftOut;
  const auto read = decodePlist(std::vector<uint8_t>(xml.begin(), xml.end()), &leftOut);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(*read, PlistValue(PlistValue::Dictionary{
                       {"optOut", 2},
                       {"bytes", repairedUtf8(neverUtf8)},
                       {"lookalike", repairedUtf8(lookalike)},
                       {"items", PlistValue::Array{PlistValue::Dictionary{{"kept", true}}}},
                   }));
  std::sort(leftOut.begin(), leftOut.end());
  EXPECT_EQ(leftOut, (std::vector<std::string>{"blob", "items[0].account", "na\\0me", "note", "section"}));
}

// libplist reads XML without recursion but frees its tree recursively: nesting is judged
// before it reads, as deep as a binary file may nest, in every form of markup it reads, also
// where a reader that took the markup otherwise would count it shallower. What lies after the
// top value is not read at all. A document of more values than the budget takes is refused as
// well, before libplist builds them.
TEST(PlistTest, XmlIsJudgedBeforeLibplistBuildsItsTree) {
  auto repeat = [](const std::string& text, size_t times) {
    std::string out;
    out.reserve(text.size() * times);
    for (size_t i = 0; i < times; ++i) out += text;
    return out;
  };
  auto nested = [&](size_t depth, const std::string& open, const std::string& close) {
    return "<plist version=\"1.0\">" + repeat(open, depth) + "<string>x</string>" + repeat(close, depth) + "</plist>";
  };
  struct Case {
    const char* name;
    std::string xml;
    bool readable;
  };
  const std::vector<Case> cases = {
      {"512 levels", nested(512, "<array>", "</array>"), true},
      {"513 levels", nested(513, "<array>", "</array>"), false},
      {"512 levels of dictionaries", nested(512, "<dict><key>k</key>", "</dict>"), true},
      {"180,000 arrays never closed", "<plist>" + repeat("<array>", 180000), false},
      {"200,000 levels", nested(200000, "<array>", "</array>"), false},
      {"200,000 levels beside a NUL", nested(200000, "<array>", "</array>") + std::string("\0", 1), false},
      {"each level closed in a comment", "<plist>" + repeat("<array><!-- </array> -->", 100000), false},
      {"each level closed in quotes", "<plist>" + repeat("<array a=\"></array>\">", 100000), false},
      {"levels in an instruction libplist ends at once", "<plist><array><?>" + repeat("<array>", 100000) + "?>",
       false},
      {"levels after the top value", "<plist><true/>" + repeat("<array>", 200000), true},
      {"100,000 values", "<plist><array>" + repeat("<true/>", 100000) + "</array></plist>", true},
      {"200,000 values", "<plist><array>" + repeat("<true/>", 200000) + "</array></plist>", false},
      {"text past the budget", "<plist><string>" + std::string(kMaximumPlistTreeBytes - 64, 'x') + "</string></plist>",
       false},
      // libplist reads an empty top container only with the end of its <plist>.
      {"an empty array, a comment, the end", "<plist><array/> <!-- c --> </plist >", true},
      {"levels after an empty dictionary's end", "<plist><dict/></plist>" + repeat("<array>", 200000), true},
  };
  for (const auto& c : cases) {
    const auto read = decodePlist(std::vector<uint8_t>(c.xml.begin(), c.xml.end()));
    EXPECT_EQ(read.has_value(), c.readable) << c.name;
  }
  EXPECT_EQ(decodePlist(cases[9].xml), PlistValue(true));
}

// libplist builds an XML dictionary in time that grows with the square of its keys when they
// repeat: each dictionary is given to it as an array of keys and values and read back as a
// dictionary, as libplist itself would read it (a later entry of a key wins, a last key
// without a value is left out, a value without a key or a key after a key is damage, a key
// outside a dictionary is a string). The time is the benchmark's (bench/stored-files).
TEST(PlistTest, XmlDictionariesReadAsLibplistReadsThem) {
  struct Case {
    const char* name;
    std::string xml;
    std::optional<PlistValue> read;
  };
  std::string repeated = "<plist><dict>";
  PlistValue::Dictionary repeatedRead;
  for (int i = 0; i < 4000; ++i) {
    repeated += "<key>k" + std::to_string(i) + "</key><integer>" + std::to_string(i) + "</integer>";
    repeatedRead["k" + std::to_string(i)] = i;
  }
  for (int i = 0; i < 4000; ++i) repeated += "<key>k3999</key><integer>" + std::to_string(i) + "</integer>";
  repeatedRead["k3999"] = 3999;
  repeated += "</dict></plist>";
  const std::vector<Case> cases = {
      {"a key again", "<plist><dict><key>a</key><string>1</string><key>b</key><string>x</string>"
                      "<key>a</key><string>2</string></dict></plist>",
       PlistValue(PlistValue::Dictionary{{"a", "2"}, {"b", "x"}})},
      {"4,000 keys, then the last one 4,000 times", repeated, PlistValue(repeatedRead)},
      {"a last key without a value", "<plist><dict><key>a</key><true/><key>b</key></dict></plist>",
       PlistValue(PlistValue::Dictionary{{"a", true}})},
      {"nested", "<plist><dict><key>d</key><dict><key>e</key><array><dict/><key>k</key></array></dict></dict></plist>",
       PlistValue(PlistValue::Dictionary{
           {"d", PlistValue::Dictionary{{"e", PlistValue::Array{PlistValue::Dictionary{}, "k"}}}}})},
      {"a key at the top", "<plist><key>a</key></plist>", PlistValue("a")},
      {"keys with attributes and space", "<plist><dict ><key a=\"1\">k</key ><false/></dict ></plist>",
       PlistValue(PlistValue::Dictionary{{"k", false}})},
      {"a value without a key", "<plist><dict><string>x</string></dict></plist>", std::nullopt},
      {"a key after a key", "<plist><dict><key>a</key><key>b</key><string>v</string></dict></plist>", std::nullopt},
      // Both keys read as "k\uFFFD\uFFFD": one key, whose later entry wins (libplist keeps two).
      {"keys alike once what is not UTF-8 is repaired",
       "<plist><dict><key>k\x9f\x9f</key><integer>1</integer><key>k\x9f\xe2</key><integer>2</integer>"
       "<key>b</key><true/><key>k\x9f\x9f</key><integer>3</integer></dict></plist>",
       PlistValue(PlistValue::Dictionary{{"k\xef\xbf\xbd\xef\xbf\xbd", 3}, {"b", true}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decodePlist(c.xml), c.read);
  }
}

// Character references are read as libplist reads them: "&#0;" (in any of its spellings) is
// a NUL in the text, which costs its entry alone as a NUL byte does (libplist would refuse the
// whole file for it), "&#X30;" is a "0", and text whose references make it begin as the
// marker a NUL's entry is read as does not take that entry's place.
TEST(PlistTest, XmlCharacterReferencesReadAsLibplistReadsThem) {
  const std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist><dict>"
                          "<key>optOut</key><true/>"
                          "<key>note</key><string>a&#0;b</string>"
                          "<key>hex</key><string>&#x0;</string>"
                          "<key>capital</key><string>x&#X00;</string>"
                          "<key>padded</key><string>&#00;</string>"
                          "<key>na&#0;me</key><integer>1</integer>"
                          "<key>zero</key><string>&#X30;&#x30;&#48;&#+48;</string>"
                          "<key>lookalike</key><string>\xFF&#X30;0000000-0</string>"
                          "</dict></plist>";
  std::vector<std::string> leftOut;
  const auto read = decodePlist(std::vector<uint8_t>(xml.begin(), xml.end()), &leftOut);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(*read, PlistValue(PlistValue::Dictionary{
                       {"optOut", true}, {"zero", "0000"}, {"lookalike", repairedUtf8("\xFF" "00000000-0")}}));
  std::sort(leftOut.begin(), leftOut.end());
  EXPECT_EQ(leftOut, (std::vector<std::string>{"capital", "hex", "na\\0me", "note", "padded"}));
}

// Values are read as libplist reads the same text: entities in strings and keys decoded once
// each (a name is taken by how it begins, a '&' that ends a run of text stays), each run of text
// between comments and character sections on its own; numbers, dates and data taken as they
// stand. Each document is read by both and must give the same tree.
TEST(PlistTest, XmlValuesReadAsLibplistReadsThem) {
  const std::vector<std::pair<std::string, PlistValue>> cases = {
      {"<string>&amp;&amp;lt;&lt;</string>", "&&lt;<"},
      {"<string>&ampersand; &quoted; &gtx;</string>", "& \" >"},
      {"<string>a&</string>", "a&"},
      {"<string>a &amp;<!-- c -->b&<![CDATA[&amp;]]></string>", "a &b&&amp;"},
      {"<string>&#233;&#x1F600;&#X30;&#+48;</string>", "\xC3\xA9\xF0\x9F\x98\x80" "00"},
      {"<string>  spaced  </string>", "  spaced  "},
      {"<integer> -5</integer>", -5},
      {"<integer>0x10</integer>", 16},
      {"<integer>010</integer>", 8},
      {"<integer>+7<!-- c -->3</integer>", 73},
      {"<integer>18446744073709551615</integer>", -1},
      {"<integer></integer>", 0},
      {"<integer/>", 0},
      {"<real> 2.5e1 </real>", 25.0},
      {"<real/>", 0.0},
      {"<data> AAEC\n AwQ= </data>", PlistValue::Data{0, 1, 2, 3, 4}},
      {"<data>AAEC<!-- c -->AwQ=</data>", PlistValue::Data{0, 1, 2}},
      {"<data/>", PlistValue::Data{}},
      {"<date>2001-01-02T00:00:00Z</date>", Date{86400.0}},
      {"<date> 2001-01-02T00:00:01Z</date>", Date{86401.0}},
      {"<date>1970-01-01T00:00:00Z</date>", Date{-978307200.0}},
      {"<date>2001-01-02</date>", Date{-978307200.0}},
      {"<true>ignored</true>", true},
      {"<dict><key>a &amp; b</key><false/><key>a &amp; b</key><true/></dict>",
       PlistValue::Dictionary{{"a & b", true}}},
  };
  for (const auto& [body, expected] : cases) {
    SCOPED_TRACE(body);
    const std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\">" + body + "</plist>";
    EXPECT_EQ(decodePlist(xml), expected);
    EXPECT_EQ(detail::libplistDecodeXml(xml), expected);
  }
  // Entities libplist refuses make the document damaged.
  for (const std::string body : {"<string>&bogus;</string>", "<string>&amp</string>", "<string>&;</string>",
                                 "<key>&#x;</key>", "<string>&#123456789;</string>"}) {
    EXPECT_FALSE(decodePlist("<plist>" + body + "</plist>").has_value()) << body;
  }
}

// XML is written as libplist writes it, byte for byte, whatever the tree holds: every kind, text
// that needs entities, data at every indentation, dates before 2001, keys cut at a NUL. Past 8
// levels lines are indented as the 8th, so that a deep tree's file stays about the size of its
// values; it reads back the same.
TEST(PlistTest, XmlIsWrittenAsLibplistWritesIt) {
  PlistValue deep = PlistValue::Data(100, 0xA5);
  for (int i = 0; i < 6; ++i) deep = PlistValue::Array{deep, PlistValue::Data{1, 2}};
  const PlistValue tree = PlistValue::Dictionary{
      {"text", "a < b & c > d \xC3\xA9"}, {"empty", ""},   {"int", -42},         {"big", INT64_MAX},
      {"real", 0.1},                     {"zero", -0.0}, {"whole", 3.0},       {"huge", 1e300},
      {"on", true},                      {"off", false}, {"data", PlistValue::Data(200, 7)},
      {"none", PlistValue::Data{}},      {"deep", deep}, {"dates", PlistValue::Array{Date{-0.5}, Date{86400.75}, Date{-978307200.0}}},
      {"uid", PlistUid{7}},              {"list", PlistValue::Array{}}, {"dict", PlistValue::Dictionary{}},
      {std::string("cut\0a", 5), 1},      {std::string("cut\0b", 5), 2}, {"ne&<>sted", PlistValue::Dictionary{{"k", "v"}}},
  };
  const auto ours = encodePlist(tree, PlistFormat::Xml);
  const auto theirs = detail::libplistXmlPlist(tree);
  ASSERT_TRUE(ours.has_value());
  ASSERT_TRUE(theirs.has_value());
  EXPECT_EQ(std::string(ours->begin(), ours->end()), std::string(theirs->begin(), theirs->end()));
  EXPECT_FALSE(encodePlist(PlistValue::Array{PlistValue()}, PlistFormat::Xml).has_value());

  PlistValue deeper = PlistValue::Dictionary{{"k", PlistValue::Data(100, 0xA5)}};
  for (int i = 0; i < 500; ++i) deeper = PlistValue::Array{deeper};
  const auto written = encodePlist(deeper, PlistFormat::Xml);
  ASSERT_TRUE(written.has_value());
  EXPECT_EQ(decodePlist(*written), deeper);
  EXPECT_EQ(detail::libplistDecodeXml(std::string_view(reinterpret_cast<const char*>(written->data()), written->size())),
            deeper);
  EXPECT_EQ(std::string(written->begin(), written->end()).find(std::string(9, '\t')), std::string::npos);
}

// libplist reads on past an empty top container into the entries after it: such a document
// (a settings file that begins with an empty dictionary, then holds its entries) is damaged,
// not read as empty. An empty top container alone, or with space and comments before the end
// of its <plist>, reads as empty.
TEST(PlistTest, XmlEntriesAfterAnEmptyTopContainerAreDamage) {
  const std::vector<std::pair<std::string, std::optional<PlistValue>>> cases = {
      {"<plist><dict/><key>profile</key><string>p</string></plist>", std::nullopt},
      {"<plist version=\"1.0\"><dict/>\n<key>a</key><true/>\n</plist>", std::nullopt},
      {"<dict/><key>a</key><true/>", std::nullopt},
      {"<plist><array/><true/></plist>", std::nullopt},
      {"<plist><dict/></plist>", PlistValue(PlistValue::Dictionary{})},
      {"<dict/>\n", PlistValue(PlistValue::Dictionary{})},
      {"<plist><array/> <!-- c --> </plist>", PlistValue(PlistValue::Array{})},
  };
  for (const auto& [xml, expected] : cases) EXPECT_EQ(decodePlist(xml), expected) << xml;
}

// Documents libplist reads that are refused on purpose, each for its rule: what they mean is
// not sure, and no writer of property lists writes them. libplist's reading of each is shown
// beside, so that the difference is known to be one.
TEST(PlistTest, XmlFormsLibplistReadsAreRefusedOnPurpose) {
  using Refusal = detail::XmlPlistRead::Refusal;
  const struct {
    const char* name;
    std::string xml;
    Refusal refusal;
  } cases[] = {
      {"a document type with an internal subset",
       "<!DOCTYPE plist [<!ENTITY e \"x\">]><plist><string>a</string></plist>", Refusal::documentType},
      {"a '>' inside a quoted attribute value of the wrapper", "<plist version=\">\"><true/></plist>", Refusal::markup},
      {"a '>' inside a quoted attribute value of a value", "<plist><string a=\">\">x</string></plist>", Refusal::markup},
      {"a <plist> inside a <plist>", "<plist><plist><true/></plist></plist>", Refusal::plist},
      {"a <plist> inside an array", "<array><plist><true/></plist></array>", Refusal::plist},
      {"an instruction holding a '<'", "<?xml version=\"1.0\" <?><plist><true/></plist>", Refusal::instruction},
      {"an end tag with more than space after its name", "<plist><array><true/></array x></plist>", Refusal::endTag},
      {"attributes on an empty element", "<plist><array><true a=\"1\"/></array></plist>", Refusal::markup},
      {"attributes beginning with a '/'", "<plist><dict><key /x>k</key><true/></dict></plist>", Refusal::markup},
      {"a key where a dictionary's last value belongs", "<plist><dict><key>a</key><key>b</key></dict></plist>",
       Refusal::keyAfterKey},
      {"entries after an empty top container", "<plist><dict/><key>a</key><true/></plist>", Refusal::afterEmptyTop},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(detail::libplistDecodeXml(c.xml).has_value());
    const auto read = detail::readXmlPlist(c.xml, kMaximumPlistTreeBytes, nullptr);
    EXPECT_EQ(read.outcome, detail::XmlPlistRead::Outcome::damaged);
    EXPECT_EQ(read.refusal, c.refusal);
    EXPECT_EQ(decodePlist(c.xml), std::nullopt);
  }
  // Single quotes mean nothing to either reader: the tag ends at its first '>'.
  EXPECT_EQ(decodePlist("<plist><string a='>'>x</string></plist>"), PlistValue("'>x"));
  EXPECT_EQ(detail::libplistDecodeXml("<plist><string a='>'>x</string></plist>"), PlistValue("'>x"));
}

// One count of text for reading and writing: text is counted by its UTF-8 bytes whichever form
// holds it, so that a file read within its bound is written back within it, also when its text
// is of two-byte characters (held as UTF-16 in the binary form).
TEST(PlistTest, TextOfTwoByteCharactersReadWithinItsBoundWritesBack) {
  constexpr uint64_t kBound = 1 << 20;
  std::string text;
  while (text.size() < kBound - 4096) text += "\xC3\xA9";  // é, two UTF-8 bytes
  const PlistValue tree = PlistValue::Dictionary{{"note", text}};
  const std::string xml = "<plist><dict><key>note</key><string>" + text + "</string></dict></plist>";
  ASSERT_EQ(decodePlist(std::vector<uint8_t>(xml.begin(), xml.end()), nullptr, kBound), tree);
  const auto binary = encodePlist(tree, PlistFormat::Binary, kBound);
  ASSERT_TRUE(binary.has_value());
  EXPECT_EQ(decodePlist(*binary, nullptr, kBound), tree);
  EXPECT_EQ(detail::libplistDecodePlist(binary->data(), binary->size()), tree);
}

// A document is read in the encoding it declares: ISO-8859-1 as such, UTF-8 also after a
// byte-order mark; one in another encoding is refused rather than read as something else.
TEST(PlistTest, XmlIsReadInTheEncodingItDeclares) {
  const std::string body = "<plist version=\"1.0\"><dict><key>caf\xE9</key><string>na\xEFve \xA3</string></dict></plist>";
  const PlistValue latin = PlistValue::Dictionary{{"caf\xC3\xA9", "na\xC3\xAFve \xC2\xA3"}};
  EXPECT_EQ(decodePlist("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + body), latin);
  EXPECT_EQ(decodePlist("<?xml version='1.0' encoding = 'latin1' ?>" + body), latin);
  const std::string utf8 = "<plist><string>caf\xC3\xA9</string></plist>";
  EXPECT_EQ(decodePlist("\xEF\xBB\xBF" + utf8), PlistValue("caf\xC3\xA9"));
  EXPECT_EQ(decodePlist("\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?>" + utf8), PlistValue("caf\xC3\xA9"));
  EXPECT_FALSE(decodePlist("<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>" + utf8).has_value());
  EXPECT_FALSE(decodePlist(std::string("\xFF\xFE<\0p\0", 6)).has_value());
}

// A date keeps its instant through any number of reads and binary writes, before 2001 too
// (whose fraction libplist hands out without its sign), whichever reader reads it.
TEST(PlistTest, DatesKeepTheirInstantThroughReadsAndWrites) {
  const std::vector<double> instants = {-10.101964, -10.898036, -0.5,  -0.000001, -978307199.75,
                                        12.25,      786297600.125, -1.0, -86400.5,  0.0};
  PlistValue::Array dates;
  for (double instant : instants) dates.push_back(Date{instant});
  const PlistValue tree = PlistValue::Dictionary{{"dates", dates}, {"note", "é"}};
  auto bytes = encodePlist(tree, PlistFormat::Binary);
  for (int round = 0; round < 3; ++round) {
    ASSERT_TRUE(bytes.has_value());
    for (const auto& read : {decodePlist(*bytes), detail::libplistDecodePlist(bytes->data(), bytes->size())}) {
      ASSERT_TRUE(read.has_value());
      const auto& back = *read->find("dates")->asArray();
      for (size_t i = 0; i < instants.size(); ++i) {
        EXPECT_NEAR(back[i].asDate()->timeIntervalSinceReferenceDate, instants[i], 5e-7) << i << " round " << round;
      }
    }
    auto again = encodePlist(*decodePlist(*bytes), PlistFormat::Binary);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, *bytes);
    bytes = again;
  }
}

// What is written reads back: a tree that nests deeper than the readers go, or reads into more
// than its kind of file may, is not written, in either form; a kind read with a larger bound
// is written with it.
TEST(PlistTest, NothingIsWrittenThatTheReadersRefuse) {
  auto nested = [](size_t depth) {
    PlistValue value = "leaf";
    for (size_t i = 0; i < depth; ++i) value = PlistValue::Array{std::move(value)};
    return value;
  };
  for (PlistFormat format : {PlistFormat::Binary, PlistFormat::Xml}) {
    SCOPED_TRACE(format == PlistFormat::Binary ? "binary" : "XML");
    auto deepest = encodePlist(nested(512), format);
    ASSERT_TRUE(deepest.has_value());
    EXPECT_TRUE(decodePlist(*deepest).has_value());
    EXPECT_FALSE(encodePlist(nested(513), format).has_value());
  }
  // Values enough to pass the budget, in a file far smaller than it.
  PlistValue::Array many(kMaximumPlistTreeBytes / 96, PlistValue(true));
  EXPECT_FALSE(encodePlist(PlistValue(many), PlistFormat::Binary).has_value());
  many.resize(many.size() - 2, PlistValue(true));
  auto fits = encodePlist(PlistValue(many), PlistFormat::Binary);
  ASSERT_TRUE(fits.has_value());
  EXPECT_EQ(decodePlist(*fits), PlistValue(many));
  many.resize(2 * many.size(), PlistValue(true));
  auto larger = encodePlist(PlistValue(many), PlistFormat::Binary, 2 * kMaximumPlistTreeBytes);
  ASSERT_TRUE(larger.has_value());
  EXPECT_FALSE(decodePlist(*larger).has_value());
  EXPECT_EQ(decodePlist(*larger, nullptr, 2 * kMaximumPlistTreeBytes), PlistValue(many));
}

TEST(PlistTest, PrintsReadably) {
  std::ostringstream out;
  out << PlistValue(PlistValue::Dictionary{
      {"a", PlistValue::Array{1, true, "x\"y", PlistValue::Data{0x00, 0xAB}, PlistUid{3}}},
      {"d", Date{0.5}}});
  EXPECT_EQ(out.str(), R"({"a": [1, true, "x\"y", <00ab>, uid(3)], "d": @2001-01-01T00:00:00.5Z})");
}

TEST(PlistTest, NumberViewsCrossNumericKindsOnly) {
  EXPECT_EQ(PlistValue(3).toDouble(), 3.0);
  EXPECT_EQ(PlistValue(2.5).toDouble(), 2.5);
  EXPECT_EQ(PlistValue(2.5).toInt64(), std::nullopt);
  EXPECT_EQ(PlistValue(true).toInt64(), std::nullopt);
  EXPECT_EQ(PlistValue(UINT64_MAX).kind(), PlistValue::Kind::UnsignedInteger);
  EXPECT_EQ(PlistValue(uint64_t{5}).kind(), PlistValue::Kind::Integer);
}

}  // namespace
}  // namespace platform
