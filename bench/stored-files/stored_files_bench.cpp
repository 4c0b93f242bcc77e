// Reading the stored files whose reading grew with the square of their size, each beside
// libplist's parse of a file of the same size that it reads in time linear in its size, in
// the same run:
//
//   (a)  a keyed archive of 258 KB: one dictionary object of 43,003 fields (the same key
//        43,000 times, then its class and collections) referred to 43,000 times, read as the
//        store reads archives; beside libplist's parse of the same bytes
//   (b)  a metrics file of 0.9 MB: the metrics object, its 28,000 log sources all referring to
//        one dictionary of one count and 28,003 fields, read as a start reads the metrics
//        file; beside libplist's parse of the same bytes
//   (c)  a settings file of 2 MB in XML: 40,000 keys, then 40,000 entries of the last key
//        again, read as a start reads its settings (decodePlist); beside libplist's parse of an
//        XML file of as many entries, each key once
//
//   (d)  every family of XML property list a stored file may hold (deep, wide, many small
//        dictionaries, long keys, keys that share libplist's hash, repeated keys, entities,
//        comments, character sections, shared values, similar long texts) at 0.25, 1 and 4 MB:
//        read as a start reads a settings file (decodePlist), its tree written as settings are
//        written (encodePlist, binary) and written as XML (encodePlist, XML), each beside
//        libplist's parse of a plain XML file of the same size; the counter s_per_MB is the
//        goal's measure (at most 0.25 s per MB on the Release build)
//
//   (e)  a settings file of 1.98 MB in the binary form, an array of 60,000 distinct texts of 24
//        bytes whose leaves all share the binary writer's hash (which has no key: each text's
//        last 8 bytes are solved for), read as a start reads its settings (decodePlist) and
//        written back as they are written (encodePlist, binary); beside a file of the same
//        shape with random texts. Goal: at most a second per MB (s_per_MB)
//
// Figures are real time per read; the ratio printed is ours / the baseline. Goals, each printed
// beside its figure with met or NOT MET (the program exits with 1 when one is missed): (a) to
// (c) under a second per MB; every family of (d), read and written, at most 0.25 s per MB (the
// slowest family of each kind and size is shown); (e) at most a second per MB. Each figure is
// the median of repetitions run in an order shuffled each time, so that both sides of a ratio
// meet the same load: three unless --benchmark_repetitions says otherwise.
//
//   build/<dir>/bench/stored-files/bench_stored_files [--benchmark_repetitions=5]
//   build/<dir>/bench/stored-files/bench_stored_files --save DIR   (writes the files read)
#include <benchmark/benchmark.h>
#include <plist/plist.h>

#include <cstdint>
#include <cstring>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bench/common/ratio_reporter.h"
#include "platform/foundation/keyed_archiver.h"
#include "platform/foundation/plist.h"
#include "platform/foundation/tests/binary_plist_fixture.h"
#include "transport/events/metrics.h"

namespace {

// A binary property list of the given objects (their bytes), two-byte references, the top
// object first.
class BinaryFile {
 public:
  size_t add(std::string object) {
    objects_.push_back(std::move(object));
    return objects_.size() - 1;
  }
  // Set an object added before (for one that refers to later ones).
  void set(size_t index, std::string object) { objects_[index] = std::move(object); }

  static std::string ascii(const std::string& text) { return marker(0x50, text.size()) + text; }
  static std::string integer(uint16_t value) {
    return std::string{static_cast<char>(0x11), static_cast<char>(value >> 8), static_cast<char>(value & 0xFF)};
  }
  static std::string uid(uint16_t value) {
    return std::string{static_cast<char>(0x81), static_cast<char>(value >> 8), static_cast<char>(value & 0xFF)};
  }
  static std::string real(double value) {
    uint64_t raw;
    std::memcpy(&raw, &value, 8);
    std::string out(1, static_cast<char>(0x23));
    for (int i = 7; i >= 0; --i) out += static_cast<char>(raw >> (8 * i));
    return out;
  }
  static std::string array(const std::vector<size_t>& members) { return marker(0xA0, members.size()) + refs(members); }
  static std::string dictionary(const std::vector<std::pair<size_t, size_t>>& entries) {
    std::vector<size_t> keys, values;
    for (const auto& [key, value] : entries) keys.push_back(key), values.push_back(value);
    return marker(0xD0, entries.size()) + refs(keys) + refs(values);
  }

  std::vector<uint8_t> bytes() const {
    const std::string out = platform::testing::binaryPlistFile(objects_, 2);
    return std::vector<uint8_t>(out.begin(), out.end());
  }

 private:
  static std::string bigEndian(uint64_t value, int width) {
    std::string out;
    for (int i = width - 1; i >= 0; --i) out += static_cast<char>(value >> (8 * i));
    return out;
  }
  static std::string marker(int type, size_t length) {
    if (length < 15) return std::string(1, static_cast<char>(type | static_cast<int>(length)));
    return std::string(1, static_cast<char>(type | 0x0F)) + '\x12' + bigEndian(length, 4);
  }
  static std::string refs(const std::vector<size_t>& members) {
    std::string out;
    for (size_t member : members) out += bigEndian(member, 2);
    return out;
  }

  std::vector<std::string> objects_;
};

// A keyed archive of the given "$objects" entries (each an object of `file`), the root
// referring to entry 1.
std::vector<uint8_t> archive(BinaryFile& file, size_t top, const std::vector<size_t>& entries) {
  const size_t objects = file.add(BinaryFile::array(entries));
  const size_t root = file.add(BinaryFile::dictionary({{file.add(BinaryFile::ascii("root")), file.add(BinaryFile::uid(1))}}));
  file.set(top, BinaryFile::dictionary({{file.add(BinaryFile::ascii("$archiver")), file.add(BinaryFile::ascii("NSKeyedArchiver"))},
                                        {file.add(BinaryFile::ascii("$objects")), objects},
                                        {file.add(BinaryFile::ascii("$top")), root},
                                        {file.add(BinaryFile::ascii("$version")), file.add(std::string("\x12\x00\x01\x86\xA0", 5))}}));
  return file.bytes();
}

// A class description of `name` and NSObject.
size_t classOf(BinaryFile& file, const std::string& name) {
  const size_t text = file.add(BinaryFile::ascii(name));
  return file.add(BinaryFile::dictionary(
      {{file.add(BinaryFile::ascii("$classname")), text},
       {file.add(BinaryFile::ascii("$classes")), file.add(BinaryFile::array({text, file.add(BinaryFile::ascii("NSObject"))}))}}));
}

// A dictionary object of the given keys and values (references into "$objects"), after
// `padding` fields of one key: its class first, so that a reader searching from the last field
// meets them all.
size_t paddedDictionary(BinaryFile& file, uint16_t dictionaryClass, size_t padding, const std::vector<uint16_t>& keys = {},
                        const std::vector<uint16_t>& values = {}) {
  std::vector<size_t> keyUids, valueUids;
  for (uint16_t key : keys) keyUids.push_back(file.add(BinaryFile::uid(key)));
  for (uint16_t value : values) valueUids.push_back(file.add(BinaryFile::uid(value)));
  std::vector<std::pair<size_t, size_t>> fields = {{file.add(BinaryFile::ascii("$class")), file.add(BinaryFile::uid(dictionaryClass))},
                                                   {file.add(BinaryFile::ascii("NS.keys")), file.add(BinaryFile::array(keyUids))},
                                                   {file.add(BinaryFile::ascii("NS.objects")), file.add(BinaryFile::array(valueUids))}};
  const size_t key = file.add(BinaryFile::ascii("x"));
  const size_t zero = file.add(BinaryFile::integer(0));
  for (size_t i = 0; i < padding; ++i) fields.emplace_back(key, zero);
  return file.add(BinaryFile::dictionary(fields));
}

// (a): $objects are "$null", the root array, the shared dictionary, and the two classes.
const std::vector<uint8_t>& sharedArchive() {
  static const std::vector<uint8_t> bytes = [] {
    BinaryFile file;
    const size_t top = file.add("");
    const size_t null = file.add(BinaryFile::ascii("$null"));
    const size_t shared = file.add(BinaryFile::uid(2));
    std::vector<size_t> references(43000, shared);
    const size_t root = file.add(BinaryFile::dictionary({{file.add(BinaryFile::ascii("NS.objects")), file.add(BinaryFile::array(references))},
                                                         {file.add(BinaryFile::ascii("$class")), file.add(BinaryFile::uid(3))}}));
    const size_t dictionary = paddedDictionary(file, 4, 43000);
    return archive(file, top, {null, root, dictionary, classOf(file, "NSArray"), classOf(file, "NSDictionary")});
  }();
  return bytes;
}

// (b): $objects are "$null", the metrics object, its start date, its log-source metrics, the
// sources dictionary, the shared dictionary, four classes, then the sources' names.
const std::vector<uint8_t>& metricsArchive() {
  static const std::vector<uint8_t> bytes = [] {
    constexpr uint16_t kSources = 28000;
    constexpr uint16_t kNames = 10;
    BinaryFile file;
    const size_t top = file.add("");
    std::vector<size_t> entries;
    entries.push_back(file.add(BinaryFile::ascii("$null")));
    auto field = [&](const char* key, size_t value) { return std::make_pair(file.add(BinaryFile::ascii(key)), value); };
    entries.push_back(file.add(BinaryFile::dictionary({field("collectionStartDate", file.add(BinaryFile::uid(2))),
                                                       field("logSourceMetrics", file.add(BinaryFile::uid(3))),
                                                       field("$class", file.add(BinaryFile::uid(6)))})));
    entries.push_back(file.add(BinaryFile::dictionary({field("NS.time", file.add(BinaryFile::real(700000000.5))),
                                                       field("$class", file.add(BinaryFile::uid(7)))})));
    entries.push_back(file.add(BinaryFile::dictionary({field("droppedEventCounterByLogSource", file.add(BinaryFile::uid(4))),
                                                       field("$class", file.add(BinaryFile::uid(8)))})));
    std::vector<size_t> names, values(kSources, file.add(BinaryFile::uid(5)));
    for (uint16_t i = 0; i < kSources; ++i) names.push_back(file.add(BinaryFile::uid(kNames + i)));
    entries.push_back(file.add(BinaryFile::dictionary({field("NS.keys", file.add(BinaryFile::array(names))),
                                                       field("NS.objects", file.add(BinaryFile::array(values))),
                                                       field("$class", file.add(BinaryFile::uid(9)))})));
    // One count: reason 1, 5 events; its numbers are the last two entries.
    entries.push_back(paddedDictionary(file, 9, kSources, {kNames + kSources}, {kNames + kSources + 1}));
    entries.push_back(classOf(file, ETMetricsMetadataClassName));
    entries.push_back(classOf(file, "NSDate"));
    entries.push_back(classOf(file, "ETLogSourceMetrics"));
    entries.push_back(classOf(file, "NSDictionary"));
    for (uint16_t i = 0; i < kSources; ++i) entries.push_back(file.add(BinaryFile::ascii("source " + std::to_string(i))));
    entries.push_back(file.add(BinaryFile::integer(1)));
    entries.push_back(file.add(BinaryFile::integer(5)));
    return archive(file, top, entries);
  }();
  return bytes;
}

// (c), and its baseline: the same number of entries, each key once.
std::string settingsXml(bool repeated) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>\n";
  for (int i = 0; i < 80000; ++i) {
    const int key = repeated && i >= 40000 ? 39999 : i;
    xml += "<key>s" + std::to_string(key) + "</key><true/>\n";
  }
  return xml + "</dict></plist>\n";
}
const std::string& repeatedSettings() {
  static const std::string xml = settingsXml(true);
  return xml;
}
const std::string& distinctSettings() {
  static const std::string xml = settingsXml(false);
  return xml;
}

void setSize(benchmark::State& state, size_t bytes) {
  state.counters["MB"] = static_cast<double>(bytes) / 1e6;
}

void libplistParse(benchmark::State& state, const std::vector<uint8_t>& bytes) {
  for (auto _ : state) {
    plist_t root = nullptr;
    plist_from_bin(reinterpret_cast<const char*>(bytes.data()), static_cast<uint32_t>(bytes.size()), &root);
    if (root == nullptr) {
      state.SkipWithError("libplist did not read the file");
      return;
    }
    plist_free(root);
  }
  setSize(state, bytes.size());
}

void BM_ReadSharedArchive(benchmark::State& state) {
  const auto& bytes = sharedArchive();
  const std::set<std::string> classes{platform::kArchiveArrayClass, platform::kArchiveDictionaryClass};
  for (auto _ : state) {
    platform::Error error;
    auto read = platform::KeyedUnarchiver::unarchivedObjectOfClasses(classes, bytes, &error);
    if (!read || !read->asArray() || read->asArray()->size() != 43000) {
      state.SkipWithError(("the archive did not read: " + error.localizedDescription()).c_str());
      return;
    }
    benchmark::DoNotOptimize(read);
  }
  setSize(state, bytes.size());
}

void BM_Baseline_LibplistParseSharedArchive(benchmark::State& state) { libplistParse(state, sharedArchive()); }

void BM_ReadMetricsFile(benchmark::State& state) {
  const auto& bytes = metricsArchive();
  for (auto _ : state) {
    platform::Error error;
    auto read = platform::KeyedUnarchiver::unarchivedObjectOfClasses({ETMetricsMetadataClassName}, bytes, &error);
    auto metadata = read ? read->object<ETMetricsMetadata>() : nullptr;
    if (!metadata || metadata->logSourceMetrics->droppedEventCounterByLogSource().size() != 28000) {
      state.SkipWithError(("the metrics file did not read: " + error.localizedDescription()).c_str());
      return;
    }
    benchmark::DoNotOptimize(metadata);
  }
  setSize(state, bytes.size());
}

void BM_Baseline_LibplistParseMetricsFile(benchmark::State& state) { libplistParse(state, metricsArchive()); }

void BM_ReadSettingsXml(benchmark::State& state) {
  const auto& xml = repeatedSettings();
  for (auto _ : state) {
    auto read = platform::decodePlist(xml);
    if (!read || read->asDictionary()->size() != 40000) {
      state.SkipWithError("the settings did not read");
      return;
    }
    benchmark::DoNotOptimize(read);
  }
  setSize(state, xml.size());
}

// libplist's parse of an XML file it reads in time linear in its size.
void libplistParseXml(benchmark::State& state, const std::string& xml) {
  for (auto _ : state) {
    plist_t root = nullptr;
    plist_from_xml(xml.data(), static_cast<uint32_t>(xml.size()), &root);
    if (root == nullptr) {
      state.SkipWithError("libplist did not read the file");
      return;
    }
    plist_free(root);
  }
  setSize(state, xml.size());
}

void BM_Baseline_LibplistParseSettingsXml(benchmark::State& state) { libplistParseXml(state, distinctSettings()); }

// ---- (e): texts that share the binary writer's hash ---------------------------------------

constexpr size_t kTexts = 60000;

// {"texts": [the texts]} in the binary form, written object by object (not by the writer
// under test).
std::vector<uint8_t> textsSettings(const std::vector<std::string>& texts) {
  BinaryFile file;
  const size_t top = file.add("");
  std::vector<size_t> members;
  members.reserve(texts.size());
  for (const std::string& text : texts) members.push_back(file.add(BinaryFile::ascii(text)));
  const size_t array = file.add(BinaryFile::array(members));
  file.set(top, BinaryFile::dictionary({{file.add(BinaryFile::ascii("texts")), array}}));
  return file.bytes();
}

const std::vector<uint8_t>& collidingTextsSettings() {
  // A text of 24 bytes is written after the header 0x5F 0x10 0x18.
  static const std::vector<uint8_t> bytes =
      textsSettings(platform::testing::payloadsSharingLeafHash(std::string("\x5F\x10\x18", 3), kTexts, true));
  return bytes;
}

const std::vector<uint8_t>& randomTextsSettings() {
  static const std::vector<uint8_t> bytes = [] {
    std::vector<std::string> texts;
    uint64_t state = 0x2545F4914F6CDD1Dull;
    for (size_t i = 0; i < kTexts; ++i) {
      std::string text(24, ' ');
      for (char& c : text) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        c = static_cast<char>(0x20 + (state >> 33) % 95);
      }
      texts.push_back(std::move(text));
    }
    return textsSettings(texts);
  }();
  return bytes;
}

void setSecondsPerMB(benchmark::State& state, size_t bytes);

// What a start does with its settings file: reads it, and writes it back.
void readAndWriteSettings(benchmark::State& state, const std::vector<uint8_t>& file) {
  for (auto _ : state) {
    auto read = platform::decodePlist(file);
    if (!read || !read->find("texts") || read->find("texts")->asArray()->size() != kTexts) {
      state.SkipWithError("the settings did not read");
      return;
    }
    auto written = platform::encodePlist(*read, platform::PlistFormat::Binary);
    if (!written) {
      state.SkipWithError("the settings were not written");
      return;
    }
    benchmark::DoNotOptimize(written);
  }
  setSecondsPerMB(state, file.size());
}

void BM_StartSettings_CollidingTexts(benchmark::State& state) { readAndWriteSettings(state, collidingTextsSettings()); }
void BM_Baseline_StartSettings_RandomTexts(benchmark::State& state) { readAndWriteSettings(state, randomTextsSettings()); }

// ---- (d): every family of XML input, at three sizes -------------------------------------

constexpr double kSizesMB[] = {0.25, 1, 4};
// The bound the families are read and written with: past what a settings file may read into
// (16 MiB), as a kind of file that needs more is read, so that 4 MB of small values is timed
// rather than refused.
constexpr uint64_t kFamilyTreeBytes = uint64_t{512} << 20;

std::string repeatText(const std::string& text, size_t times) {
  std::string out;
  out.reserve(text.size() * times);
  for (size_t i = 0; i < times; ++i) out += text;
  return out;
}

const char* const kHead = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n";

// A document of the family, about `bytes` long: its body repeated until it is.
using Family = std::string (*)(size_t bytes);

std::string deepFamily(size_t bytes) {
  // Chains 500 levels deep, one after another in the top array.
  const std::string chain = repeatText("<array>", 250) + repeatText("<dict><key>k</key>", 249) + "<string>leaf</string>" +
                            repeatText("</dict>", 249) + repeatText("</array>", 250);
  return kHead + std::string("<array>") + repeatText(chain, bytes / chain.size() + 1) + "</array></plist>";
}

std::string wideFamily(size_t bytes) {
  std::string xml = std::string(kHead) + "<array>";
  for (int i = 0; xml.size() < bytes; ++i) xml += "<integer>" + std::to_string(i) + "</integer><true/>";
  return xml + "</array></plist>";
}

std::string smallDictionariesFamily(size_t bytes) {
  std::string xml = std::string(kHead) + "<array>";
  for (int i = 0; xml.size() < bytes; ++i) {
    xml += "<dict><key>id</key><integer>" + std::to_string(i) + "</integer><key>name</key><string>n" +
           std::to_string(i) + "</string><key>on</key><false/></dict>";
  }
  return xml + "</array></plist>";
}

std::string longKeysFamily(size_t bytes) {
  // Keys of 2,000 bytes that differ only at their end.
  const std::string prefix(2000, 'k');
  std::string xml = std::string(kHead) + "<dict>";
  for (int i = 0; xml.size() < bytes; ++i) xml += "<key>" + prefix + std::to_string(i) + "</key><true/>";
  return xml + "</dict></plist>";
}

std::string collidingKeysFamily(size_t bytes) {
  // Keys of "AB" and "B!" blocks, which share libplist's key hash (and so its bucket).
  std::string xml = std::string(kHead) + "<dict>";
  for (uint32_t i = 0; xml.size() < bytes; ++i) {
    std::string key;
    for (int bit = 0; bit < 20; ++bit) key += (i >> bit) & 1 ? "B!" : "AB";
    xml += "<key>" + key + "</key><integer>" + std::to_string(i) + "</integer>";
  }
  return xml + "</dict></plist>";
}

std::string repeatedKeysFamily(size_t bytes) {
  // Distinct keys for half the file, then the last of them again and again.
  std::string xml = std::string(kHead) + "<dict>";
  int i = 0;
  for (; xml.size() < bytes / 2; ++i) xml += "<key>s" + std::to_string(i) + "</key><true/>";
  const std::string again = "<key>s" + std::to_string(i - 1) + "</key><false/>";
  xml += repeatText(again, (bytes - xml.size()) / again.size() + 1);
  return xml + "</dict></plist>";
}

std::string entitiesFamily(size_t bytes) {
  // One note of "&amp;" from end to end, and a dictionary of texts of references.
  std::string xml = std::string(kHead) + "<dict><key>note</key><string>" + repeatText("&amp;", bytes / 10) + "</string>";
  for (int i = 0; xml.size() < bytes; ++i) {
    xml += "<key>r" + std::to_string(i) + "</key><string>&lt;&#233;&#x41;&quot;&apos;&gt;</string>";
  }
  return xml + "</dict></plist>";
}

std::string commentsFamily(size_t bytes) {
  std::string xml = std::string(kHead) + "<array><!-- start -->";
  for (int i = 0; xml.size() < bytes; ++i) {
    xml += "<!-- before --><string>a<!-- in -->b<!-- in --></string><integer>1<!-- in -->" + std::to_string(i) +
           "</integer>";
  }
  return xml + "</array></plist>";
}

std::string sectionsFamily(size_t bytes) {
  std::string xml = std::string(kHead) + "<array><string><![CDATA[" + std::string(bytes / 4, '<') + "]]></string>";
  for (int i = 0; xml.size() < bytes; ++i) xml += "<string><![CDATA[<b>" + std::to_string(i) + "</b>]]>&amp;</string>";
  return xml + "</array></plist>";
}

std::string sharedValuesFamily(size_t bytes) {
  // The same long text again and again: written once, referred to by every entry.
  const std::string entry = "<string>" + std::string(200, 's') + "</string>";
  return kHead + std::string("<array>") + repeatText(entry, bytes / entry.size() + 1) + "</array></plist>";
}

std::string similarTextsFamily(size_t bytes) {
  // Notes of one length that differ only in the middle.
  std::string xml = std::string(kHead) + "<array>";
  char number[16];
  for (int i = 0; xml.size() < bytes; ++i) {
    std::snprintf(number, sizeof number, "%08d", i);
    xml += std::string("<string>Paid from the joint account, standing order no. ") + number +
           " - see the bank statement of the month for the details</string>";
  }
  return xml + "</array></plist>";
}

const std::vector<std::pair<std::string, Family>>& families() {
  static const std::vector<std::pair<std::string, Family>> all = {
      {"deep", deepFamily},
      {"wide", wideFamily},
      {"small_dicts", smallDictionariesFamily},
      {"long_keys", longKeysFamily},
      {"colliding_keys", collidingKeysFamily},
      {"repeated_keys", repeatedKeysFamily},
      {"entities", entitiesFamily},
      {"comments", commentsFamily},
      {"cdata", sectionsFamily},
      {"shared_values", sharedValuesFamily},
      {"similar_texts", similarTextsFamily},
  };
  return all;
}

void setSecondsPerMB(benchmark::State& state, size_t bytes) {
  setSize(state, bytes);
  state.counters["s_per_MB"] = benchmark::Counter(static_cast<double>(bytes) / 1e6,
                                                  benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

std::optional<platform::PlistValue> readWithFamilyBound(const std::string& xml) {
  return platform::decodePlist(reinterpret_cast<const uint8_t*>(xml.data()), xml.size(), nullptr, kFamilyTreeBytes);
}

void readFamily(benchmark::State& state, const std::string& xml) {
  for (auto _ : state) {
    auto read = readWithFamilyBound(xml);
    if (!read) {
      state.SkipWithError("the file did not read");
      return;
    }
    benchmark::DoNotOptimize(read);
  }
  setSecondsPerMB(state, xml.size());
}

void writeFamily(benchmark::State& state, const std::string& xml, platform::PlistFormat format) {
  const auto tree = readWithFamilyBound(xml);
  if (!tree) {
    state.SkipWithError("the file did not read");
    return;
  }
  size_t written = 0;
  for (auto _ : state) {
    auto bytes = platform::encodePlist(*tree, format, kFamilyTreeBytes);
    if (!bytes) {
      state.SkipWithError("the tree was not written");
      return;
    }
    written = bytes->size();
    benchmark::DoNotOptimize(bytes);
  }
  // Per MB of the file read (the written one is of about that size).
  setSecondsPerMB(state, std::max(written, xml.size()));
}

// libplist's parse of a plain XML file of the size: small dictionaries of distinct keys.
void baselineParse(benchmark::State& state, const std::string& xml) {
  libplistParseXml(state, xml);
  setSecondsPerMB(state, xml.size());
}

std::string sizeName(double mb) {
  char name[16];
  std::snprintf(name, sizeof name, "%gMB", mb);
  return name;
}

// The documents, made once before the timing starts.
std::map<std::string, std::string>& familyDocuments() {
  static std::map<std::string, std::string> documents;
  return documents;
}

void registerFamilies() {
  auto& documents = familyDocuments();
  for (double mb : kSizesMB) {
    const auto bytes = static_cast<size_t>(mb * 1e6);
    const std::string size = sizeName(mb);
    documents["baseline/" + size] = smallDictionariesFamily(bytes);
    benchmark::RegisterBenchmark(("BM_Baseline_LibplistParsePlainXml/" + size).c_str(),
                                 [&xml = documents["baseline/" + size]](benchmark::State& state) { baselineParse(state, xml); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    for (const auto& [name, family] : families()) {
      const std::string& xml = documents[name + "/" + size] = family(bytes);
      benchmark::RegisterBenchmark(("BM_ReadXml/" + name + "/" + size).c_str(),
                                   [&xml](benchmark::State& state) { readFamily(state, xml); })
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
      benchmark::RegisterBenchmark(("BM_WriteBinary/" + name + "/" + size).c_str(),
                                   [&xml](benchmark::State& state) { writeFamily(state, xml, platform::PlistFormat::Binary); })
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
      benchmark::RegisterBenchmark(("BM_WriteXml/" + name + "/" + size).c_str(),
                                   [&xml](benchmark::State& state) { writeFamily(state, xml, platform::PlistFormat::Xml); })
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    }
  }
}

std::vector<brivel::bench::RatioPair> familyRatios() {
  std::vector<brivel::bench::RatioPair> pairs;
  for (double mb : kSizesMB) {
    const std::string size = sizeName(mb);
    const std::string baseline = "BM_Baseline_LibplistParsePlainXml/" + size + "/real_time";
    for (const auto& [name, family] : families()) {
      for (const char* kind : {"BM_ReadXml/", "BM_WriteBinary/", "BM_WriteXml/"}) {
        pairs.push_back({kind + name + "/" + size + "/real_time", baseline});
      }
    }
  }
  return pairs;
}

BENCHMARK(BM_ReadSharedArchive)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Baseline_LibplistParseSharedArchive)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadMetricsFile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Baseline_LibplistParseMetricsFile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadSettingsXml)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Baseline_LibplistParseSettingsXml)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StartSettings_CollidingTexts)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Baseline_StartSettings_RandomTexts)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // --save DIR writes the files read, for trying them on another build or on the program.
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) != "--save") continue;
    const std::string dir = argv[i + 1];
    std::ofstream(dir + "/shared_archive", std::ios::binary).write(reinterpret_cast<const char*>(sharedArchive().data()),
                                                                    static_cast<std::streamsize>(sharedArchive().size()));
    std::ofstream(dir + "/metrics_metadata", std::ios::binary)
        .write(reinterpret_cast<const char*>(metricsArchive().data()), static_cast<std::streamsize>(metricsArchive().size()));
    std::ofstream(dir + "/standard.plist", std::ios::binary) << repeatedSettings();
    auto save = [&](const std::string& name, const std::vector<uint8_t>& bytes) {
      std::ofstream(dir + "/" + name, std::ios::binary)
          .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    };
    save("colliding-texts.plist", collidingTextsSettings());
    save("random-texts.plist", randomTextsSettings());
    return 0;
  }
  ETRegisterMetricsArchiveClasses();
  sharedArchive();
  metricsArchive();
  repeatedSettings();
  distinctSettings();
  collidingTextsSettings();
  randomTextsSettings();
  registerFamilies();
  // Medians of repetitions in a shuffled order, unless the command line says otherwise.
  std::vector<char*> arguments(argv, argv + argc);
  std::string repetitions = "--benchmark_repetitions=3", shuffled = "--benchmark_enable_random_interleaving=true";
  if (std::none_of(argv, argv + argc, [](const char* a) { return std::string(a).starts_with("--benchmark_repetitions"); })) {
    arguments.push_back(repetitions.data());
    arguments.push_back(shuffled.data());
  }
  int count = static_cast<int>(arguments.size());
  brivel::bench::RatioReporter reporter;
  if (!reporter.run(&count, arguments.data())) return 1;
  reporter.printRatios("Reading stored files, time beside libplist's parse of a file of that size (ours / libplist):",
                       {{"BM_ReadSharedArchive/real_time", "BM_Baseline_LibplistParseSharedArchive/real_time"},
                        {"BM_ReadMetricsFile/real_time", "BM_Baseline_LibplistParseMetricsFile/real_time"},
                        {"BM_ReadSettingsXml/real_time", "BM_Baseline_LibplistParseSettingsXml/real_time"}},
                       {brivel::bench::Measure::realTime(), brivel::bench::Measure::cpuTime()});
  reporter.printRatios("Every family of XML file, read and written, beside libplist's parse of a plain XML file of "
                       "that size (goal: at most 0.25 s per MB, the s_per_MB counter above):",
                       familyRatios(), {brivel::bench::Measure::realTime(), brivel::bench::Measure::cpuTime()});
  reporter.printRatios("A start's reading and writing of a settings file of texts made to share the binary writer's hash, "
                       "beside one of random texts of the same shape:",
                       {{"BM_StartSettings_CollidingTexts/real_time", "BM_Baseline_StartSettings_RandomTexts/real_time"}},
                       {brivel::bench::Measure::realTime(), brivel::bench::Measure::cpuTime()});

  std::printf("\nGoals:\n");
  const auto secondsPerMB = [&](const std::string& name) -> std::optional<double> {
    const auto seconds = reporter.value(name);
    const auto mb = reporter.value(name, brivel::bench::Measure::counterNamed("MB"));
    if (!seconds || !mb || *mb == 0) return std::nullopt;
    return *seconds / *mb;
  };
  for (const char* name : {"BM_ReadSharedArchive/real_time", "BM_ReadMetricsFile/real_time", "BM_ReadSettingsXml/real_time"}) {
    reporter.goalAtMost(name, secondsPerMB(name), 1.0, "s/MB");
  }
  for (double mb : kSizesMB) {
    for (const char* kind : {"BM_ReadXml/", "BM_WriteBinary/", "BM_WriteXml/"}) {
      // The slowest family that ran; one that failed misses on its own line.
      std::string slowest;
      std::optional<double> worst;
      for (const auto& [family, make] : families()) {
        const std::string name = kind + family + "/" + sizeName(mb) + "/real_time";
        const auto figure = secondsPerMB(name);
        if (reporter.failed(name)) reporter.goalAtMost(name, std::nullopt, 0.25, "s/MB");
        if (figure && (!worst || *figure > *worst)) slowest = name, worst = figure;
      }
      if (worst) reporter.goalAtMost(slowest + " (the slowest family)", worst, 0.25, "s/MB");
    }
  }
  reporter.goalAtMost("BM_StartSettings_CollidingTexts/real_time", secondsPerMB("BM_StartSettings_CollidingTexts/real_time"),
                      1.0, "s/MB");
  const int code = reporter.finishGoals();
  benchmark::Shutdown();
  return code;
}
