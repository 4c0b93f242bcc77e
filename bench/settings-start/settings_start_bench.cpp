// Starts of the real `brivel` (the program as shipped, its SDK's settings, installations and
// upload services pointed at loopback servers of this process) after crash-reporting settings
// too large to be a settings document, each beside a normal start in the same run:
//
//   (a)  baseline  a normal cached settings document, still fresh: nothing is fetched
//   (a2)           no settings cached: a normal document is fetched after the start
//   (b0)           no settings cached, and the settings reply is 100 MB: refused as it arrives
//   (b)            the start right after (b0), on the folder it left, the reply 100 MB again
//   (c1)           a 100 MB settings.json left on disk by an older version: set aside unread,
//                  then a normal document fetched
//   (c2)           the start right after (c1), on the folder it left
//
// Each start is timed from the spawn that execs the program to its page's address printed on
// standard output, and to the page at that address answered whole (as a browser opening the
// printed address asks for it). The program then runs on until what the start set going about
// settings is done (the download refused, the document fetched and cached, the oversized file
// set aside: read from its files and its standard error), is ended with SIGTERM, and its peak
// RSS (VmHWM) is read from /proc just before; the settings GETs the servers saw until then are
// counted (the sessions SDK asks the same server for its own settings, when it gets to it).
// A program that saves the 100 MB reply or keeps the 100 MB file is timed all the same, so that
// the run shows what that costs: the rounds where it did are counted under the table, and the
// exit status is then 1.
//
// Every case runs once a round, in a turned order, for --runs rounds; each start is on a fresh
// copy of a folder seeded by an untimed start, under /dev/shm where there is one (so that the
// disk's flush latency is not in the figures; the 100 MB file is written there before the timed
// start). It prints the median of each figure beside the baseline's, with the ratio, and the
// machine's load averages before and after.
//
//   build/<dir>/bench/settings-start/bench_settings_start [--runs 7] [--program PATH/brivel]
#include <fcntl.h>
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/common/scratch_directory.h"
#include "platform/net/testing/loopback_server.h"
#include "sdk-core/testing/endpoints_file.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr size_t kHugeBytes = 100'000'000;

// A settings document of the usual size.
const char* const kSettingsDocument =
    R"({"settings_version": 3, "cache_duration": 86400,)"
    R"( "features": {"collect_logged_exceptions": true, "collect_reports": true, "collect_metric_kit": false},)"
    R"( "app": {"status": "activated", "update_required": false, "report_upload_variant": 2},)"
    R"( "session": {"log_buffer_size": 64000, "max_custom_exception_events": 8, "max_custom_key_value_pairs": 64},)"
    R"( "on_demand_upload_rate_per_minute": 10, "on_demand_backoff_base": 1.5,)"
    R"( "on_demand_backoff_step_duration_seconds": 6})";

std::string contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string loadAverages() {
  std::string text = contents("/proc/loadavg");
  std::string fields;
  size_t at = 0;
  for (int i = 0; i < 3 && at < text.size(); ++i) {
    size_t end = text.find(' ', at);
    fields += (i ? " " : "") + text.substr(at, end - at);
    at = end + 1;
  }
  return fields;
}

// A loopback server that answers every settings GET with `document` and anything else with
// 404, and counts the settings GETs.
class SettingsServer {
 public:
  explicit SettingsServer(std::shared_ptr<const std::string> document) {
    server_.setFallback([document](const platform::RecordedRequest& request) {
      if (request.method != "GET" || !request.path.ends_with("/settings")) {
        return platform::LoopbackResponse{.status = 404};
      }
      return platform::LoopbackResponse{.body = *document, .contentType = "application/json"};
    });
  }

  // An endpoints file that sends the SDK's installations, settings and uploads here.
  void writeEndpoints(const fs::path& path) const {
    writeEndpointsFile(path, server_.baseURL(), server_.baseURL(), {1001, 1002});
  }

  size_t settingsGets() const {
    size_t count = 0;
    for (const auto& request : server_.requests()) count += request.path.ends_with("/settings");
    return count;
  }

 private:
  platform::LoopbackServer server_;
};

// What one start took.
struct Figures {
  double addressMs = 0;
  double firstPageMs = 0;
  double peakRssMiB = 0;
  double settingsGets = 0;
};

// The settings folder under a data folder (where the seeding start cached its document).
fs::path settingsFolderIn(const fs::path& data) {
  for (const auto& entry : fs::recursive_directory_iterator(data / "Caches")) {
    if (entry.path().filename() == "settings.json") return entry.path().parent_path();
  }
  throw std::runtime_error("no settings.json under " + (data / "Caches").string());
}

// When a start counts as settled: what it set going about settings is done. Given the data
// folder, its standard error so far and how long it has run.
using Settled = std::function<bool(const fs::path& data, const std::string& errors, Clock::duration running)>;

const Settled kAtOnce = [](const fs::path&, const std::string&, Clock::duration) { return true; };

class Bench {
 public:
  Bench(std::string program, fs::path scratch) : program_(std::move(program)), scratch_(std::move(scratch)) {}

  // Starts the program on `data` with `endpoints`, times it to the address and the first
  // page, waits (at most 60 s) until `settled`, ends it and takes its peak RSS.
  Figures start(const fs::path& data, const fs::path& endpoints, const SettingsServer& server,
                const Settled& settled) {
    const size_t getsBefore = server.settingsGets();
    const fs::path errorsPath = scratch_ / "stderr.txt";
    std::vector<std::string> arguments{program_,         "--data-dir",          data.string(), "--port", "0",
                                       "--sdk-endpoints", endpoints.string(), "-TELLoggerForceSTDERR"};
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    const int errors = open(errorsPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (errors < 0) throw std::runtime_error("cannot open " + errorsPath.string());

    // posix_spawn, not fork: the child does not copy this process's page tables (which hold
    // the 100 MB document), so the spawn costs every case the same.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errors, 2);
    pid_t pid = -1;
    const Clock::time_point began = Clock::now();
    const int spawned = posix_spawn(&pid, program_.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (spawned != 0) {
      close(out[0]);
      close(errors);
      throw std::runtime_error("cannot start " + program_);
    }
    close(errors);
    Figures figures;
    std::string address;
    {
      pollfd descriptor{out[0], POLLIN, 0};
      char c;
      while (poll(&descriptor, 1, 60'000) > 0 && read(out[0], &c, 1) == 1 && c != '\n') address += c;
    }
    figures.addressMs = msSince(began);
    const size_t port = address.find("127.0.0.1:");
    const size_t secret = address.find("/?secret=");
    if (port == std::string::npos || secret == std::string::npos) {
      end(pid, out[0]);
      throw std::runtime_error("the program printed no address: " + contents(errorsPath));
    }
    httplib::Client client("127.0.0.1", std::stoi(address.substr(port + 10)));
    client.set_read_timeout(60, 0);
    auto page = client.Get(address.substr(secret));
    figures.firstPageMs = msSince(began);
    if (!page || page->status != 200) {
      end(pid, out[0]);
      throw std::runtime_error("the page was not answered: " + contents(errorsPath));
    }

    const Clock::time_point deadline = Clock::now() + 60s;
    while (!settled(data, contents(errorsPath), Clock::now() - began)) {
      if (Clock::now() > deadline) {
        end(pid, out[0]);
        throw std::runtime_error("the start did not settle: " + contents(errorsPath));
      }
      std::this_thread::sleep_for(10ms);
    }
    figures.peakRssMiB = peakRssMiB(pid);
    const int status = end(pid, out[0]);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      throw std::runtime_error("the program did not end cleanly: " + contents(errorsPath));
    }
    figures.settingsGets = static_cast<double>(server.settingsGets() - getsBefore);
    return figures;
  }

 private:
  static double msSince(Clock::time_point began) {
    return std::chrono::duration<double, std::milli>(Clock::now() - began).count();
  }

  // The program's peak resident set so far (VmHWM). Not wait4's ru_maxrss: that also counts
  // the spawning process's resident set, which the child shares until its exec.
  static double peakRssMiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.starts_with("VmHWM:")) return std::stod(line.substr(6)) / 1024.0;  // in kB
    }
    return 0;
  }

  // Ends the child with SIGTERM (SIGKILL after 30 s): its wait status.
  static int end(pid_t pid, int out) {
    kill(pid, SIGTERM);
    int status = 0;
    const Clock::time_point deadline = Clock::now() + 30s;
    while (waitpid(pid, &status, WNOHANG) != pid) {
      if (Clock::now() > deadline) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        break;
      }
      std::this_thread::sleep_for(5ms);
    }
    close(out);
    return status;
  }

  std::string program_;
  fs::path scratch_;
};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  std::string program = BRIVEL_PROGRAM;
  int runs = 7;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    if (name == "--program") {
      program = argv[i + 1];
    } else if (name == "--runs") {
      runs = std::max(1, std::atoi(argv[i + 1]));
    } else {
      std::fprintf(stderr, "usage: %s [--runs N] [--program PATH/brivel]\n", argv[0]);
      return 2;
    }
  }
  if (argc % 2 == 0) {
    std::fprintf(stderr, "usage: %s [--runs N] [--program PATH/brivel]\n", argv[0]);
    return 2;
  }

  const fs::path scratch = brivel::bench::freshScratchDirectory("settings-start");
  fs::create_directories(scratch);
  const std::string loadBefore = loadAverages();
  int exitCode = 0;
  try {
    const auto huge = std::make_shared<const std::string>("{" + std::string(kHugeBytes - 2, ' ') + "}");
    SettingsServer normalServer(std::make_shared<const std::string>(kSettingsDocument));
    SettingsServer hugeServer(huge);
    const fs::path normalEndpoints = scratch / "normal-endpoints.plist";
    const fs::path hugeEndpoints = scratch / "huge-endpoints.plist";
    normalServer.writeEndpoints(normalEndpoints);
    hugeServer.writeEndpoints(hugeEndpoints);
    Bench bench(program, scratch);

    // The seed: a data folder after a first start that fetched and cached a normal document.
    const fs::path seed = scratch / "seed";
    fs::create_directories(seed / "Preferences");
    const auto cachedInSeed = [](const fs::path& data, const std::string&, Clock::duration) {
      std::error_code error;
      for (const auto& entry : fs::recursive_directory_iterator(data / "Caches", error)) {
        if (entry.path().filename() == "cache-key.json") return true;
      }
      return false;
    };
    bench.start(seed, normalEndpoints, normalServer, cachedInSeed);
    const fs::path settingsRelative = fs::relative(settingsFolderIn(seed), seed);
    const auto isCached = [&](const fs::path& data) {
      return fs::exists(data / settingsRelative / "settings.json") && fs::exists(data / settingsRelative / "cache-key.json");
    };
    const auto cached = [&](const fs::path& data, const std::string&, Clock::duration) { return isCached(data); };
    // Set aside and a normal document fetched; or, from a program that keeps the 100 MB file
    // (and so fetches nothing while its cache key is fresh), 3 s of it kept.
    const auto setAsideAndCached = [&](const fs::path& data, const std::string& errors, Clock::duration running) {
      if (errors.find("set aside as") != std::string::npos) return isCached(data);
      return running > 3s && fs::exists(data / settingsRelative / "settings.json") &&
             fs::file_size(data / settingsRelative / "settings.json") == kHugeBytes;
    };
    // The same folder with no settings cached.
    const fs::path uncachedSeed = scratch / "uncached-seed";
    fs::copy(seed, uncachedSeed, fs::copy_options::recursive);
    fs::remove(uncachedSeed / settingsRelative / "settings.json");
    fs::remove(uncachedSeed / settingsRelative / "cache-key.json");

    // The download refused; or, from a program that takes the reply, the reply saved.
    const auto refused = [&](const fs::path& data, const std::string& errors, Clock::duration) {
      return errors.find("Failed to download settings.") != std::string::npos || isCached(data);
    };
    const auto fresh = [&](const fs::path& from) {
      const fs::path data = scratch / "data";
      fs::remove_all(data);
      fs::copy(from, data, fs::copy_options::recursive);
      return data;
    };

    // An untimed start, so that the program and its libraries are in the page cache for every
    // timed one alike.
    bench.start(fresh(seed), normalEndpoints, normalServer, kAtOnce);

    const std::vector<std::string> names{
        "(a)  baseline: normal settings cached",
        "(a2) none cached, normal reply fetched",
        "(b0) none cached, a 100 MB reply",
        "(b)  the start after (b0), 100 MB again",
        "(c1) a 100 MB settings.json on disk",
        "(c2) the start after (c1)",
    };
    std::vector<std::vector<Figures>> all(names.size());
    // Rounds in which the program kept what it should not have: the figures then show its cost.
    int replySaved = 0;
    int notSetAside = 0;
    // The cases in groups (a start and the one right after it on the same folder), taken in a
    // turned order each round so that none always follows the 100 MB files' writing and removal.
    const std::vector<std::function<void()>> groups{
        [&] { all[0].push_back(bench.start(fresh(seed), normalEndpoints, normalServer, kAtOnce)); },
        [&] { all[1].push_back(bench.start(fresh(uncachedSeed), normalEndpoints, normalServer, cached)); },
        [&] {
          const fs::path data = fresh(uncachedSeed);
          all[2].push_back(bench.start(data, hugeEndpoints, hugeServer, refused));
          all[3].push_back(bench.start(data, hugeEndpoints, hugeServer, refused));
          replySaved += fs::exists(data / settingsRelative / "settings.json");
        },
        [&] {
          const fs::path data = fresh(seed);
          std::ofstream(data / settingsRelative / "settings.json", std::ios::binary | std::ios::trunc) << *huge;
          all[4].push_back(bench.start(data, normalEndpoints, normalServer, setAsideAndCached));
          std::error_code error;
          notSetAside += fs::file_size(data / settingsRelative / "settings.json.too-large", error) != kHugeBytes;
          all[5].push_back(bench.start(data, normalEndpoints, normalServer, kAtOnce));
          fs::remove_all(data);
        },
    };
    for (int round = 0; round < runs; ++round) {
      for (size_t i = 0; i < groups.size(); ++i) groups[(i + static_cast<size_t>(round)) % groups.size()]();
    }

    using Field = double Figures::*;
    const auto medianOf = [&](size_t index, Field field) {
      std::vector<double> values;
      for (const Figures& figures : all[index]) values.push_back(figures.*field);
      return median(values);
    };
    std::printf("Starts of %s, median of %d each, from exec; ratio to (a)\n", program.c_str(), runs);
    std::printf("load average (1, 5, 15 min): %s before, %s after\n\n", loadBefore.c_str(), loadAverages().c_str());
    std::printf("%-42s %10s %7s %12s %7s %14s %7s %13s\n", "start", "address ms", "ratio", "first page ms", "ratio",
                "peak RSS MiB", "ratio", "settings GETs");
    for (size_t i = 0; i < names.size(); ++i) {
      const double address = medianOf(i, &Figures::addressMs);
      const double page = medianOf(i, &Figures::firstPageMs);
      const double rss = medianOf(i, &Figures::peakRssMiB);
      std::printf("%-42s %10.1f %6.2fx %12.1f %6.2fx %14.1f %6.2fx %13.0f\n", names[i].c_str(), address,
                  address / medianOf(0, &Figures::addressMs), page, page / medianOf(0, &Figures::firstPageMs), rss,
                  rss / medianOf(0, &Figures::peakRssMiB), medianOf(i, &Figures::settingsGets));
    }
    if (replySaved > 0) std::printf("\n(b0) saved the 100 MB reply in %d of %d rounds\n", replySaved, runs);
    if (notSetAside > 0) std::printf("\n(c1) did not set the 100 MB settings.json aside in %d of %d rounds\n", notSetAside, runs);
    if (replySaved > 0 || notSetAside > 0) exitCode = 1;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "bench_settings_start: %s\n", error.what());
    exitCode = 1;
  }
  std::error_code ignored;
  fs::remove_all(scratch, ignored);
  return exitCode;
}
