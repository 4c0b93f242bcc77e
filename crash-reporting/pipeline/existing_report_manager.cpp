/*
 * Gathers the reports left on disk into three lists, active, processing and prepared, and later
 * sends or deletes them. collectExistingReports fills the lists and must run first, because
 * sending, deleting and the count read only what it stored. While it collects, it drops active
 * report folders that cannot be read or hold no events, and it deletes unsent ones beyond a limit
 * chosen by the keeping mode, newest first. File removals and most submissions are queued as work
 * on operationQueue_. lock_ guards the three lists and the newest report.
 */
#include "crash-reporting/pipeline/existing_report_manager.h"

#include <algorithm>
#include <filesystem>

#include "crash-reporting/core/internal_log.h"
#include "crash-reporting/pipeline/data_collection_arbiter.h"
#include "crash-reporting/pipeline/report_uploader.h"
#include "crash-reporting/reports/file_manager.h"
#include "crash-reporting/reports/internal_report.h"
#include "crash-reporting/settings/settings.h"

namespace {

std::string folderName(const std::string& path) { return std::filesystem::path(path).filename().string(); }

// Each date is read once, before sorting, so the comparator never reads a report again.
struct DatedReport {
  std::shared_ptr<CRInternalReport> report;
  platform::Date date;
};

// Newest first; equal dates by folder name, so the order never depends on the listing.
void sortNewestFirst(std::vector<DatedReport>& reports) {
  std::sort(reports.begin(), reports.end(), [](const DatedReport& a, const DatedReport& b) {
    // For example, two reports with the same date in folders "a" and "b" sort "b" first.
    if (a.date != b.date) return a.date > b.date;
    return folderName(a.report->path()) > folderName(b.report->path());
  });
}

}  // namespace

CRExistingReportManager::CRExistingReportManager(std::shared_ptr<const CRFileManager> fileManager,
                                                 std::shared_ptr<CRReportUploader> reportUploader,
                                                 std::shared_ptr<platform::OperationQueue> operationQueue,
                                                 std::shared_ptr<platform::DispatchQueue> dispatchQueue,
                                                 std::shared_ptr<const CRSettings> settings,
                                                 std::shared_ptr<CROnDemandModel> onDemandModel)
    : fileManager_(std::move(fileManager)),
      reportUploader_(std::move(reportUploader)),
      operationQueue_(std::move(operationQueue)),
      dispatchQueue_(std::move(dispatchQueue)),
      settings_(std::move(settings)),
      onDemandModel_(std::move(onDemandModel)) {}

void CRExistingReportManager::removeOnWorkQueue(std::string path) {
  auto fileManager = fileManager_;
  // The block captures its own copies of the file manager and the path, so it does not use this
  // manager when it runs.
  operationQueue_->addOperation([fileManager, path = std::move(path)] { fileManager->removeItemAtPath(path); });
}

size_t CRExistingReportManager::collectExistingReports(ReportKeeping keeping) {
  size_t deleted = 0;
  // Only the active folders are pruned; the processing and prepared lists are just sorted.
  auto kept = getUnsentActiveReportsAndDeleteEmptyOrOld(fileManager_->activePathContents(), keeping, &deleted);
  auto processing = fileManager_->processingPathContents();
  auto prepared = fileManager_->preparedPathContents();
  std::sort(processing.begin(), processing.end());
  std::sort(prepared.begin(), prepared.end());
  // All three lists are replaced under one lock, so readers never see a mix of two collections.
  std::lock_guard lock(lock_);
  existingUnemptyActiveReportPaths_ = std::move(kept);
  processingReportPaths_ = std::move(processing);
  preparedReportPaths_ = std::move(prepared);
  // Counts only reports deleted for being over the limit, not the unreadable or empty ones removed
  // along the way.
  return deleted;
}

std::vector<std::string> CRExistingReportManager::getUnsentActiveReportsAndDeleteEmptyOrOld(
    const std::vector<std::string>& reportPaths, ReportKeeping keeping, size_t* deleted) {
  std::vector<DatedReport> reports;
  for (const std::string& path : reportPaths) {
    auto report = CRInternalReport::reportWithPath(path);
    if (!report) {
      // Without a name it can never be sent; left alone it would stay forever.
      CRConsoleWarning("Removing report folder %s, which cannot be read as a report", path.c_str());
      removeOnWorkQueue(path);
      continue;
    }
    const platform::Date date = report->dateCreated();
    reports.push_back({std::move(report), date});
  }
  if (reports.empty()) return {};
  sortNewestFirst(reports);

  // The marker goes in the folder of the newest readable report, chosen before the empty ones are
  // dropped.
  if (settings_ && settings_->metricKitCollectionEnabled() && fileManager_->metricKitDiagnosticFileExists()) {
    fileManager_->createEmptyMetricKitFile(reports.front().report->path());
  }

  std::vector<DatedReport> unsent;
  for (auto& dated : reports) {
    if (dated.report->hasAnyEvents()) {
      unsent.push_back(std::move(dated));
    } else {
      removeOnWorkQueue(dated.report->path());
    }
  }
  if (unsent.empty()) return {};
  {
    std::lock_guard lock(lock_);
    // Recorded before any over-limit deletion, so it is always the newest report with events.
    newestInternalReport_ = unsent.front().report;
  }
  // For example, 130 unsent reports with Held keep the newest CRMaxHeldReports (100) and delete
  // 30; with All, every report is kept.
  const size_t limit = keeping == ReportKeeping::All    ? unsent.size()
                       : keeping == ReportKeeping::Held ? CRMaxHeldReports
                                                        : kMaxUnsentReports;
  // The first log covers the All and Held modes; only the Newest mode gives the message about
  // deleting reports over kMaxUnsentReports.
  if (unsent.size() > kMaxUnsentReports && keeping != ReportKeeping::Newest) {
    CRConsoleInfo("Keeping %lu of %lu unsent reports: %s", static_cast<unsigned long>(std::min(limit, unsent.size())),
                  static_cast<unsigned long>(unsent.size()),
                  keeping == ReportKeeping::All ? "the hold on collection ended, so they go by the usual choice"
                                                : "collection is held while its stored setting cannot be read");
  } else if (unsent.size() > kMaxUnsentReports) {
    CRConsoleInfo(
        "Automatic data collection is disabled. Deleting %lu unsent reports over the limit of %lu to prevent disk "
        "space from filling up. To take action on these reports, call send/deleteUnsentReports. To turn on "
        "automatic data collection, call setVuzirereredCollectionEnabled with true",
        static_cast<unsigned long>(unsent.size() - kMaxUnsentReports), static_cast<unsigned long>(kMaxUnsentReports));
  }
  std::vector<std::string> result;
  // The list is sorted newest first, so the first `limit` reports are kept and the older ones are
  // removed.
  for (size_t index = 0; index < unsent.size(); ++index) {
    if (index < limit) {
      result.push_back(unsent[index].report->path());
    } else {
      removeOnWorkQueue(unsent[index].report->path());
      if (deleted != nullptr) ++*deleted;
    }
  }
  return result;
}

void CRExistingReportManager::sendUnsentReportsWithToken(const CRDataCollectionTokenRef& token, bool asUrgent) {
  for (const std::string& path : existingUnemptyActiveReportPaths()) {
    processExistingActiveReportPath(path, token, asUrgent);
  }
  if (onDemandModel_) {
    // Reports stored for on-demand upload are taken from the model and sent the same way as the
    // active ones.
    for (const std::string& path : onDemandModel_->takeStoredActiveReportPaths()) {
      processExistingActiveReportPath(path, token, asUrgent);
    }
  }
  auto uploader = reportUploader_;
  auto fileManager = fileManager_;
  // The lists are copied when the work is queued, not when it runs.
  operationQueue_->addOperation([uploader, fileManager, token, paths = processingReportPaths()] {
    for (const std::string& path : paths) {
      auto report = CRInternalReport::reportWithPath(path);
      if (!report || !report->hasAnyEvents()) {
        // This already runs on the work queue, so the folder is removed here directly.
        CRConsoleWarning("Removing processing folder %s, which can no longer be read as a report", path.c_str());
        fileManager->removeItemAtPath(path);
        continue;
      }
      uploader->prepareAndSubmitReport(report, token, false, false);
    }
  });
  operationQueue_->addOperation([uploader, fileManager, token, paths = preparedReportPaths()] {
    for (const std::string& path : paths) {
      // A prepared file that is gone by now is skipped.
      if (fileManager->fileExistsAtPath(path)) uploader->uploadPackagedReportAtPath(path, token, false);
    }
  });
}

void CRExistingReportManager::processExistingActiveReportPath(const std::string& path,
                                                              const CRDataCollectionTokenRef& token, bool asUrgent) {
  auto report = CRInternalReport::reportWithPath(path);
  if (!report) {
    CRConsoleWarning("Removing report folder %s, which can no longer be read as a report", path.c_str());
    removeOnWorkQueue(path);
    return;
  }
  if (!report->hasAnyEvents()) {
    removeOnWorkQueue(path);
    return;
  }
  // Only an urgent call with a valid token submits right away, on the caller's thread; every other
  // report is queued.
  if (asUrgent && token && token->isValid()) {
    reportUploader_->prepareAndSubmitReport(report, token, true, true);
    return;
  }
  auto uploader = reportUploader_;
  operationQueue_->addOperation(
      [uploader, report, token] { uploader->prepareAndSubmitReport(report, token, false, true); });
}

void CRExistingReportManager::deleteUnsentReports() {
  std::vector<std::string> paths = existingUnemptyActiveReportPaths();
  for (const auto& path : processingReportPaths()) paths.push_back(path);
  for (const auto& path : preparedReportPaths()) paths.push_back(path);
  auto fileManager = fileManager_;
  // One queued operation removes every listed folder; the lists in memory are left as they are.
  operationQueue_->addOperation([fileManager, paths] {
    for (const auto& path : paths) fileManager->removeItemAtPath(path);
  });
}

void CRExistingReportManager::handleOnDemandReportUpload(const std::string& path, const CRDataCollectionTokenRef& token,
                                                         bool /*asUrgent*/) {
  // Urgent whatever the caller says: an on-demand report is sent now, not at the next launch.
  dispatchQueue_->async([this, path, token] { processExistingActiveReportPath(path, token, true); });
}

size_t CRExistingReportManager::unsentReportsCount() const {
  std::lock_guard lock(lock_);
  return existingUnemptyActiveReportPaths_.size();
}

std::shared_ptr<CRInternalReport> CRExistingReportManager::newestUnsentReport() const {
  std::lock_guard lock(lock_);
  // Answers nullptr when the last collection kept no active report.
  return existingUnemptyActiveReportPaths_.empty() ? nullptr : newestInternalReport_;
}

std::vector<std::string> CRExistingReportManager::existingUnemptyActiveReportPaths() const {
  // Answers a copy, so the caller can iterate it without holding the lock.
  std::lock_guard lock(lock_);
  return existingUnemptyActiveReportPaths_;
}

std::vector<std::string> CRExistingReportManager::processingReportPaths() const {
  std::lock_guard lock(lock_);
  return processingReportPaths_;
}

std::vector<std::string> CRExistingReportManager::preparedReportPaths() const {
  std::lock_guard lock(lock_);
  return preparedReportPaths_;
}
