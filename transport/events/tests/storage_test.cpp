/*
 * Tests the flat-file event storage and its directory size tracker. The covered behaviour is the
 * size cap, refusal of events without bytes, how file and batch names are built and parsed, and
 * byte-for-byte rewriting of archives from earlier releases. It also covers the expiration sweep,
 * the batch ID counter, the library data store, and what a writer killed mid-store leaves behind.
 * Most cases use the StorageTest fixture, which supplies `storage_`, `root_`, `coordinator_` and
 * the `store`, `drain`, `await`, `eventDirectory` and `namesIn` helpers. Storage work completes
 * asynchronously, so a test calls `drain()` before checking anything a completion or delegate call
 * produces.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#include "transport/events/files.h"
#include "transport_test_support.h"

namespace et_testing {
namespace {

using StorageTest = TransportTest;
using namespace std::chrono_literals;

// An event of the given tier whose archive is exactly `archiveSize` bytes long.
std::shared_ptr<ETEvent> eventWithArchiveSize(size_t archiveSize, long tier) {
  // Archive overhead makes the archive larger than its payload, so the loop tries payload sizes 0,
  // 1, 2, … and archives each one in full. It returns the first event whose archive length is
  // exactly the target.
  auto event = ETEvent::initWithMappingID("1974", 1001);
  event->setQosTier(tier);
  for (size_t size = 0; size < archiveSize; ++size) {
    event->setDataObject(std::make_shared<BytesObject>(payload(size)));
    std::optional<platform::Error> error;
    // Any archiving error is ignored; only the resulting size is compared.
    if (ETArchiveObject(event, {}, &error)->size() == archiveSize) return event;
  }
  // The failure is non-fatal, so the caller still gets an event, with the last payload tried, and
  // the test goes on.
  ADD_FAILURE() << "no payload gives an archive of " << archiveSize << " bytes";
  return event;
}

// The cap is inclusive: 19,999,000 bytes of filler plus a 1,000-byte archive reaches exactly
// 20,000,000 and is stored, while a 1,001-byte archive would reach 20,000,001 and is refused.
TEST_F(StorageTest, TheSizeCapStoresUpToTwentyMillionBytesAndRefusesPastIt) {
  auto delegate = std::make_shared<RecordingDelegate>();
  storage_->setDelegate(delegate);
  auto fits = eventWithArchiveSize(1000, 4);
  auto tooBig = eventWithArchiveSize(1001, 4);
  std::ofstream(root_ / "events" / "filler").close();
  // A file resized this way occupies almost no disk blocks, so the test shows that the storage
  // counts file sizes, not space used.
  fs::resize_file(root_ / "events" / "filler", 19'999'000);  // sparse: only its size counts

  // The oversized event is tried first, while only the filler is present, so the refusal is due to
  // its own size alone.
  StoreResult refused = store(tooBig);
  EXPECT_FALSE(refused.written);
  ASSERT_TRUE(refused.error);
  EXPECT_EQ(refused.error->domain, "ETFlatFileStorage");
  EXPECT_EQ(refused.error->code, 0);
  EXPECT_EQ(*refused.error->userInfo.at(platform::kErrorLocalizedFailureReasonKey).asString(),
            "Storage size limit has been reached.");
  // A refused event is reported to the delegate as dropped, by its event ID.
  EXPECT_EQ(delegate->droppedIDs, std::vector<std::string>{tooBig->eventID()});
  drain();
  // Draining first gives any asynchronously requested upload time to reach the coordinator before
  // the check that none was asked for.
  EXPECT_TRUE(coordinator_->forced.empty());  // a refused tier-4 event asks for no upload
  // Nothing is written for the refused event, not even a partial file in its target's directory.
  EXPECT_TRUE(namesIn(eventDirectory(1001)).empty());

  StoreResult stored = store(fits);
  EXPECT_TRUE(stored.written);
  EXPECT_FALSE(stored.error);
  drain();  // the upload is asked for after the completion
  // The stored tier-4 event asks for an upload of its target, 1001, once its completion has run.
  EXPECT_EQ(coordinator_->forced, std::vector<long>{1001});
  PRMObject value = await(storage_->fetchStorageMetadata());
  auto metadata = value.get<std::shared_ptr<ETStorageMetadata>>();
  ASSERT_TRUE(metadata);
  // 19,999,000 filler bytes plus the 1,000-byte archive gives 20,000,000, equal to the maximum.
  EXPECT_EQ((*metadata)->currentCacheSize, 20'000'000u);
  EXPECT_EQ((*metadata)->maxCacheSize, 20'000'000u);
}

// Covers three behaviours: an event with no data object bytes is refused, an event's file name is
// built from its fields, and deleted directories are recreated.
TEST_F(StorageTest, EventsWithoutBytesAreRefusedAndTheFileNameCarriesTheEventsFields) {
  auto empty = ETEvent::initWithMappingID("1974", 1001);
  empty->setDataObject(std::make_shared<BytesObject>(std::nullopt));
  StoreResult refused = store(empty);
  EXPECT_FALSE(refused.written);
  // The refusal carries this exception-named error with code -1, not the storage's own error
  // domain.
  EXPECT_EQ(refused.error, platform::Error("NSInternalInconsistencyException", -1));

  auto event = makeEvent(1001, "1974", 10, 3);
  // The fractional .75 is dropped in the file name below: the expiration field is whole seconds.
  event->setExpirationDate(platform::Date::fromTimeIntervalSince1970(1893456000.75));
  ASSERT_TRUE(store(event).written);
  // Name layout: event ID, tier, expiration seconds and mapping ID, joined by "-".
  EXPECT_EQ(namesIn(eventDirectory(1001)), std::vector<std::string>{event->eventID() + "-3-1893456000-1974"});
  std::optional<platform::Error> error;
  // Reading the file back and comparing with isEqual shows that the name is only an index and the
  // archive holds the whole event.
  auto back = ETUnarchiveFile<ETEvent>(eventDirectory(1001) / namesIn(eventDirectory(1001))[0], &error);
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->isEqual(*event));

  // Directories removed under the running storage are made again by the next store.
  fs::remove_all(root_ / "events" / "ETFlatFileStorage");
  // Target 1002 has never been written, so this store must rebuild the whole directory chain.
  EXPECT_TRUE(store(makeEvent(1002)).written);
  EXPECT_EQ(namesIn(eventDirectory(1002)).size(), 1u);
}

// Event files written by earlier releases: one with every field (product data, a clock, custom
// bytes, tier 4) and one with the optional fields absent. Read and stored again, each is
// written with exactly the bytes it was read from.
TEST_F(StorageTest, AnEventReadFromAnEarlierReleasesFileIsStoredWithTheSameBytes) {
  // Two archives written by earlier releases, as hex text; each is decoded, stored, and compared
  // with what the storage writes.
  const std::string files[] = {
      "62706c69737430305924617263686976657258246f626a656374735424746f70582476657273696f6e5f100f4e534b657965"
      "64417263686976657255246e756c6c5624636c6173735f101745544576656e74436c6f636b536e617073686f744b65795f10"
      "1445544576656e74437573746f6d446174614b65795f101145544576656e744576656e7449444b65795f101845544576656e"
      "7445787069726174696f6e446174654b65795f101345544576656e744d617070696e6749444b65795f101545544576656e74"
      "50726f64756374446174614b65795f101145544576656e74516f53546965724b65795f102345544576656e7453657269616c"
      "697a6564446174614f626a65637442797465734b65795f101045544576656e745461726765744b6579800c80068008800280"
      "09800380041004800b1103eada090a0b0c0d0e0f101112131415161718191a1b1c5f10204143393833363938454531363436"
      "33304233383038383243384330323746433954313230365f1019455450726f647563744461746150726f6475637449444b65"
      "79800513fffffffffffffff9d2092021225824636c61737365735a24636c6173736e616d655d455450726f64756374446174"
      "61584e534f626a656374a22728d2242526275f10154554436c6f636b4b65726e656c426f6f7454696d655f10114554436c6f"
      "636b54696d654d696c6c69735f101c4554436c6f636b54696d657a6f6e654f66667365745365636f6e64735d4554436c6f63"
      "6b557074696d658007131774160bc6690000130000018bcfe5687b13ffffffffffffb9b0102ad5092a2b2c2d2e2f30313257"
      "4554436c6f636ba23528d224253435467b22c3a9227d574e532e74696d65800a2341cb460800600000d20938393a564e5344"
      "617465a23d28d224253c3d4f11012ca5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5"
      "a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5"
      "a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5"
      "a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5"
      "a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5"
      "a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5"
      "a5a5a5a5a5a5a5a5a5a5a5a5a5a5a55745544576656e74a24128d224254041ad07081d1e1f23293336373b3e3f54726f6f74"
      "8001d1434412000186a0d4010203040506424503f200080012001b0020002903d5003b01380041004800620079008d00a800"
      "be00d600ea01100123012501270129012b012d012f013101330135014d0170019c01750191019301cf01a101aa01cc01b501"
      "c3024c01d401ec0200021f022d022f02380241024a0262025f025702670281026e027602780290028d0286029503d003cd03"
      "c503ea03e303e803ed00000000000002010000000000000046000000000000000000000000000003fb",
      "62706c69737430305924617263686976657258246f626a656374735424746f70582476657273696f6e5f100f4e534b657965"
      "64417263686976657255246e756c6c5624636c6173735f101745544576656e74436c6f636b536e617073686f744b65795f10"
      "1445544576656e74437573746f6d446174614b65795f101145544576656e744576656e7449444b65795f101845544576656e"
      "7445787069726174696f6e446174654b65795f101345544576656e744d617070696e6749444b65795f101545544576656e74"
      "50726f64756374446174614b65795f101145544576656e74516f53546965724b65795f102345544576656e7453657269616c"
      "697a6564446174614f626a65637442797465734b65795f101045544576656e745461726765744b6579800780008002800480"
      "03100380061103e9da090a0b0c0d0e0f1011121314141516171418191a5f1020353039383546343644313836343744304141"
      "36444341304133433532423543375431393734574e532e74696d6580052341cb460800000000d2091e1f205824636c617373"
      "65735a24636c6173736e616d65564e5344617465584e534f626a656374a22526d22223242541705745544576656e74a22a26"
      "d22223292aa807081b1c1d21272854726f6f748001d12c2d12000186a0d40102030405062b2e01df00080012001b00200029"
      "01c7003b01340041004800620079008d00a800be00d600ea01100123012501270129012b012d012f01310149016c01840171"
      "0179017b01b00189019201ad019d01a401b501c201bf01b701d701d001d501da0000000000000201000000000000002f0000"
      "00000000000000000000000001e8",
  };
  // Each pair of hex digits becomes one byte; an odd trailing digit would be ignored by the `i + 1
  // < size` bound.
  for (const std::string& hex : files) {
    ETBytes bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
      bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    std::optional<platform::Error> error;
    auto read = ETUnarchiveData<ETEvent>(bytes, &error);
    ASSERT_TRUE(read) << (error ? error->localizedDescription() : "");
    // `store` receives only the decoded event, so the file it writes is a fresh archive of that
    // event.
    ASSERT_TRUE(store(read).written);
    // The file is looked up under the target that was read from the archive, not under a fixed
    // number.
    const fs::path directory = eventDirectory(read->target());
    ASSERT_EQ(namesIn(directory).size(), 1u);
    std::optional<ETBytes> written = ETReadFile(directory / namesIn(directory)[0], &error);
    ASSERT_TRUE(written);
    // Equality means decoding and re-archiving keep every field, including absent optional ones,
    // in the same encoding as before.
    EXPECT_EQ(*written, bytes) << "event " << read->eventID();
  }
}

// Mapping IDs become part of a file name, so anything that could split a path is percent-encoded.
// This includes "/", the dots of "..", and spaces.
TEST_F(StorageTest, MappingIDsAreEncodedSoThatTheyStayInTheirDirectory) {
  struct Case {
    std::string mappingID, encoded;
  };
  // "-" survives encoding (see "x-y"), which the name parser allows because the mapping ID is the
  // last field.
  for (const Case& c : std::vector<Case>{{"a b/c", "a%20b%2Fc"},
                                         {"x-y", "x-y"},
                                         {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},  // letters stay
                                         {"\xE2\x82\xAC" "5", "%E2%82%AC5"},          // a currency sign does not
                                         {"../x", "%2E%2E%2Fx"},
                                         {"1974", "1974"}}) {
    // Encoding and decoding must round-trip for every case.
    EXPECT_EQ(ETFlatFileStorage::encodedMappingID(c.mappingID), c.encoded);
    EXPECT_EQ(ETFlatFileStorage::decodedMappingID(c.encoded), c.mappingID);
    auto event = makeEvent(1001, c.mappingID, 4);
    ASSERT_TRUE(store(event).written) << c.mappingID;
    // The path is recomputed from the event's fields. It must sit directly in the target's
    // directory, so no encoded ID adds or climbs a level.
    const fs::path path = storage_->pathForTarget(1001, event->eventID(), 3, event->expirationDate(), c.mappingID);
    EXPECT_EQ(path.parent_path(), eventDirectory(1001));
    EXPECT_TRUE(fs::exists(path));
    // The stored name must also parse back to the same mapping ID.
    auto components = ETFlatFileStorage::eventComponentsFromFilename(path.filename().string());
    ASSERT_TRUE(components);
    EXPECT_EQ(ETFlatFileStorage::decodedMappingID(components->mappingID), c.mappingID);
  }
}

// Event names need four "-"-separated fields, with any remainder belonging to the mapping ID.
// Batch names need exactly three numeric fields. A name is accepted only when each field is in the
// canonical form the encoder would produce.
TEST_F(StorageTest, FileAndBatchNamesParseOnlyWithEnoughParts) {
  struct EventCase {
    std::string name;
    bool parses;
    std::string eventID{};
    long tier{};
    double expiration{};
    std::string mappingID{};
  };
  // Three fields are too few for an event name.
  for (const EventCase& c : std::vector<EventCase>{{"abc-3-17", false},
                                                   {"ID-3-17-1974", true, "ID", 3, 17, "1974"},
                                                   {"ID-4-17-x-y", true, "ID", 4, 17, "x-y"},
                                                   {"ID-%2D1-17-1974", true, "ID", -1, 17, "1974"},
                                                   {"a%2Db-3-17-1974", true, "a-b", 3, 17, "1974"},
                                                   // Only names that parse back exactly:
                                                   {"ID-x-y-z", false},
                                                   {"a-b-3-17-1974", false},  // an unescaped "-"
                                                   {"ID--1-17-1974", false},
                                                   {"ID-3-017-1974", false},
                                                   {"ID-3- 17-1974", false},
                                                   {"ID-3-17-a b", false},
                                                   {"1001", false}}) {
    auto components = ETFlatFileStorage::eventComponentsFromFilename(c.name);
    ASSERT_EQ(components.has_value(), c.parses) << c.name;
    if (!components) continue;
    EXPECT_EQ(components->eventID, c.eventID);
    EXPECT_EQ(components->qosTier, c.tier);
    EXPECT_EQ(components->expiration.timeIntervalSince1970(), c.expiration);
    EXPECT_EQ(components->mappingID, c.mappingID);
  }
  struct BatchCase {
    std::string name;
    bool parses;
    long target{};
    ETBatchID batchID{};
  };
  // The batch cases reject a fourth field, a non-integer third field, an empty field and a
  // non-numeric batch ID.
  for (const BatchCase& c : std::vector<BatchCase>{
           {"1001-5", false},
           {"1001-5-17", true, 1001, 5},
           {"1001-5-17-1", false},
           {"1002-0-1.5", false},
           {"1001--1-17", false},
           {"1001-x-17", false}}) {
    auto components = ETFlatFileStorage::batchComponentsFromFilename(c.name);
    ASSERT_EQ(components.has_value(), c.parses) << c.name;
    if (!components) continue;
    EXPECT_EQ(components->target, c.target);
    EXPECT_EQ(components->batchID, c.batchID);
  }
}

// Two events of target 1002 are moved into a batch with the past expiration date 100, so the sweep
// must first restore that batch's events. Of the restored events, only the unexpired one may stay.
TEST_F(StorageTest, TheSweepRestoresExpiredBatchesRemovesAndReportsExpiredEventsAndStaleTemporaries) {
  auto delegate = std::make_shared<RecordingDelegate>();
  storage_->setDelegate(delegate);
  const auto past = platform::Date::fromTimeIntervalSince1970(100);
  auto expiredInBatch = makeEvent(1002, "1206");
  expiredInBatch->setExpirationDate(past);
  auto keptInBatch = makeEvent(1002, "1206");
  ASSERT_TRUE(store(expiredInBatch).written);
  ASSERT_TRUE(store(keptInBatch).written);
  // The second argument is the date given to the batch; it lies in the past, so the batch is
  // already expired when the sweep runs.
  auto batch = await(storage_->batchWithEventSelector(ETStorageEventSelector::eventSelectorForTarget(1002), past));
  ASSERT_TRUE(batch.get<std::shared_ptr<ETUploadBatch>>());

  auto expired = makeEvent(1001);
  expired->setExpirationDate(past);
  auto kept = makeEvent(1001);
  ASSERT_TRUE(store(expired).written);
  ASSERT_TRUE(store(kept).written);
  // A name that parses, with expiration 100, but content that is not an archive: the sweep removes
  // it and reports nothing.
  std::ofstream(eventDirectory(1001) / "GARBAGE-3-100-1974") << "not an archive";
  // Hidden ".tmp-" names stand for interrupted writes. Only the one whose modification time is
  // backdated by 48 hours counts as stale and is removed.
  const fs::path stale = eventDirectory(1001) / ".old.tmp-AAAAAA";
  const fs::path fresh = eventDirectory(1001) / ".new.tmp-BBBBBB";
  std::ofstream(stale) << "half";
  std::ofstream(fresh) << "half";
  fs::last_write_time(stale, fs::file_time_type::clock::now() - 48h);

  storage_->checkForExpirations();
  drain();

  std::vector<std::string> reported = delegate->expiredIDs;
  std::sort(reported.begin(), reported.end());
  std::vector<std::string> expected = {expired->eventID(), expiredInBatch->eventID()};
  std::sort(expected.begin(), expected.end());
  // Both expired events are reported, including the one that came back from the batch.
  EXPECT_EQ(reported, expected);  // the unreadable file is removed but not reported
  // The expected name is recomputed through pathForTarget with tier 3, matching the events that
  // makeEvent builds here.
  const auto fileOf = [&](const std::shared_ptr<ETEvent>& e) {
    return storage_->pathForTarget(e->target(), e->eventID(), 3, e->expirationDate(), e->mappingID()).filename().string();
  };
  // The fresh temporary survives the sweep, since it could still belong to a write in progress.
  EXPECT_EQ(namesIn(eventDirectory(1001)), (std::vector<std::string>{".new.tmp-BBBBBB", fileOf(kept)}));
  EXPECT_EQ(namesIn(eventDirectory(1002)), std::vector<std::string>{fileOf(keptInBatch)});
  // The restored batch leaves no file behind in the batch directory.
  EXPECT_TRUE(namesIn(storage_->batchDataStoragePath()).empty());
}

// The counter file holds the next ID as four little-endian bytes. Each call hands out the stored
// value and writes that value plus one, wrapping after INT32_MAX.
TEST_F(StorageTest, TheBatchIDCounterStartsAtZeroReadsShortFilesAsZeroAndWraps) {
  // The ID arrives in a callback, so the helper drains before returning it.
  auto next = [this] {
    std::optional<ETBatchID> value;
    storage_->nextBatchID([&value](std::optional<ETBatchID> id) { value = id; });
    drain();
    return value;
  };
  const fs::path counter = storage_->libraryDataStoragePath() / "ETFlatFileStorageBatchIDCounter";
  // Dereferencing without a check assumes the counter file exists once next() has run.
  auto stored = [&] { return *ETReadFile(counter, nullptr); };

  EXPECT_EQ(next(), 0);
  EXPECT_EQ(stored(), (ETBytes{1, 0, 0, 0}));
  EXPECT_EQ(next(), 1);

  struct Case {
    ETBytes file;
    ETBatchID handedOut;
    ETBytes next;
  };
  // The cases: a 2-byte file is too short and reads as 0, so 0 is handed out and 1 stored. 0xFF
  // 0xFF 0xFF 0x7F is INT32_MAX, which is handed out and wraps to 0. A 5-byte file is read from
  // its first four bytes (5), and its extra byte is dropped when 6 is written.
  for (const Case& c : std::vector<Case>{{{7, 0}, 0, {1, 0, 0, 0}},
                                         {{0xFF, 0xFF, 0xFF, 0x7F}, INT32_MAX, {0, 0, 0, 0}},
                                         {{5, 0, 0, 0, 9}, 5, {6, 0, 0, 0}}}) {
    ASSERT_TRUE(ETWriteFileAtomically(c.file, counter, nullptr));
    EXPECT_EQ(next(), c.handedOut);
    EXPECT_EQ(stored(), c.next);
  }
}

// Library data lives in one file per key under libraryDataStoragePath, and its bytes are counted
// in the storage size.
TEST_F(StorageTest, LibraryDataIsStoredReadReplacedAndRemovedWithTheSizeTracked) {
  auto size = [this] {
    uint64_t total = 0;
    storage_->storageSizeWithCallback([&total](uint64_t s) { total = s; });
    drain();
    return total;
  };
  // The non-empty starting value proves that the callback really set the result to nullopt for the
  // missing key.
  std::optional<ETBytes> fetched = ETBytes{0};
  std::optional<platform::Error> fetchError;
  storage_->libraryDataForKey("k", [&](const auto& data, const auto& error) { fetched = data; fetchError = error; }, nullptr);
  drain();
  EXPECT_FALSE(fetched);
  EXPECT_TRUE(fetchError);

  // The starting value is an error, so a callback that clears it can be told apart from one that
  // never ran.
  std::optional<platform::Error> storeError = platform::Error();
  storage_->storeLibraryData({}, "k", [&](const auto& error) { storeError = error; });
  // There is no drain before this check: empty data is refused with the error before any
  // asynchronous work is queued.
  EXPECT_EQ(storeError, platform::Error("NSInternalInconsistencyException", -1));

  const uint64_t before = size();
  storage_->storeLibraryData({'a', 'b', 'c'}, "k", [&](const auto& error) { storeError = error; });
  drain();
  EXPECT_FALSE(storeError);
  EXPECT_EQ(size(), before + 3);

  // With a generator given, the callback receives the bytes already stored ("abc"), while the file
  // is replaced by the generator's output. The tracked size therefore grows from +3 to +6.
  storage_->libraryDataForKey("k", [&](const auto& data, const auto&) { fetched = data; },
                              [] { return ETBytes{'a', 'b', 'c', 'd', 'e', 'f'}; });
  drain();
  EXPECT_EQ(fetched, (ETBytes{'a', 'b', 'c'}));
  EXPECT_EQ(size(), before + 6);
  EXPECT_EQ(ETReadFile(storage_->libraryDataStoragePath() / "k", nullptr), (ETBytes{'a', 'b', 'c', 'd', 'e', 'f'}));

  std::vector<std::optional<platform::Error>> removals;
  // Removing a key that is already gone also completes without an error.
  storage_->removeLibraryDataForKey("k", [&](const auto& error) { removals.push_back(error); });
  storage_->removeLibraryDataForKey("k", [&](const auto& error) { removals.push_back(error); });
  drain();
  EXPECT_EQ(removals, (std::vector<std::optional<platform::Error>>{std::nullopt, std::nullopt}));
  // After removal, the size is back to its starting value, so both the addition and the removal
  // were tracked.
  EXPECT_EQ(size(), before);
}

// Library keys are encoded with "/" escaped, so "../outside" becomes one file in the directory.
// Unlike mapping IDs, the dots stay.
TEST_F(StorageTest, LibraryKeysFromElsewhereStayInTheirDirectory) {
  std::optional<platform::Error> storeError = platform::Error();
  storage_->storeLibraryData({'x'}, "../outside", [&](const auto& error) { storeError = error; });
  drain();
  EXPECT_FALSE(storeError);
  EXPECT_EQ(namesIn(storage_->libraryDataStoragePath()), std::vector<std::string>{"..%2Foutside"});
  std::optional<ETBytes> fetched;
  storage_->libraryDataForKey("../outside", [&](const auto& data, const auto&) { fetched = data; }, nullptr);
  drain();
  EXPECT_EQ(fetched, ETBytes{'x'});
  EXPECT_FALSE(fs::exists(storage_->libraryDataStoragePath().parent_path() / "outside"));
}

// The tracker counts only regular files whose own name and every parent name inside the root are
// not hidden. Here only "a/one" (5 bytes) counts; ".skip" and ".hidden/two" do not.
TEST(DirectorySizeTrackerTest, CountsVisibleRegularFilesAndNeverGoesBelowZero) {
  platform::testing::TempDirectory directory("et-tracker");
  const fs::path& root = directory.path();
  fs::create_directories(root / "a" / ".hidden");
  std::ofstream(root / "a" / "one") << "12345";
  std::ofstream(root / ".skip") << "123";
  std::ofstream(root / "a" / ".hidden" / "two") << "123";
  ETDirectorySizeTracker tracker(root.string());
  EXPECT_EQ(tracker.directoryContentSize(), 5u);
  // A path outside the root leaves the total unchanged.
  tracker.fileWasAddedAtPath("/elsewhere/file", 100);
  EXPECT_EQ(tracker.directoryContentSize(), 5u);
  // Removing 50 bytes from a total of 5 stops at 0 instead of wrapping.
  tracker.fileWasRemovedAtPath((root / "a" / "one").string(), 50);
  EXPECT_EQ(tracker.directoryContentSize(), 0u);
  // After a reset, the next query walks the directory again and returns the real 5 bytes.
  tracker.resetCachedSize();
  EXPECT_EQ(tracker.directoryContentSize(), 5u);

  // A file written while there is no total yet is counted once, by the walk.
  ETDirectorySizeTracker fresh(root.string());
  // The fresh tracker has no total yet, so the add notice is ignored and the walk counts the new
  // file once: 5 + 3 = 8.
  std::ofstream(root / "a" / "new") << "123";
  fresh.fileWasAddedAtPath((root / "a" / "new").string(), 3);
  EXPECT_EQ(fresh.directoryContentSize(), 8u);
}

// A child storing 64 KiB events in a loop is killed; whatever it left, selection sees only
// whole event files (a write in progress is a hidden temporary).
TEST_F(StorageTest, AWriterKilledMidStoreLeavesNoPartialEventFile) {
  const fs::path childRoot = root_ / "child";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The helper program stores events under childRoot until killed; 127 is returned only if it
    // cannot be started.
    execl(STORE_LOOP_CHILD, STORE_LOOP_CHILD, childRoot.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  const fs::path events = childRoot / "ETFlatFileStorage" / "et_event_data" / "1001";
  // The parent waits up to 60 seconds for 40 visible files; the later assertion fails if fewer
  // appeared.
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  // Hidden names are the writer's temporaries, not events yet.
  auto visibleCount = [&] {
    size_t n = 0;
    for (const std::string& name : namesIn(events)) n += name[0] != '.';
    return n;
  };
  while (visibleCount() < 40 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  // The child must have been killed by the signal rather than having exited by itself, for example
  // after failing to start.
  ASSERT_TRUE(WIFSIGNALED(status));

  // The storage is opened fresh on the child's root, as after a restart, before the files are
  // checked.
  auto storage = ETFlatFileStorage::make(childRoot, application_);
  size_t visible = 0;
  for (const std::string& name : namesIn(events)) {
    if (name[0] == '.') continue;
    ++visible;
    EXPECT_TRUE(ETUnarchiveFile<ETEvent>(events / name, nullptr)) << name;
  }
  ASSERT_GE(visible, 40u);
  // The batch date is one minute ahead, so the selection is not limited by expiry. Every visible
  // file must end up in the batch.
  auto batch = PRMPromiseAwait(storage->batchWithEventSelector(ETStorageEventSelector::eventSelectorForTarget(1001),
                                                               platform::Date::now().addingTimeInterval(60)));
  auto* taken = batch.get<std::shared_ptr<ETUploadBatch>>();
  ASSERT_TRUE(taken);
  EXPECT_EQ((*taken)->events.size(), visible);
}

}  // namespace
}  // namespace et_testing
