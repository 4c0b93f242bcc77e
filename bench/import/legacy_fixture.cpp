// Seeds a data folder with the earlier generation's backup, for bench/import/import_bench.mjs:
// the app-group suite as that generation leaves it, an XML property list whose "newBillz" and
// "ringCollectionItems" hold the bill and ring lists archived as property lists, binary ones or
// (--form xml) XML ones, as both are met. Of N bills, 3 in 4 are in one of 40 rings, 3 in 20
// carry a note, and the kinds of the benchmarks' mix (bench/common/bill_mix.h) are spread over
// them. The store is not touched: the program starts on the folder as a user of the earlier
// generation meets it.
//
//   legacy_fixture --bills 10000 --data-dir /tmp/x [--form xml]
//
// With --floor it seeds nothing and times, on a seeded folder, what an import cannot do with
// less: reading the suite and the bill list, and inserting one row a bill into a new SQLite
// file in one transaction. It prints the seconds taken.
//
//   legacy_fixture --floor --data-dir /tmp/x
//
// With --watch it follows the main thread of process PID and tells how long it was held at a
// time: it reads the thread's state (/proc/PID/task/PID/stat) every millisecond, a hold being a
// stretch of readings in which the thread was running or waiting for a processor, never
// waiting for work. For each line "mark" read on its input it prints the longest hold since
// the last mark, in milliseconds; it ends with its input.
//
//   legacy_fixture --watch PID
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "bench/common/bill_mix.h"
#include "platform/foundation/defaults.h"
#include "platform/foundation/plist.h"
#include "platform/foundation/uuid.h"

namespace {

using platform::PlistValue;

constexpr const char* kSuite = "group.ruv.vantoru.Duvenmark";
// What the fixture's lists may read into: more than any size it writes.
constexpr std::uint64_t kTreeBytes = std::uint64_t{512} << 20;

std::filesystem::path suiteFile(const std::filesystem::path& dir) {
  return dir / "Preferences" / (std::string(kSuite) + ".plist");
}

int seed(const std::filesystem::path& dir, int bills, platform::PlistFormat form) {
  PlistValue::Array rings;
  for (int r = 0; r < 40; ++r) {
    rings.push_back(PlistValue::Dictionary{{"id", platform::UUID::random().uuidString()},
                                           {"name", "Ring " + std::to_string(r)}});
  }
  PlistValue::Array list;
  list.reserve(static_cast<std::size_t>(bills));
  for (int i = 0; i < bills; ++i) {
    const int kind = brivel::bench::mixDraw(i, 1);
    PlistValue::Dictionary bill{
        {"id", platform::UUID::random().uuidString()},
        {"title", "Bill " + std::to_string(static_cast<long long>(i) * 7919 % bills)},
        {"amount", 1.0 + (i % 97) * 0.25},
        {"note", brivel::bench::mixDraw(i, 8) < 15 ? "Paid by transfer, reference " + std::to_string(1000 + i)
                                                     : std::string()},
        {"occurring", kind < 40 ? 0 : kind < 65 ? 1 : 2},
        {"startingMonth", brivel::bench::mixDraw(i, 2) % 3},
        {"startingMonthYearly", 1 + brivel::bench::mixDraw(i, 3) % 12},
    };
    if (brivel::bench::mixDraw(i, 4) < 75) bill.emplace("ring", rings[static_cast<std::size_t>(brivel::bench::mixDraw(i, 5)) % rings.size()]);
    list.push_back(std::move(bill));
  }
  auto billBytes = platform::encodePlist(PlistValue(std::move(list)), form, kTreeBytes);
  auto ringBytes = platform::encodePlist(PlistValue(std::move(rings)), form, kTreeBytes);
  if (!billBytes || !ringBytes) {
    std::cerr << "the lists could not be archived\n";
    return 1;
  }
  PlistValue::Dictionary suite{{"newBillz", PlistValue(std::move(*billBytes))},
                               {"ringCollectionItems", PlistValue(std::move(*ringBytes))}};
  auto file = platform::encodePlist(PlistValue(std::move(suite)), platform::PlistFormat::Xml, kTreeBytes);
  if (!file) {
    std::cerr << "the suite could not be written\n";
    return 1;
  }
  std::filesystem::create_directories(suiteFile(dir).parent_path());
  std::FILE* out = std::fopen(suiteFile(dir).c_str(), "wb");
  if (!out || std::fwrite(file->data(), 1, file->size(), out) != file->size() || std::fclose(out) != 0) {
    std::cerr << "the suite could not be written\n";
    return 1;
  }
  return 0;
}

int floor(const std::filesystem::path& dir) {
  const auto began = std::chrono::steady_clock::now();
  auto suite = platform::loadPreferencesFile(suiteFile(dir), kTreeBytes);
  const PlistValue* data = suite ? &(*suite)["newBillz"] : nullptr;
  auto list = data && data->asData() ? platform::decodePlist(*data->asData(), nullptr, kTreeBytes) : std::nullopt;
  if (!list || !list->asArray()) {
    std::cerr << "no bill list in " << suiteFile(dir) << "\n";
    return 1;
  }
  const std::filesystem::path store = dir / "floor.sqlite";
  sqlite3* db = nullptr;
  sqlite3_stmt* insert = nullptr;
  bool ok = sqlite3_open(store.c_str(), &db) == SQLITE_OK &&
            sqlite3_exec(db,
                         "CREATE TABLE bill (id TEXT, name TEXT, cost REAL, note TEXT, occurring INTEGER, "
                         "quarter INTEGER, month INTEGER, ring TEXT); BEGIN;",
                         nullptr, nullptr, nullptr) == SQLITE_OK &&
            sqlite3_prepare_v2(db, "INSERT INTO bill VALUES (?, ?, ?, ?, ?, ?, ?, ?)", -1, &insert, nullptr) == SQLITE_OK;
  auto text = [](const PlistValue& bill, const char* key) {
    const PlistValue* value = bill.find(key);
    return value && value->asString() ? *value->asString() : std::string();
  };
  auto number = [](const PlistValue& bill, const char* key) {
    const PlistValue* value = bill.find(key);
    return value ? value->toDouble().value_or(0) : 0.0;
  };
  for (const PlistValue& bill : *list->asArray()) {
    if (!ok) break;
    const std::string id = text(bill, "id"), title = text(bill, "title"), note = text(bill, "note");
    const PlistValue* ring = bill.find("ring");
    const std::string ringName = ring ? text(*ring, "name") : std::string();
    sqlite3_bind_text(insert, 1, id.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 2, title.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_double(insert, 3, number(bill, "amount"));
    sqlite3_bind_text(insert, 4, note.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(insert, 5, static_cast<sqlite3_int64>(number(bill, "occurring")));
    sqlite3_bind_int64(insert, 6, static_cast<sqlite3_int64>(number(bill, "startingMonth")));
    sqlite3_bind_int64(insert, 7, static_cast<sqlite3_int64>(number(bill, "startingMonthYearly")));
    sqlite3_bind_text(insert, 8, ringName.c_str(), -1, SQLITE_TRANSIENT);
    ok = sqlite3_step(insert) == SQLITE_DONE && sqlite3_reset(insert) == SQLITE_OK;
  }
  sqlite3_finalize(insert);
  ok = ok && sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  std::filesystem::remove(store);
  if (!ok) {
    std::cerr << "the rows could not be inserted\n";
    return 1;
  }
  std::printf("%.3f\n", seconds);
  return 0;
}

// Whether the thread is running or waiting for a processor (its state R); false when it waits
// for something else, or is gone.
bool runnable(const std::string& stat) {
  std::FILE* file = std::fopen(stat.c_str(), "r");
  if (file == nullptr) return false;
  char line[512];
  const bool read = std::fgets(line, sizeof line, file) != nullptr;
  std::fclose(file);
  const char* name = read ? std::strrchr(line, ')') : nullptr;
  return name != nullptr && name[1] == ' ' && name[2] == 'R';
}

int watch(int pid) {
  const std::string stat = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/stat";
  std::mutex mutex;
  double longest = 0;  // ms, since the last mark
  bool ended = false;
  std::thread marks([&] {
    std::string line;
    while (std::getline(std::cin, line)) {
      std::lock_guard lock(mutex);
      std::printf("%.1f\n", longest);
      std::fflush(stdout);
      longest = 0;
    }
    std::lock_guard lock(mutex);
    ended = true;
  });
  using Clock = std::chrono::steady_clock;
  std::optional<Clock::time_point> heldSince;
  while (true) {
    const bool held = runnable(stat);
    const auto now = Clock::now();
    if (held && !heldSince) heldSince = now;
    if (!held) heldSince.reset();
    {
      std::lock_guard lock(mutex);
      if (heldSince) longest = std::max(longest, std::chrono::duration<double, std::milli>(now - *heldSince).count());
      if (ended) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  marks.join();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int bills = 1000;
  bool timeFloor = false;
  int watched = 0;
  platform::PlistFormat form = platform::PlistFormat::Binary;
  std::filesystem::path dir;
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    if (name == "--floor") timeFloor = true;
    if (name == "--bills" && i + 1 < argc) bills = std::atoi(argv[++i]);
    if (name == "--data-dir" && i + 1 < argc) dir = argv[++i];
    if (name == "--watch" && i + 1 < argc) watched = std::atoi(argv[++i]);
    if (name == "--form" && i + 1 < argc) form = std::string(argv[++i]) == "xml" ? platform::PlistFormat::Xml : form;
  }
  if (watched > 0) return watch(watched);
  if (dir.empty() || bills < 0) {
    std::cerr << "usage: legacy_fixture --bills N --data-dir DIR [--form xml] | legacy_fixture --floor --data-dir DIR"
                 " | legacy_fixture --watch PID\n";
    return 2;
  }
  return timeFloor ? floor(dir) : seed(dir, bills, form);
}
