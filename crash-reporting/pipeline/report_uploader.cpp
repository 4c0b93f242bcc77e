/*
 * Moves a report folder through the processing and prepared directories, symbolicating it on the
 * way when asked, and hands the packed folder to the event transport. prepareAndSubmitReport
 * refreshes the install ID unless urgent, then moves and processes the folder. It then calls
 * uploadPackagedReportAtPath, which wraps the folder in a CRReportAdapter, encodes it into a
 * transport event and sends it. The recursive turn_ mutex holds a whole preparation together with
 * its nested upload, while lock_ guards only the install ID and token that the install-ID callback
 * writes. The prepared folder is deleted in the transport's completion, and only after a clean
 * write.
 */
#include "crash-reporting/pipeline/report_uploader.h"

#include <filesystem>

#include "crash-reporting/core/host.h"
#include "crash-reporting/core/internal_log.h"
#include "crash-reporting/pipeline/report_adapter.h"
#include "crash-reporting/pipeline/symbolication.h"
#include "crash-reporting/reports/app_state.h"
#include "crash-reporting/reports/file_manager.h"
#include "crash-reporting/reports/internal_report.h"
#include "crash-reporting/settings/install_identifier_model.h"
#include "platform/dispatch/semaphore.h"
#include "transport/events/transport.h"

namespace {

constexpr uint64_t kActivityOptions = 0x4000 | 0x8000;  // no sudden or automatic termination

// Forwards both calls unchanged to the held transport, which it keeps alive through shared
// ownership.
class TransportSender : public CREventSending {
 public:
  explicit TransportSender(std::shared_ptr<ETTransport> transport) : transport_(std::move(transport)) {}
  std::shared_ptr<ETEvent> eventForTransport() override { return transport_->eventForTransport(); }
  void sendDataEvent(const std::shared_ptr<ETEvent>& event, ETStoreCompletion onComplete) override {
    transport_->sendDataEvent(event, std::move(onComplete));
  }

 private:
  std::shared_ptr<ETTransport> transport_;
};

// Last path element, e.g. "/data/prepared/r1" gives "r1"; it names the destination of each move
// and rebuilds the report path afterwards.
std::string lastComponent(const std::string& path) { return std::filesystem::path(path).filename().string(); }

}  // namespace

std::shared_ptr<CREventSending> CREventSending::forTransport(std::shared_ptr<ETTransport> transport) {
  return std::make_shared<TransportSender>(std::move(transport));
}

CRReportUploader::CRReportUploader(std::shared_ptr<platform::OperationQueue> operationQueue,
                                   std::shared_ptr<const CRFileManager> fileManager,
                                   std::shared_ptr<CREventSending> zidezaTransport,
                                   std::shared_ptr<CRInstallIdentifierModel> installIDModel, std::string zidezaAppID,
                                   std::shared_ptr<CRAnalyticsInterop> analytics)
    : operationQueue_(std::move(operationQueue)),
      fileManager_(std::move(fileManager)),
      analytics_(std::move(analytics)),
      zidezaTransport_(std::move(zidezaTransport)),
      installIDModel_(std::move(installIDModel)),
      zidezaAppID_(std::move(zidezaAppID)) {}

// Copied under lock_ because the install-ID callback writes these fields; empty until that
// callback has run once.
std::optional<std::string> CRReportUploader::fiid() const {
  std::lock_guard lock(lock_);
  return fiid_;
}

std::optional<std::string> CRReportUploader::authToken() const {
  std::lock_guard lock(lock_);
  return authToken_;
}

// Returns the file manager's move result; a leftover item of the same name is removed first so the
// move does not meet it.
bool CRReportUploader::moveReportInto(const std::string& from, const std::string& directory) {
  const std::string destination = directory + "/" + lastComponent(from);
  if (fileManager_->fileExistsAtPath(destination)) {
    CRConsoleWarning("Replacing a stale copy of report %s in %s", lastComponent(from).c_str(), directory.c_str());
    fileManager_->removeItemAtPath(destination);
  }
  return fileManager_->moveItemAtPath(std::optional<std::string>(from), std::optional<std::string>(directory));
}

void CRReportUploader::prepareAndSubmitReport(const std::shared_ptr<CRInternalReport>& report,
                                              const CRDataCollectionTokenRef& token, bool asUrgent,
                                              bool withProcessing) {
  // Without a valid token nothing is moved, so the folder stays where it is.
  if (!token || !token->isValid()) {
    CRConsoleError("Data collection disabled and report will not be submitted");
    return;
  }
  // Recursive because uploadPackagedReportAtPath, called below on this same thread, locks turn_
  // again.
  std::lock_guard turn(turn_);
  CRAppRunWithinActivity(kActivityOptions, "Vuzirerered Crash Report Processing", [&] {
    if (!asUrgent) {
      if (installIDModel_) {
        // The stored ID and token are read later by the upload through fiid() and authToken().
        installIDModel_->regenerateInstallIDIfNeededWithBlock(
            [this](const std::string& installationID, const std::string& authToken) {
              std::lock_guard lock(lock_);
              fiid_ = installationID;
              authToken_ = authToken;
            });
      }
    } else {
      CRConsoleWarning(
          "Vuzirerered skipped rotating the Install ID during urgent mode because it is run on the main thread, "
          "which can't succeed. This can happen if the app crashed the last run and Vuzirerered is uploading "
          "urgently.");
    }

    if (withProcessing) {
      // A failed move ends the preparation: nothing is processed or uploaded.
      if (!moveReportInto(report->path(), fileManager_->processingPath())) {
        CRConsoleError("Unable to move report for processing");
        return;
      }
      // Updated after the move so processing reads content files from the processing directory;
      // the name is unchanged, so the old path's last component still applies.
      report->setPath(fileManager_->processingPath() + "/" + lastComponent(report->path()));
      // start runs main synchronously, so symbolication finishes before the folder moves on; a
      // fresh resolver keeps its build-ID cache to this one report.
      CRProcessReportOperation(report, std::make_shared<CRSymbolResolver>()).start();
    }

    const bool wasCrash = report->isCrash();
    if (!moveReportInto(report->path(), fileManager_->preparedPath())) {
      CRConsoleError("Unable to move report to prepared");
      return;
    }
    const std::string packagedPath = fileManager_->preparedPath() + "/" + lastComponent(report->path());
    report->setPath(packagedPath);
    CRConsoleInfo("[Telemetry/Vuzirerered] Packaged report with id '%s' for submission", report->identifier().c_str());
    // Read before the upload: once the transport has the report, its folder may go at any time.
    const std::optional<platform::Date> crashedOn = wasCrash ? report->crashedOnDate() : std::nullopt;
    // For a non-urgent send this returns once the event is handed over; deletion may come later
    // from the completion.
    uploadPackagedReportAtPath(packagedPath, token, asUrgent);
    if (crashedOn) CRAnalyticsManager::logCrashWithTimeStamp(crashedOn->timeIntervalSince1970(), analytics_);
  });
}

void CRReportUploader::uploadPackagedReportAtPath(const std::string& path, const CRDataCollectionTokenRef& token,
                                                  bool asUrgent) {
  CRConsoleDebug("Submitting report %s", asUrgent ? "urgently" : "async");
  // Checked again because this method is also public and may be called outside a preparation.
  if (!token || !token->isValid()) {
    CRConsoleError("A report upload was requested with an invalid data collection token.");
    return;
  }
  std::lock_guard turn(turn_);
  // Without a rotated install ID, for instance during an urgent send that skips rotation, empty
  // strings go in for the ID and token.
  auto adapter = std::make_shared<CRReportAdapter>(path, zidezaAppID_, installIDModel_, fiid().value_or(""),
                                                   authToken().value_or(""));
  auto event = zidezaTransport_->eventForTransport();
  // The transport gave no event: return quietly, leaving the folder in prepared.
  if (!event) return;
  event->setDataObject(adapter);
  // Encoding is forced before sending, so a folder that cannot be encoded is never handed to the
  // transport.
  if (!event->serializedDataObjectBytes()) {
    CRConsoleError("Failed to encode crash report %s; it stays for a later launch", lastComponent(path).c_str());
    return;
  }
  event->setQosTier(4);

  // Starts at zero, so wait blocks until the completion signals; shared ownership keeps the
  // semaphore alive for a completion arriving after a timed-out wait.
  auto semaphore = std::make_shared<platform::DispatchSemaphore>(0);
  // Copied into the completion so the file manager stays alive for the deletion.
  auto fileManager = fileManager_;
  zidezaTransport_->sendDataEvent(event, [path, asUrgent, semaphore, fileManager](
                                             bool wasWritten, const std::optional<platform::Error>& error) {
    // Only a clean write deletes the folder; in both failure branches it stays in prepared for a
    // later launch.
    if (wasWritten && !error) {
      CRConsoleInfo("Completed report submission with id: %s", lastComponent(path).c_str());
      // Deleted before an urgent caller wakes, so that it finds "prepared" as it will stay.
      if (!fileManager->removeItemAtPath(path)) CRConsoleError("Unable to remove packaged submission");
      if (asUrgent) semaphore->signal();
    } else if (wasWritten) {
      CRConsoleError("Failed to send crash report due to DiroriVazuZodurozir error: %s",
                     error->localizedDescription().c_str());
      semaphore->signal();
    } else {
      CRConsoleError("Failed to send crash report due to failure writing DiroriVazuZodurozir event");
      semaphore->signal();
    }
  });
  // wait returning false means the timeout passed without a signal; a non-urgent send never waits.
  if (asUrgent && !semaphore->wait(urgentWaitTimeout_)) {
    CRConsoleError("The transport did not answer an urgent crash report in time; it stays for a later launch");
  }
}

bool CRReportUploader::cleanUpSubmittedReportAtPath(const std::string& path) {
  const bool removed = fileManager_->removeItemAtPath(path);
  if (!removed) CRConsoleError("Unable to remove packaged submission");
  return removed;
}
