// The bills list as the browser waits for it: the whole server path, from a request sent on
// 127.0.0.1 to the last byte of the answer received, with the real web front serving the
// program's root screen (the app with both tabs, the forecast hidden behind the bills list)
// over a real store, at 1,000, 10,000 and 50,000 bills. Each size has its own store and front,
// made before its first figure and dropped before the next size starts.
//
//   open/N          GET / : the page with the list as a browser first loads it
//   tap_row/N       tap the first bill row (its detail page is pushed); going back is not timed
//   search_letter/N type one letter into the search field; clearing it again is not timed (a
//                   digit, another one each time, so that no search repeats the one before it:
//                   the list keeps the results of its last search text)
//   clear_search/N  clear the search field after one letter; typing the letter is not timed
//   add_bill/N      tap the new-bill editor's save button (the name and cost typed before are
//                   not timed): the store adds the bill and the list shows it
//   first_add/N     the same, the first bill added since the program started: each iteration
//                   makes a store and front of its own, opens the page, lets the main queue
//                   finish what it does once the list is shown (as a user typing the bill gives
//                   it time to), and times the save; add_bill's many adds hide what only the
//                   first one pays. "median_faults" counts the pages the save touched first
//                   (minor page faults), which a busy machine's clock hides
//   push_month/N    tap a month of the forecast tab: its screen with the month's bills is
//                   pushed (each month once, January to December, each its first push; going
//                   back is not timed); "slowest_ms" is the slowest month. Timed before any
//                   bill is added.
//   push_month_after_add/N  the same, each push after a bill was added through the editor
//                   (untimed), as a user who adds a bill and then opens a month waits for it
//   visible_rows_html/N  the baseline: the plain HTML of the rows the page shows (escaped name,
//                   cost and category of as many bills as a long list builds), written into a
//                   string in the same run
// Each figure carries the answer's size in bytes ("bytes"). At the end each figure is printed
// beside the baseline of its size and beside the same figure at 1,000 bills (goal: 5 ms and
// at most 1.3x that at 50,000 bills), and the sizes beside the goal of 200 KB. As in a browser, the
// page has its event stream open while it posts (it names itself, as the page does, so that
// the stream leaves out what answers its own posts), and each post carries the page's id and
// action number.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <thread>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "bench/common/bill_store.h"
#include "bench/common/loopback_client.h"
#include "bench/common/program_root.h"
#include "bench/common/ratio_reporter.h"
#include "platform/dispatch/queue.h"
#include "platform/foundation/paths.h"
#include "platform/foundation/text.h"
#include "platform/process_state/process_state.h"
#include "platform/ui/runtime.h"
#include "web/escape.h"
#include "web/front.h"

namespace {

using nlohmann::json;
using namespace platform::ui;

constexpr int kSizes[] = {1000, 10000, 50000};
// As many rows as a long list builds around what the page shows.
constexpr int kVisibleRows = 60;
// The id the bench's page posts under and names its event stream by.
constexpr const char* kPageId = "bench";
// How many fresh programs first_add adds a bill to, at each size.
constexpr int kFreshPrograms = 8;

std::filesystem::path benchDirectory() {
  static const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("brivel-bills-bench-" + std::to_string(getpid()));
  return dir;
}

// The benchmarks' store (bench/common/bill_store.h) of `bills` bills, grouped by category, and
// the program's root screen served on 127.0.0.1.
struct Fixture {
  int size = 0;
  brivel::bench::BillStore store;
  std::shared_ptr<ViewRuntime> runtime;
  std::unique_ptr<web::WebFront> front;
  std::unique_ptr<brivel::bench::LoopbackClient> client;
  httplib::Headers headers;
  uint64_t version = 0;  // the version of the page the client holds
  std::string html;      // what the client was last sent (whole page)
  uint64_t seq = 0;      // the number of the page's latest action
  int added = 0;         // bills added through the editor so far
  // The page's event stream, read (and dropped) on a thread of its own until the front stops.
  std::thread stream;
  std::filesystem::path dir;  // the store's folder, removed with the fixture

  ~Fixture() {
    client.reset();
    if (front) front->stop();
    if (stream.joinable()) stream.join();
    front.reset();
    runtime.reset();
    platform::MainLoop::drain();
    store = {};
    std::error_code ignored;
    if (!dir.empty()) std::filesystem::remove_all(dir, ignored);
  }
};

std::unique_ptr<Fixture>& current() {
  static std::unique_ptr<Fixture> fixture;
  return fixture;
}

// Runs one request on the client's thread while this thread serves the main queue.
httplib::Result& send(Fixture& f, brivel::bench::LoopbackClient::Request request) {
  f.client->start(std::move(request));
  platform::MainLoop::runUntil([&] { return f.client->done(); }, std::chrono::seconds(30));
  return f.client->result();
}

// Posts one action; answers the answer's byte count, or nullopt when it failed. Keeps the
// client's copy of the page up to date.
std::optional<std::size_t> act(Fixture& f, const std::string& id, const std::string& event, const json& value = nullptr) {
  json body{{"id", id}, {"event", event}, {"base", f.version}, {"page", kPageId}, {"seq", ++f.seq}};
  if (!value.is_null()) body["value"] = value;
  std::string text = body.dump();
  auto& res = send(f, [&](httplib::Client& c) { return c.Post("/action", f.headers, text, "application/json"); });
  if (!res || res->status != 200) return std::nullopt;
  json answer = json::parse(res->body, nullptr, false);
  if (answer.is_discarded()) return std::nullopt;
  if (answer.contains("html")) {
    f.html = answer["html"].get<std::string>();
  } else if (answer.contains("ops")) {
    f.html = web::applyPagePatch(f.html, answer["ops"]);
  }
  f.version = answer.value("version", f.version);
  return res->body.size();
}

// The action id of the first control (or the `nth`, from 0) whose tag carries `marker`
// ("data-id=\"billRow\"").
std::string actionOf(const std::string& html, const std::string& marker, int nth = 0) {
  std::size_t at = html.find(marker);
  for (; at != std::string::npos && nth > 0; --nth) at = html.find(marker, at + marker.size());
  if (at == std::string::npos) return {};
  std::size_t open = html.rfind('<', at);
  std::size_t close = html.find('>', at);
  std::string tag = html.substr(open, close - open);
  std::size_t found = tag.find("data-action=\"");
  if (found == std::string::npos) return {};
  found += 13;
  return tag.substr(found, tag.find('"', found) - found);
}

Fixture* fixture(benchmark::State& state, int bills, bool fresh = false) {
  auto& slot = current();
  if (slot && slot->size == bills && !fresh) return slot.get();
  slot.reset();  // the previous store and front go first
  // and what the program kept of them (the list's order, the last month pushed): each
  // fixture starts as a program of its own would, not paying for the last one's leftovers.
  platform::MainLoop::drain();
  platform::resetProcessState();
  auto f = std::make_unique<Fixture>();
  f->size = bills;
  // A fresh fixture's store is a file of its own (the folder of the last one is gone by now).
  static int made = 0;
  const auto dir = benchDirectory() / (std::to_string(bills) + "-" + std::to_string(++made));
  std::filesystem::create_directories(dir);
  f->dir = dir;
  platform::FileLocations::setDataDirectory(benchDirectory());
  f->store = brivel::bench::makeBillStore(dir / "Brivel.store", bills);
  // The seeding is copied into the store file and its journal emptied, as a stop leaves the
  // store for the next start: the first save then starts a short journal, as in a program
  // that opened the file, rather than cutting the seeding's journal of megabytes back.
  f->store.container->checkpoint();
  f->runtime = std::make_shared<ViewRuntime>(brivel::bench::programRoot(f->store));
  web::WebServerOptions options;
  options.assetDirectory = BRIVEL_WEB_SOURCE_ASSETS;
  f->front = std::make_unique<web::WebFront>(f->runtime, options);
  if (auto started = f->front->start(); !started.ok()) {
    const std::string error = started.error().localizedDescription();
    state.SkipWithError(error.c_str());
    return nullptr;
  }
  platform::MainLoop::drain();
  f->client = std::make_unique<brivel::bench::LoopbackClient>(f->front->server()->port());
  f->headers = {{"X-Brivel-Token", f->front->server()->token()}};
  auto& render = send(*f, [&](httplib::Client& c) { return c.Get("/render", f->headers); });
  if (!render || render->status != 200) {
    state.SkipWithError("no render");
    return nullptr;
  }
  json page = json::parse(render->body);
  f->html = page["html"].get<std::string>();
  f->version = page["version"].get<uint64_t>();
  f->stream = std::thread([port = f->front->server()->port(), token = f->front->server()->token(),
                           version = f->version] {
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(600, 0);
    c.Get("/events?token=" + token + "&page=" + kPageId + "&version=" + std::to_string(version),
          [](const char*, size_t) { return true; });
  });
  slot = std::move(f);
  return slot.get();
}

void finish(benchmark::State& state, std::size_t bytes) {
  state.counters["bytes"] = benchmark::Counter(static_cast<double>(bytes));
}

void BM_Open(benchmark::State& state) {
  Fixture* f = fixture(state, static_cast<int>(state.range(0)));
  if (!f) return;
  std::size_t bytes = 0;
  for (auto _ : state) {
    // The page as a browser that opened the printed address asks for it: with the secret cookie.
    const httplib::Headers cookie{{"Cookie", f->front->server()->secretCookieName() + "=" + f->front->server()->secret()}};
    auto& res = send(*f, [&cookie](httplib::Client& c) { return c.Get("/", cookie); });
    if (!res || res->status != 200) {
      state.SkipWithError("the page failed");
      return;
    }
    bytes = res->body.size();
    state.SetIterationTime(f->client->elapsed().count());
  }
  finish(state, bytes);
}

void BM_TapRow(benchmark::State& state) {
  Fixture* f = fixture(state, static_cast<int>(state.range(0)));
  if (!f) return;
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string row = actionOf(f->html, "data-id=\"billRow\"");
    auto answer = row.empty() ? std::nullopt : act(*f, row, "tap");
    if (!answer) {
      state.SkipWithError("no bill row to tap");
      return;
    }
    bytes = *answer;
    state.SetIterationTime(f->client->elapsed().count());
    std::string back = actionOf(f->html, "class=\"nav-back\"");
    if (back.empty() || !act(*f, back, "dismiss")) {
      state.SkipWithError("no way back from the detail page");
      return;
    }
  }
  finish(state, bytes);
}

// Types a letter into the search field and clears it again; `timeLetter` picks which is timed.
void searchAndClear(benchmark::State& state, bool timeLetter) {
  Fixture* f = fixture(state, static_cast<int>(state.range(0)));
  if (!f) return;
  std::size_t bytes = 0;
  int typed = 0;
  for (auto _ : state) {
    std::string field = actionOf(f->html, "type=\"search\"");
    const std::string digit(1, static_cast<char>('1' + typed++ % 9));
    auto letter = field.empty() ? std::nullopt : act(*f, field, "set", digit);
    double letterTime = f->client->elapsed().count();
    auto cleared = letter ? act(*f, actionOf(f->html, "type=\"search\""), "set", "") : std::nullopt;
    if (!letter || !cleared) {
      state.SkipWithError("the search field did not take the text");
      return;
    }
    bytes = timeLetter ? *letter : *cleared;
    state.SetIterationTime(timeLetter ? letterTime : f->client->elapsed().count());
  }
  finish(state, bytes);
}
void BM_SearchLetter(benchmark::State& state) { searchAndClear(state, true); }
void BM_ClearSearch(benchmark::State& state) { searchAndClear(state, false); }

// Opens the new-bill editor from the bills tab, untimed.
bool openEditor(Fixture& f) {
  std::string add = actionOf(f.html, "data-id=\"addBill\"");
  return !add.empty() && act(f, add, "tap");
}
// Types a new bill's name and cost into the open editor and taps its save button: answers the
// save's answer size (its time is the client's last), or nullopt when it did not save.
std::optional<std::size_t> saveNewBill(Fixture& f, int number) {
  bool typed = act(f, actionOf(f.html, "data-id=\"billName\""), "set", "New bill " + std::to_string(number)) &&
               act(f, actionOf(f.html, "data-id=\"billCost\""), "set", "12.5");
  std::string save = actionOf(f.html, "data-id=\"saveBill\"");
  return typed && !save.empty() ? act(f, save, "tap") : std::nullopt;
}
// Closes the editor with its close button (its add button toggles it).
bool closeEditor(Fixture& f) {
  std::string close = actionOf(f.html, "data-id=\"close\"");
  return !close.empty() && act(f, close, "tap");
}

// The process's minor page faults so far.
long minorFaults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

// A fresh program's first add: the fixture is made anew for each iteration (untimed), and the
// main queue drained before the save, as the turns after the page's first render have run
// by the time a user has typed a bill.
void BM_FirstAdd(benchmark::State& state) {
  std::size_t bytes = 0;
  std::vector<double> times;
  std::vector<double> faults;  // pages first touched by the save: what the clock hides on a busy machine
  for (auto _ : state) {
    Fixture* f = fixture(state, static_cast<int>(state.range(0)), true);
    if (!f) return;
    if (!openEditor(*f)) {
      state.SkipWithError("no add button");
      return;
    }
    platform::MainLoop::drain();
    const long faultsBefore = minorFaults();
    auto answer = saveNewBill(*f, ++f->added);
    faults.push_back(static_cast<double>(minorFaults() - faultsBefore));
    if (!answer) {
      state.SkipWithError("the editor did not save");
      return;
    }
    bytes = *answer;
    state.SetIterationTime(f->client->elapsed().count());
    times.push_back(f->client->elapsed().count() * 1e6);
  }
  current().reset();  // the next figure starts from a fixture of its own
  // The median of the fresh programs (one that a busy machine held up moves the mean), and
  // the slowest.
  std::sort(times.begin(), times.end());
  if (!times.empty()) {
    state.counters["median_us"] = benchmark::Counter(times[times.size() / 2]);
    state.counters["slowest_us"] = benchmark::Counter(times.back());
    std::sort(faults.begin(), faults.end());
    state.counters["median_faults"] = benchmark::Counter(faults[faults.size() / 2]);
  }
  finish(state, bytes);
}

void BM_AddBill(benchmark::State& state) {
  Fixture* f = fixture(state, static_cast<int>(state.range(0)));
  if (!f) return;
  if (!openEditor(*f)) {
    state.SkipWithError("no add button");
    return;
  }
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto answer = saveNewBill(*f, ++f->added);
    if (!answer) {
      state.SkipWithError("the editor did not save");
      return;
    }
    bytes = *answer;
    state.SetIterationTime(f->client->elapsed().count());
  }
  if (!closeEditor(*f)) state.SkipWithError("the editor did not close");
  finish(state, bytes);
}

// Pushes each month's screen from the forecast tab (opened before, untimed), January to
// December, and goes back, untimed: each push is that month's first, its rows read off the
// bills list's kept order as a user who opens a month first waits for them. Twelve iterations,
// one a month; "slowest_ms" is the slowest month. With `addFirst`, each push follows a bill
// added, untimed, as a user adds one and then looks at a month: back on the bills tab, the
// new-bill editor opened, the bill typed and saved, the editor closed and the forecast tab
// opened again.
void pushMonths(benchmark::State& state, bool addFirst) {
  Fixture* f = fixture(state, static_cast<int>(state.range(0)));
  if (!f) return;
  auto tab = [f](int nth) {
    const std::string tab = actionOf(f->html, "class=\"tab-item\"", nth);
    return !tab.empty() && act(*f, tab, "tap");
  };
  if (!tab(1)) {
    state.SkipWithError("no forecast tab");
    return;
  }
  std::size_t bytes = 0;
  int month = 0;
  double slowest = 0;
  for (auto _ : state) {
    if (addFirst && !(tab(0) && openEditor(*f) && saveNewBill(*f, ++f->added) && closeEditor(*f) && tab(1))) {
      state.SkipWithError("no bill added before the push");
      return;
    }
    std::string row = actionOf(f->html, "data-id=\"monthRow\"", month++ % 12);
    auto answer = row.empty() ? std::nullopt : act(*f, row, "tap");
    if (!answer) {
      state.SkipWithError("no month to push");
      return;
    }
    bytes = *answer;
    state.SetIterationTime(f->client->elapsed().count());
    slowest = std::max(slowest, f->client->elapsed().count());
    std::string back = actionOf(f->html, "class=\"nav-back\"");
    if (back.empty() || !act(*f, back, "dismiss")) {
      state.SkipWithError("no way back from the month");
      return;
    }
  }
  if (!tab(0)) state.SkipWithError("no way back to the bills tab");
  state.counters["slowest_ms"] = benchmark::Counter(slowest * 1000);
  finish(state, bytes);
}
void BM_PushMonth(benchmark::State& state) { pushMonths(state, false); }
void BM_PushMonthAfterAdd(benchmark::State& state) { pushMonths(state, true); }

void BM_Baseline_VisibleRowsHtml(benchmark::State& state) {
  Fixture* f = fixture(state, static_cast<int>(state.range(0)));
  if (!f) return;
  auto bills = f->store.profile->bills().value_or(brivel::BillList{});
  const std::size_t rows = std::min<std::size_t>(bills.size(), kVisibleRows);
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string html;
    for (std::size_t i = 0; i < rows; ++i) {
      const auto& bill = *bills[i];
      html += "<div class=\"row\"><span class=\"name\">";
      web::appendEscapedHtml(html, bill.name());
      html += "</span><span class=\"cost\">";
      html += platform::formatCurrency(bill.cost());
      html += "</span><span class=\"category\">";
      if (auto category = bill.category()) web::appendEscapedHtml(html, category->name());
      html += "</span></div>";
    }
    bytes = html.size();
    benchmark::DoNotOptimize(html);
  }
  finish(state, bytes);
}

}  // namespace

int main(int argc, char** argv) {
  constexpr const char* kPushes[] = {"push_month", "push_month_after_add"};
  // Grouped by size, so that each size's fixture serves all its figures and goes before the next;
  // the months are pushed once before any bill is added and once after bills were.
  for (int size : kSizes) {
    auto timed = [size](const char* name, void (*fn)(benchmark::State&)) {
      benchmark::RegisterBenchmark(name, fn)->Arg(size)->UseManualTime()->Unit(benchmark::kMillisecond);
    };
    auto months = [size](const char* name, void (*fn)(benchmark::State&)) {
      benchmark::RegisterBenchmark(name, fn)->Arg(size)->Iterations(12)->UseManualTime()->Unit(benchmark::kMillisecond);
    };
    benchmark::RegisterBenchmark("first_add", BM_FirstAdd)
        ->Arg(size)
        ->Iterations(kFreshPrograms)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    timed("open", BM_Open);
    timed("tap_row", BM_TapRow);
    timed("search_letter", BM_SearchLetter);
    timed("clear_search", BM_ClearSearch);
    months(kPushes[0], BM_PushMonth);
    timed("add_bill", BM_AddBill);
    months(kPushes[1], BM_PushMonthAfterAdd);
    benchmark::RegisterBenchmark("visible_rows_html", BM_Baseline_VisibleRowsHtml)->Arg(size)->Unit(benchmark::kMicrosecond);
  }
  brivel::bench::RatioReporter reporter;
  if (!reporter.run(&argc, argv)) return 1;
  auto pushed = [](const char* figure, int size) {
    return figure + ("/" + std::to_string(size)) + "/iterations:12/manual_time";
  };
  auto firstAdd = [](int size) {
    return "first_add/" + std::to_string(size) + "/iterations:" + std::to_string(kFreshPrograms) + "/manual_time";
  };
  std::vector<brivel::bench::RatioPair> pairs;
  for (int size : kSizes) {
    const std::string n = "/" + std::to_string(size);
    for (const char* figure : {"open", "tap_row", "search_letter", "clear_search", "add_bill"}) {
      pairs.push_back({figure + n + "/manual_time", "visible_rows_html" + n});
    }
    pairs.push_back({firstAdd(size), "visible_rows_html" + n});
    for (const char* figure : kPushes) pairs.push_back({pushed(figure, size), "visible_rows_html" + n});
  }
  reporter.printRatios("The bills list, request sent to answer received, beside writing the visible rows' plain HTML "
                       "(goal at 50,000 bills: 5 ms an action, an answer of 200 KB at most):",
                       pairs, {brivel::bench::Measure::realTime(), brivel::bench::Measure::counterNamed("bytes")});
  std::vector<brivel::bench::RatioPair> growth;
  std::vector<brivel::bench::RatioPair> slowestMonth;
  for (int size : kSizes) {
    if (size == kSizes[0]) continue;
    for (const char* figure : {"open", "tap_row", "search_letter", "clear_search", "add_bill"}) {
      growth.push_back({figure + ("/" + std::to_string(size)) + "/manual_time",
                        figure + ("/" + std::to_string(kSizes[0])) + "/manual_time"});
    }
    growth.push_back({firstAdd(size), firstAdd(kSizes[0])});
    for (const char* figure : kPushes) {
      growth.push_back({pushed(figure, size), pushed(figure, kSizes[0])});
      slowestMonth.push_back({pushed(figure, size), pushed(figure, kSizes[0])});
    }
  }
  reporter.printRatios("Each action beside the same action at 1,000 bills (goal: 1.3x at most):", growth,
                       {brivel::bench::Measure::realTime()});
  reporter.printRatios("The slowest month's push beside the slowest at 1,000 bills (ms; goal: 2x at most):",
                       slowestMonth, {brivel::bench::Measure::counterNamed("slowest_ms")});
  std::vector<brivel::bench::RatioPair> firstAdds;
  for (int size : kSizes) {
    if (size != kSizes[0]) firstAdds.push_back({firstAdd(size), firstAdd(kSizes[0])});
  }
  reporter.printRatios("A fresh program's first add beside the same at 1,000 bills (us, of " +
                           std::to_string(kFreshPrograms) + " programs; goal: 1.3x at most):",
                       firstAdds,
                       {brivel::bench::Measure::counterNamed("median_us"), brivel::bench::Measure::counterNamed("slowest_us"),
                        brivel::bench::Measure::counterNamed("median_faults")});
  current().reset();
  std::error_code ignored;
  std::filesystem::remove_all(benchDirectory(), ignored);
  benchmark::Shutdown();
  return 0;
}
