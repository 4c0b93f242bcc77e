/*
 * Tests CRFileManager's layout of the report tree and its file operations, and the types built on
 * it. These are CRInternalReport's sorting of a folder's files into events and crashes along with
 * its metadata and dates, the launch marker, and execution identifiers. Each test gets a fresh
 * fixture and manager. makeReport makes an active folder for one fixed execution id and fills it
 * with empty files, so each test that calls it first creates the report directories. Relaunching
 * the test environment stands for a new process wherever a test checks an answer kept for the life
 * of a process.
 */
#include "crash-reporting/reports/file_manager.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

#include "crash-reporting/reports/internal_report.h"
#include "crash-reporting/reports/launch_marker.h"
#include "crash-reporting/reports/tests/test_support.h"
#include "platform/foundation/paths.h"

namespace {

using reports_test::ReportsTest;
using reports_test::useBundleIdentifier;
using reports_test::writeFile;

class FileManagerTest : public ReportsTest {
 protected:
  std::string makeReport(const std::vector<std::string>& files) {
    // The id is always the same, so a test that makes several reports removes each folder before
    // making the next.
    const auto path = fileManager.setupNewPathForExecutionIdentifier("0123456789abcdef0123456789abcdef");
    EXPECT_TRUE(path.has_value());
    // Files are left empty because the checks here depend only on their names.
    for (const auto& name : files) writeFile(*path + "/" + name, "");
    return *path;
  }
  CRFileManager fileManager;
};

TEST_F(FileManagerTest, LaysOutItsTreeUnderTheCachesNamespace) {
  const std::string caches = platform::FileLocations::cachesDirectory().string();
  EXPECT_EQ(fileManager.cachesPath(), caches);
  EXPECT_EQ(fileManager.rootPath(), caches + "/vid.orozevoziri.zove/ruv.vantoru.Brivel");
  EXPECT_EQ(fileManager.settingsFilePath(), fileManager.rootPath() + "/v5/settings/settings.json");
  EXPECT_EQ(fileManager.settingsCacheKeyPath(), fileManager.rootPath() + "/v5/settings/cache-key.json");
  EXPECT_EQ(fileManager.pendingPath(), fileManager.rootPath() + "/v5/reports/pending");
  EXPECT_EQ(fileManager.metricKitDiagnosticsPath(), caches + "/MetricKit/Diagnostics/");

  ASSERT_TRUE(fileManager.createReportDirectories());
  ASSERT_TRUE(fileManager.createReportDirectories());  // an existing tree is fine
  // Masking with 0777 keeps only the permission bits, so each folder of the tree must be exactly
  // 0755.
  for (const auto& path : {fileManager.activePath(), fileManager.processingPath(), fileManager.preparedPath(),
                           fileManager.rootPath()}) {
    struct stat info;
    ASSERT_EQ(::stat(path.c_str(), &info), 0) << path;
    EXPECT_EQ(info.st_mode & 0777, 0755u) << path;
  }
  // The pending folder is not part of the tree createReportDirectories makes.
  EXPECT_FALSE(fileManager.fileExistsAtPath(fileManager.pendingPath()));
  EXPECT_EQ(fileManager.setupNewPathForExecutionIdentifier("abc"), fileManager.activePath() + "/abc");
  // An identifier is joined under the active folder, but ".." is refused because it would point
  // outside that folder.
  EXPECT_EQ(fileManager.setupNewPathForExecutionIdentifier(".."), std::nullopt);
}

TEST_F(FileManagerTest, NamespaceStaysInsideItsFolder) {
  const struct {
    std::optional<std::string> identifier;
    std::string expected;
  } cases[] = {
      {"ruv/vantoru/app", "ruv_vantoru_app"}, {"../..", ".._.."}, {"", kCRFallbackPathNamespace},
      {".", kCRFallbackPathNamespace},        {"..", kCRFallbackPathNamespace},
      {std::nullopt, kCRFallbackPathNamespace},
  };
  for (const auto& c : cases) {
    // Slashes become underscores, so "../.." becomes the single name ".._..". An empty, ".", ".."
    // or missing identifier falls back to kCRFallbackPathNamespace.
    EXPECT_EQ(CRFileManager::pathNamespaceForBundleIdentifier(c.identifier), c.expected);
  }
  // A bundle identifier of ".." in the environment must also yield the fallback namespace in the
  // root path.
  useBundleIdentifier(environment_.root() / "dots", "..");
  EXPECT_EQ(CRFileManager().rootPath(),
            platform::FileLocations::cachesDirectory().string() + "/vid.orozevoziri.zove/" + kCRFallbackPathNamespace);
}

TEST_F(FileManagerTest, EnumerationSkipsDotNamesAndRemovalReportsFailures) {
  const std::string folder = fileManager.rootPath() + "/listing";
  ASSERT_TRUE(fileManager.createDirectoryAtPath(folder));
  writeFile(folder + "/a.crrecord", "x");
  writeFile(folder + "/.hidden", "x");
  writeFile(folder + "/plain", "x");
  std::vector<std::pair<std::string, std::string>> seen;
  // The callback gets the full path and the extension without its dot, or an empty extension;
  // dot-names are never passed.
  fileManager.enumerateFilesInDirectory(folder, [&](const std::string& path, const std::string& extension) {
    seen.emplace_back(path, extension);
  });
  // Enumeration order is not relied on, so the results are sorted before comparing.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::string>>{{folder + "/a.crrecord", "crrecord"},
                                                                    {folder + "/plain", ""}}));
  // The single byte "x" gives size 1; a missing file gives nullopt, not 0.
  EXPECT_EQ(fileManager.fileSizeAtPath(folder + "/plain"), 1u);
  EXPECT_EQ(fileManager.fileSizeAtPath(folder + "/missing"), std::nullopt);

  EXPECT_TRUE(fileManager.removeContentsOfDirectoryAtPath(folder));
  EXPECT_TRUE(fileManager.contentsOfDirectory(folder).empty());
  EXPECT_TRUE(fileManager.fileExistsAtPath(folder + "/.hidden"));  // not yielded, not removed
  // A missing folder has nothing to remove and counts as success, while removing a missing item or
  // a nullopt path fails.
  EXPECT_TRUE(fileManager.removeContentsOfDirectoryAtPath(folder + "/missing"));
  EXPECT_FALSE(fileManager.removeItemAtPath(folder + "/missing"));
  EXPECT_FALSE(fileManager.removeItemAtPath(std::nullopt));
  EXPECT_TRUE(fileManager.removeItemAtPath(folder));
  EXPECT_FALSE(fileManager.fileExistsAtPath(folder));
}

TEST_F(FileManagerTest, AMoveNeverMergesIntoOrReplacesAnExistingFolder) {
  ASSERT_TRUE(fileManager.createReportDirectories());
  const std::string report = makeReport({"signal.crrecord"});
  // An empty folder of the same name would silently be replaced by a plain rename.
  ASSERT_TRUE(fileManager.createDirectoryAtPath(fileManager.processingPath() + "/0123456789abcdef0123456789abcdef"));
  // The processing folder already holds an empty folder with the report's name, so the move fails
  // and the source keeps its file.
  EXPECT_FALSE(fileManager.moveItemAtPath(report, fileManager.processingPath()));
  EXPECT_TRUE(fileManager.fileExistsAtPath(report + "/signal.crrecord"));

  // The prepared folder has no such folder, so the report moves there whole under its own name.
  EXPECT_TRUE(fileManager.moveItemAtPath(report, fileManager.preparedPath()));
  EXPECT_TRUE(fileManager.fileExistsAtPath(fileManager.preparedPath() + "/0123456789abcdef0123456789abcdef/signal.crrecord"));
  EXPECT_FALSE(fileManager.fileExistsAtPath(report));
  EXPECT_FALSE(fileManager.moveItemAtPath(std::nullopt, fileManager.preparedPath()));

  platform::Error error;
  writeFile(fileManager.rootPath() + "/one", "1");
  writeFile(fileManager.rootPath() + "/two", "2");
  // Moving a file onto an existing file fails with EEXIST set in the error, and the target keeps
  // its content "2".
  EXPECT_FALSE(fileManager.moveItemAtPath(fileManager.rootPath() + "/one", fileManager.rootPath() + "/two", &error));
  EXPECT_EQ(error.code, EEXIST);
  EXPECT_EQ(fileManager.dataWithContentsOfFile(fileManager.rootPath() + "/two"), "2");
}

TEST_F(FileManagerTest, PreviousCrashIsReadOnceAProcess) {
  EXPECT_FALSE(fileManager.crashFileMarkerExists());
  writeFile(fileManager.rootPath() + "/previously-crashed", "");
  // The first query reads the marker file and keeps the answer for the process. Removing the file,
  // or asking a second manager, still gives true until a relaunch.
  EXPECT_TRUE(fileManager.didCrashOnPreviousExecution());
  ASSERT_TRUE(fileManager.removeItemAtPath(fileManager.rootPath() + "/previously-crashed"));
  EXPECT_TRUE(fileManager.didCrashOnPreviousExecution());
  EXPECT_TRUE(CRFileManager().didCrashOnPreviousExecution());
  environment_.relaunch();
  EXPECT_FALSE(fileManager.didCrashOnPreviousExecution());
}

TEST_F(FileManagerTest, MetricKitFilesAndTheEmptyFatalRecord) {
  EXPECT_FALSE(fileManager.metricKitDiagnosticFileExists());
  writeFile(fileManager.metricKitDiagnosticsPath() + ".partial", "");
  // A name that begins with a dot in the diagnostics folder does not count; "payload" does.
  EXPECT_FALSE(fileManager.metricKitDiagnosticFileExists());
  writeFile(fileManager.metricKitDiagnosticsPath() + "payload", "");
  EXPECT_TRUE(fileManager.metricKitDiagnosticFileExists());

  ASSERT_TRUE(fileManager.createReportDirectories());
  const std::string report = makeReport({});
  fileManager.createEmptyMetricKitFile(report);
  // The created metric_kit_fatal record must exist and be empty.
  EXPECT_EQ(fileManager.fileSizeAtPath(report + "/metric_kit_fatal.crrecord"), 0u);
}

TEST_F(FileManagerTest, EventAndCrashListsOfAReport) {
  ASSERT_TRUE(fileManager.createReportDirectories());
  // Metadata and binary images alone are no events. custom_fatal is a crash without events, and
  // errors, custom exceptions and nonfatal MetricKit files are events without a crash. Mach
  // exceptions, fatal MetricKit files and exceptions are both.
  const struct {
    std::vector<std::string> files;
    bool events;
    bool crash;
  } cases[] = {
      {{}, false, false},
      {{"metadata.crrecord", "binary_images.crrecord"}, false, false},
      {{"custom_fatal.crrecord"}, false, true},
      {{"errors_b.crrecord"}, true, false},
      {{"custom_exception_a.crrecord"}, true, false},
      {{"metric_kit_nonfatal.crrecord"}, true, false},
      {{"mach_exception.crrecord"}, true, true},
      {{"metric_kit_fatal.crrecord"}, true, true},
      {{"exception.crrecord"}, true, true},
  };
  for (const auto& c : cases) {
    const std::string path = makeReport(c.files);
    CRInternalReport report(path, "id");
    EXPECT_EQ(report.hasAnyEvents(), c.events) << testing::PrintToString(c.files);
    EXPECT_EQ(report.isCrash(), c.crash) << testing::PrintToString(c.files);
    ASSERT_TRUE(fileManager.removeItemAtPath(path));
  }
  std::vector<std::string> symbolicatable;
  // "/r" does not exist, so the names are built from the path without reading the disk, in this
  // fixed order.
  CRInternalReport("/r", "id").enumerateSymbolicatableFilesInContent(
      [&](const std::string& path) { symbolicatable.push_back(path); });
  EXPECT_EQ(symbolicatable, (std::vector<std::string>{"/r/exception.crrecord", "/r/mach_exception.crrecord",
                                                      "/r/signal.crrecord", "/r/metric_kit_fatal.crrecord",
                                                      "/r/custom_fatal.crrecord"}));
}

TEST_F(FileManagerTest, ReportReadsItsMetadata) {
  ASSERT_TRUE(fileManager.createReportDirectories());
  const std::string path = makeReport({});
  // Without metadata the folder's name is the identifier, and nothing else is known.
  auto bare = CRInternalReport::reportWithPath(path);
  ASSERT_NE(bare, nullptr);
  EXPECT_EQ(bare->identifier(), "0123456789abcdef0123456789abcdef");
  // Dated by its folder, not 1970.
  const timespec folderTime[2] = {{1600000000, 0}, {1600000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), folderTime, 0), 0);
  EXPECT_EQ(bare->dateCreated(), platform::Date::fromTimeIntervalSince1970(1600000000));
  // "/" has no last component to serve as a name, so no report is made.
  EXPECT_EQ(CRInternalReport::reportWithPath(std::string("/")), nullptr);  // a path without a name
  // Metadata is one JSON object per line, each under its own top key: identity, host and
  // application.
  writeFile(path + "/metadata.crrecord",
            R"({"identity":{"session_id":"abc","started_at":1700000000,"org_id":"org"}})" "\n"
            R"({"host":{"os_display_version":"6.1.0","os_build_version":"#1 SMP"}})" "\n"
            R"({"application":{"build_version":"77","display_version":"1.2"}})" "\n");
  auto report = CRInternalReport::reportWithPath(path);
  ASSERT_NE(report, nullptr);
  EXPECT_EQ(report->identifier(), "abc");
  EXPECT_EQ(report->directoryName(), "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(report->dateCreated(), platform::Date::fromTimeIntervalSince1970(1700000000));
  EXPECT_EQ(report->orgID(), "org");
  EXPECT_EQ(report->OSVersion(), "6.1.0");
  EXPECT_EQ(report->OSBuildVersion(), "#1 SMP");
  EXPECT_EQ(report->bundleVersion(), "77");
  EXPECT_EQ(report->bundleShortVersionString(), "1.2");
  EXPECT_EQ(report->customKeys(), std::nullopt);

  // Without a start time, a crash record's time dates it.
  writeFile(path + "/metadata.crrecord", R"({"identity":{"session_id":"abc"}})" "\n");
  // Without started_at, the signal's time 1700000001 dates the report, and the missing host and
  // application lines leave their fields nullopt.
  writeFile(path + "/signal.crrecord", R"({"signal":{"time":1700000001}})" "\n");
  report = CRInternalReport::reportWithPath(path);
  ASSERT_NE(report, nullptr);
  EXPECT_EQ(report->dateCreated(), platform::Date::fromTimeIntervalSince1970(1700000001));
  EXPECT_EQ(report->OSVersion(), std::nullopt);
  EXPECT_EQ(report->bundleVersion(), std::nullopt);
}

TEST_F(FileManagerTest, CrashedOnDatePrefersTheMachExceptionThenTheSignal) {
  ASSERT_TRUE(fileManager.createReportDirectories());
  const std::string path = makeReport({});
  CRInternalReport report(path, "id");
  // A time from exception.crrecord alone gives no crash date. The same report object picks up each
  // later file, so the files are read again on every call.
  writeFile(path + "/exception.crrecord", R"({"exception":{"time":5}})" "\n");
  EXPECT_EQ(report.crashedOnDate(), std::nullopt);
  writeFile(path + "/signal.crrecord", R"({"signal":{"time":1700000001}})" "\n");
  EXPECT_EQ(report.crashedOnDate(), platform::Date::fromTimeIntervalSince1970(1700000001));
  writeFile(path + "/mach_exception.crrecord", R"({"mach_exception":{"time":1700000002}})" "\n");
  // When both are present, the Mach exception's 1700000002 wins over the signal's 1700000001.
  EXPECT_EQ(report.crashedOnDate(), platform::Date::fromTimeIntervalSince1970(1700000002));
  // A report folder that does not exist has no crash date.
  EXPECT_EQ(CRInternalReport(fileManager.activePath() + "/none", "id").crashedOnDate(), std::nullopt);
}

TEST_F(FileManagerTest, LaunchMarkerStaysUntilRemoved) {
  auto shared = std::make_shared<CRFileManager>();
  ASSERT_TRUE(shared->createReportDirectories());
  CRLaunchMarkerModel marker(shared);
  EXPECT_EQ(marker.launchFailureMarkerPath(), shared->rootPath() + "/v5/reports/launchmarker");
  // The first check finds no marker, returns false and creates one. Later checks return true while
  // it stays.
  EXPECT_FALSE(marker.checkForAndCreateLaunchMarker());
  EXPECT_TRUE(marker.launchFailureMarkerPresent());
  EXPECT_TRUE(marker.checkForAndCreateLaunchMarker());
  EXPECT_TRUE(marker.checkForAndCreateLaunchMarker());
  EXPECT_TRUE(marker.removeLaunchFailureMarker());
  // Removal succeeds only while the marker exists, and the check after removal again returns
  // false.
  EXPECT_FALSE(marker.removeLaunchFailureMarker());
  EXPECT_FALSE(marker.checkForAndCreateLaunchMarker());
}

TEST(ExecutionIdentifierTest, ThirtyTwoLowercaseHexDigitsFreshEachTime) {
  const CRExecutionIdentifierModel one, two;
  EXPECT_EQ(one.executionID().size(), 32u);
  EXPECT_EQ(one.executionID().find_first_not_of("0123456789abcdef"), std::string::npos);
  // Two models made in a row get different identifiers.
  EXPECT_NE(one.executionID(), two.executionID());
}

}  // namespace
