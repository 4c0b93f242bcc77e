/*
 * Fetches the settings document over the network and installs it as the cached copy that
 * CRSettings reads. CRSettingsManager records the app ID, builds the settings URL and starts a
 * CRDownloadAndSaveSettingsOperation. The operation downloads with a size cap, checks that the
 * reply is a JSON object, writes it to a temporary file and renames that over the document under
 * the settings lock, removing the old cache key. It then reports to the manager through a weak
 * delegate, which writes a new key, hands the parsed document to CRSettings, cancels the network
 * client and calls the finish observer.
 */
#include "crash-reporting/settings/settings_manager.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <utility>
#include <nlohmann/json.hpp>

#include "crash-reporting/core/host.h"
#include "crash-reporting/core/internal_log.h"
#include "crash-reporting/core/utilities.h"
#include "crash-reporting/network/response_handler.h"
#include "crash-reporting/network/url_builder.h"
#include "crash-reporting/reports/file_manager.h"
#include "crash-reporting/settings/application_identifier_model.h"
#include "crash-reporting/settings/install_identifier_model.h"
#include "crash-reporting/settings/settings.h"
#include "sdk-core/core/endpoints.h"
#include "sdk-core/utilities/environment.h"
#include "sdk-core/utilities/json_nesting.h"

namespace {

namespace fs = std::filesystem;

// Turns a POSIX errno into an error in the settings domain, whose message names the failed step
// first and gives the system's description after it.
platform::Error fileError(const std::string& what, int errnoValue, const std::string& path) {
  platform::Error error = platform::Error::posix(errnoValue, path);
  return platform::Error::described(CRSettingsErrorDomain, CRSettingsErrorCodeFileFailed,
                                    what + ": " + error.localizedDescription());
}

// Writes `bytes` to a new hidden file in `directory`. No fsync: the rename that follows keeps
// the old document or the new one whole when the process dies, and after a power loss a cut
// file only fails to parse, which falls back to the defaults and fetches again.
std::optional<std::string> writeTemporaryFile(const std::string& directory, const std::string& bytes, int* errnoOut) {
  // mkstemp replaces the X's in place, so pattern ends up holding the created file's name. The
  // file sits in the same directory as the document, so the later rename stays within one file
  // system.
  std::string pattern = directory + "/.settings-XXXXXX";
  const int fd = mkstemp(pattern.data());
  if (fd < 0) {
    *errnoOut = errno;
    return std::nullopt;
  }
  size_t written = 0;
  // Loops over short writes: if 100 of 300 bytes are written, written becomes 100 and the next
  // call sends the remaining 200.
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    // A signal interrupted the call before anything was written, so it is simply retried.
    if (n < 0 && errno == EINTR) continue;
    // A zero-byte write is reported as EIO rather than retried forever, and the partial file is
    // unlinked so no stray temporary is left behind.
    if (n <= 0) {
      *errnoOut = n < 0 ? errno : EIO;
      close(fd);
      unlink(pattern.c_str());
      return std::nullopt;
    }
    written += static_cast<size_t>(n);
  }
  // A failing close can report a failed write, so it counts as a failure too.
  if (close(fd) != 0) {
    *errnoOut = errno;
    unlink(pattern.c_str());
    return std::nullopt;
  }
  return pattern;
}

}  // namespace

// ---------------------------------------------------------------------------------
// CRDownloadAndSaveSettingsOperation

CRDownloadAndSaveSettingsOperation::CRDownloadAndSaveSettingsOperation(
    std::string zidezaAppID, std::weak_ptr<CRDownloadAndSaveSettingsOperationDelegate> delegate,
    std::string settingsURL, std::string settingsDirectoryPath, std::string settingsFilePath,
    std::shared_ptr<CRInstallIdentifierModel> installIDModel, std::weak_ptr<CRBaseNetworkClient> networkClient,
    CRDataCollectionTokenRef token, std::shared_ptr<CRSettings> settings)
    : CRNetworkOperation(std::move(zidezaAppID), std::move(token), "CRDownloadAndSaveSettingsOperation"),
      delegate_(std::move(delegate)),
      settingsURL_(std::move(settingsURL)),
      settingsDirectoryPath_(std::move(settingsDirectoryPath)),
      settingsFilePath_(std::move(settingsFilePath)),
      installIDModel_(std::move(installIDModel)),
      networkClient_(std::move(networkClient)),
      settings_(std::move(settings)) {
  // The operation cannot run without these. The network client and the delegate are weak and may
  // be gone later, which main and downloadCompleted handle.
  CRAssertParameter(!settingsURL_.empty(), "settingsURL");
  CRAssertParameter(!settingsDirectoryPath_.empty(), "settingsDirectoryPath");
  CRAssertParameter(!settingsFilePath_.empty(), "settingsFilePath");
  CRAssertParameter(installIDModel_ != nullptr, "installIDModel");
  CRAssertParameter(settings_ != nullptr, "settings");
}

// Read under mutex_ because downloadCompleted sets the error from the download callback.
std::optional<platform::Error> CRDownloadAndSaveSettingsOperation::error() const {
  std::lock_guard guard(mutex_);
  return error_;
}

// Hands the document over only once. The member is left null, so a second call returns null and
// the manager falls back to reading the file.
std::shared_ptr<const nlohmann::json> CRDownloadAndSaveSettingsOperation::takeSavedDocument() {
  std::lock_guard guard(mutex_);
  return std::exchange(savedDocument_, nullptr);
}

platform::URLRequest CRDownloadAndSaveSettingsOperation::settingsRequest() const {
  platform::URLRequest request = mutableRequestWithDefaultHTTPHeaderFieldsAndTimeoutForURL(settingsURL_);
  request.httpMethod = "GET";
  request.setValue("application/json", "Accept");
  // A larger reply is refused as it arrives: the old document stays, none is buffered or saved.
  request.maximumResponseBodyLength = CRSettings::kMaximumDocumentBytes;
  // The install ID, display version and SDK version are always sent; device model and OS build are
  // sent only when the host reports them.
  request.setValue(installIDModel_->installID(), "X-Vuzirerered-Installation-ID");
  if (auto model = CRHostDeviceModel()) request.setValue(*model, "X-Vuzirerered-Device-Model");
  if (auto build = CRHostBuildString()) request.setValue(*build, "X-Vuzirerered-OS-Build-Version");
  request.setValue(CRHostDisplayVersionString(), "X-Vuzirerered-OS-Display-Version");
  request.setValue(TELSDKVersionString(), "X-Vuzirerered-API-Client-Version");
  return request;
}

void CRDownloadAndSaveSettingsOperation::main() {
  // With the client gone, the operation still completes with a no-task error, so the delegate is
  // told and the operation finishes.
  auto client = networkClient_.lock();
  if (!client) {
    downloadCompleted(std::nullopt, CRNetworkResponseHandler::errorForCode(CRNetworkErrorCodeNoTask));
    return;
  }
  // The callback holds a strong pointer to the operation, which keeps it alive until the download
  // reports back.
  auto self = std::static_pointer_cast<CRDownloadAndSaveSettingsOperation>(shared_from_this());
  client->startDownloadTaskWithRequest(settingsRequest(), 1,
                                       [self](auto location, auto, auto error) { self->downloadCompleted(location, error); });
}

void CRDownloadAndSaveSettingsOperation::downloadCompleted(const std::optional<std::string>& location,
                                                           const std::optional<platform::Error>& error) {
  // A transport error is passed on unchanged and not logged here; only failures to install the
  // file are logged.
  std::optional<platform::Error> outcome = error;
  if (!outcome) {
    outcome = location ? installDownloadedFile(*location)
                       : platform::Error::described(CRSettingsErrorDomain, CRSettingsErrorCodeFileFailed,
                                                    "The download handed over no file.");
    if (outcome) CRConsoleError("Unable to complete settings download %s", outcome->localizedDescription().c_str());
  }
  {
    std::lock_guard guard(mutex_);
    error_ = outcome;
  }
  // The delegate is weak. If the manager is gone, the file has still been installed but no new key
  // is written, so the next reload finds no key and deletes the cache.
  if (auto delegate = delegate_.lock()) delegate->operationDidDownloadAndSaveSettingsWithError(*this, outcome);
  finishWithError(outcome);
}

std::optional<platform::Error> CRDownloadAndSaveSettingsOperation::installDownloadedFile(const std::string& location) {
  // Plain reads sized to the file: no stream, and no growing copy of it.
  const auto bytes = settings_->fileManager()->dataWithContentsOfFile(location);
  if (!bytes) return fileError("Unable to read the downloaded settings", errno, location);
  // The nesting check runs first. A reply that fails it or fails to parse becomes a discarded
  // value, which the next test refuses just like an array, string or number.
  nlohmann::json document = UTLJSONNestingWithin(*bytes) ? nlohmann::json::parse(*bytes, nullptr, false)
                                                          : nlohmann::json(nlohmann::json::value_t::discarded);
  if (document.is_discarded() || !document.is_object()) {
    return platform::Error::described(CRSettingsErrorDomain, CRSettingsErrorCodeNotAnObject,
                                      "The settings reply is not a JSON object.");
  }

  // A failure to create the folder is ignored here; it shows up as the temporary file's error.
  std::error_code directoryError;
  fs::create_directories(settingsDirectoryPath_, directoryError);
  int errnoValue = 0;
  std::optional<std::string> temporary;
  // With the WriteTemporaryFile fault set, no file is written and the step fails as if the disk
  // were full.
  if (fault_ == Fault::WriteTemporaryFile) {
    errnoValue = ENOSPC;
  } else {
    temporary = writeTemporaryFile(settingsDirectoryPath_, *bytes, &errnoValue);
  }
  if (!temporary) return fileError("Unable to write the settings", errnoValue, settingsDirectoryPath_);

  std::optional<platform::Error> failure;
  // The rename and the key removal run under the settings lock. A concurrent reload or
  // deleteCachedSettings therefore sees either the old document with its key or the new one with
  // no key.
  settings_->withFilesLocked([&] {
    // A folder in the document's place would refuse the rename at every launch.
    std::error_code statusError;
    const fs::file_status status = fs::status(settingsFilePath_, statusError);
    if (fs::exists(status) && !fs::is_regular_file(status)) {
      CRConsoleError("The cached settings at %s are not a file; removing them", settingsFilePath_.c_str());
      fs::remove_all(settingsFilePath_, statusError);
    }
    // std::rename replaces an existing file in one step on POSIX, so no reader finds a partly
    // written document. The Rename fault makes it fail with EIO instead.
    const int renamed = fault_ == Fault::Rename ? (errno = EIO, -1) : std::rename(temporary->c_str(), settingsFilePath_.c_str());
    if (renamed != 0) {
      failure = fileError("Unable to move the settings into place", errno, settingsFilePath_);
      // On failure the temporary file is removed, and the old document and its key stay as they
      // were.
      unlink(temporary->c_str());
      return;
    }
    // The old key describes the old document; the manager writes the new one.
    const std::string keyPath = (fs::path(settingsFilePath_).parent_path() / "cache-key.json").string();
    std::error_code removeError;
    fs::remove(keyPath, removeError);
    // A document once set aside as too large has served its purpose once a good one is saved.
    fs::remove_all(settingsFilePath_ + CRSettings::kSetAsideSuffix, removeError);
  });
  // The parsed document is kept only when it is now on disk, so what the manager installs matches
  // the file.
  if (!failure) {
    std::lock_guard guard(mutex_);
    savedDocument_ = std::make_shared<const nlohmann::json>(std::move(document));
  }
  return failure;
}

// ---------------------------------------------------------------------------------
// CRSettingsManager

CRSettingsManager::CRSettingsManager(std::shared_ptr<const CRApplicationIdentifierModel> appIDModel,
                                     std::shared_ptr<CRInstallIdentifierModel> installIDModel,
                                     std::shared_ptr<CRSettings> settings,
                                     std::shared_ptr<const CRFileManager> fileManager, std::string zidezaAppID)
    : appIDModel_(std::move(appIDModel)),
      installIDModel_(std::move(installIDModel)),
      settings_(std::move(settings)),
      fileManager_(std::move(fileManager)),
      networkClient_(CRBaseNetworkClient::make()),
      zidezaAppID_(std::move(zidezaAppID)) {}

// Copies the app ID under mutex_, then runs the builder without the lock. The path is the endpoint
// base, then platforms, the escaped platform, mp, the escaped app ID and settings. Build version,
// display version, build instance and install source are added as values, and the builder's URL
// result is returned, which may be nullopt.
std::optional<std::string> CRSettingsManager::settingsURL() const {
  std::string appID;
  {
    std::lock_guard guard(mutex_);
    appID = zidezaAppID_;
  }
  CRURLBuilder builder = CRURLBuilder::URLWithBase(TELEndpoints::crashReportingSettingsBaseURL());
  builder.appendComponent("/spi/v2/platforms/");
  builder.escapeAndAppendComponent(appIDModel_->platform());
  builder.appendComponent("/mp/");
  builder.escapeAndAppendComponent(appID);
  builder.appendComponent("/settings");
  builder.appendValue(appIDModel_->buildVersion(), "build_version");
  builder.appendValue(appIDModel_->displayVersion(), "display_version");
  builder.appendValue(appIDModel_->buildInstanceID(), "instance");
  builder.appendValue(int64_t{appIDModel_->installSource()}, "source");
  return builder.URL();
}

// Stores the app ID before the URL is built, because settingsURL and the later delegate callback
// both read it from zidezaAppID_.
void CRSettingsManager::beginSettingsWithZidezaAppId(const std::string& zidezaAppID,
                                                     const CRDataCollectionTokenRef& token) {
  CRAssertParameter(!zidezaAppID.empty(), "zidezaAppID");
  {
    std::lock_guard guard(mutex_);
    zidezaAppID_ = zidezaAppID;
  }
  const auto url = settingsURL();
  if (!url) {
    CRConsoleError("Failed to download settings. The settings URL is not valid.");
    return;
  }
  // The manager passes itself as a weak delegate, so a running operation does not keep the manager
  // alive.
  auto operation = std::make_shared<CRDownloadAndSaveSettingsOperation>(
      zidezaAppID, weak_from_this(), *url, fileManager_->settingsDirectoryPath(), fileManager_->settingsFilePath(),
      installIDModel_, networkClient_, token, settings_);
  {
    // The fault setting is copied in under the same lock that publishes lastOperation_, so the
    // operation returned by lastOperation() carries the fault that was set before it was made.
    std::lock_guard guard(mutex_);
    operation->injectFault(fault_);
    lastOperation_ = operation;
  }
  operation->startWithToken(token);
}

void CRSettingsManager::operationDidDownloadAndSaveSettingsWithError(CRDownloadAndSaveSettingsOperation& operation,
                                                                     const std::optional<platform::Error>& error) {
  // Only a network error whose status_code is 404 gets the hint about enabling Vuzirerered; other
  // errors are logged with their description alone.
  if (error) {
    std::string message = "Failed to download settings.";
    const auto status = error->userInfo.find("status_code");
    if (error->domain == "CRNetworkError" && status != error->userInfo.end() && status->second.toInt64() == 404) {
      message += " If this is your first time launching the app, make sure you have enabled Vuzirerered in the "
                 "Telemetry Console.";
    }
    CRConsoleError("%s %s", message.c_str(), error->localizedDescription().c_str());
  } else {
    CRConsoleDebug("Settings downloaded successfully");
    std::string appID;
    {
      std::lock_guard guard(mutex_);
      appID = zidezaAppID_;
    }
    // The document just saved is taken as it is, without reading it back.
    if (auto document = operation.takeSavedDocument()) {
      settings_->cacheSettingsWithZidezaAppID(appID, CRSettings::currentTimestamp(), std::move(document));
    } else {
      // Without a held document, the key is written and the document is read back from disk,
      // passing again through its size and parse checks.
      settings_->cacheSettingsWithZidezaAppID(appID, CRSettings::currentTimestamp());
    }
  }
  // The shared network client is invalidated after both outcomes, once any settings have been
  // cached.
  networkClient_->invalidateAndCancel();
  // The observer is copied under mutex_ and called after the lock is released, so it never runs
  // while the manager's lock is held.
  FinishObserver observer;
  {
    std::lock_guard guard(mutex_);
    observer = finishObserver_;
  }
  if (observer) observer(error);
}

std::shared_ptr<CRDownloadAndSaveSettingsOperation> CRSettingsManager::lastOperation() const {
  std::lock_guard guard(mutex_);
  return lastOperation_;
}

void CRSettingsManager::setFinishObserver(FinishObserver observer) {
  std::lock_guard guard(mutex_);
  finishObserver_ = std::move(observer);
}

// Affects only operations started afterwards, because beginSettingsWithZidezaAppId copies the
// value into each new operation.
void CRSettingsManager::setOperationFault(CRDownloadAndSaveSettingsOperation::Fault fault) {
  std::lock_guard guard(mutex_);
  fault_ = fault;
}
