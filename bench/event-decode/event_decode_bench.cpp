// Reading an event back from its file: the keyed archive the event store wrote, decoded into
// the event it holds, beside libplist's binary parser reading the same bytes into its node
// tree (plist_from_bin, then plist_free), in the same run.
//
// The files are real: 1,000 events of a mix of shapes (payloads of 40 to 2,000 bytes, some
// with product data or custom bytes, tiers 1 to 3, a few mapping IDs) stored through the
// event store, then read from its directory once. Both sides decode those bytes from memory,
// so the figures hold the decoding alone (the file reads are the same for both and timed
// in bench/transport's drain). Ours is the call the store makes on each file's bytes
// (ETUnarchiveDataOfClasses for ETEvent); each side builds its result and lets it go.
//
// Figures are files per second; the ratio printed is ours / libplist in time (goal <= 1.5x).
// Run it with repetitions and interleaving on a busy machine, so that both sides meet the
// same load and the medians compare:
//
//   build/<dir>/bench/event-decode/bench_event_decode --benchmark_repetitions=9
//       --benchmark_enable_random_interleaving=true
#include <benchmark/benchmark.h>
#include <plist/plist.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/common/ratio_reporter.h"
#include "bench/common/scratch_directory.h"
#include "platform/dispatch/semaphore.h"
#include "transport/events/application.h"
#include "transport/events/event.h"
#include "transport/events/files.h"
#include "transport/events/flat_file_storage.h"

namespace {

namespace fs = std::filesystem;

constexpr int kEvents = 1000;

struct Payload : ETEventDataObject {
  explicit Payload(std::vector<uint8_t> bytes) : bytes(std::move(bytes)) {}
  std::optional<std::vector<uint8_t>> transportBytes() const override { return bytes; }
  std::vector<uint8_t> bytes;
};

std::shared_ptr<ETEvent> mixedEvent(std::mt19937& random) {
  static const char* const kMappingIDs[] = {"1974", "1018", "1206", "137"};
  const auto pick = [&](int below) { return static_cast<int>(random() % static_cast<unsigned>(below)); };
  std::shared_ptr<ETProductData> product = pick(3) == 0 ? std::make_shared<ETProductData>(pick(100000)) : nullptr;
  auto event = ETEvent::initWithMappingID(kMappingIDs[pick(4)], std::move(product), 1001);
  std::vector<uint8_t> payload(static_cast<size_t>(40 + pick(1961)));
  for (auto& byte : payload) byte = static_cast<uint8_t>(random());
  event->setDataObject(std::make_shared<Payload>(std::move(payload)));
  event->setQosTier(1 + pick(3));
  event->setClockSnapshot(ETClock::snapshot());
  if (pick(4) == 0) {
    std::vector<uint8_t> custom(static_cast<size_t>(1 + pick(64)));
    for (auto& byte : custom) byte = static_cast<uint8_t>(random());
    event->setCustomBytes(std::move(custom));
  }
  return event;
}

// The bytes of each event file the store wrote for kEvents mixed events.
const std::vector<ETBytes>& eventFiles() {
  static const std::vector<ETBytes> files = [] {
    const fs::path root = brivel::bench::freshScratchDirectory("event-decode");
    std::vector<ETBytes> read;
    {
      ETRegisterEventArchiveClasses();
      auto tasks = std::make_shared<platform::BackgroundTaskService>();
      auto storage = ETFlatFileStorage::make(root, ETApplication::make([tasks] { return tasks; }));
      std::mt19937 random(1974);
      platform::DispatchSemaphore stored;
      std::atomic<int> count{0};
      std::atomic<int> written{0};
      for (int i = 0; i < kEvents; ++i) {
        storage->storeEvent(mixedEvent(random), [&](bool ok, const std::optional<platform::Error>&) {
          if (ok) ++written;
          if (++count == kEvents) stored.signal();
        });
      }
      stored.wait();
      storage->storageQueue()->sync([] {});
      for (const auto& entry : fs::recursive_directory_iterator(storage->eventDataStoragePath())) {
        if (!entry.is_regular_file() || entry.path().filename().string().front() == '.') continue;
        std::optional<platform::Error> error;
        if (auto bytes = ETReadFile(entry.path(), &error)) read.push_back(std::move(*bytes));
      }
      if (written.load() != kEvents || read.size() != static_cast<size_t>(kEvents)) read.clear();
    }
    fs::remove_all(root);
    return read;
  }();
  return files;
}

void setRate(benchmark::State& state, size_t files) {
  state.counters["files_per_s"] =
      benchmark::Counter(static_cast<double>(files), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_UnarchiveEventFiles(benchmark::State& state) {
  const auto& files = eventFiles();
  if (files.empty()) state.SkipWithError("the store did not write every event");
  const std::set<std::string> classes{ETEvent::kArchiveClassName};
  for (auto _ : state) {
    for (const auto& bytes : files) {
      std::optional<platform::Error> error;
      auto event = ETUnarchiveDataOfClasses(classes, bytes, &error);
      if (!event || !event->object<ETEvent>()) {
        state.SkipWithError("an event file did not read back");
        return;
      }
      benchmark::DoNotOptimize(event);
    }
  }
  setRate(state, files.size());
}

void BM_Baseline_LibplistParseSameFiles(benchmark::State& state) {
  const auto& files = eventFiles();
  if (files.empty()) state.SkipWithError("the store did not write every event");
  for (auto _ : state) {
    for (const auto& bytes : files) {
      plist_t root = nullptr;
      plist_from_bin(reinterpret_cast<const char*>(bytes.data()), static_cast<uint32_t>(bytes.size()), &root);
      if (root == nullptr) {
        state.SkipWithError("libplist did not read an event file");
        return;
      }
      benchmark::DoNotOptimize(root);
      plist_free(root);
    }
  }
  setRate(state, files.size());
}

BENCHMARK(BM_UnarchiveEventFiles)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Baseline_LibplistParseSameFiles)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  eventFiles();  // stored and read before anything is timed
  brivel::bench::RatioReporter reporter;
  if (!reporter.run(&argc, argv)) return 1;
  reporter.printRatios("Decoding the event store's files, time beside libplist's parse of the same bytes "
                       "(ours / libplist, goal <= 1.5x):",
                       {{"BM_UnarchiveEventFiles/real_time", "BM_Baseline_LibplistParseSameFiles/real_time"}},
                       {brivel::bench::Measure::realTime(), brivel::bench::Measure::cpuTime()});
  benchmark::Shutdown();
  return 0;
}
