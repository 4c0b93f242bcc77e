/*
 * Tests the keyed archiver and unarchiver, which turn object graphs and ArchiveValue trees into
 * binary property lists with an NSKeyedArchiver header and back again. Small KeyedCoding classes
 * supply the test objects: fields of every kind, a renamed class, records of any shape, and an
 * encoder that throws. rawArchive and classDescription build hand-made object tables for layouts
 * the archiver never writes. The tests pin exact output bytes, check round trips, allowed classes,
 * class-name mapping, and limits on depth, count and expanded size. They also check that reading
 * from the file and from decodePlist's tree agree.
 */
#include "platform/foundation/keyed_archiver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <set>
#include <sstream>
#include <thread>

#include "platform/foundation/binary_plist.h"
#include "platform/foundation/tests/binary_plist_fixture.h"

namespace platform {
namespace {

// Encodes three fields plus a constant storage version. initWithCoder reads the three back by the
// same keys and ignores the version.
class TestToken : public KeyedCoding {
 public:
  static constexpr const char* kArchiveClassName = "TestToken";
  std::string archiveClassName() const override { return kArchiveClassName; }
  void encodeWithCoder(KeyedArchiver& coder) const override {
    coder.encodeInt64(status, "status");
    coder.encodeObject(token, "token");
    coder.encodeObject(expirationDate, "expirationDate");
    // WritesThePlatformLayout expects this key as the plain number 1 inside the object's
    // dictionary, not as a reference.
    coder.encodeInt64(1, "storageVersion");
  }
  static std::shared_ptr<TestToken> initWithCoder(KeyedUnarchiver& coder) {
    auto token = std::make_shared<TestToken>();
    token->status = coder.decodeInt64("status");
    token->token = coder.decodeString("token");
    token->expirationDate = coder.decodeDate("expirationDate");
    return token;
  }

  int64_t status = 0;
  std::optional<std::string> token;
  std::optional<Date> expirationDate;
};

// An object with a field of every kind, and two references to one token.
class TestItem : public KeyedCoding {
 public:
  static constexpr const char* kArchiveClassName = "TestItem";
  std::string archiveClassName() const override { return kArchiveClassName; }
  void encodeWithCoder(KeyedArchiver& coder) const override {
    coder.encodeObject(identifier, "identifier");
    coder.encodeObject(authToken, "authToken");
    // sampleItem points this at the same token as authToken. The archive must then hold one object
    // referred to twice.
    coder.encodeObject(sameToken, "sameToken");
    coder.encodeInt64(registrationStatus, "registrationStatus");
    coder.encodeInt32(productID, "productID");
    coder.encodeBool(flag, "flag");
    coder.encodeDouble(ratio, "ratio");
    coder.encodeObject(bytes, "bytes");
    coder.encodeObject(counts, "counts");
    // This key collides with the archive's own "$class" entry, so the archiver must escape keys
    // that start with "$". The round trip expects "not the class" back, not a class reference.
    coder.encodeObject(dollarField, "$class");
  }
  static std::shared_ptr<TestItem> initWithCoder(KeyedUnarchiver& coder) {
    auto item = std::make_shared<TestItem>();
    item->identifier = coder.decodeString("identifier");
    // Both token reads must resolve to one decoded TestToken when they name one archived object;
    // RoundTripsAnObjectGraph compares the two pointers.
    item->authToken = coder.decodeObjectOfClass<TestToken>("authToken");
    item->sameToken = coder.decodeObjectOfClass<TestToken>("sameToken");
    item->registrationStatus = coder.decodeInt64("registrationStatus");
    item->productID = coder.decodeInt32("productID");
    item->flag = coder.decodeBool("flag");
    item->ratio = coder.decodeDouble("ratio");
    item->bytes = coder.decodeData("bytes");
    // The allowed classes cover what sampleItem puts in counts: nested dictionaries, an array,
    // text and numbers. If the read yields nothing, counts keeps its default.
    auto counts = coder.decodeObjectOfClasses(
        {kArchiveDictionaryClass, kArchiveArrayClass, kArchiveStringClass, kArchiveNumberClass},
        "counts");
    if (counts) item->counts = *counts;
    item->dollarField = coder.decodeString("$class");
    return item;
  }

  std::optional<std::string> identifier;
  std::shared_ptr<TestToken> authToken;
  std::shared_ptr<TestToken> sameToken;
  int64_t registrationStatus = 0;
  int32_t productID = 0;
  bool flag = false;
  double ratio = 0;
  std::optional<std::vector<uint8_t>> bytes;
  ArchiveValue counts;
  std::optional<std::string> dollarField;
};

// Read under another archived name, as a legacy token is.
class TestLegacyTokenInfo : public KeyedCoding {
 public:
  static constexpr const char* kArchiveClassName = "TestLegacyTokenInfo";
  // Returns archivedName, not the constant. MapsArchivedClassNames uses this to write the object
  // under a name no registered class has, which then needs setClass before it can be read.
  std::string archiveClassName() const override { return archivedName; }
  void encodeWithCoder(KeyedArchiver& coder) const override { coder.encodeObject(token, "token"); }
  static std::shared_ptr<TestLegacyTokenInfo> initWithCoder(KeyedUnarchiver& coder) {
    auto info = std::make_shared<TestLegacyTokenInfo>();
    info->token = coder.decodeString("token");
    return info;
  }

  std::string archivedName = kArchiveClassName;
  std::optional<std::string> token;
};

// Writes the fields it is given, in order: an object of any shape and class name.
class TestRecord : public KeyedCoding {
 public:
  static constexpr const char* kArchiveClassName = "TestRecord";
  // TestRecord is never registered, so its archives are only compared as bytes and never decoded.
  // className may be the generic object class or a name outside ASCII.
  std::string archiveClassName() const override { return className; }
  void encodeWithCoder(KeyedArchiver& coder) const override {
    for (const auto& field : fields) field(coder);
  }
  std::string className = kArchiveClassName;
  // Each function gets the archiver and encodes one or more keys. object() below builds the common
  // single-value field.
  std::vector<std::function<void(KeyedArchiver&)>> fields;
};

// Encoding always throws. ReportsEncodingFailuresAndNullRoots uses this to check that archivedData
// turns the exception into an error carrying its message.
class ThrowingObject : public KeyedCoding {
 public:
  std::string archiveClassName() const override { return "ThrowingObject"; }
  void encodeWithCoder(KeyedArchiver&) const override {
    throw Exception(kInvalidArgumentException, "cannot encode this");
  }
};

class KeyedArchiverTest : public ::testing::Test {
 protected:
  // Registers only the classes that some test decodes; TestRecord and ThrowingObject are only ever
  // encoded. This runs before every test, so each test finds these three registered.
  void SetUp() override {
    KeyedClassRegistry::registerClass<TestToken>();
    KeyedClassRegistry::registerClass<TestItem>();
    KeyedClassRegistry::registerClass<TestLegacyTokenInfo>();
  }

  // One token shared by both token fields, a negative 32-bit value, bytes holding 0 and 255, and
  // an integer key nested under a text key. It also has a list mixing text, a real and a null, and
  // text stored under the "$class" key.
  static std::shared_ptr<TestItem> sampleItem() {
    auto token = std::make_shared<TestToken>();
    token->status = 1;
    token->token = "auth-token";
    token->expirationDate = Date{789.5};
    auto item = std::make_shared<TestItem>();
    item->identifier = "c1aB-_xyz";
    item->authToken = token;
    item->sameToken = token;
    item->registrationStatus = 2;
    item->productID = -42;
    item->flag = true;
    item->ratio = 0.25;
    item->bytes = std::vector<uint8_t>{0, 1, 255};
    item->counts = ArchiveValue::Dictionary{
        {ArchiveValue::Key(std::string("1710")),
         ArchiveValue::Dictionary{{ArchiveValue::Key(int64_t{5}), ArchiveValue::integer(3)}}},
        {ArchiveValue::Key(std::string("list")),
         ArchiveValue::Array{ArchiveValue("a"), ArchiveValue::real(1.5), ArchiveValue()}},
    };
    item->dollarField = "not the class";
    return item;
  }

  // An archive made from a raw object table, for layouts our archiver never writes.
  static std::vector<uint8_t> rawArchive(PlistValue::Array objects, uint64_t root = 1) {
    // Object 0 must be "$null", as in archives the archiver writes. root defaults to 1, the first
    // real object.
    PlistValue archive(PlistValue::Dictionary{
        {"$archiver", PlistValue("NSKeyedArchiver")},
        {"$version", PlistValue(100000)},
        {"$top", PlistValue(PlistValue::Dictionary{{"root", PlistValue(PlistUid{root})}})},
        {"$objects", PlistValue(std::move(objects))},
    });
    // Encoding is assumed to succeed, so the object table must be encodable.
    return *encodePlist(archive, PlistFormat::Binary);
  }

  // Builds the dictionary that a "$class" reference points to. The first name is the class name
  // and the whole chain is the class list, so chain must not be empty. For example, {"NSDate",
  // "NSObject"} gives $classname NSDate.
  static PlistValue classDescription(std::vector<std::string> chain) {
    PlistValue::Array classes;
    for (const auto& name : chain) classes.emplace_back(name);
    return PlistValue::Dictionary{{"$classname", PlistValue(chain.front())},
                                  {"$classes", PlistValue(classes)}};
  }
};

TEST_F(KeyedArchiverTest, RoundTripsAnObjectGraph) {
  auto item = sampleItem();
  Error error;
  auto bytes = KeyedArchiver::archivedData(item, &error);
  ASSERT_TRUE(bytes) << error.localizedDescription();

  // The root must be a TestItem; the nested tokens decode through the registered TestToken.
  auto back = KeyedUnarchiver::unarchivedObjectOfClass<TestItem>(*bytes, &error);
  ASSERT_TRUE(back) << error.localizedDescription();
  EXPECT_EQ(back->identifier, item->identifier);
  ASSERT_TRUE(back->authToken);
  EXPECT_EQ(back->authToken->status, 1);
  EXPECT_EQ(back->authToken->token, "auth-token");
  EXPECT_EQ(back->authToken->expirationDate, Date{789.5});
  EXPECT_EQ(back->sameToken, back->authToken) << "one archived object decodes to one object";
  EXPECT_EQ(back->registrationStatus, 2);
  EXPECT_EQ(back->productID, -42);
  EXPECT_TRUE(back->flag);
  EXPECT_EQ(back->ratio, 0.25);
  EXPECT_EQ(back->bytes, item->bytes);
  EXPECT_EQ(back->counts, item->counts);
  EXPECT_EQ(back->dollarField, "not the class");
}

TEST_F(KeyedArchiverTest, WritesThePlatformLayout) {
  auto token = std::make_shared<TestToken>();
  token->token = "t";
  token->expirationDate = Date{100.0};
  auto bytes = KeyedArchiver::archivedData(token);
  ASSERT_TRUE(bytes);
  // Walks the written plist by hand: the top-level markers, object 0, the root reached through the
  // "root" uid in $top, and each field followed through its uid into the object table.
  auto archive = decodePlist(*bytes);
  ASSERT_TRUE(archive);

  EXPECT_EQ(*archive->find("$archiver"), PlistValue("NSKeyedArchiver"));
  EXPECT_EQ(*archive->find("$version"), PlistValue(100000));
  const PlistValue::Array& objects = *archive->find("$objects")->asArray();
  EXPECT_EQ(objects.at(0), PlistValue("$null"));
  const PlistUid root = *archive->find("$top")->find("root")->asUid();

  const PlistValue& object = objects.at(root.value);
  // status was never set, so the default 0 is still written, as a plain number.
  EXPECT_EQ(*object.find("status"), PlistValue(0));
  EXPECT_EQ(*object.find("storageVersion"), PlistValue(1));
  EXPECT_EQ(objects.at(object.find("token")->asUid()->value), PlistValue("t"));
  const PlistValue& ownClass = objects.at(object.find("$class")->asUid()->value);
  EXPECT_EQ(ownClass, classDescription({"TestToken", "NSObject"}));

  // A Date becomes its own object, holding an "NS.time" real and a reference to an NSDate class
  // description.
  const PlistValue& date = objects.at(object.find("expirationDate")->asUid()->value);
  EXPECT_EQ(*date.find("NS.time"), PlistValue(100.0));
  EXPECT_EQ(objects.at(date.find("$class")->asUid()->value),
            classDescription({"NSDate", "NSObject"}));
}

// Archives already on users' disks are read by the same code that writes new ones: the
// bytes written for a fixed value stay exactly those of earlier releases (shared strings and
// numbers written once, UTF-16 text, "$" keys escaped, lengths above 15, class chains).
TEST_F(KeyedArchiverTest, WritesTheSameBytesAsEarlierReleases) {
  ArchiveValue::Dictionary value;
  // A key that starts with "$" and an integer key sit beside plain text keys. "plain" appears
  // three times, so writing it only once is part of the pinned bytes.
  value[ArchiveValue::Key(std::string("$dollar"))] = ArchiveValue("x");
  value[ArchiveValue::Key(std::string("k"))] = ArchiveValue("plain");
  value[ArchiveValue::Key(int64_t{7})] = ArchiveValue(ArchiveValue::Array{
      ArchiveValue("plain"), ArchiveValue("plain"), ArchiveValue::integer(3), ArchiveValue::integer(-2),
      ArchiveValue::real(0.5), ArchiveValue::boolean(true), ArchiveValue(ArchiveValue::Data{1, 2, 3}),
      ArchiveValue(ArchiveValue::Data(20, 9)), ArchiveValue(Date{-1.25})});
  // The key is sixteen characters long. The value mixes accented Latin, CJK and an emoji outside
  // the basic plane.
  value[ArchiveValue::Key(std::string("sixteen chars!!!"))] = ArchiveValue("Grüße, 東京 👩");
  value[ArchiveValue::Key(std::string("é"))] = ArchiveValue(ArchiveValue::Array{});
  // The whole archive as lowercase hex. A change of even one byte of layout, order or encoding in
  // the writer fails this check.
  const std::string expected =
      "62706c69737430305924617263686976657258246f626a656374735424746f70582476657273696f6e5f100f4e534b65"
      "796564417263686976657255246e756c6c5624636c617373574e532e6b6579735a4e532e6f626a656374738017800280"
      "0f801180138015a50e0f10111280038010801280148016a51415161718d3090a0b0c0d131007800e8004800580068007"
      "80088009800a800b800ca91d1e1f202122232425d2090b1b1c55706c61696e100313fffffffffffffffe233fe0000000"
      "00000009430102034f10140909090909090909090909090909090909090909574e532e74696d65800d23bff400000000"
      "0000d2092e2f305824636c61737365735a24636c6173736e616d65564e5344617465584e534f626a656374a23536d232"
      "333435574e534172726179a23936d2323338395724646f6c6c61725178516b5f10107369787465656e20636861727321"
      "21216c0047007200fc00df0065002c002067714eac0020d83ddc696100e9a0d2090b1b415c4e5344696374696f6e6172"
      "79a24436d232334344af10180708191a26262728292a2b2c2d31373a3b3c263d3e3f404254726f6f748001d146471200"
      "0186a0d4010203040506454801b300080012001b002000290189003b007d004100480050005b0067005d005f00610063"
      "00650077006d006f007100730075008400a40086009a0088008a008c008e0090009200940096009800a900af00b100ba"
      "00c300c400c800f200df00e700e9011e00f70100011b010b0112012e012b01230133013b013d013f0152016b016f016e"
      "01840181017401ab01a401a901ae00000000000002010000000000000049000000000000000000000000000001bc";
  auto bytes = KeyedArchiver::archivedData(ArchiveValue(value));
  ASSERT_TRUE(bytes);
  std::string hex;
  for (uint8_t byte : *bytes) hex += "0123456789abcdef"[byte >> 4], hex += "0123456789abcdef"[byte & 15];
  EXPECT_EQ(hex, expected);
  // kArchiveObjectClass allows any class, so this read only checks that the archive decodes back
  // to the same value.
  auto back = KeyedUnarchiver::unarchivedObjectOfClasses({kArchiveObjectClass}, *bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, ArchiveValue(value));
}

// Two lowercase digits per byte, high nibble first. For example, byte 0xA5 gives 165 >> 4 = 10,
// which is 'a', and 165 & 15 = 5, which is '5'.
std::string hexOf(const std::vector<uint8_t>& bytes) {
  std::string hex;
  for (uint8_t byte : bytes) hex += "0123456789abcdef"[byte >> 4], hex += "0123456789abcdef"[byte & 15];
  return hex;
}

// The size and a 64-bit FNV-1a hash of a large archive's bytes, as "size:hash".
std::string digestOf(const std::vector<uint8_t>& bytes) {
  uint64_t hash = 0xcbf29ce484222325ull;
  // Each byte is XORed in and the result multiplied, wrapping modulo 2^64 because the arithmetic
  // is unsigned.
  for (uint8_t byte : bytes) hash = (hash ^ byte) * 0x100000001b3ull;
  char text[40];
  // text needs at most twenty size digits, the colon, sixteen hash digits and the terminator, 38
  // bytes in all, which fit its 40.
  std::snprintf(text, sizeof text, "%zu:%016llx", bytes.size(), static_cast<unsigned long long>(hash));
  return text;
}

// Wraps one value and key as a record field, encoded with encodeObject each time the record is
// encoded. Text, data, dates, records and nullopt all convert to ArchiveValue on the way in.
std::function<void(KeyedArchiver&)> object(ArchiveValue value, std::string key) {
  return [value = std::move(value), key = std::move(key)](KeyedArchiver& coder) { coder.encodeObject(value, key); };
}

// Builds a TestRecord with the given fields; without a className, it writes itself as TestRecord.
std::shared_ptr<TestRecord> record(std::vector<std::function<void(KeyedArchiver&)>> fields,
                                   std::string className = TestRecord::kArchiveClassName) {
  auto made = std::make_shared<TestRecord>();
  made->fields = std::move(fields);
  made->className = std::move(className);
  return made;
}

// Archives of every shape our objects write keep the exact bytes of earlier releases: objects
// with fields of each kind, empty and absent values, text that is not plain ASCII, keys that
// need escaping or meet at a NUL, shared and nested objects, a reference cycle, and a graph
// large enough for two-byte references and four-byte offsets.
TEST_F(KeyedArchiverTest, ArchivesOfEveryShapeKeepTheirBytes) {
  // shared is referred to from middle, from the top record and from the list and map of the nested
  // case. It must be written once and referenced from each place.
  auto shared = record({object("leaf", "name")});
  // base writes itself under the generic object class name, and middle under a class name outside
  // ASCII.
  auto base = record({[](KeyedArchiver& coder) { coder.encodeInt64(7, "rank"); }}, kArchiveObjectClass);
  auto middle = record({object(shared, "shared"), object(base, "base")}, "Café");
  auto cyclic = std::make_shared<TestRecord>();
  // Refers to itself through a pointer that does not own it.
  cyclic->fields = {object(std::shared_ptr<TestRecord>(std::shared_ptr<void>(), cyclic.get()), "self"),
                    object("cycle", "name")};

  ArchiveValue::Array many;
  // Three hundred strings push the object count past what one-byte references can address.
  for (int i = 0; i < 300; ++i) many.emplace_back("item " + std::to_string(i));
  // Seventy thousand bytes place later objects beyond offset 65535, so two-byte offsets no longer
  // reach them.
  ArchiveValue::Data large(70000);
  // Each byte is i * 7 truncated to a byte; for example, i = 40 gives 280, stored as 24.
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<uint8_t>(i * 7);
  ArchiveValue::Dictionary numbered;
  // Twenty integer keys, 0 to 19, with values 0, 1000, up to 19000.
  for (int64_t i = 0; i < 20; ++i) numbered[ArchiveValue::Key(i)] = ArchiveValue::integer(i * 1000);
  // Long values: two equal ones are written once; one that differs only inside is not shared.
  ArchiveValue::Data longData(300, 0x5A);
  ArchiveValue::Data longDataChangedInside = longData;
  // Changed at one byte in the middle, so only a comparison of the whole contents tells it apart
  // from longData. The text below is changed the same way.
  longDataChangedInside[150] = 0;
  const std::string longText(300, 'L');
  std::string longTextChangedInside = longText;
  longTextChangedInside[150] = 'M';

  const double infinity = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    ArchiveValue root;
    std::string expected;  // the bytes in hex, or "size:hash" from digestOf for a large archive
  };
  // Each case pins the exact bytes of archiving its root; the two large ones are pinned by size
  // and hash.
  const Case cases[] = {
      {"every field kind, a shared object and nested containers", sampleItem(),
       "62706c69737430305924617263686976657258246f626a656374735424746f70582476657273696f6e5f100f4e534b657965"
       "64417263686976657255246e756c6c572424636c6173735624636c6173735961757468546f6b656e55627974657356636f75"
       "6e747354666c61675a6964656e7469666965725970726f64756374494455726174696f5f1012726567697374726174696f6e"
       "5374617475735973616d65546f6b656e8014801580038008800909800213ffffffffffffffd6233fd00000000000001002db"
       "090a0b0c0d0e0f101112131415161718191a1b1c1d1659633161422d5f78797a5e65787069726174696f6e44617465567374"
       "617475735e73746f7261676556657273696f6e55746f6b656e8007800510018004d50a2021222324252626275a617574682d"
       "746f6b656e574e532e74696d658006234088ac0000000000d20a2a2b2c5824636c61737365735a24636c6173736e616d6556"
       "4e5344617465584e534f626a656374a23132d22e2f30315954657374546f6b656ea23532d22e2f3435430001ff574e532e6b"
       "6579735a4e532e6f626a65637473800e800a800fa23c3d800b8010a23f40d30a38393a3b3e5431373130800ca144800da146"
       "d30a38393a4345100510035c4e5344696374696f6e617279a24b32d22e2f4a4b546c6973748013801180128000a3505152d2"
       "0a394e4f5161233ff8000000000000574e534172726179a25732d22e2f56575d6e6f742074686520636c6173735854657374"
       "4974656da25b32d22e2f5a5baf101607081e1f28292d33363741424748494c4d535455585954726f6f748001d15d5e120001"
       "86a0d40102030405065c5f025a00080012001b002000290232003b00c7004100490050005a00600067006c00770081008700"
       "9c00a600a800aa00ac00ae00b000b100b300bc00c500de011b00e800f700fe010d0113011501170119012601440131013901"
       "3b017001490152016d015d01640182017f0175018701ae018b0193019e01a401a001a201ab01a701a901b501c201bc01ba01"
       "c001be01c901cb01dd01da01cd01e201f301e701ef01e901eb01ed01f801fa020e020b02030213022d022a02210252024b02"
       "5002550000000000000201000000000000006000000000000000000000000000000263"},
      {"empty, absent and extreme values",
       record({object(std::string(), "empty text"), object(ArchiveValue::Data{}, "empty data"),
               object(std::nullopt, "absent"), object(ArchiveValue::Array{}, "empty list"),
               object(ArchiveValue::Dictionary{}, "empty map"),
               [](KeyedArchiver& coder) {
                 // Integer extremes and a 32-bit -1 must survive exactly. The doubles add signed
                 // zero, negative infinity and a NaN, whose bits the expected bytes also fix.
                 coder.encodeInt64(0, "zero");
                 coder.encodeInt64(std::numeric_limits<int64_t>::min(), "min");
                 coder.encodeInt64(std::numeric_limits<int64_t>::max(), "max");
                 coder.encodeInt32(-1, "minus one");
                 coder.encodeBool(false, "no");
                 coder.encodeBool(true, "yes");
                 coder.encodeDouble(-0.0, "negative zero");
                 coder.encodeDouble(-std::numeric_limits<double>::infinity(), "minus infinity");
                 coder.encodeDouble(std::nan(""), "not a number");
               },
               object(ArchiveValue::boolean(true), "true object"), object(ArchiveValue::integer(1), "one"),
               object(ArchiveValue::real(1.0), "one as real"), object(Date{0}, "reference date"),
               object(Date{-978307200.5}, "1970"), object(Date{1e12}, "far"), object(Date{infinity}, "never")}),
       "62706c69737430305924617263686976657258246f626a656374735424746f70582476657273696f6e5f100f4e534b657965"
       "64417263686976657255246e756c6c5624636c617373543139373056616273656e745a656d70747920646174615a656d7074"
       "79206c69737459656d707479206d61705a656d707479207465787453666172536d6178536d696e5e6d696e757320696e6669"
       "6e697479596d696e7573206f6e655d6e65676174697665207a65726f556e65766572526e6f5c6e6f742061206e756d626572"
       "536f6e655b6f6e65206173207265616c5e7265666572656e636520646174655b74727565206f626a65637453796573547a65"
       "726f8010800d80008003800480068002800e137fffffffffffffff13800000000000000023fff000000000000013ffffffff"
       "ffffffff238000000000000000800f08237ff80000000000008009800a800b8008091000df1016090a0b0c0d0e0f10111213"
       "1415161718191a1b1c1d1e1f202122232425262728292a2b2c2d2e2f303132333450405a4e532e6f626a656374738005a0d2"
       "0938393a5824636c61737365735a24636c6173736e616d65574e534172726179584e534f626a656374a23f40d23c3d3e3f57"
       "4e532e6b6579738007a0a0d30942384344455c4e5344696374696f6e617279a24840d23c3d47481001233ff0000000000000"
       "574e532e74696d65800c230000000000000000d2094c4d4e564e5344617465a25140d23c3d505123c1cd27e440400000d209"
       "4c4d5323426d1a94a2000000d2094c4d55237ff0000000000000d2094c4d575a546573745265636f7264a25a40d23c3d595a"
       "af101107083536373b414633494a4b4f5254565854726f6f748001d15c5d12000186a0d40102030405065b5e027b00080012"
       "001b002000290258003b015000410048004d0054005f006a0074007f00830087008b009a00a400b200b800bb00c800cc00d8"
       "00e700f300f700fc00fe01000102010401060108010a010c0115011e012701300139013b013c014501470149014b014d014e"
       "017f0180018f0181018c018e01bc0194019d01b901a801b001cd01c101c901cb01cc01e401e101d401e901eb020701f401fc"
       "01fe02160213020c0224021b02320229024002370253025002450273026c027102760000000000000201000000000000005f"
       "00000000000000000000000000000284"},
      {"text and keys",
       record({object("Grüße, 東京 👩‍💻", "unicode"), object(std::string("\xff\xfe" "ab\xc3"), "broken UTF-8"),
               object(std::string("before\0after", 12), "inner NUL"), object(std::string(300, 'x'), "long"),
               object("plain", "ключ"), object("x", "$dollar"), object("y", "$$two"), object("first", "twice"),
               object("second", "twice"), object("a", std::string("k\0a", 3)), object("b", std::string("k\0b", 3)),
               object("c", "k"), [](KeyedArchiver& coder) { coder.encodeInt64(5, ""); }}),
       "62706c69737430305924617263686976657258246f626a656374735424746f70582476657273696f6e5f100f4e534b657965"
       "64417263686976657255246e756c6c505624242474776f582424646f6c6c61725624636c6173735c62726f6b656e20555446"
       "2d3859696e6e6572204e554c516b546c6f6e6755747769636557756e69636f646564043a043b044e0447100580088007800e"
       "80038004800c8005800a80028006db090a0b0c0d0e0f101112131415161718191a1b1c1d1e6f100f0047007200fc00df0065"
       "002c002067714eac0020d83ddc69200dd83ddcbb65fffdfffd00610062fffd566265666f72655f11012c7878787878787878"
       "7878787878787878787878787878787878787878787878787878787878787878787878787878787878787878787878787878"
       "7878787878787878787878787878787878787878787878787878787878787878787878787878787878787878787878787878"
       "7878787878787878787878787878787878787878787878787878787878787878787878787878787878787878787878787878"
       "7878787878787878787878787878787878787878787878787878787878787878787878787878787878787878787878787878"
       "7878787878787878787878787878787878787878787878787878787878787878787878787878787878787878787878787878"
       "78787878787878787878787878787878787878787878787878787878787878787878787878787878787855706c61696e5178"
       "5179556669727374567365636f6e645161516251635824636c61737365735a24636c6173736e616d655a546573745265636f"
       "7264584e534f626a656374a22f30d22c2d2e2faf100f07081f202122232425262728292a2b54726f6f748001d13233120001"
       "86a0d40102030405063134028c00080012001b00200029026b003b00a4004100420049005200590066007000720077007d00"
       "85008e00900092009400960098009a009c009e00a000a200bb00dc00e700ee021e022402260228022e023502370239026602"
       "3b02440263024f025a0284027d028202870000000000000201000000000000003500000000000000000000000000000295"},
      {"nested and shared objects, a cycle",
       record({object(middle, "middle"), object(shared, "again"), object(cyclic, "cyclic"),
               object(ArchiveValue::Array{shared, middle, ArchiveValue("s"), ArchiveValue()}, "list"),
               object(ArchiveValue::Dictionary{{ArchiveValue::Key(int64_t{2}), shared},
                                               {ArchiveValue::Key(std::string("k")),
                                                ArchiveValue::Array{ArchiveValue::Array{ArchiveValue::integer(1)}}}},
                      "map")}),
       "62706c69737430305924617263686976657258246f626a656374735424746f70582476657273696f6e5f100f4e534b657965"
       "64417263686976657255246e756c6c5624636c61737355616761696e566379636c6963546c697374536d6170566d6964646c"
       "65800580038009800b800e8002d6090a0b0c0d0e0f101112131454626173655673686172656480088006d309161718191054"
       "6e616d658004d2091b0f1c546c6561665824636c61737365735a24636c6173736e616d655a546573745265636f7264584e53"
       "4f626a656374a22223d21f2021225472616e6b80071007d209252627a123d21f2029236400430061006600e9a22c23d21f20"
       "2b2c5473656c66800ad3091b2e0f2f11556379636c655a4e532e6f626a65637473800d800c8000a410143536d20932333451"
       "73574e534172726179a23a23d21f20393a574e532e6b6579738014800f8010a23f408011a21042d3093c323d3e411002516b"
       "8012a147d2093233468013a14ad20932334910015c4e5344696374696f6e617279a24e23d21f204d4eaf10150708151a1d1e"
       "24282a2d303137383b434445484b4c54726f6f748001d1505112000186a0d40102030405064f5201ae00080012001b002000"
       "290187003b007100410048004e0055005a005e006500670069006b006d006f008e007e0083008a008c009c0095009a00a100"
       "d100a600af00ce00ba00c500df00d600db00dd00e600e400f700f400eb010300fc0101010a01260110011b0121011d011f01"
       "2b01380135012d0153013d0145014b014701490150014e015a015c01620160015e016b0169016701700182017f017201a601"
       "9f01a401a900000000000002010000000000000053000000000000000000000000000001b7"},
      {"long values, equal and differing inside",
       record({object(longData, "data"), object(longData, "same data"), object(longDataChangedInside, "other data"),
               object(longText, "text"), object(longText, "same text"), object(longTextChangedInside, "other text")}),
       "1557:ccf0be0f03446648"},
      {"a large graph", record({object(many, "many"), object(large, "large"), object(numbered, "numbered")}),
       "78074:59e07fab367467ef"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Error error;
    auto bytes = KeyedArchiver::archivedData(c.root, &error);
    ASSERT_TRUE(bytes) << error.localizedDescription();
    // An expected value containing ':' is a digest from digestOf; otherwise it is the full hex.
    EXPECT_EQ(c.expected.find(':') == std::string::npos ? hexOf(*bytes) : digestOf(*bytes), c.expected);
  }
}

// The width of every reference follows the number of objects in the archive: archives on both
// sides of the one-to-two and two-to-four byte steps are exactly what writing their decoded
// tree gives.
TEST_F(KeyedArchiverTest, ReferenceWidthsStepWithTheNumberOfObjects) {
  // For each value of around, the counts around - 1, around and around + 1 are archived. Each
  // archive is checked for the reference width its trailer records.
  for (const size_t around : {116, 32756}) {
    std::set<uint8_t> widths;
    for (size_t count = around - 1; count <= around + 1; ++count) {
      ArchiveValue::Array strings;
      for (size_t i = 0; i < count; ++i) strings.emplace_back("s" + std::to_string(i));
      auto bytes = KeyedArchiver::archivedData(ArchiveValue(std::move(strings)));
      ASSERT_TRUE(bytes);
      auto tree = decodePlist(*bytes);
      ASSERT_TRUE(tree);
      // Re-encoding the decoded tree must give the same bytes, so the archiver chooses widths
      // exactly as encodePlist does.
      EXPECT_EQ(encodePlist(*tree, PlistFormat::Binary), bytes) << count << " strings";
      // A binary plist ends in a 32-byte trailer whose eighth byte is the object reference size.
      // That byte sits 32 - 7 = 25 bytes from the end.
      widths.insert((*bytes)[bytes->size() - 25]);  // the trailer's reference width
    }
    // Exactly two widths among the three counts means a step falls inside this window.
    EXPECT_EQ(widths.size(), 2u) << "around " << around << " strings";
  }
}

// An archive written while a thread ends (from the destructor of one of its thread_local
// objects, after the archiver's own per-thread state is gone) is whole, and nothing of it is
// left behind.
TEST_F(KeyedArchiverTest, AnArchiveWrittenWhileItsThreadEndsIsWhole) {
  std::optional<std::vector<uint8_t>> bytes;
  // bytes is captured by reference and written by atTheEnd's destructor as the thread exits.
  // join() returns only after that destructor has run, so the check below sees the result.
  std::thread([&bytes] {
    struct ArchivesAtTheEnd {
      std::optional<std::vector<uint8_t>>* out;
      ~ArchivesAtTheEnd() { *out = KeyedArchiver::archivedData(ArchiveValue("at the end")); }
    };
    thread_local ArchivesAtTheEnd atTheEnd{&bytes};
    // Made after atTheEnd, so the thread lets the archiver's state go before that one ends.
    EXPECT_TRUE(KeyedArchiver::archivedData(ArchiveValue("first")));
  }).join();
  ASSERT_TRUE(bytes);
  // Reading the archive back checks that it is whole, not merely non-empty.
  EXPECT_EQ(KeyedUnarchiver::unarchivedObjectOfClasses({kArchiveStringClass}, *bytes), ArchiveValue("at the end"));
}

TEST_F(KeyedArchiverTest, RefusesClassesThatAreNotAllowed) {
  auto bytes = *KeyedArchiver::archivedData(sampleItem());
  Error error;

  // The root itself.
  EXPECT_FALSE(KeyedUnarchiver::unarchivedObjectOfClasses({kArchiveStringClass}, bytes, &error));
  EXPECT_EQ(error.domain, kCocoaErrorDomain);
  EXPECT_EQ(error.code, kCoderReadCorruptError);
  // The failure reason names the refused class.
  EXPECT_NE(error.userInfo.at(kErrorLocalizedFailureReasonKey).asString()->find("TestItem"),
            std::string::npos);

  // A field of the wrong class inside an object fails the whole read.
  auto wrongField = rawArchive(
      {PlistValue("$null"),
       PlistValue::Dictionary{{"token", PlistValue(PlistUid{3})},
                              {"$class", PlistValue(PlistUid{2})}},
       classDescription({"TestToken", "NSObject"}),
       PlistValue::Dictionary{{"NS.time", PlistValue(1.0)}, {"$class", PlistValue(PlistUid{4})}},
       classDescription({"NSDate", "NSObject"})});
  // TestToken reads "token" as text, but object 3 is a date. The error from that one field fails
  // the whole read.
  EXPECT_FALSE(KeyedUnarchiver::unarchivedObjectOfClass<TestToken>(wrongField, &error));
  EXPECT_EQ(error.code, kCoderReadCorruptError);

  // Collections check their members against the same classes.
  auto dateInDictionary = *KeyedArchiver::archivedData(ArchiveValue(
      ArchiveValue::Dictionary{{ArchiveValue::Key(std::string("k")), ArchiveValue(Date{1})}}));
  // NSDate is not among the allowed classes, so a date inside an otherwise allowed dictionary
  // fails the read.
  EXPECT_FALSE(KeyedUnarchiver::unarchivedObjectOfClasses(
      {kArchiveDictionaryClass, kArchiveStringClass}, dateInDictionary, &error));

  // An archive cannot pass a class off as an allowed one through its "$classes" chain.
  auto forged =
      rawArchive({PlistValue("$null"),
                  PlistValue::Dictionary{{"token", PlistValue(PlistUid{3})},
                                         {"$class", PlistValue(PlistUid{2})}},
                  classDescription({"TestToken", "NSString", "NSObject"}), PlistValue("x")});
  // The chain lists NSString, but the class named first is TestToken, which is not allowed. Naming
  // an allowed class further up the chain gains nothing.
  EXPECT_FALSE(KeyedUnarchiver::unarchivedObjectOfClasses({kArchiveStringClass}, forged, &error));
  EXPECT_EQ(error.code, kCoderReadCorruptError);

  // An unknown class is refused even when every class is allowed.
  auto unknown =
      rawArchive({PlistValue("$null"), PlistValue::Dictionary{{"$class", PlistValue(PlistUid{2})}},
                  classDescription({"NoSuchClass", "NSObject"})});
  // kArchiveObjectClass allows every class, yet NoSuchClass is not registered.
  EXPECT_FALSE(KeyedUnarchiver::unarchivedObjectOfClasses({kArchiveObjectClass}, unknown, &error));
}

TEST_F(KeyedArchiverTest, MapsArchivedClassNames) {
  auto legacy = std::make_shared<TestLegacyTokenInfo>();
  legacy->archivedName = "OldTokenInfo";
  legacy->token = "legacy-token";
  auto bytes = *KeyedArchiver::archivedData(legacy);

  Error error;
  EXPECT_FALSE(KeyedUnarchiver::unarchivedObjectOfClass<TestLegacyTokenInfo>(bytes, &error))
      << "unmapped, the archived name is an unknown class";

  auto unarchiver = KeyedUnarchiver::forReadingFromData(bytes, &error);
  ASSERT_TRUE(unarchiver);
  // Maps the archived name onto the registered class: the registered name comes first, the name in
  // the archive second.
  unarchiver->setClass(TestLegacyTokenInfo::kArchiveClassName, "OldTokenInfo");
  // "root" is the key under which $top holds the root, so decoding that key reads the whole
  // object.
  auto info = unarchiver->decodeObjectOfClass<TestLegacyTokenInfo>("root");
  ASSERT_TRUE(info);
  EXPECT_FALSE(unarchiver->error());
  EXPECT_EQ(info->token, "legacy-token");
}

TEST_F(KeyedArchiverTest, ReadsMutableVariantsAndOtherArchiversLayouts) {
  // As another archiver writes them: mutable classes with full chains, a string and data
  // wrapped in objects, a plain number, an integer key, and a null member.
  auto bytes = rawArchive({
      PlistValue("$null"),
      PlistValue::Dictionary{
          {"NS.keys", PlistValue::Array{PlistUid{3}, PlistUid{4}, PlistUid{9}}},
          {"NS.objects", PlistValue::Array{PlistUid{5}, PlistUid{7}, PlistUid{0}}},
          {"$class", PlistUid{2}}},
      classDescription({"NSMutableDictionary", "NSDictionary", "NSObject"}),
      PlistValue("name"),
      PlistValue(7),
      PlistValue::Dictionary{{"NS.string", PlistValue("Ada")}, {"$class", PlistUid{6}}},
      classDescription({"NSMutableString", "NSString", "NSObject"}),
      PlistValue::Dictionary{{"NS.data", PlistValue(PlistValue::Data{1, 2})},
                             {"$class", PlistUid{8}}},
      classDescription({"NSMutableData", "NSData", "NSObject"}),
      PlistValue("empty"),
  });
  Error error;
  // Only the immutable classes are allowed, yet the mutable classes in this archive are read as
  // them.
  auto value = KeyedUnarchiver::unarchivedObjectOfClasses(
      {kArchiveDictionaryClass, kArchiveStringClass, kArchiveNumberClass, kArchiveDataClass}, bytes,
      &error);
  ASSERT_TRUE(value) << error.localizedDescription();
  // Key object 3, "name", maps to the wrapped string at 5. Integer key 7 at object 4 maps to the
  // wrapped data at 7. "empty" at 9 maps to $null, which reads as a null value.
  EXPECT_EQ(*value->find("name"), ArchiveValue("Ada"));
  EXPECT_EQ(*value->find(int64_t{7}), ArchiveValue(ArchiveValue::Data{1, 2}));
  EXPECT_TRUE(value->find("empty")->isNull());
}

TEST_F(KeyedArchiverTest, RejectsMalformedArchivesWithAnError) {
  PlistValue arrayClass = classDescription({"NSArray", "NSObject"});
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  // Cases include bytes that are no plist at all, an XML plist without the archive keys, a root of
  // 99 in a one-object table, and an array holding itself. Others are one key with no objects, a
  // date without NS.time, an object without "$class", and a member that is text instead of a uid.
  std::vector<Case> cases = {
      {"not a property list", {'n', 'o', 'p', 'e'}},
      {"a plain property list",
       *encodePlist(PlistValue(PlistValue::Dictionary{{"a", PlistValue(1)}}), PlistFormat::Xml)},
      {"reference out of range", rawArchive({PlistValue("$null")}, 99)},
      {"array containing itself",
       rawArchive({PlistValue("$null"),
                   PlistValue::Dictionary{{"NS.objects", PlistValue::Array{PlistUid{1}}},
                                          {"$class", PlistUid{2}}},
                   arrayClass})},
      {"keys and objects of different lengths",
       rawArchive({PlistValue("$null"),
                   PlistValue::Dictionary{{"NS.keys", PlistValue::Array{PlistUid{3}}},
                                          {"NS.objects", PlistValue::Array{}},
                                          {"$class", PlistUid{2}}},
                   classDescription({"NSDictionary", "NSObject"}), PlistValue("k")})},
      {"date without time",
       rawArchive({PlistValue("$null"), PlistValue::Dictionary{{"$class", PlistUid{2}}},
                   classDescription({"NSDate", "NSObject"})})},
      {"object without class", rawArchive({PlistValue("$null"), PlistValue::Dictionary{}})},
      {"array member that is no reference",
       rawArchive({PlistValue("$null"),
                   PlistValue::Dictionary{{"NS.objects", PlistValue::Array{PlistValue("x")}},
                                          {"$class", PlistUid{2}}},
                   arrayClass})},
  };
  // Arrays nested far deeper than any real archive.
  PlistValue::Array deep{PlistValue("$null"), arrayClass};
  // Objects 2 to 1999 each hold an array referring to the next, and object 2000 is the text, so
  // the root at 2 is 1998 arrays deep. Object 1 is the class they all share.
  for (uint64_t i = 2; i < 2000; ++i) {
    deep.push_back(PlistValue::Dictionary{{"NS.objects", PlistValue::Array{PlistUid{i + 1}}},
                                          {"$class", PlistUid{1}}});
  }
  deep.push_back(PlistValue("bottom"));
  cases.push_back({"deep nesting", rawArchive(deep, 2)});
  // In XML, nested past what libplist's tree can be freed from (it frees by recursion).
  auto xmlArrays = [](size_t depth, bool closed) {
    const std::string xml = testing::nestedXmlArrays("<plist version=\"1.0\"><dict><key>$objects</key><array>", depth,
                                                     closed, "</array></dict></plist>");
    return std::vector<uint8_t>(xml.begin(), xml.end());
  };
  // The first never closes its arrays; the second closes every one. Both must come back as errors.
  cases.push_back({"XML of 180,000 arrays never closed", xmlArrays(180000, false)});
  cases.push_back({"XML arrays nested 200,000 deep", xmlArrays(200000, true)});

  // Every case must fail with the corrupt-read code even though every class is allowed.
  for (const auto& c : cases) {
    Error error;
    EXPECT_FALSE(KeyedUnarchiver::unarchivedObjectOfClasses({kArchiveObjectClass}, c.bytes, &error))
        << c.name;
    EXPECT_EQ(error.domain, kCocoaErrorDomain) << c.name;
    EXPECT_EQ(error.code, kCoderReadCorruptError) << c.name;
  }
}

// A dictionary referred to by every value of the one above it, `levels` deep, `width` keys
// each: read, each level holds width copies of the next, width^levels values in all. Shared so
// within reason the archive reads whole; past what an archive may take in memory, however
// large the archive, the read fails at once.
TEST_F(KeyedArchiverTest, RefusesAnArchiveWhoseSharedValuesWouldGrowPastItsSize) {
  // For sharedLevels(3, 2) the table is: $null, the class, "k0" at 2, "k1" at 3, the dictionaries
  // at 4, 5 and 6 with the root at 4, and the number 7 at 7.
  auto sharedLevels = [&](uint64_t levels, uint64_t width, size_t padding = 0) {
    // $null, the class, `width` keys, then the dictionaries from the top down and the number
    // at the bottom.
    PlistValue::Array objects{PlistValue("$null"), classDescription({"NSDictionary", "NSObject"})};
    PlistValue::Array keys;
    for (uint64_t i = 0; i < width; ++i) {
      keys.emplace_back(PlistUid{objects.size()});
      objects.emplace_back("k" + std::to_string(i));
    }
    const uint64_t top = objects.size();
    for (uint64_t level = 0; level < levels; ++level) {
      // Every value of one level refers to the next level's dictionary. The values of the last
      // level refer to the number placed right after it.
      const PlistValue::Array values(width, PlistValue(PlistUid{top + level + 1}));
      objects.emplace_back(PlistValue::Dictionary{{"NS.keys", keys}, {"NS.objects", values}, {"$class", PlistUid{1}}});
    }
    objects.emplace_back(7);
    // Bytes no value refers to, which make the archive larger, not its tree.
    if (padding > 0) objects.emplace_back(std::string(padding, 'p'));
    return rawArchive(objects, top);
  };
  const std::set<std::string> classes = {kArchiveDictionaryClass, kArchiveStringClass, kArchiveNumberClass};

  Error error;
  // (3, 2) reads into 2^3 = 8 copies of 7 under three levels of k0 and k1, as the expected value
  // below spells out.
  const auto small = KeyedUnarchiver::unarchivedObjectOfClasses(classes, sharedLevels(3, 2), &error);
  ASSERT_TRUE(small) << error.localizedDescription();
  const ArchiveValue bottom = ArchiveValue::Dictionary{{std::string("k0"), ArchiveValue::integer(7)},
                                                       {std::string("k1"), ArchiveValue::integer(7)}};
  const ArchiveValue middle = ArchiveValue::Dictionary{{std::string("k0"), bottom}, {std::string("k1"), bottom}};
  EXPECT_EQ(*small, (ArchiveValue::Dictionary{{std::string("k0"), middle}, {std::string("k1"), middle}}));

  // Under 1 KB, 14^6 (some 7.5 million) values.
  const auto huge = sharedLevels(6, 14);
  // The archive stays tiny, so the refusal must come from the expanded count, not from the input
  // size.
  ASSERT_LT(huge.size(), 1024u);
  EXPECT_FALSE(KeyedUnarchiver::unarchivedObjectOfClasses(classes, huge, &error));
  EXPECT_EQ(error.code, kCoderReadCorruptError);
  EXPECT_EQ(error.userInfo[kErrorLocalizedFailureReasonKey],
            PlistValue("the archive reads into more than an archive may take in memory"));

  // The same in an archive of 8 MB: its size allows it no more.
  error = Error{};
  // 8 << 20 bytes of unreferenced padding; even an archive this large may not expand to 14^6
  // values.
  EXPECT_FALSE(KeyedUnarchiver::unarchivedObjectOfClasses(classes, sharedLevels(6, 14, 8 << 20), &error));
  EXPECT_EQ(error.code, kCoderReadCorruptError);
}

// What an archive reads into is held to one budget whatever the archive's size, each value
// counted as it takes memory, a null one too: one array of 100,000 references read once fits,
// read twice it does not, though a larger archive of such an array is some hundred KB.
TEST_F(KeyedArchiverTest, HoldsWhatAnArchiveReadsIntoToOneBudgetWhateverItsSize) {
  const PlistValue arrayClass = classDescription({"NSArray", "NSObject"});
  // $null, the class, a number, an array of `members` references to `member`, and the root:
  // an array referring `times` to that one.
  auto sharedArray = [&](uint64_t members, uint64_t member, uint64_t times) {
    PlistValue::Array objects{PlistValue("$null"), arrayClass, PlistValue(7)};
    objects.emplace_back(PlistValue::Dictionary{{"NS.objects", PlistValue::Array(members, PlistUid{member})},
                                                {"$class", PlistUid{1}}});
    objects.emplace_back(
        PlistValue::Dictionary{{"NS.objects", PlistValue::Array(times, PlistUid{3})}, {"$class", PlistUid{1}}});
    return rawArchive(objects, 4);
  };
  const std::set<std::string> classes = {kArchiveArrayClass, kArchiveNumberClass};
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool readable;
  };
  const std::vector<Case> cases = {
      {"100,000 numbers once", sharedArray(100000, 2, 1), true},
      {"100,000 numbers twice", sharedArray(100000, 2, 2), false},
      {"100,000 nulls 30 times", sharedArray(100000, 0, 30), false},
  };
  for (const auto& c : cases) {
    Error error;
    const auto read = KeyedUnarchiver::unarchivedObjectOfClasses(classes, c.bytes, &error);
    EXPECT_EQ(read.has_value(), c.readable) << c.name;
    if (c.readable) {
      ASSERT_TRUE(read) << c.name << ": " << error.localizedDescription();
      // The root's first member is the inner array of 100,000 entries.
      EXPECT_EQ(read->asArray()->at(0).asArray()->size(), 100000u) << c.name;
    } else {
      EXPECT_EQ(error.code, kCoderReadCorruptError) << c.name;
    }
  }
}

// An archive another archiver wrote with shared values (200 sources referring to one
// dictionary of 200 counts, some 10 KB) reads into a copy at each reference; written back, the
// equal copies are one value again, so the archive stays as small as it was and reads back
// alike. Collections that are not equal, and archives without copies, are written as before.
TEST_F(KeyedArchiverTest, AnArchiveWithSharedValuesIsWrittenBackAsSmall) {
  PlistValue::Array objects{PlistValue("$null"), classDescription({"NSDictionary", "NSObject"})};
  PlistValue::Array sources, reasons, counts;
  // Sources take objects 2 to 201. Reasons and counts then alternate from 202 to 601, with reason
  // i being the integer i and count i being 1000 + i.
  for (int i = 0; i < 200; ++i) {
    sources.emplace_back(PlistUid{objects.size()});
    objects.emplace_back("source " + std::to_string(i));
  }
  for (int i = 0; i < 200; ++i) {
    reasons.emplace_back(PlistUid{objects.size()});
    objects.emplace_back(i);
    counts.emplace_back(PlistUid{objects.size()});
    objects.emplace_back(1000 + i);
  }
  // Object 602 is the one dictionary that all 200 sources refer to; the root follows at 603.
  const uint64_t shared = objects.size();
  objects.emplace_back(PlistValue::Dictionary{{"NS.keys", reasons}, {"NS.objects", counts}, {"$class", PlistUid{1}}});
  const uint64_t top = objects.size();
  objects.emplace_back(PlistValue::Dictionary{
      {"NS.keys", sources}, {"NS.objects", PlistValue::Array(200, PlistUid{shared})}, {"$class", PlistUid{1}}});
  const auto archive = rawArchive(objects, top);
  ASSERT_LT(archive.size(), 12000u);

  const std::set<std::string> classes = {kArchiveDictionaryClass, kArchiveStringClass, kArchiveNumberClass};
  Error error;
  const auto read = KeyedUnarchiver::unarchivedObjectOfClasses(classes, archive, &error);
  ASSERT_TRUE(read) << error.localizedDescription();
  // The read expands to 200 equal dictionaries of 200 counts each, 40,000 values.
  ASSERT_EQ(read->asDictionary()->size(), 200u);
  auto written = KeyedArchiver::archivedData(*read);
  ASSERT_TRUE(written);
  // Written back within 1 KB of the original, so the equal copies were merged, not written 200
  // times.
  EXPECT_LT(written->size(), archive.size() + 1024);
  EXPECT_EQ(KeyedUnarchiver::unarchivedObjectOfClasses(classes, *written, &error), read);
  // Written again, it is the same archive.
  EXPECT_EQ(KeyedArchiver::archivedData(*KeyedUnarchiver::unarchivedObjectOfClasses(classes, *written)), written);

  // Equal collections inside objects of our own classes, and beside different ones.
  auto item = std::make_shared<TestItem>();
  // x and y hold equal lists, z a different list, and keys 4 and 5 equal empty dictionaries. The
  // round trip must keep each value even where copies are merged.
  const ArchiveValue list = ArchiveValue::Array{ArchiveValue("a"), ArchiveValue::integer(1)};
  item->counts = ArchiveValue::Dictionary{{ArchiveValue::Key(std::string("x")), list},
                                          {ArchiveValue::Key(std::string("y")), list},
                                          {ArchiveValue::Key(std::string("z")), ArchiveValue::Array{ArchiveValue("a")}},
                                          {ArchiveValue::Key(int64_t{4}), ArchiveValue::Dictionary{}},
                                          {ArchiveValue::Key(int64_t{5}), ArchiveValue::Dictionary{}}};
  auto bytes = KeyedArchiver::archivedData(item);
  ASSERT_TRUE(bytes);
  auto back = KeyedUnarchiver::unarchivedObjectOfClass<TestItem>(*bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->counts, item->counts);
}

// Nothing is written that the unarchiver would refuse: values nested deeper than it reads,
// or more of them than it takes.
TEST_F(KeyedArchiverTest, WritesNoArchiveTheUnarchiverRefuses) {
  auto nested = [](size_t depth) {
    ArchiveValue value("leaf");
    for (size_t i = 0; i < depth; ++i) value = ArchiveValue(ArchiveValue::Array{std::move(value)});
    return value;
  };
  const std::set<std::string> classes = {kArchiveArrayClass, kArchiveStringClass, kArchiveNumberClass};
  // 255 levels of arrays around the text is the deepest that is written and then read back.
  auto deepest = KeyedArchiver::archivedData(nested(255));
  ASSERT_TRUE(deepest);
  EXPECT_EQ(KeyedUnarchiver::unarchivedObjectOfClasses(classes, *deepest), nested(255));
  Error error;
  // One level more is refused when writing, with kCoderInvalidValueError, so no unreadable archive
  // is produced.
  EXPECT_FALSE(KeyedArchiver::archivedData(nested(256), &error));
  EXPECT_EQ(error.code, kCoderInvalidValueError);
  ArchiveValue::Array many;
  for (int i = 0; i < 200000; ++i) many.push_back(ArchiveValue::integer(i));
  // 200,000 integers are more than the unarchiver takes, so writing fails; 60,000 fit and round
  // trip.
  EXPECT_FALSE(KeyedArchiver::archivedData(ArchiveValue(many)));
  many.resize(60000);
  auto fits = KeyedArchiver::archivedData(ArchiveValue(many));
  ASSERT_TRUE(fits);
  EXPECT_EQ(KeyedUnarchiver::unarchivedObjectOfClasses(classes, *fits), ArchiveValue(many));
}

// Each class description is resolved once, however many objects name it: 2,000 values naming
// a chain of 2,000 classes unknown here before NSDictionary read whole with some thousands of
// class look-ups, not millions.
TEST_F(KeyedArchiverTest, ResolvesEachClassChainOnce) {
  std::vector<std::string> chain;
  for (int i = 0; i < 2000; ++i) chain.push_back("Unknown" + std::to_string(i));
  // The chain names 2,000 unknown classes before NSDictionary, 2,002 entries in all, and every
  // dictionary refers to it.
  chain.insert(chain.end(), {"NSDictionary", "NSObject"});
  PlistValue::Array objects{PlistValue("$null"), classDescription(chain), classDescription({"NSArray", "NSObject"})};
  PlistValue::Array members;
  for (int i = 0; i < 2000; ++i) {
    members.emplace_back(PlistUid{objects.size()});
    objects.emplace_back(PlistValue::Dictionary{
        {"NS.keys", PlistValue::Array{}}, {"NS.objects", PlistValue::Array{}}, {"$class", PlistUid{1}}});
  }
  const uint64_t root = objects.size();
  objects.emplace_back(PlistValue::Dictionary{{"NS.objects", members}, {"$class", PlistUid{2}}});

  // lookups() counts registry look-ups, so only the difference across this one read is checked.
  const uint64_t before = KeyedClassRegistry::lookups();
  Error error;
  const auto read = KeyedUnarchiver::unarchivedObjectOfClasses({kArchiveArrayClass, kArchiveDictionaryClass},
                                                               rawArchive(objects, root), &error);
  ASSERT_TRUE(read) << error.localizedDescription();
  EXPECT_EQ(read->asArray()->size(), 2000u);
  EXPECT_EQ(read->asArray()->back(), ArchiveValue(ArchiveValue::Dictionary{}));
  // Walking the chain once per object would cost about 2,000 × 2,002, some four million look-ups.
  // Fewer than 4,000 shows the chain was resolved once.
  EXPECT_LT(KeyedClassRegistry::lookups() - before, 4000u);
}

// The same archive with one more top-level entry, whose text (a byte above 0x7F in an ASCII
// string) the unarchiver's own reading of the file leaves to decodePlist: this archive is
// read from decodePlist's tree instead.
std::vector<uint8_t> readThroughTheTree(const std::vector<uint8_t>& bytes) {
  PlistValue tree = *decodePlist(bytes);
  const std::string marker = "left to the tree";
  // Adds an entry the unarchiver does not use, so what the archive holds is unchanged.
  tree.asDictionary()->emplace("$unread", PlistValue(marker));
  auto out = *encodePlist(tree, PlistFormat::Binary);
  // The search expects encodePlist to store the marker as one-byte text laid out contiguously.
  // Only its last character is replaced.
  auto at = std::search(out.begin(), out.end(), marker.begin(), marker.end());
  at[marker.size() - 1] = 0xE9;
  return out;
}

// Whatever the bytes, reading the archive from the file and from decodePlist's tree gives the
// same objects and the same errors.
TEST_F(KeyedArchiverTest, ReadsAlikeFromTheFileAndFromTheTree) {
  PlistValue arrayClass = classDescription({"NSArray", "NSObject"});
  const auto item = *KeyedArchiver::archivedData(sampleItem());
  PlistValue::Array deep{PlistValue("$null"), arrayClass};
  for (uint64_t i = 2; i < 400; ++i) {
    deep.push_back(PlistValue::Dictionary{{"NS.objects", PlistValue::Array{PlistUid{i + 1}}},
                                          {"$class", PlistUid{1}}});
  }
  deep.push_back(PlistValue("bottom"));
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    std::set<std::string> classes;
  };
  // The cases cover a good graph, a root of a refused class, another archiver's layout, a class
  // forged through its chain, and reference errors. They also cover a missing date time, a number
  // in an array, a missing class and nesting past the reader's depth.
  const std::vector<Case> cases = {
      {"an object graph", item, {TestItem::kArchiveClassName}},
      {"an object graph read as anything", item, {kArchiveObjectClass}},
      {"a root of a class not allowed", item, {kArchiveStringClass}},
      {"another archiver's layout",
       rawArchive({PlistValue("$null"),
                   PlistValue::Dictionary{{"NS.keys", PlistValue::Array{PlistUid{3}, PlistUid{4}}},
                                          {"NS.objects", PlistValue::Array{PlistUid{5}, PlistUid{0}}},
                                          {"$class", PlistUid{2}}},
                   classDescription({"NSMutableDictionary", "NSDictionary", "NSObject"}), PlistValue("name"),
                   PlistValue(7), PlistValue::Dictionary{{"NS.string", PlistValue("Ada")}, {"$class", PlistUid{6}}},
                   classDescription({"NSMutableString", "NSString", "NSObject"})}),
       {kArchiveDictionaryClass, kArchiveStringClass, kArchiveNumberClass}},
      {"a class passed off through its chain",
       rawArchive({PlistValue("$null"),
                   PlistValue::Dictionary{{"token", PlistValue(PlistUid{3})}, {"$class", PlistValue(PlistUid{2})}},
                   classDescription({"TestToken", "NSString", "NSObject"}), PlistValue("x")}),
       {kArchiveStringClass}},
      {"reference out of range", rawArchive({PlistValue("$null")}, 99), {kArchiveObjectClass}},
      {"an array containing itself",
       rawArchive({PlistValue("$null"),
                   PlistValue::Dictionary{{"NS.objects", PlistValue::Array{PlistUid{1}}}, {"$class", PlistUid{2}}},
                   arrayClass}),
       {kArchiveObjectClass}},
      {"a date without time",
       rawArchive({PlistValue("$null"), PlistValue::Dictionary{{"$class", PlistUid{2}}},
                   classDescription({"NSDate", "NSObject"})}),
       {kArchiveObjectClass}},
      {"a number in an array",
       rawArchive({PlistValue("$null"),
                   PlistValue::Dictionary{{"NS.objects", PlistValue::Array{PlistUid{3}}}, {"$class", PlistUid{2}}},
                   arrayClass, PlistValue(-1)}),
       {kArchiveArrayClass, kArchiveNumberClass}},
      {"an object without class", rawArchive({PlistValue("$null"), PlistValue::Dictionary{}}), {kArchiveObjectClass}},
      {"objects nested deeper than the reader goes", rawArchive(deep, 2), {kArchiveObjectClass}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto other = readThroughTheTree(c.bytes);
    detail::PlistTable table;
    // The table's own binary reader must accept the original and give up on the altered copy. That
    // way each case compares the two reading paths.
    ASSERT_EQ(table.readBinary(c.bytes.data(), c.bytes.size()), detail::PlistTable::Outcome::read);
    ASSERT_EQ(table.readBinary(other.data(), other.size()), detail::PlistTable::Outcome::notRead);
    Error fromFile, fromTree;
    auto read = KeyedUnarchiver::unarchivedObjectOfClasses(c.classes, c.bytes, &fromFile);
    auto again = KeyedUnarchiver::unarchivedObjectOfClasses(c.classes, other, &fromTree);
    // The errors must match field for field, not only in whether one occurred.
    EXPECT_EQ(fromFile, fromTree);
    ASSERT_EQ(read.has_value(), again.has_value());
    if (read) {
      // Results are compared through their re-archived bytes.
      EXPECT_EQ(KeyedArchiver::archivedData(*read), KeyedArchiver::archivedData(*again));
    }
  }

  // Scalars read alike, and fail alike.
  KeyedArchiver archiver;
  // The keys cover text, an integer past 32 bits, a real and a key that starts with "$".
  archiver.encodeObject(ArchiveValue("text"), "text");
  archiver.encodeInt64(int64_t{1} << 40, "big");
  archiver.encodeDouble(2.75, "real");
  archiver.encodeBool(true, "$flag");
  const auto scalars = *archiver.finishEncoding();
  auto readScalars = [](const std::vector<uint8_t>& bytes) {
    auto unarchiver = KeyedUnarchiver::forReadingFromData(bytes);
    std::ostringstream out;
    // Reads across kinds in a fixed order. Int64 of 2.75 gives 2, and double of 2^40 prints as
    // 1.09951e+12 at the stream's default six digits. Then come the bool 1, containsValue 1 and
    // the text. Int32 of 2^40 fails with 0, and that error makes the last text read give "-".
    out << unarchiver->decodeInt64("real") << " " << unarchiver->decodeDouble("big") << " "
        << unarchiver->decodeBool("$flag") << " " << unarchiver->containsValue("text") << " "
        << unarchiver->decodeString("text").value_or("-") << " " << unarchiver->decodeInt32("big") << " "
        << unarchiver->decodeString("text").value_or("-");
    // The error is returned too, so both paths must fail at the same read.
    return std::make_pair(out.str(), unarchiver->error());
  };
  EXPECT_EQ(readScalars(scalars), readScalars(readThroughTheTree(scalars)));
  EXPECT_EQ(readScalars(scalars).first, "2 1.09951e+12 1 1 text 0 -");
}

TEST_F(KeyedArchiverTest, ScalarsOfTheWrongKindFailTheRead) {
  KeyedArchiver archiver;
  archiver.encodeObject(ArchiveValue("text"), "text");
  archiver.encodeInt64(int64_t{1} << 40, "big");
  archiver.encodeDouble(2.75, "real");
  auto bytes = *archiver.finishEncoding();

  // Each check gets a fresh unarchiver, because an error sticks and stops later decoding.
  auto reader = [&] { return KeyedUnarchiver::forReadingFromData(bytes); };
  auto unarchiver = reader();
  // Missing keys give zero and false without setting an error.
  EXPECT_EQ(unarchiver->decodeInt64("missing"), 0);
  EXPECT_FALSE(unarchiver->decodeBool("missing"));
  // Numbers convert between kinds: 2.75 truncates to 2, and 2^40 becomes a double exactly.
  EXPECT_EQ(unarchiver->decodeInt64("real"), 2);
  EXPECT_EQ(unarchiver->decodeDouble("big"), double(int64_t{1} << 40));
  EXPECT_FALSE(unarchiver->error());

  unarchiver = reader();
  EXPECT_EQ(unarchiver->decodeInt32("big"), 0);
  EXPECT_TRUE(unarchiver->error()) << "an integer beyond 32 bits";

  unarchiver = reader();
  EXPECT_EQ(unarchiver->decodeInt64("text"), 0);
  EXPECT_TRUE(unarchiver->error()) << "an object reference read as a number";
  EXPECT_FALSE(unarchiver->decodeString("text")) << "nothing decodes after an error";
}

TEST_F(KeyedArchiverTest, ReportsEncodingFailuresAndNullRoots) {
  Error error;
  // The exception from ThrowingObject comes back as kCoderInvalidValueError, with its message in
  // the description.
  EXPECT_FALSE(KeyedArchiver::archivedData(std::make_shared<ThrowingObject>(), &error));
  EXPECT_EQ(error.domain, kCocoaErrorDomain);
  EXPECT_EQ(error.code, kCoderInvalidValueError);
  EXPECT_NE(error.localizedDescription().find("cannot encode this"), std::string::npos);

  // A null root still archives successfully.
  auto bytes = KeyedArchiver::archivedData(nullptr);
  ASSERT_TRUE(bytes);
  Error none;
  EXPECT_FALSE(KeyedUnarchiver::unarchivedObjectOfClasses({kArchiveStringClass}, *bytes, &none));
  // Reading it back yields nothing yet leaves the error untouched: a null root is not a failure.
  EXPECT_EQ(none, Error());
}

}  // namespace
}  // namespace platform
