#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Brivel/model/bill_view_model.h"
#include "Brivel/model/internal/plist_coding.h"
#include "Brivel/model/ring_view_model.h"
#include "Brivel/model/tests/holders_test_support.h"
#include "platform/dispatch/queue.h"
#include "platform/foundation/defaults.h"
#include "platform/foundation/paths.h"
#include "platform/foundation/plist.h"

namespace brivel {
namespace {

using platform::PlistValue;
using Dict = PlistValue::Dictionary;
using Bytes = std::vector<std::uint8_t>;

constexpr const char* kSuite = "group.ruv.vantoru.Duvenmark";
constexpr const char* kRingA = "0A1B2C3D-4E5F-4A6B-8C7D-8E9FA0B1C2D3";
constexpr const char* kBillA = "11111111-2222-4333-8444-555555555555";
constexpr const char* kBillB = "AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE";

// Records as the earlier generation wrote them, built by hand rather than by the code under
// test.
Dict ringRecord() { return {{"id", kRingA}, {"name", "Home"}}; }
Dict rentRecord() {
  return {{"id", kBillA},          {"title", "Rent"},       {"amount", 950.5},
          {"note", "landlord"},    {"occurring", 0},        {"startingMonth", 0},
          {"startingMonthYearly", 1}, {"ring", ringRecord()}};
}
Dict insuranceRecord() {  // no ring
  return {{"id", kBillB},    {"title", "Insurance"}, {"amount", 120.0},
          {"note", ""},      {"occurring", 2},       {"startingMonth", 0},
          {"startingMonthYearly", 3}};
}

Bytes binaryList(PlistValue::Array records) {
  return *platform::encodePlist(PlistValue(std::move(records)), platform::PlistFormat::Binary);
}

Bytes fileBytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool isBinaryPlist(const Bytes& bytes) {
  return bytes.size() > 8 && std::string(bytes.begin(), bytes.begin() + 8) == "bplist00";
}

class LegacyStoresTest : public testing::DataDirectoryTest {
 protected:
  std::shared_ptr<platform::UserDefaults> suite() { return platform::UserDefaults::suite(kSuite); }
  void store(const char* key, PlistValue value) {
    ASSERT_TRUE(suite()->set(key, std::move(value)).ok());
  }
  std::optional<PlistValue> stored(const char* key) { return suite()->object(key); }
  // The key's value as it is in the suite's file on disk.
  std::optional<PlistValue> storedOnDisk(const char* key) {
    auto file = platform::loadPreferencesFile(suiteFile(kSuite));
    if (!file || !file->count(key)) return std::nullopt;
    return file->at(key);
  }
};

TEST_F(LegacyStoresTest, BinaryListLoadsWithAndWithoutRingAndTheSuiteStaysAsItWas) {
  store("newBillz", binaryList({rentRecord(), insuranceRecord()}));
  const Bytes fileBefore = fileBytes(suiteFile(kSuite));

  BillViewModel model;
  const auto& bills = model.billsCollection();
  ASSERT_EQ(bills.size(), 2u);
  EXPECT_EQ(bills[0].id.uuidString(), kBillA);
  EXPECT_EQ(bills[0].title, "Rent");
  EXPECT_EQ(bills[0].amount, 950.5);
  EXPECT_EQ(bills[0].note, "landlord");
  EXPECT_EQ(bills[0].occurring, 0);
  EXPECT_EQ(bills[0].startingMonthYearly, 1);
  ASSERT_TRUE(bills[0].ring.has_value());
  EXPECT_EQ(bills[0].ring->id.uuidString(), kRingA);
  EXPECT_EQ(bills[0].ring->name, "Home");
  EXPECT_EQ(bills[1].title, "Insurance");
  EXPECT_EQ(bills[1].occurring, 2);
  EXPECT_EQ(bills[1].startingMonthYearly, 3);
  EXPECT_FALSE(bills[1].ring.has_value());

  // Reading is not writing: the earlier generation's file keeps its bytes.
  EXPECT_EQ(fileBytes(suiteFile(kSuite)), fileBefore);
}

// An assigned list is written in the binary form, without a "ring" key for a bill without
// one, and reads again as equal bills.
TEST_F(LegacyStoresTest, AnAssignedListIsWrittenBinaryAndReadsBack) {
  store("newBillz", binaryList({rentRecord(), insuranceRecord()}));
  BillViewModel model;
  const std::vector<Bill> bills = model.billsCollection();
  model.setBillsCollection(bills);

  auto written = storedOnDisk("newBillz");
  ASSERT_TRUE(written && written->asData());
  EXPECT_TRUE(isBinaryPlist(*written->asData()));
  auto root = platform::decodePlist(*written->asData());
  ASSERT_TRUE(root && root->asArray());
  EXPECT_EQ((*root->asArray())[1].find("ring"), nullptr);
  EXPECT_EQ(*(*root->asArray())[0].find("ring")->find("name")->asString(), "Home");
  EXPECT_EQ(BillViewModel().billsCollection(), bills);
}

// A large list reads whole: 5,000 bills, each in a ring and with a note, some 11 MB as a tree
// once read, which what a stored property list may read into leaves room for.
TEST_F(LegacyStoresTest, AListOfFiveThousandBillsLoadsWhole) {
  PlistValue::Array records;
  for (int i = 0; i < 5000; ++i) {
    Dict record = rentRecord();
    record["id"] = platform::UUID::random().uuidString();
    record["title"] = "Bill " + std::to_string(i);
    record["note"] = "paid from the joint account " + std::to_string(i);
    record["ring"] = Dict{{"id", platform::UUID::random().uuidString()}, {"name", "Ring " + std::to_string(i % 500)}};
    records.push_back(std::move(record));
  }
  store("newBillz", binaryList(std::move(records)));

  BillViewModel model;
  ASSERT_EQ(model.billsCollection().size(), 5000u);
  EXPECT_EQ(model.billsCollection().back().title, "Bill 4999");
  EXPECT_EQ(model.billsCollection().back().note, "paid from the joint account 4999");
  EXPECT_EQ(model.billsCollection().back().ring->name, "Ring 499");
}

// The lists users keep read whole: 10,000 bills, each in a ring and with a note of a few
// hundred characters, as the earlier generation wrote them, some 28 MB as a tree once read;
// read again, it is the same list.
TEST_F(LegacyStoresTest, AListOfTenThousandBillsLoadsWhole) {
  PlistValue::Array records;
  const std::string note(250, 'n');
  for (int i = 0; i < 10000; ++i) {
    Dict record = rentRecord();
    record["id"] = platform::UUID::random().uuidString();
    record["title"] = "Bill " + std::to_string(i);
    record["note"] = note + std::to_string(i);
    record["ring"] = Dict{{"id", platform::UUID::random().uuidString()}, {"name", "Ring " + std::to_string(i % 500)}};
    records.push_back(std::move(record));
  }
  // Written as the earlier generation wrote it: not through the list's own coding.
  store("newBillz", PlistValue(*platform::encodePlist(PlistValue(std::move(records)), platform::PlistFormat::Binary,
                                                      std::uint64_t{64} << 20)));

  BillViewModel model;
  ASSERT_EQ(model.billsCollection().size(), 10000u);
  EXPECT_FALSE(model.storedListUnreadable());
  EXPECT_EQ(model.billsCollection().back().note, note + "9999");
  EXPECT_EQ(model.billsCollection().back().ring->name, "Ring 499");
  BillViewModel again;
  EXPECT_EQ(again.billsCollection(), model.billsCollection());
}

// A binary list of `count` references to one bill record: a few bytes a bill, where a bill of
// its own takes dozens. Laid out by hand, as a file may come.
Bytes sharedBillList(std::uint32_t count) {
  Bytes out{'b', 'p', 'l', 'i', 's', 't', '0', '0'};
  std::vector<std::uint32_t> offsets;
  auto u32 = [&out](std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
  };
  auto ascii = [&](std::string_view text) {
    offsets.push_back(static_cast<std::uint32_t>(out.size()));
    if (text.size() < 15) {
      out.push_back(static_cast<std::uint8_t>(0x50 | text.size()));
    } else {
      out.insert(out.end(), {0x5F, 0x10, static_cast<std::uint8_t>(text.size())});
    }
    out.insert(out.end(), text.begin(), text.end());
  };
  // Object 0: the list; 1: the bill; 2-8: its keys; 9-15: its values.
  offsets.push_back(static_cast<std::uint32_t>(out.size()));
  out.insert(out.end(), {0xAF, 0x12});
  u32(count);
  for (std::uint32_t i = 0; i < count; ++i) u32(1);
  offsets.push_back(static_cast<std::uint32_t>(out.size()));
  out.push_back(0xD7);
  for (std::uint32_t ref = 2; ref <= 15; ++ref) u32(ref);
  for (const char* key : {"id", "title", "amount", "note", "occurring", "startingMonth", "startingMonthYearly"}) ascii(key);
  ascii(kBillA);
  ascii("Rent");
  offsets.push_back(static_cast<std::uint32_t>(out.size()));
  out.insert(out.end(), {0x23, 0x40, 0x8D, 0xB4, 0, 0, 0, 0, 0});  // 950.5
  ascii("");
  for (int i = 0; i < 3; ++i) {
    offsets.push_back(static_cast<std::uint32_t>(out.size()));
    out.insert(out.end(), {0x10, 1});
  }
  const auto table = static_cast<std::uint32_t>(out.size());
  for (std::uint32_t offset : offsets) u32(offset);
  out.insert(out.end(), {0, 0, 0, 0, 0, 0, 4, 4});
  for (std::uint64_t field : {std::uint64_t{offsets.size()}, std::uint64_t{0}, std::uint64_t{table}}) {
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(field >> shift));
  }
  return out;
}

// A shared record is copied at every reference once read: a list of more bills than its file
// could hold as bills of their own is damaged, however little its tree might take, and is not
// read into memory.
TEST_F(LegacyStoresTest, AListOfMoreBillsThanItsFileCouldHoldIsUnreadable) {
  store("newBillz", sharedBillList(3));
  ASSERT_EQ(BillViewModel().billsCollection().size(), 3u) << "the layout reads while it holds few references";
  EXPECT_EQ(BillViewModel().billsCollection()[2].amount, 950.5);

  const Bytes shared = sharedBillList(60000);
  store("newBillz", shared);
  BillViewModel model;
  EXPECT_TRUE(model.billsCollection().empty());
  EXPECT_TRUE(model.storedListUnreadable());
  EXPECT_EQ(stored("newBillz"), PlistValue(shared));
}

// The suite holds the lists, so its file is read with their bound: one larger than other
// settings files may be is read, not set aside (its value here is no list, and is said to be
// unreadable).
TEST_F(LegacyStoresTest, TheSuiteIsReadWithTheListsBound) {
  const Bytes large(std::size_t{17} << 20, 'x');
  const auto file = platform::encodePlist(PlistValue(Dict{{"newBillz", PlistValue(large)}}),
                                          platform::PlistFormat::Binary, std::uint64_t{64} << 20);
  ASSERT_TRUE(file.has_value());
  ASSERT_GT(file->size(), platform::kMaximumPlistTreeBytes);
  std::filesystem::create_directories(suiteFile(kSuite).parent_path());
  ASSERT_TRUE(platform::writeFileAtomically(suiteFile(kSuite), *file).ok());

  BillViewModel model;
  EXPECT_TRUE(model.billsCollection().empty());
  EXPECT_TRUE(model.storedListUnreadable());
  EXPECT_FALSE(std::filesystem::exists(suiteFile(kSuite).string() + ".unreadable"));
  ASSERT_TRUE(stored("newBillz").has_value());
  EXPECT_EQ(stored("newBillz")->asData()->size(), large.size());
}

TEST_F(LegacyStoresTest, XmlListsLoadAndStayAsTheyWere) {
  // Unknown keys are ignored; the id may be written in lower case.
  const std::string bills = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0">
<array>
  <dict>
    <key>id</key><string>aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee</string>
    <key>title</key><string>Gym</string>
    <key>amount</key><real>29.9</real>
    <key>note</key><string></string>
    <key>occurring</key><integer>1</integer>
    <key>startingMonth</key><integer>2</integer>
    <key>startingMonthYearly</key><integer>0</integer>
    <key>colour</key><string>red</string>
  </dict>
</array>
</plist>
)";
  const std::string rings = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0">
<array>
  <dict><key>id</key><string>0A1B2C3D-4E5F-4A6B-8C7D-8E9FA0B1C2D3</string><key>name</key><string>Home</string></dict>
  <dict><key>name</key><string>Car</string><key>id</key><string>11111111-2222-4333-8444-555555555555</string></dict>
</array>
</plist>
)";
  store("newBillz", Bytes(bills.begin(), bills.end()));
  store("ringCollectionItems", Bytes(rings.begin(), rings.end()));
  const Bytes fileBefore = fileBytes(suiteFile(kSuite));

  BillViewModel billModel;
  ASSERT_EQ(billModel.billsCollection().size(), 1u);
  EXPECT_EQ(billModel.billsCollection()[0].id.uuidString(), kBillB);
  EXPECT_EQ(billModel.billsCollection()[0].amount, 29.9);
  EXPECT_EQ(billModel.billsCollection()[0].startingMonth, 2);

  RingViewModel ringModel;
  ASSERT_EQ(ringModel.ringCollection().size(), 2u);
  EXPECT_EQ(ringModel.ringCollection()[1].name, "Car");
  EXPECT_EQ(ringModel.ringCollection()[1].id.uuidString(), kBillA);

  EXPECT_EQ(fileBytes(suiteFile(kSuite)), fileBefore);
}

// A list decodes whole or not at all: the list stays empty and the stored value is kept
// byte for byte.
TEST_F(LegacyStoresTest, AnUnreadableBillListLoadsNothingAndStaysAsItWas) {
  auto without = [](const char* key) {
    Dict record = insuranceRecord();
    record.erase(key);
    return record;
  };
  auto with = [](const char* key, PlistValue value) {
    Dict record = insuranceRecord();
    record[key] = std::move(value);
    return record;
  };
  const std::string xmlWithTextAmount = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><array><dict>
  <key>id</key><string>AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE</string>
  <key>title</key><string>Gym</string><key>amount</key><string>29.9</string>
  <key>note</key><string></string><key>occurring</key><integer>0</integer>
  <key>startingMonth</key><integer>0</integer><key>startingMonthYearly</key><integer>1</integer>
</dict></array></plist>
)";
  const std::string truncatedXml = xmlWithTextAmount.substr(0, 120);
  struct Case {
    const char* what;
    PlistValue stored;
  };
  const std::vector<Case> cases = {
      {"XML record with a text amount", Bytes(xmlWithTextAmount.begin(), xmlWithTextAmount.end())},
      {"truncated XML", Bytes(truncatedXml.begin(), truncatedXml.end())},
      {"second record lacks startingMonthYearly",
       binaryList({rentRecord(), without("startingMonthYearly")})},
      {"record lacks id", binaryList({without("id")})},
      {"record lacks note", binaryList({without("note")})},
      {"title is a number", binaryList({with("title", 7)})},
      {"amount is text", binaryList({with("amount", "12.5")})},
      {"amount is a boolean", binaryList({with("amount", true)})},
      {"occurring is a fraction", binaryList({with("occurring", 1.5)})},
      {"id is not a UUID", binaryList({with("id", "not-a-uuid")})},
      {"ring lacks its name", binaryList({with("ring", Dict{{"id", kRingA}})})},
      {"ring is a string", binaryList({with("ring", "Home")})},
      {"record is not a dictionary", binaryList({PlistValue("Rent")})},
      {"root is a dictionary", *platform::encodePlist(PlistValue(rentRecord()),
                                                      platform::PlistFormat::Binary)},
      {"bytes are no property list", PlistValue(Bytes{'b', 'p', 'l', 'i', 's', 't', '0', '0', 1})},
      {"value is not data", PlistValue(PlistValue::Array{PlistValue(rentRecord())})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    store("newBillz", c.stored);
    BillViewModel model;
    EXPECT_TRUE(model.billsCollection().empty());
    EXPECT_TRUE(model.storedListUnreadable());
    // Emptied, as deleting the backup does: nothing is written over the stored value.
    model.setBillsCollection({});
    EXPECT_EQ(stored("newBillz"), c.stored);
    EXPECT_EQ(storedOnDisk("newBillz"), c.stored);
  }
}

TEST_F(LegacyStoresTest, NumbersAreReadByValue) {
  // An amount written as an integer and a month written as a whole real both read.
  Dict record = insuranceRecord();
  record["amount"] = 120;
  record["startingMonthYearly"] = 3.0;
  store("newBillz", binaryList({record}));

  BillViewModel model;
  ASSERT_EQ(model.billsCollection().size(), 1u);
  EXPECT_EQ(model.billsCollection()[0].amount, 120.0);
  EXPECT_EQ(model.billsCollection()[0].startingMonthYearly, 3);
}

TEST_F(LegacyStoresTest, AnUnreadableRingListLoadsNothing) {
  const PlistValue data = binaryList({ringRecord(), Dict{{"name", "Car"}}});
  store("ringCollectionItems", data);
  RingViewModel model;
  EXPECT_TRUE(model.ringCollection().empty());
  EXPECT_TRUE(model.storedListUnreadable());
  model.setRingCollection({});
  EXPECT_EQ(stored("ringCollectionItems"), data);
}

// A backup is offered from a count read off its bytes, in either stored form, and read on
// another thread: the holder answers from what is known so far, and a new revision tells when
// more is.
TEST_F(LegacyStoresTest, ABackupInEitherFormIsCountedThenReadElsewhere) {
  PlistValue::Array records;
  for (int i = 0; i < 3000; ++i) records.push_back(i % 2 ? rentRecord() : insuranceRecord());
  for (const auto format : {platform::PlistFormat::Binary, platform::PlistFormat::Xml}) {
    SCOPED_TRACE(format == platform::PlistFormat::Xml ? "XML" : "binary");
    store("newBillz", *platform::encodePlist(PlistValue(records), format));
    store("ringCollectionItems", *platform::encodePlist(PlistValue(PlistValue::Array{ringRecord()}), format));
    BillViewModel bills;
    RingViewModel rings;
    const std::uint64_t billRevision = bills.revision(), ringRevision = rings.revision();
    (void)bills.holdsBills();
    (void)rings.storedListUnreadable();
    ASSERT_TRUE(platform::MainLoop::runUntil([&] { return bills.holdsBills(); }, std::chrono::seconds(60)));
    EXPECT_EQ(bills.billCount(), 3000u);
    ASSERT_TRUE(platform::MainLoop::runUntil([&] { return bills.billsRead() && rings.ringsRead(); },
                                             std::chrono::seconds(60)));
    EXPECT_GT(bills.revision(), billRevision);
    EXPECT_GT(rings.revision(), ringRevision);
    EXPECT_EQ(bills.billsCollection().size(), 3000u);
    EXPECT_EQ(bills.billsCollection()[1].title, "Rent");
    EXPECT_EQ(rings.ringCount(), 1u);
    EXPECT_FALSE(bills.storedListUnreadable());
  }
}

// The count a backup is offered from: the top array's elements as a binary list's trailer says
// them, or as an XML list's tags do, without reading a record; none where the bytes take
// another shape (the reader then judges them).
TEST(LegacyListCountTest, CountsTheTopArrayOfEitherForm) {
  const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"x.dtd\">\n<!-- a > b -->\n";
  const struct {
    const char* what;
    std::string bytes;
    std::optional<std::uint64_t> count;
  } cases[] = {
      {"an XML list", head + "<plist version=\"1.0\"><array><dict><key>r</key><dict/></dict><string>a</string>"
                             "<array><true/><false/></array></array></plist>", 3},
      {"markup between and in elements",
       "<plist><array><!-- <dict> --><string><![CDATA[<dict>]]></string><?pi <dict>?><dict/>\n<integer>1</integer>"
       "</array></plist>", 3},
      {"no wrapper", "<array><true/></array>", 1},
      {"an empty array", "<plist><array/></plist>", 0},
      {"an empty array, closed", "<plist><array> </array></plist>", 0},
      {"a quoted attribute", "<plist><array><string a=\"x>\">s</string></array></plist>", std::nullopt},
      {"declarations in the document type", "<!DOCTYPE plist [<!ENTITY e \"x\">]><plist><array/></plist>",
       std::nullopt},
      {"a dictionary at the top", "<plist><dict/></plist>", std::nullopt},
      {"cut short", "<plist><array><true/>", std::nullopt},
      {"text", "a list", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(internal::listCount(Bytes(c.bytes.begin(), c.bytes.end())), c.count) << c.what;
  }
  EXPECT_EQ(internal::listCount(binaryList({rentRecord(), insuranceRecord()})), 2u);
}

TEST_F(LegacyStoresTest, NothingStoredMeansEmptyListsAndNoWrite) {
  BillViewModel bills;
  RingViewModel rings;
  EXPECT_TRUE(bills.billsCollection().empty());
  EXPECT_TRUE(rings.ringCollection().empty());
  EXPECT_FALSE(bills.storedListUnreadable());
  EXPECT_FALSE(rings.storedListUnreadable());
  EXPECT_FALSE(stored("newBillz").has_value());
  EXPECT_FALSE(stored("ringCollectionItems").has_value());
  EXPECT_FALSE(std::filesystem::exists(suiteFile(kSuite)));
}

TEST_F(LegacyStoresTest, EveryAssignmentAnnouncesFirstThenSaves) {
  store("ringCollectionItems", binaryList({ringRecord()}));
  RingViewModel model;
  ASSERT_EQ(model.ringCollection().size(), 1u);

  std::vector<std::size_t> sizesSeenByObservers;
  model.objectWillChange().subscribe(
      [&] { sizesSeenByObservers.push_back(model.ringCollection().size()); });

  // Emptying the list stores an encoded empty array; the key is not removed.
  model.setRingCollection({});
  EXPECT_EQ(sizesSeenByObservers, std::vector<std::size_t>{1});
  auto written = storedOnDisk("ringCollectionItems");
  ASSERT_TRUE(written && written->asData());
  EXPECT_EQ(platform::decodePlist(*written->asData()), PlistValue(PlistValue::Array{}));

  // Assigning the same contents again is still a change and a save.
  ASSERT_TRUE(suite()->remove("ringCollectionItems").ok());
  model.setRingCollection({});
  EXPECT_EQ(sizesSeenByObservers.size(), 2u);
  EXPECT_TRUE(storedOnDisk("ringCollectionItems").has_value());

  BillViewModel bills;
  bills.setBillsCollection({Bill{}});
  EXPECT_EQ(BillViewModel().billsCollection(), bills.billsCollection());
}

TEST(LegacyRecordsTest, EqualityIgnoresRingIdsButNothingElse) {
  const Ring home{platform::UUID::random(), "Home"};
  const Ring homeAgain{platform::UUID::random(), "Home"};
  EXPECT_EQ(home, homeAgain);
  EXPECT_NE(home, (Ring{home.id, "home"}));

  const Bill bill{platform::UUID::random(), "Rent", 950.5, "", 0, 0, 1, home};
  Bill other = bill;
  other.ring = homeAgain;
  EXPECT_EQ(bill, other);

  other = bill;
  other.id = platform::UUID::random();
  EXPECT_NE(bill, other);
  other = bill;
  other.amount = 950.5000001;
  EXPECT_NE(bill, other);
  other = bill;
  other.ring.reset();
  EXPECT_NE(bill, other);
  other.ring = Ring{home.id, "Car"};
  EXPECT_NE(bill, other);
}

TEST(LegacyRecordsTest, OrderingComparesTheMonthTheLeftBillUses) {
  Bill a;
  a.occurring = 1;
  a.startingMonth = 0;
  a.startingMonthYearly = 12;
  Bill b;
  b.occurring = 2;
  b.startingMonth = 2;
  b.startingMonthYearly = 12;
  // a is quarterly: its quarter months compare (0 < 2), whatever else b holds.
  EXPECT_TRUE(a < b);
  EXPECT_TRUE(b > a);
  // b is yearly: the yearly months compare (12 < 12 fails).
  EXPECT_FALSE(b < a);
  EXPECT_TRUE(a <= b);
  EXPECT_FALSE(a >= b);

  // With b's yearly month earlier, each bill is "less" than the other: the left operand
  // alone picks the field.
  b.startingMonthYearly = 1;
  EXPECT_TRUE(a < b);
  EXPECT_TRUE(b < a);
  // Any occurring value other than 1 compares the yearly month.
  b.occurring = 7;
  EXPECT_TRUE(b < a);
  EXPECT_FALSE(a < a);
}

}  // namespace
}  // namespace brivel
