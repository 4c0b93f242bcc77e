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
// Figures are real time per read; the ratio printed is ours / the baseline (goal: within a
// small factor, and well under a second per MB). Run it with repetitions and interleaving on
// a busy machine, so that both sides meet the same load:
//
//   build/<dir>/bench/stored-files/bench_stored_files --benchmark_repetitions=5
//       --benchmark_enable_random_interleaving=true
//   build/<dir>/bench/stored-files/bench_stored_files --save DIR   (writes the three files)
#include <benchmark/benchmark.h>
#include <plist/plist.h>

#include <cstdint>
#include <cstring>
#include <fstream>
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

void BM_Baseline_LibplistParseSettingsXml(benchmark::State& state) {
  const auto& xml = distinctSettings();
  for (auto _ : state) {
    plist_t root = nullptr;
    plist_from_xml(xml.data(), static_cast<uint32_t>(xml.size()), &root);
    if (root == nullptr) {
      state.SkipWithError("libplist did not read the settings");
      return;
    }
    plist_free(root);
  }
  setSize(state, xml.size());
}

BENCHMARK(BM_ReadSharedArchive)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Baseline_LibplistParseSharedArchive)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadMetricsFile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Baseline_LibplistParseMetricsFile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadSettingsXml)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Baseline_LibplistParseSettingsXml)->Unit(benchmark::kMillisecond)->UseRealTime();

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
    return 0;
  }
  ETRegisterMetricsArchiveClasses();
  sharedArchive();
  metricsArchive();
  repeatedSettings();
  distinctSettings();
  brivel::bench::RatioReporter reporter;
  if (!reporter.run(&argc, argv)) return 1;
  reporter.printRatios("Reading stored files, time beside libplist's parse of a file of that size (ours / libplist):",
                       {{"BM_ReadSharedArchive/real_time", "BM_Baseline_LibplistParseSharedArchive/real_time"},
                        {"BM_ReadMetricsFile/real_time", "BM_Baseline_LibplistParseMetricsFile/real_time"},
                        {"BM_ReadSettingsXml/real_time", "BM_Baseline_LibplistParseSettingsXml/real_time"}},
                       {brivel::bench::Measure::realTime(), brivel::bench::Measure::cpuTime()});
  benchmark::Shutdown();
  return 0;
}
