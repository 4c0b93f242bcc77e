// The widget host: loading plug-ins that are not fit to use, the lock screen's placements and
// how often it asks for timelines.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>

#include "platform/dispatch/clock.h"
#include "platform/dispatch/queue.h"
#include "platform/foundation/tests/flock_failure.h"
#include "platform/testing/temp_directory.h"
#include "platform/ui/testing/driver.h"
#include "widget/host/lock_screen.h"
#include "widget/host/lock_screen_model.h"
#include "widget/host/widget_plugin.h"

// The process environment, which runHost copies into the child after removing any entries that its
// `variables` override.
extern char** environ;

namespace brivel::widgethost {
namespace {

using namespace platform::ui;
using platform::ui::testing::byId;
using platform::ui::testing::byText;

using platform::testing::TempDirectory;

// On success it returns the marker "(loaded)" rather than an empty string, so a failed substring
// check prints something readable. On failure it returns the error's localized description.
std::string loadError(const std::filesystem::path& path) {
  auto loaded = WidgetPlugin::load(path);
  return loaded.ok() ? std::string("(loaded)") : loaded.error().localizedDescription();
}

// Each case is an unusable path paired with a phrase its error must contain. A missing file and a
// directory share one message, while the other three causes each get their own.
TEST(WidgetHostPlugin, UnusablePluginsAreToldApart) {
  TempDirectory dir;
  // The file exists but is not a shared library, so it reaches the "cannot be loaded" case rather
  // than the "no widget plug-in at" case.
  std::ofstream(dir.path() / "garbage.so") << "not a library";
  struct Case {
    std::filesystem::path path;
    std::string says;
  };
  for (const Case& c : {Case{dir.path() / "missing.so", "no widget plug-in at "},
                        Case{dir.path(), "no widget plug-in at "},
                        Case{dir.path() / "garbage.so", "cannot be loaded"},
                        Case{BRIVEL_TEST_PLUGIN_WITHOUT_ENTRY, "no entry point \"platform_widget_bundle\""},
                        Case{BRIVEL_TEST_PLUGIN_EMPTY, "offers no widgets"}}) {
    // On a mismatch, loadError is called a second time only to print the full message beside the
    // path.
    EXPECT_NE(loadError(c.path).find(c.says), std::string::npos) << c.path << ": " << loadError(c.path);
  }
}

// Runs the host program, with `variables` set in its environment, and answers its exit code
// and what it wrote to stderr. One still running after a minute (a host that started where it
// should have refused to) is ended with SIGTERM.
std::pair<int, std::string> runHost(const std::vector<std::string>& arguments,
                                    const std::vector<std::pair<std::string, std::string>>& variables = {}) {
  // The temporary folder holds the child's stderr and is removed when runHost returns, after the
  // text has been read.
  TempDirectory out;
  const auto errPath = out.path() / "stderr";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Descriptor 2 goes to a fresh file and descriptor 1 to /dev/null, so only stderr comes back and
  // stdout is dropped.
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  // posix_spawn, not posix_spawnp, takes argv[0] as the path itself, so BRIVEL_WIDGET_HOST must be
  // a usable path.
  std::vector<std::string> args{BRIVEL_WIDGET_HOST};
  args.insert(args.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // The pointers point into `args`, which is not resized afterwards, so they stay valid through
  // the spawn.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> environment;
  // Overrides come first, then inherited entries whose name is not overridden. Matching includes
  // the "=", so overriding PATH drops "PATH=…" but keeps "PATHEXT=…".
  for (const auto& [name, value] : variables) environment.push_back(name + "=" + value);
  for (char** at = environ; *at != nullptr; ++at) {
    const std::string_view entry(*at);
    const bool replaced = std::any_of(variables.begin(), variables.end(), [&](const auto& set) {
      return entry.starts_with(set.first + "=");
    });
    if (!replaced) environment.emplace_back(entry);
  }
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  int status = -1;
  // The child is waited for only when the spawn succeeded.
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    // WNOHANG polling every 20 ms lets the one-minute deadline be checked between polls.
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid, SIGTERM);
        // This blocking wait reaps the ended child, so `status` records the signal.
        waitpid(pid, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  posix_spawn_file_actions_destroy(&actions);
  std::ifstream in(errPath);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  // A normal exit gives its code; a signal gives 128 plus its number, so a host ended by SIGTERM
  // reports 143.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), text};
}

TEST(WidgetHostProgram, AnUnusablePluginEndsTheHostWithOneLine) {
  TempDirectory dir;
  for (const std::string& plugin : {(dir.path() / "missing.so").string(), std::string(BRIVEL_TEST_PLUGIN_WITHOUT_ENTRY)}) {
    // Both plug-ins are unusable for different reasons, yet each must end the host the same way.
    auto [code, err] = runHost({"--plugin", plugin, "--data-dir", dir.path().string()});
    EXPECT_EQ(code, 1) << err;
    // rfind with position 0 matches only at the start, so this checks a prefix.
    EXPECT_EQ(err.rfind("brivel-widget-host: ", 0), 0u) << err;
    // Exactly one newline means the whole complaint is a single line.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  }
  // A malformed port, with no other arguments, must exit with 2, kept apart from the 1 used for an
  // unusable plug-in.
  EXPECT_EQ(runHost({"--port", "x"}).first, 2);
}

// Where the data folder cannot be locked at all (flock fails on the folder and on its lock
// file), the host does not start unlocked: it says why in one line and ends, writing nothing.
TEST(WidgetHostProgram, ADataFolderThatCannotBeLockedEndsTheHostWithOneLine) {
  TempDirectory dir;
  const auto data = dir.path() / "data";
  // The failure library's variables go in as overrides, replacing any inherited entries of the
  // same names. Port 0 keeps the port from being the reason the host stops.
  auto [code, err] = runHost({"--plugin", BRIVEL_WIDGET_PLUGIN, "--data-dir", data.string(), "--port", "0"},
                             platform::testing::flockFailureEnvironment(BRIVEL_FLOCK_FAILURE_LIBRARY, "no-locks"));
  EXPECT_EQ(code, 1) << err;
  EXPECT_EQ(err.rfind("brivel-widget-host: ", 0), 0u) << err;
  EXPECT_NE(err.find("The widget host does not start without the lock"), std::string::npos) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  // The absent placement file shows that the host wrote nothing before ending.
  EXPECT_FALSE(std::filesystem::exists(data / "lock-screen.json"));
}

// A widget of one family whose provider counts its timelines and answers with `policy`.
struct CountingWidget {
  // A shared counter, so copies of the timeline closure and the test read and bump the same int.
  std::shared_ptr<int> timelines = std::make_shared<int>(0);

  WidgetConfiguration make(std::string kind, WidgetFamily family, TimelineReloadPolicy policy,
                           std::string text) const {
    WidgetConfiguration w;
    w.kind = std::move(kind);
    w.displayName = "Demo";
    w.description = localized("localizable_startBrivel");
    w.supportedFamilies = {family};
    w.placeholder = [text](const TimelineProviderContext&) { return Verbatim(text + " placeholder"); };
    w.snapshot = [text](const TimelineProviderContext&, std::function<void(View)> done) {
      done(Verbatim(text + " snapshot"));
    };
    w.timeline = [count = timelines, policy, text](const TimelineProviderContext&,
                                                   std::function<void(WidgetConfiguration::FaceTimeline)> done) {
      ++*count;
      // One entry dated at the current wall time, reloaded as `policy` says.
      done({{{platform::Clock::wallNow(), Verbatim(text + " " + std::to_string(*count))}}, policy});
    };
    return w;
  }
};

TEST(WidgetHostLockScreen, PlacesOnlyFittingWidgetsAndKeepsThemAcrossARestart) {
  TempDirectory dir;
  platform::VirtualClock clock;
  CountingWidget inlineCount, circularCount;
  std::shared_ptr<const WidgetPlugin> plugin = WidgetPlugin::inProcess(
      {inlineCount.make("inline", WidgetFamily::accessoryInline, TimelineReloadPolicy::never(), "line"),
       circularCount.make("round", WidgetFamily::accessoryCircular, TimelineReloadPolicy::never(), "mark")});
  // Both models below share this file, which is how the restart is tested.
  const PlacementFile file(dir.path() / "lock-screen.json");
  {
    auto model = std::make_shared<LockScreenModel>(plugin, file);
    model->start();
    // Each slot lists only widgets of its family: inline for kInlineSlot, circular for slot 2.
    ASSERT_EQ(model->widgetsFor(kInlineSlot).size(), 1u);
    EXPECT_EQ(model->widgetsFor(kInlineSlot)[0]->kind, "inline");
    EXPECT_EQ(model->widgetsFor(2)[0]->kind, "round");
    // Refusals: a circular widget in the inline slot, an inline widget in a circular slot, and an
    // unknown kind.
    EXPECT_FALSE(model->place(kInlineSlot, "round"));
    EXPECT_FALSE(model->place(1, "inline"));
    EXPECT_FALSE(model->place(1, "unknown"));
    EXPECT_TRUE(model->place(kInlineSlot, "inline"));
    EXPECT_TRUE(model->place(3, "round"));
    // Draining runs the queued timeline requests so that the counts can be checked.
    platform::MainLoop::drain();
    EXPECT_EQ(*inlineCount.timelines, 1);
    EXPECT_EQ(*circularCount.timelines, 1);
    // Under `never` nothing asks again, however long the lock screen shows.
    clock.advance(std::chrono::hours(48));
    platform::MainLoop::drain();
    EXPECT_EQ(*inlineCount.timelines, 1);
    EXPECT_EQ(*circularCount.timelines, 1);
  }
  // A second model over the same plugin and file acts as a restart; the counters carry on from 1.
  auto model = std::make_shared<LockScreenModel>(plugin, file);
  model->start();
  platform::MainLoop::drain();
  EXPECT_EQ(model->placed(kInlineSlot), "inline");
  EXPECT_EQ(model->placed(3), "round");
  EXPECT_FALSE(model->placed(1));
  EXPECT_EQ(*inlineCount.timelines, 2) << "asked again at start";

  platform::ui::testing::ViewDriver driver([model] { return View(LockScreen{model}); });
  EXPECT_TRUE(driver.exists(byText("line 2")));
  EXPECT_TRUE(driver.exists(byText("mark 2")));
  // The gallery of an empty circular slot offers the circular widget alone, with its snapshot.
  driver.tap(byId("slot-circular-1-empty"));
  EXPECT_TRUE(driver.exists(byId("gallery-round")));
  EXPECT_FALSE(driver.exists(byId("gallery-inline")));
  EXPECT_TRUE(driver.exists(byText("mark snapshot")));
  driver.tap(byId("gallery-round"));
  EXPECT_TRUE(driver.exists(byId("slot-circular-1-round")));
  // Removing empties the slot and the file.
  driver.tap(byId("slot-inline-inline"));
  driver.tap(byText("Remove Widget"));
  EXPECT_TRUE(driver.exists(byId("slot-inline-empty")));
  // The file already reflects both taps: inline removed, and "round" now in slot 1 from the
  // gallery.
  EXPECT_FALSE(file.load()[kInlineSlot]);
  EXPECT_EQ(file.load()[1], "round");
}

TEST(WidgetHostLockScreen, TimelinesAreAskedForAgainOnlyAsTheirPolicySays) {
  TempDirectory dir;
  platform::VirtualClock clock;
  CountingWidget atEnd, after;
  // Fixed before any advance, so the `after` policy is due 90 seconds past the start.
  const auto in90s = platform::Clock::wallNow() + std::chrono::seconds(90);
  std::shared_ptr<const WidgetPlugin> plugin = WidgetPlugin::inProcess(
      {atEnd.make("ends", WidgetFamily::accessoryInline, TimelineReloadPolicy::atEnd(), "a"),
       after.make("after", WidgetFamily::accessoryCircular, TimelineReloadPolicy::after(in90s), "b")});
  auto model = std::make_shared<LockScreenModel>(plugin, PlacementFile(dir.path() / "p.json"));
  model->start();
  model->place(kInlineSlot, "ends");
  model->place(1, "after");
  platform::MainLoop::drain();
  EXPECT_EQ(*atEnd.timelines, 1);
  EXPECT_EQ(*after.timelines, 1);
  clock.advance(std::chrono::seconds(2));  // the single entry's date has passed: at its end
  platform::MainLoop::drain();
  EXPECT_EQ(*atEnd.timelines, 2);
  // At 2 seconds the `after` date is not yet reached.
  EXPECT_EQ(*after.timelines, 1);
  // Time is now 92 seconds past the start, beyond the 90-second date.
  clock.advance(std::chrono::seconds(90));
  platform::MainLoop::drain();
  EXPECT_EQ(*after.timelines, 2);
}

TEST(WidgetHostLockScreen, ADamagedPlacementFileStartsEmptyAndIsReplacedByTheNextSave) {
  TempDirectory dir;
  const PlacementFile file(dir.path() / "lock-screen.json");
  // Truncated JSON, so the file can't be parsed.
  std::ofstream(file.path()) << "{\"inline\": [1, 2";
  std::string problem;
  // A damaged file loads as empty placements, and the reason goes to `problem`.
  EXPECT_FALSE(file.load(&problem)[kInlineSlot]);
  EXPECT_NE(problem.find("not readable"), std::string::npos);
  Placements placements;
  placements[2] = "round";
  // Saving replaces the damaged content outright.
  ASSERT_TRUE(file.save(placements).ok());
  EXPECT_EQ(file.load()[2], "round");
}

}  // namespace
}  // namespace brivel::widgethost
