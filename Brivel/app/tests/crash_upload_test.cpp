// A real crash of the brivel program, uploaded at its next launch: the program runs as a child
// against loopback services (installations and crash-reporting settings on one peer, every
// upload target on one collector), is killed by a signal from outside, and is started again.
// Label `crash`: it runs in the unsanitized tree only.
#include <gtest/gtest.h>
#include <pb_decode.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "crash-reporting/pipeline/report_adapter.h"
#include "platform/foundation/plist.h"
#include "platform/foundation/tests/binary_plist_fixture.h"
#include "platform/testing/temp_directory.h"
#include "program.h"
#include "sdk-core/testing/endpoints_file.h"
#include "sdk-core/testing/rest_peer.h"
#include "sessions.pb.h"
#include "transport/sessions/ses_nanopb.h"
#include "transport/upload/testing/log_collector.h"

namespace brivel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using app::Program;

std::string contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Polls `condition` every 20 ms for at most `timeout`.
template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds timeout = 30s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

std::vector<fs::path> entries(const fs::path& folder) {
  std::error_code error;
  if (!fs::is_directory(folder, error)) return {};
  return {fs::directory_iterator(folder), fs::directory_iterator{}};
}

// A string value of a property-list file, or "" when it is not there.
std::string plistString(const fs::path& file, const std::string& key) {
  const auto plist = platform::decodePlist(contents(file));
  const platform::PlistValue* value = plist ? plist->find(key) : nullptr;
  return value && value->asString() ? *value->asString() : std::string();
}

class CrashUploadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    peer_.route("POST", "/v1/projects/*/installations/",
                ScriptedRestPeer::json(200, {{"refreshToken", "refresh-1"},
                                             {"authToken", {{"token", "auth-1"}, {"expiresIn", "604800s"}}}}));
    peer_.route("GET", "/spi/v2/platforms/*/mp/*/settings",
                ScriptedRestPeer::json(200, {{"cache_duration", 3600}, {"features", {{"collect_reports", true}}}}));
    writeEndpointsFile(endpoints_, peer_.baseURL(), collector_.baseURL(), {1000, 1001, 1002, 1003});
  }

  std::vector<std::string> arguments(std::vector<std::string> more = {}) const {
    more.insert(more.begin(), {"--sdk-endpoints", endpoints_.string()});
    return more;
  }

  // The events of every batch posted so far for `logSource`.
  std::vector<CollectedEvent> eventsFor(int32_t logSource, size_t* batches = nullptr) const {
    std::vector<CollectedEvent> events;
    if (batches) *batches = 0;
    for (const auto& upload : collector_.uploads()) {
      if (!upload.requests) continue;
      for (const auto& request : *upload.requests) {
        if (request.logSource != logSource) continue;
        if (batches) ++*batches;
        events.insert(events.end(), request.events.begin(), request.events.end());
      }
    }
    return events;
  }

  // The one report of one 1002 batch, once the program has posted it and emptied "prepared".
  std::optional<CRDecodedReport> uploadedReport() const {
    EXPECT_TRUE(eventually([&] { return !eventsFor(1206).empty(); })) << "no crash report was posted";
    EXPECT_TRUE(eventually([&] { return entries(reports_ / "prepared").empty(); }))
        << "the sent report stays in \"prepared\"";
    size_t batches = 0;
    const std::vector<CollectedEvent> events = eventsFor(1206, &batches);
    EXPECT_EQ(batches, 1u);
    if (events.size() != 1) {
      ADD_FAILURE() << events.size() << " crash reports were posted";
      return std::nullopt;
    }
    return CRDecodeReport(events[0].payload);
  }

  static std::vector<std::string> fileNames(const CRDecodedReport& report) {
    std::vector<std::string> names;
    for (const auto& file : report.files) names.push_back(file.name);
    return names;
  }

  // This launch's report folder in "active", once the program has made it.
  std::optional<fs::path> activeReport() const {
    std::optional<fs::path> found;
    eventually([&] {
      auto folders = entries(reports_ / "active");
      if (folders.size() == 1) found = folders[0];
      return found.has_value();
    });
    return found;
  }

  // Runs the program until it crashes by a signal from outside, once its main loop has turned:
  // the crash report it leaves waits in "active" for a later launch. False when it did not.
  bool crash() {
    Program crashing(dir_, arguments());
    if (!crashing.page()) {
      ADD_FAILURE() << "no page: " << crashing.errors();
      return false;
    }
    if (!eventually([&] { return !fs::exists(reports_ / "launchmarker"); })) return false;
    const std::optional<int> status = crashing.signalAndWait(SIGSEGV, 30s);
    if (!status || !WIFSIGNALED(*status)) {
      ADD_FAILURE() << "it did not crash: " << crashing.errors();
      return false;
    }
    return true;
  }
  // The same, the first crash of the data folder: answers its report's folder.
  std::optional<fs::path> crashOnce() {
    if (!crash()) return std::nullopt;
    return activeReport();
  }

  // Renames the data folder to `name` beside it: the paths below follow.
  void renameDataFolder(const std::string& name) {
    const fs::path renamed = directory_.path() / name;
    fs::rename(dir_, renamed);
    dir_ = renamed;
    root_ = dir_ / "Caches" / "vid.orozevoziri.zove" / "ruv.vantoru.Duvenmark";
    reports_ = root_ / "v5" / "reports";
    crashDefaults_ = dir_ / "Application Support" / "dod.uzeruzaravi" / "CRUserDefaults.plist";
  }

  // One launch that decides to keep the earlier report unsent: it waits for the app, says why
  // when `why` is given (on standard error and on its page), ends in order, and posted no crash
  // report; the report is still there.
  void launchSendingNothing(const fs::path& pending, const std::optional<std::string>& why) {
    Program launch(dir_, arguments({"-TELDebugEnabled", "-TELLoggerForceSTDERR"}));
    ASSERT_TRUE(launch.page()) << launch.errors();
    EXPECT_TRUE(launch.waitForErrors("1 unsent reports are available. Waiting for send/deleteUnsentReports", 30s))
        << launch.errors();
    if (why) {
      EXPECT_TRUE(launch.waitForErrors(*why, 30s)) << launch.errors();
      EXPECT_TRUE(eventually([&] {
        const auto page = launch.page();
        return page && page->find("Brivel sends no crash reports for now") != std::string::npos;
      })) << "the page does not say why";
    }
    std::string errors;
    EXPECT_EQ(launch.stop(errors), 0) << errors;
    EXPECT_TRUE(eventsFor(1206).empty()) << "a crash report was posted";
    EXPECT_TRUE(fs::is_directory(pending)) << "the unsent report is gone";
  }

  platform::testing::TempDirectory directory_{"brivel-crash"};
  fs::path dir_ = directory_.path() / "data";
  const fs::path endpoints_ = directory_.path() / "endpoints.plist";
  fs::path root_ = dir_ / "Caches" / "vid.orozevoziri.zove" / "ruv.vantoru.Duvenmark";
  fs::path reports_ = root_ / "v5" / "reports";
  fs::path crashDefaults_ = dir_ / "Application Support" / "dod.uzeruzaravi" / "CRUserDefaults.plist";
  ScriptedRestPeer peer_;
  LoopbackLogCollector collector_;
};

TEST_F(CrashUploadTest, ACrashIsRecordedAndPostedAtTheNextLaunchWithTheSessionEvents) {
  {
    Program crashing(dir_, arguments({"-TELSessionsDebugEvents"}));
    ASSERT_TRUE(crashing.page()) << crashing.errors();
    // Its main loop has turned (the launch marker is gone) and its session is stored.
    ASSERT_TRUE(eventually([&] { return !fs::exists(reports_ / "launchmarker"); }));
    ASSERT_TRUE(crashing.waitForErrors("Successfully logged Session Start event", 30s)) << crashing.errors();
    // Its installation is kept for the next launch (the presence flag is written a second
    // after the registration).
    ASSERT_TRUE(eventually([&] { return fs::exists(dir_ / "Preferences" / "ruv.telemetry.TELInstallations.plist"); }));
    const std::optional<int> status = crashing.signalAndWait(SIGSEGV, 30s);
    ASSERT_TRUE(status) << "it did not end";
    ASSERT_TRUE(WIFSIGNALED(*status)) << "it exited with " << WEXITSTATUS(*status) << ": " << crashing.errors();
    EXPECT_EQ(WTERMSIG(*status), SIGSEGV);
  }
  const std::optional<fs::path> crashed = activeReport();
  ASSERT_TRUE(crashed);
  EXPECT_TRUE(fs::is_regular_file(*crashed / "signal.crrecord"));
  EXPECT_TRUE(fs::exists(root_ / "previously-crashed"));
  EXPECT_FALSE(fs::exists(reports_ / "launchmarker"));

  Program next(dir_, arguments({"-TELDebugEnabled", "-TELLoggerForceSTDERR"}));
  ASSERT_TRUE(next.page()) << next.errors();
  const std::optional<CRDecodedReport> report = uploadedReport();
  ASSERT_TRUE(report) << "the posted report does not decode";
  EXPECT_EQ(report->mp_app_id,
            plistString(fs::path(BRIVEL_PROGRAM).parent_path() / "TelemetryService-Info.plist", "ZIDEZA_APP_ID"));
  const std::string installUUID =
      plistString(dir_ / "Application Support" / "dod.uzeruzaravi" / "CRUserDefaults.plist", "dod.uzeruzaravi.iuuid");
  EXPECT_FALSE(installUUID.empty());
  EXPECT_EQ(report->installation_uuid, installUUID);
  // The one installation the peer registered, and the settings fetched on the way.
  std::vector<std::string> registered;
  bool settingsFetched = false;
  for (const platform::RecordedRequest& request : peer_.requests()) {
    if (request.method == "POST") registered.push_back(ScriptedRestPeer::bodyOf(request).value("instId", ""));
    settingsFetched = settingsFetched || (request.method == "GET" && request.path.ends_with("/settings"));
  }
  EXPECT_TRUE(settingsFetched);
  ASSERT_EQ(registered.size(), 1u);
  EXPECT_EQ(report->telemetry_installation_id, registered[0]);
  const std::vector<std::string> names = fileNames(*report);
  for (const char* name : {"signal.crrecord", "signal.crrecord.symbolicated"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
  }
  EXPECT_TRUE(entries(reports_ / "processing").empty());

  // The session events of both launches, uploaded for target 1001, say crash reporting is on.
  ASSERT_TRUE(eventually([&] { return !eventsFor(1974).empty(); })) << "no session event was posted";
  for (const CollectedEvent& event : eventsFor(1974)) {
    telemetry_quality_sessions_SessionEvent message = telemetry_quality_sessions_SessionEvent_init_zero;
    pb_istream_t stream = pb_istream_from_buffer(event.payload.data(), event.payload.size());
    ASSERT_TRUE(pb_decode(&stream, telemetry_quality_sessions_SessionEvent_fields, &message));
    EXPECT_EQ(message.session_data.data_collection_status.vuzirerered, 2);
    EXPECT_EQ(SESStringFromBytes(message.session_data.telemetry_installation_id), registered[0]);
    pb_release(telemetry_quality_sessions_SessionEvent_fields, &message);
  }

  std::string errors;
  EXPECT_EQ(next.stop(errors), 0) << errors;
  EXPECT_NE(errors.find("Completed report submission with id: " + crashed->filename().string()), std::string::npos)
      << errors;
  EXPECT_FALSE(fs::exists(root_ / "previously-crashed"));
}

// A crash before the first turn of the main loop leaves the launch marker: the next launch
// sends the report at once, on the start-up queue, before anything queued behind it.
TEST_F(CrashUploadTest, ACrashDuringLaunchIsSentUrgentlyAtTheNextLaunch) {
  {
    // Its output pipe is full: it stops at printing its address, configured and serving but
    // before its main loop runs.
    Program crashing(dir_, arguments(), Program::Output::Held);
    ASSERT_TRUE(crashing.waitUntilBlockedOnOutput(30s)) << crashing.errors();
    ASSERT_TRUE(fs::exists(reports_ / "launchmarker"));
    const std::optional<int> status = crashing.signalAndWait(SIGABRT, 30s);
    ASSERT_TRUE(status) << "it did not end";
    ASSERT_TRUE(WIFSIGNALED(*status)) << crashing.errors();
    EXPECT_EQ(WTERMSIG(*status), SIGABRT);
  }
  EXPECT_TRUE(fs::exists(reports_ / "launchmarker"));
  const std::optional<fs::path> crashed = activeReport();
  ASSERT_TRUE(crashed);
  EXPECT_TRUE(fs::is_regular_file(*crashed / "signal.crrecord"));

  Program next(dir_, arguments({"-TELDebugEnabled", "-TELLoggerForceSTDERR"}));
  ASSERT_FALSE(next.address().empty()) << next.errors();
  const std::optional<CRDecodedReport> report = uploadedReport();
  ASSERT_TRUE(report) << "the posted report does not decode";
  const std::vector<std::string> names = fileNames(*report);
  EXPECT_NE(std::find(names.begin(), names.end(), "signal.crrecord"), names.end());
  std::string errors;
  EXPECT_EQ(next.stop(errors), 0) << errors;
  EXPECT_NE(errors.find("Submitting report urgently"), std::string::npos) << errors;
}

// The crash-reporting settings hold the user's choice not to send crash reports. Damaged so that
// the choice cannot be read, they are set aside, and the launch sends nothing: the pending report
// waits, nothing is deleted, and the launch says why; so do the launches after it, until a
// choice is stored again. A launch that reads a choice to send posts the report.
TEST_F(CrashUploadTest, AnUnreadableChoiceNotToSendSendsNothingUntilAChoiceIsStored) {
  const std::optional<fs::path> pending = crashOnce();
  ASSERT_TRUE(pending);
  const auto optOut = [](int choice) {
    return platform::PlistValue::Dictionary{{"vid.orozevoziri.zove_collection", choice}};
  };
  const auto binary = platform::encodePlist(optOut(2), platform::PlistFormat::Binary);
  ASSERT_TRUE(binary);
  const std::string nested = platform::testing::nestedXmlArrays(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>deep</key>", 600, true,
      "<key>vid.orozevoziri.zove_collection</key><integer>2</integer></dict></plist>");
  // The choice after 600 nested arrays still reads, and holds.
  const struct {
    const char* name;
    std::string bytes;
    bool choiceRead;
  } damaged[] = {
      {"600 nested arrays in XML, before the choice", nested, true},
      {"binary, cut by 20 bytes", std::string(binary->begin(), binary->end() - 20), false},
      {"30 bytes of garbage", std::string(30, '\x9c'), false},
  };
  for (const auto& c : damaged) {
    SCOPED_TRACE(c.name);
    fs::create_directories(crashDefaults_.parent_path());
    std::ofstream(crashDefaults_, std::ios::binary | std::ios::trunc) << c.bytes;
    launchSendingNothing(*pending, c.choiceRead ? std::nullopt
                                                : std::optional<std::string>(
                                                      "The stored data collection setting could not be read"));
  }
  {
    SCOPED_TRACE("the launch after, its settings file sound and without the choice");
    launchSendingNothing(*pending, "The stored data collection setting could not be read");
  }

  const auto send = platform::encodePlist(optOut(1), platform::PlistFormat::Xml);
  std::ofstream(crashDefaults_, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(send->data()),
                                                                          static_cast<std::streamsize>(send->size()));
  Program chosen(dir_, arguments());
  ASSERT_TRUE(chosen.page()) << chosen.errors();
  const std::optional<CRDecodedReport> report = uploadedReport();
  ASSERT_TRUE(report);
  const std::vector<std::string> names = fileNames(*report);
  EXPECT_NE(std::find(names.begin(), names.end(), "signal.crrecord"), names.end());
  std::string errors;
  EXPECT_EQ(chosen.stop(errors), 0) << errors;
}

// A NUL in another value of the settings, raw or written as a character reference, costs that
// value alone: the choice not to send beside it holds, and nothing is posted.
TEST_F(CrashUploadTest, AChoiceNotToSendHoldsBesideTextHoldingANul) {
  const std::optional<fs::path> pending = crashOnce();
  ASSERT_TRUE(pending);
  for (const std::string nul : {std::string("&#0;"), std::string(1, '\0')}) {
    SCOPED_TRACE(nul.size() == 1 ? "raw" : "a character reference");
    fs::create_directories(crashDefaults_.parent_path());
    std::ofstream(crashDefaults_, std::ios::binary | std::ios::trunc)
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
           "<key>note</key><string>a" + nul + "b</string>"
           "<key>vid.orozevoziri.zove_collection</key><integer>2</integer></dict></plist>";
    launchSendingNothing(*pending, std::nullopt);
  }
}

// Damaged after the choice not to send, the settings are set aside and what still reads of
// them (the choice) is written back at once: that launch and the next both send nothing.
TEST_F(CrashUploadTest, AChoiceNotToSendReadFromADamagedFileHoldsAtTheNextLaunchToo) {
  const std::optional<fs::path> pending = crashOnce();
  ASSERT_TRUE(pending);
  const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                           "<key>vid.orozevoziri.zove_collection</key><integer>2</integer>";
  const struct {
    const char* name;
    std::string bytes;
  } damaged[] = {
      {"an unknown entity after the choice", head + "<key>note</key><string>&bogus;</string></dict></plist>"},
      {"600 nested arrays after the choice",
       platform::testing::nestedXmlArrays(head + "<key>deep</key>", 600, true, "</dict></plist>")},
  };
  for (const auto& c : damaged) {
    SCOPED_TRACE(c.name);
    fs::create_directories(crashDefaults_.parent_path());
    std::ofstream(crashDefaults_, std::ios::binary | std::ios::trunc) << c.bytes;
    launchSendingNothing(*pending, std::nullopt);
    const auto written = platform::decodePlist(contents(crashDefaults_));
    ASSERT_TRUE(written) << "the choice read was not written back";
    ASSERT_NE(written->find("vid.orozevoziri.zove_collection"), nullptr);
    EXPECT_EQ(*written->find("vid.orozevoziri.zove_collection"), platform::PlistValue(2));
    launchSendingNothing(*pending, std::nullopt);
  }
}

// The hold lives in the data folder: renamed (as a full disk's folder often is, to make a new
// one), a held folder still holds at its next start, says why on its page with the kept file
// where it is now, and posts nothing; once that file is deleted, the next start sends the report.
TEST_F(CrashUploadTest, AHeldDataFolderRenamedStillHoldsAndSaysSo) {
  const std::optional<fs::path> pending = crashOnce();
  ASSERT_TRUE(pending);
  fs::create_directories(crashDefaults_.parent_path());
  std::ofstream(crashDefaults_, std::ios::binary | std::ios::trunc) << std::string(30, '\x9c');
  launchSendingNothing(*pending, "The stored data collection setting could not be read");

  renameDataFolder("data renamed");
  const fs::path aside = crashDefaults_.string() + ".unreadable";
  ASSERT_TRUE(fs::exists(aside));
  launchSendingNothing(reports_ / "active" / pending->filename(), "the unreadable file was kept as " + aside.string());

  fs::remove(aside);
  Program ended(dir_, arguments());
  ASSERT_TRUE(ended.page()) << ended.errors();
  ASSERT_TRUE(uploadedReport());
  std::string errors;
  EXPECT_EQ(ended.stop(errors), 0) << errors;
}

// Ten crashes while collection is held leave ten reports, all kept; when the hold ends as its
// notice says (its kept file deleted), the next start posts every one of them, none deleted
// unsent.
TEST_F(CrashUploadTest, EveryReportKeptWhileHeldIsSentWhenTheHoldEnds) {
  fs::create_directories(crashDefaults_.parent_path());
  std::ofstream(crashDefaults_, std::ios::binary | std::ios::trunc) << std::string(30, '\x9c');
  constexpr std::size_t kCrashes = 10;
  for (std::size_t i = 0; i < kCrashes; ++i) ASSERT_TRUE(crash()) << "crash " << i + 1;
  ASSERT_EQ(entries(reports_ / "active").size(), kCrashes);
  EXPECT_TRUE(eventsFor(1206).empty()) << "a report was posted while held";

  fs::remove(crashDefaults_.string() + ".unreadable");
  Program ended(dir_, arguments({"-TELDebugEnabled", "-TELLoggerForceSTDERR"}));
  ASSERT_TRUE(ended.page()) << ended.errors();
  EXPECT_TRUE(eventually([&] { return eventsFor(1206).size() >= kCrashes; }))
      << eventsFor(1206).size() << " of " << kCrashes << " reports were posted";
  EXPECT_TRUE(eventually([&] { return entries(reports_ / "prepared").empty() && entries(reports_ / "processing").empty(); }));
  std::string errors;
  EXPECT_EQ(ended.stop(errors), 0) << errors;
  EXPECT_EQ(eventsFor(1206).size(), kCrashes);
  // What is left in "active" is the last start's own report, without a crash.
  EXPECT_EQ(entries(reports_ / "active").size(), 1u);
  EXPECT_EQ(errors.find("Deleting"), std::string::npos) << errors;
}

}  // namespace
}  // namespace brivel
