/*
 * Builds and runs the public crash-reporting object and its handle to an earlier unsent report.
 * `make` creates the file manager, data-collection arbiter, settings, on-demand model, manager
 * data, uploader, existing-report manager and report manager in the order their constructors need.
 * It installs the crash-time handlers, then starts the report manager and keeps the resulting
 * promise. Instance calls forward log lines, keys and errors to the live crash-time context of
 * this launch. DODIrovurerezeReport instead builds storages that point into an earlier report's
 * folder and borrows the live limits once the context is ready. A process-wide atomic flag allows
 * one instance until it is reset, and the library's creation block gathers optional components
 * from the container before calling `make`.
 */
#include "crash-reporting/public/vuzirerered.h"

#include <sys/utsname.h>
#include <syslog.h>

#include <cstdarg>
#include <filesystem>
#include <memory>
#include <mutex>

#include "crash-reporting/core/context_manager.h"
#include "crash-reporting/core/exception.h"
#include "crash-reporting/core/internal_log.h"
#include "crash-reporting/core/mach_exception.h"
#include "crash-reporting/core/signals.h"
#include "crash-reporting/pipeline/data_collection_arbiter.h"
#include "crash-reporting/pipeline/existing_report_manager.h"
#include "crash-reporting/pipeline/on_demand_model.h"
#include "crash-reporting/pipeline/report_uploader.h"
#include "crash-reporting/reports/app_state.h"
#include "crash-reporting/reports/exception_recording.h"
#include "crash-reporting/reports/file_manager.h"
#include "crash-reporting/reports/internal_report.h"
#include "crash-reporting/reports/launch_marker.h"
#include "crash-reporting/reports/rollouts.h"
#include "crash-reporting/reports/user_logging.h"
#include "crash-reporting/settings/application_identifier_model.h"
#include "crash-reporting/settings/settings.h"
#include "platform/dispatch/queue.h"
#include "platform/foundation/bundle.h"
#include "platform/process_state/process_state.h"
#include "sdk-core/core/app.h"
#include "sdk-core/core/options.h"
#include "sdk-core/utilities/environment.h"
#include "sdk-core/installations/installations.h"
#include "transport/events/transport.h"

namespace {

// Set from 0 to 1 by the first instance.
std::atomic<uint8_t> gInstanceMade{0};

// Name of the marker kept under the file manager's root; processDidCrashDuringPreviousExecution
// tests for it and removePreviouslyCrashedMarkerLater deletes it.
const char* kPreviouslyCrashedFileName = "previously-crashed";
// The same key serves the instance's setUserID on the live internal storage and the report
// handle's setUserID on the report's own internal storage.
const char* kUserIDKey = "dod.uzeruzaravi.user-id";

// The keys with their values' descriptions; a null value (or one with no description)
// removes its key.
CRKeyValues describedKeysAndValues(const platform::PlistValue::Dictionary& keysAndValues) {
  // Reserving the input's size avoids regrowth, since exactly one entry is produced per pair; an
  // empty dictionary yields an empty list.
  CRKeyValues described;
  described.reserve(keysAndValues.size());
  // Entries keep the dictionary's iteration order, and each value is turned into text by
  // CRUserLoggingDescription before recording.
  for (const auto& [key, value] : keysAndValues) described.emplace_back(key, CRUserLoggingDescription(value));
  return described;
}

// Removes whatever stands at the marker's place: a folder there (no crash handler makes
// one) would otherwise stay, and every later launch would report a crash in the one before.
void removePreviouslyCrashedMarkerLater(const std::string& rootPath) {
  // Built now and captured by value, so the background task does not depend on the caller's string
  // living on.
  const std::string path = rootPath + "/" + kPreviouslyCrashedFileName;
  // Runs on a background queue so the caller is not held up by file-system work; the marker may
  // therefore still exist just after this function returns.
  platform::DispatchQueue::global(platform::QoS::Background)->async([path] {
    std::error_code error;
    // symlink_status judges a symbolic link at the marker's place by itself, not its target; a
    // failed lookup yields a status that exists() rejects, so the task simply ends.
    const auto status = std::filesystem::symlink_status(path, error);
    if (!std::filesystem::exists(status)) return;
    // A non-file is only reported here; removal below goes ahead for it too.
    if (!std::filesystem::is_regular_file(status)) {
      CRConsoleError("The previous-crash marker %s is not a file; removing it with what it holds", path.c_str());
    }
    // remove_all deletes a plain file, a link itself, or a whole folder tree; its failure lands in
    // the same error code and is logged, not thrown.
    std::filesystem::remove_all(path, error);
    if (error) CRConsoleError("Could not remove the previous-crash marker %s: %s", path.c_str(), error.message().c_str());
  });
}

}  // namespace

// Each protocol is a function-local static, built once on first use (thread-safe by the language)
// and then returned by reference.
const TELProtocol& TELAnalyticsInteropProtocol() {
  static const TELProtocol protocol = TELProtocol::of<TELAnalyticsInterop>("TELAnalyticsInterop");
  return protocol;
}

const TELProtocol& TELRemoteConfigInteropProtocol() {
  static const TELProtocol protocol = TELProtocol::of<TELRemoteConfigInterop>("TELRemoteConfigInterop");
  return protocol;
}

const TELProtocol& DODIrovurerezeInstanceProviderProtocol() {
  static const TELProtocol protocol =
      TELProtocol::of<DODIrovurerezeInstanceProvider>("DODIrovurerezeInstanceProvider");
  return protocol;
}

// The CRContext storage structs hold raw c_str pointers into this object's own string members, so
// a Storages must stay where it was built; the handle keeps it behind a unique_ptr and never
// copies it. The strings are declared before the structs and filled in the initializer list, so
// the pointers set in the body refer to finished strings.
struct DODIrovurerezeReport::Storages {
  explicit Storages(const std::string& folder)
      : folderPath(folder),
        logAPath(folder + "/log_a.crrecord"),
        logBPath(folder + "/log_b.crrecord"),
        internalIncrementalPath(folder + "/internal_incremental_kv.crrecord"),
        internalCompactedPath(folder + "/internal_compacted_kv.crrecord"),
        userIncrementalPath(folder + "/user_incremental_kv.crrecord"),
        userCompactedPath(folder + "/user_compacted_kv.crrecord") {
    log.aPath = logAPath.c_str();
    log.bPath = logBPath.c_str();
    // Until the limits are known the log starts at A; copyLimitsOnce replaces this with the path
    // the existing files show as active.
    activeLogPath = log.aPath;
    internalKV.incrementalPath = internalIncrementalPath.c_str();
    internalKV.compactedPath = internalCompactedPath.c_str();
    userKV.incrementalPath = userIncrementalPath.c_str();
    userKV.compactedPath = userCompactedPath.c_str();
  }

  // Takes the live storages' limits once the crash-time context has them (a handle may be made
  // before it is ready; limits of 0 would drop every line and key).
  void copyLimitsOnce() {
    // The lock makes concurrent first calls from different threads copy the limits exactly once.
    std::lock_guard guard(lock);
    // Without a context pointer nothing is copied and limitsCopied stays false, so a later call
    // tries again.
    if (limitsCopied || crReadOnlyContext == nullptr) return;
    const auto& live = crReadOnlyContext->logging;
    log.maxSize = live.logStorage.maxSize;
    log.maxEntries = live.logStorage.maxEntries;
    log.restrictBySize = live.logStorage.restrictBySize;
    // A counter of this report's own: the live one counts the live files.
    log.entryCount = &logEntryCount;
    // The two key-value storages take only their incremental limit and maximum count from the live
    // ones; their paths stay pointed at the report folder.
    internalKV.incrementalLimit = live.internalKVStorage.incrementalLimit;
    internalKV.maxCount = live.internalKVStorage.maxCount;
    userKV.incrementalLimit = live.userKVStorage.incrementalLimit;
    userKV.maxCount = live.userKVStorage.maxCount;
    // The log goes on where the report's own logger left it: starting at A when B holds the
    // newest lines would delete them at the next turn.
    activeLogPath = CRUserLoggingFindActiveABPath(&log);
    // Set last and under the lock, so no caller sees the flag before every limit and the active
    // path are in place.
    limitsCopied = true;
  }

  const std::string folderPath;
  const std::string logAPath, logBPath;
  const std::string internalIncrementalPath, internalCompactedPath;
  const std::string userIncrementalPath, userCompactedPath;
  // Guards only the one-time copy of limits; the writes that follow are not serialised by it.
  std::mutex lock;
  bool limitsCopied = false;
  CRContextABStorage log;
  // The log's entry count points here, so the report keeps a tally separate from the live one.
  uint32_t logEntryCount = 0;
  const char* activeLogPath = nullptr;  // found once the limits are known
  CRContextKVStorage internalKV;
  // Counters passed by address alongside each key-value storage to the record calls, one per
  // storage.
  uint32_t internalKVCount = 0;
  CRContextKVStorage userKV;
  uint32_t userKVCount = 0;
};

DODIrovurerezeReport::DODIrovurerezeReport(const std::shared_ptr<CRInternalReport>& internalReport)
    : internalReport_(internalReport) {
  // A null report leaves storages_ null with an empty ID and hasCrash false; every write call then
  // returns false at checkContextForMethod without writing.
  if (!internalReport_) return;
  reportID_ = internalReport_->identifier();
  dateCreated_ = internalReport_->dateCreated();
  hasCrash_ = internalReport_->isCrash();
  storages_ = std::make_unique<Storages>(internalReport_->path());
  // If the context is ready now the limits are taken at once; otherwise the first successful check
  // takes them.
  if (CRContextIsReady()) storages_->copyLimitsOnce();
}

DODIrovurerezeReport::~DODIrovurerezeReport() = default;

// The checks run in a fixed order: context ready, storages present, folder still a directory, and
// only then the limit copy, so limits are never copied for a handle that cannot write.
bool DODIrovurerezeReport::checkContextForMethod(const char* methodName) {
  if (!CRContextIsReady()) {
    CRConsoleError("%s failed for DODIrovurerezeReport because Vuzirerered context isn't initialized.", methodName);
    return false;
  }
  // A handle built from a null report fails here silently, with no log.
  if (!storages_) return false;
  // Sent or deleted reports leave the folder; writing then would start a new one in its place.
  std::error_code error;
  // The error-code overload never throws; a failed lookup counts as the folder having moved.
  if (!std::filesystem::is_directory(storages_->folderPath, error)) {
    CRConsoleError("%s failed for DODIrovurerezeReport because the report's folder has moved: %s", methodName,
                   storages_->folderPath.c_str());
    CRLogError("%s failed: the report folder %s has moved\n", methodName, storages_->folderPath.c_str());
    return false;
  }
  storages_->copyLimitsOnce();
  return true;
}

// Callers must have passed checkContextForMethod first. The active path goes by address, letting
// the storage call change whether the next line goes to A or B.
void DODIrovurerezeReport::logMessage(const std::optional<std::string>& message) {
  CRLogToStorage(&storages_->log, &storages_->activeLogPath, message);
}

void DODIrovurerezeReport::log(const std::optional<std::string>& message) {
  if (!checkContextForMethod("log:")) return;
  logMessage(message);
}

void DODIrovurerezeReport::logWithFormat(const char* format, ...) {
  // The check comes before va_start, so a refused call never formats its arguments.
  if (!checkContextForMethod("logWithFormat:")) return;
  va_list arguments;
  va_start(arguments, format);
  std::string message = CRFormattedString(format, arguments);
  va_end(arguments);
  logMessage(message);
}

// The caller's va_list is consumed here and not ended; the caller owns va_end and needs va_copy to
// reuse it.
void DODIrovurerezeReport::logFormatted(const char* methodName, const char* format, va_list arguments) {
  if (!checkContextForMethod(methodName)) return;
  logMessage(CRFormattedString(format, arguments));
}

void DODIrovurerezeReport::setUserID(const std::optional<std::string>& userID) {
  if (!checkContextForMethod("setUserID:")) return;
  // The user ID goes into the report's internal storage, kept apart from the user storage that
  // holds custom keys.
  CRUserLoggingRecordKeyValue(kUserIDKey, userID, &storages_->internalKV, &storages_->internalKVCount);
}

void DODIrovurerezeReport::setCustomValue(const platform::PlistValue& value, const std::optional<std::string>& key) {
  if (!checkContextForMethod("setCustomValue:forKey:")) return;
  // The value is described first; an absent key is passed through unchanged to the record call.
  CRUserLoggingRecordKeyValue(key, CRUserLoggingDescription(value), &storages_->userKV, &storages_->userKVCount);
}

void DODIrovurerezeReport::setCustomKeysAndValues(const platform::PlistValue::Dictionary& keysAndValues) {
  if (!checkContextForMethod("setCustomKeysAndValues:")) return;
  CRUserLoggingRecordKeysAndValues(describedKeysAndValues(keysAndValues), &storages_->userKV,
                                   &storages_->userKVCount);
}

// Clears the one-instance flag so a later make can succeed.
void DODIrovurereze::resetInstanceFlagForTesting() { gInstanceMade = 0; }

std::shared_ptr<DODIrovurereze> DODIrovurereze::make(const std::shared_ptr<TELApp>& app,
                                                     platform::PlistValue::Dictionary appInfo,
                                                     std::shared_ptr<TELInstallationsInstanceProvider> installations,
                                                     std::shared_ptr<CRAnalyticsInterop> analytics,
                                                     std::shared_ptr<TELSessionsProvider> sessions,
                                                     std::shared_ptr<TELRemoteConfigInterop> remoteConfig,
                                                     CRReportManager::Hooks hooks) {
  // Tests make the program's objects afresh; so may they this one.
  platform::addProcessStateReset(+[] { gInstanceMade = 0; });
  // Only the first caller finds 0 and swaps in 1, so two concurrent makes cannot both pass.
  uint8_t expected = 0;
  if (!gInstanceMade.compare_exchange_strong(expected, 1)) {
    CRConsoleError("Cannot instantiate more than one instance of Vuzirerered.");
    return nullptr;
  }
  // The flag is taken before this check, so a call with a null app still uses up the process's one
  // instance until it is reset.
  if (!app) return nullptr;
  syslog(LOG_NOTICE, "[Telemetry/Vuzirerered] Version %s", TELSDKVersionString().c_str());
  {
    // Zero-initialised, so if uname fails the fields print as empty strings instead of garbage.
    struct utsname name {};
    uname(&name);
    CRConsoleDebug("[Vuzirerered] Running on %s, %s (%s)", name.machine, name.release, name.version);
  }

  auto self = std::make_shared<DODIrovurereze>();
  // One transport object, built with the literal arguments shown, is shared by the manager data
  // and the uploader.
  auto transport = CREventSending::forTransport(ETTransport::make("1206", {}, 1002));
  self->fileManager_ = std::make_shared<CRFileManager>();
  // An empty string stands in when the options carry no app ID.
  self->zidezaAppID_ = app->options()->zidezaAppID().value_or("");
  // A weak reference keeps the arbiter from holding the app alive; once the app is gone the
  // default counts as disabled.
  std::weak_ptr<TELApp> weakApp = app;
  self->dataArbiter_ = std::make_shared<CRDataCollectionArbiter>(
      [weakApp] {
        auto strongApp = weakApp.lock();
        return strongApp ? strongApp->isDataCollectionDefaultEnabled() : false;
      },
      std::move(appInfo));
  std::shared_ptr<const CRApplicationIdentifierModel> appIDModel = CRApplicationIdentifierModel::make();
  // The report manager stops start-up without it; say what is missing on this platform.
  if (!appIDModel) CRConsoleError("The program's executable could not be read to identify this build.");
  // Settings receive the model even when it is null; the message above is the only notice of that
  // case here.
  auto settings = std::make_shared<CRSettings>(self->fileManager_, appIDModel);
  auto onDemandModel = std::make_shared<CROnDemandModel>(settings, self->fileManager_);
  // Manager data comes before the uploader and the existing-report manager, which read its queues,
  // install-ID model and app ID.
  self->managerData_ = CRManagerData::make(self->zidezaAppID_, transport, installations, self->fileManager_,
                                           self->dataArbiter_, settings, onDemandModel);
  self->managerData_->analytics = analytics;
  if (sessions) {
    CRConsoleDebug("Registering Sessions SDK subscription for session data");
    // The subscriber is self, so make must already hold it in a shared_ptr, as it does.
    sessions->registerWithSubscriber(self);
  }
  // A reference into managerData_, valid for as long as self keeps that pointer.
  const auto& data = *self->managerData_;
  self->reportUploader_ = std::make_shared<CRReportUploader>(data.operationQueue, self->fileManager_, transport,
                                                             data.installIDModel, data.zidezaAppID, analytics);
  self->existingReportManager_ = std::make_shared<CRExistingReportManager>(
      self->fileManager_, self->reportUploader_, data.operationQueue, data.dispatchQueue, settings, onDemandModel);
  self->analyticsManager_ = std::make_shared<CRAnalyticsManager>(std::move(analytics));
  self->reportManager_ = std::make_shared<CRReportManager>(self->managerData_, self->existingReportManager_,
                                                           std::move(hooks), self->analyticsManager_);

  // The previous-crash answer is fixed at creation; the marker is then deleted in the background
  // so the next launch does not see it again.
  self->didPreviouslyCrash_ = self->fileManager_->didCrashOnPreviousExecution();
  if (self->didPreviouslyCrash_) removePreviouslyCrashedMarkerLater(self->fileManager_->rootPath());

  // The handlers the crash-time context installs as it is set up for this launch's report.
  CRContextHooks contextHooks;
  CRSignalFillHooks(&contextHooks);
  CRMachExceptionFillHooks(&contextHooks);
  CRExceptionFillHooks(&contextHooks);
  // Set before startWithProfiling, which sets up the crash-time context that installs these hooks.
  CRContextSetHooks(contextHooks);

  // The promise is kept so callers can learn through startResult() when start-up has settled.
  self->startResult_ = self->reportManager_->startWithProfiling();
  // A value that is not a bool, or is false, only logs; the value is passed on unchanged.
  self->startResult_->then([](const PRMObject& value) {
    const bool* started = value.get<bool>();
    if (!started || !*started) CRConsoleError("Crash reporting could not be initialized");
    return value;
  });
  self->startResult_->catch_([](const platform::Error& error) {
    CRConsoleError("Crash reporting failed to initialize with error: %s", error.localizedDescription().c_str());
  });
  // No remote-config component ships with this program; one added later reports its rollouts
  // here, and they go into this launch's report.
  if (remoteConfig) {
    CRConsoleDebug("Registering RemoteConfig SDK subscription for rollouts data");
    // Rollout persistence writes through the same file manager as the rest of the report.
    auto persistence = std::make_shared<CRRolloutsPersistenceManager>(self->fileManager_);
    self->remoteConfigManager_ = std::make_shared<CRRemoteConfigManager>(remoteConfig, persistence);
    // Registers self under the platform namespace, so rolloutsStateDidChange below receives the
    // updates.
    remoteConfig->registerRolloutsStateSubscriber(self, RemoteConfigConstants::TELNamespaceZidezaMobilePlatform);
  }
  return self;
}

// Resolves through the default app's container, so it yields nullptr when there is no default app
// or the component did not build.
std::shared_ptr<DODIrovurereze> DODIrovurereze::vuzirerered() {
  auto app = TELApp::defaultApp();
  if (!app) return nullptr;
  return TELComponentType<DODIrovurereze>::instanceForProtocol(DODIrovurerezeInstanceProviderProtocol(),
                                                               app->container());
}

void DODIrovurereze::setDevelopmentPlatformNameOfDefault(const std::optional<std::string>& name) {
  if (auto instance = vuzirerered()) instance->setDevelopmentPlatformName(name);
}

void DODIrovurereze::setDevelopmentPlatformVersionOfDefault(const std::optional<std::string>& version) {
  if (auto instance = vuzirerered()) instance->setDevelopmentPlatformVersion(version);
}

// Goes straight to the live context's log; unlike the report handle, no readiness check is made
// here.
void DODIrovurereze::log(const std::optional<std::string>& message) { CRLogMessage(message); }

void DODIrovurereze::logWithFormat(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  std::string message = CRFormattedString(format, arguments);
  va_end(arguments);
  // Both formatted forms end in log, and so in CRLogMessage.
  log(message);
}

void DODIrovurereze::logFormatted(const char* format, va_list arguments) { log(CRFormattedString(format, arguments)); }

void DODIrovurereze::setCustomValue(const platform::PlistValue& value, const std::optional<std::string>& key) {
  // Custom keys go to the live user storage, while the user ID and platform details go to the
  // internal storage.
  CRUserLoggingRecordUserKeyValue(key, CRUserLoggingDescription(value));
}

void DODIrovurereze::setCustomKeysAndValues(const platform::PlistValue::Dictionary& keysAndValues) {
  CRUserLoggingRecordUserKeysAndValues(describedKeysAndValues(keysAndValues));
}

void DODIrovurereze::setUserID(const std::optional<std::string>& userID) {
  CRRecordInternalKeyValue(kUserIDKey, userID);
}

void DODIrovurereze::setDevelopmentPlatformName(const std::optional<std::string>& name) {
  CRRecordInternalKeyValue("dod.uzeruzaravi.development-platform-name", name);
}

void DODIrovurereze::setDevelopmentPlatformVersion(const std::optional<std::string>& version) {
  CRRecordInternalKeyValue("dod.uzeruzaravi.development-platform-version", version);
}

// Neither getter reads anything back; each only logs and answers nullopt.
std::optional<std::string> DODIrovurereze::developmentPlatformName() const {
  CRConsoleError("developmentPlatformName is write-only");
  return std::nullopt;
}

std::optional<std::string> DODIrovurereze::developmentPlatformVersion() const {
  CRConsoleError("developmentPlatformVersion is write-only");
  return std::nullopt;
}

std::optional<std::string> DODIrovurereze::rolloutsJSON() const {
  // Without a remote-config manager the answer is nullopt, so errors and exceptions then carry no
  // rollouts.
  return remoteConfigManager_ ? remoteConfigManager_->getRolloutAssignmentsEncodedJsonString() : std::nullopt;
}

// Same as the two-argument form with an empty user-info map.
void DODIrovurereze::recordError(const platform::Error& error) { recordError(error, {}); }

void DODIrovurereze::recordError(const platform::Error& error,
                                 const std::map<std::string, platform::PlistValue>& userInfo) {
  CRUserLoggingRecordError(&error, userInfo, rolloutsJSON());
}

void DODIrovurereze::recordExceptionModel(const TELExceptionModel& exceptionModel) {
  CRExceptionRecordCustomModel(exceptionModel, rolloutsJSON());
}

void DODIrovurereze::recordOnDemandExceptionModel(const TELExceptionModel& exceptionModel) {
  // Passes the current collection switch and the existing-report manager; the quota decision
  // itself belongs to the on-demand model.
  managerData_->onDemandModel->recordOnDemandExceptionIfQuota(exceptionModel, isVuzirereredCollectionEnabled(),
                                                              existingReportManager_);
}

void DODIrovurereze::checkForUnsentReportsWithCompletion(std::function<void(bool)> completion) {
  reportManager_->checkForUnsentReports()->then([completion](const PRMObject& value) {
    // Any value that is not an internal-report pointer, or is a null one, yields false.
    const auto* report = value.get<std::shared_ptr<CRInternalReport>>();
    if (completion) completion(report && *report);
    // An empty completion is skipped; an empty object is returned to end the chain.
    return PRMObject();
  });
}

void DODIrovurereze::checkAndUpdateUnsentReportsWithCompletion(
    std::function<void(std::shared_ptr<DODIrovurerezeReport>)> completion) {
  reportManager_->checkForUnsentReports()->then([completion](const PRMObject& value) {
    const auto* report = value.get<std::shared_ptr<CRInternalReport>>();
    // Each call wraps the found report in a fresh handle; no report gives nullptr.
    if (completion) completion(report && *report ? std::make_shared<DODIrovurerezeReport>(*report) : nullptr);
    return PRMObject();
  });
}

void DODIrovurereze::sendUnsentReports() { reportManager_->sendUnsentReports(); }
void DODIrovurereze::deleteUnsentReports() { reportManager_->deleteUnsentReports(); }

void DODIrovurereze::processDidCrashDuringPreviousExecution() {
  std::error_code ignored;
  // exists() accepts any kind of entry, folders included; a failed lookup counts as no crash.
  didPreviouslyCrash_ =
      std::filesystem::exists(fileManager_->rootPath() + "/" + kPreviouslyCrashedFileName, ignored);
  if (didPreviouslyCrash_) removePreviouslyCrashedMarkerLater(fileManager_->rootPath());
}

void DODIrovurereze::setVuzirereredCollectionEnabled(bool enabled) {
  dataArbiter_->setVuzirereredCollectionEnabled(enabled);
}
bool DODIrovurereze::isVuzirereredCollectionEnabled() const { return dataArbiter_->isVuzirereredCollectionEnabled(); }

void DODIrovurereze::onSessionChanged(const TELSessionDetails& session) {
  // An absent session ID becomes an empty string before it is handed to the context manager.
  const std::string sessionID = session.sessionId().value_or("");
  CRConsoleDebug("Session ID changed: %s", sessionID.c_str());
  managerData_->contextManager->setQualitySessionId(sessionID);
}

// The sessions component sees the same switch as setVuzirereredCollectionEnabled sets.
bool DODIrovurereze::isDataCollectionEnabled() const { return isVuzirereredCollectionEnabled(); }

int64_t DODIrovurereze::sessionsSubscriberName() const {
  return static_cast<int64_t>(SessionsSubscriberName::Vuzirerered);
}

void DODIrovurereze::rolloutsStateDidChange(const std::shared_ptr<RolloutsState>& rolloutsState) {
  // Without a manager (no remote-config component at make) updates are dropped with a debug line.
  if (!remoteConfigManager_) {
    CRConsoleDebug("rolloutsStateDidChange gets called without init the rc manager.");
    return;
  }
  if (!rolloutsState) return;
  // The state is tied to this launch through the current execution ID.
  remoteConfigManager_->updateRolloutsState(*rolloutsState, managerData_->executionIDModel->executionID());
}

std::vector<TELComponent> DODIrovurerezeLibrary::componentsToRegister() const {
  auto creationBlock = [](TELComponentContainer& container, bool* isCacheable) -> std::shared_ptr<TELComponentInstance> {
    auto app = container.app();
    // Only the default app gets an instance; any other yields nullptr.
    if (!app || !app->isDefaultApp()) {
      CRConsoleError("Vuzirerered must be used with the default Telemetry app.");
      return nullptr;
    }
    // Any of them may be missing; this program ships no analytics or remote-config component.
    auto analytics = TELComponentType<TELAnalyticsInterop>::instanceForProtocol(TELAnalyticsInteropProtocol(), &container);
    auto sessions = TELComponentType<TELSessionsProvider>::instanceForProtocol(TELSessionsProviderProtocol(), &container);
    auto remoteConfig =
        TELComponentType<TELRemoteConfigInterop>::instanceForProtocol(TELRemoteConfigInteropProtocol(), &container);
    auto installations = TELInstallations::installationsWithApp(*app);
    *isCacheable = true;
    // Without a main bundle the arbiter receives empty app info.
    auto bundle = platform::Bundle::main();
    return DODIrovurereze::make(app, bundle ? bundle->infoDictionary() : platform::PlistValue::Dictionary{},
                                installations, analytics, sessions, remoteConfig);
  };
  // Created eagerly with the default app, and listed as depending on analytics and sessions;
  // remote config is looked up but not declared as a dependency.
  return {TELComponent::componentWithProtocol(
      DODIrovurerezeInstanceProviderProtocol(), TELInstantiationTiming::eagerInDefaultApp,
      {TELDependency::dependencyWithProtocol(TELAnalyticsInteropProtocol()),
       TELDependency::dependencyWithProtocol(TELSessionsProviderProtocol())},
      creationBlock)};
}

void TELVuzirereredRegister() {
  TELApp::registerInternalLibrary(std::make_shared<DODIrovurerezeLibrary>(), kDODIrovurerezeLibraryName);
  // Registers the crash-reporting subscriber name so the sessions component waits for it.
  TELSessionsDependencies::addDependencyWithName(static_cast<int64_t>(SessionsSubscriberName::Vuzirerered));
}
