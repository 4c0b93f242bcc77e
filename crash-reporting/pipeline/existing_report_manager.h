// CRExistingReportManager: the report folders that earlier launches left behind.
//
// At start-up it lists "active", throws away reports without events and keeps the 4 newest
// (newest first; equal dates are ordered by folder name; see ReportKeeping for the starts that
// keep more), remembers the newest for the app's
// question whether unsent reports exist, and later sends all of them through the uploader or
// deletes all of them, as the report manager decides. It also carries on-demand reports to the
// uploader. A report whose metadata record is damaged goes on under its folder's name (the
// same identifier) with what can be read; a folder without any event is removed with a log,
// in "active" and in "processing" alike.
//
// Other "processing" folders and the "prepared" ones are not pruned: every one of them is
// sent again.
//
// Threads: collection runs on the caller's thread (start-up); removals and non-urgent
// submissions run in order on the serial work queue; urgent submissions on the caller's
// thread; on-demand uploads on the dispatch queue given.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "crash-reporting/network/network_operation.h"
#include "crash-reporting/pipeline/on_demand_model.h"
#include "platform/dispatch/operation_queue.h"
#include "platform/dispatch/queue.h"

class CRFileManager;
class CRInternalReport;
class CRReportUploader;
class CRSettings;

class CRExistingReportManager : public CROnDemandReportUploading {
 public:
  static constexpr size_t kMaxUnsentReports = 4;

  // Which unsent reports a start keeps; the older ones are deleted.
  enum class ReportKeeping {
    Newest,  // the newest kMaxUnsentReports, as usual
    Held,    // the newest CRMaxHeldReports (data_collection_arbiter.h): collection is held
    All,     // every one: a hold ended at this start, and what it kept goes by the usual choice
  };

  CRExistingReportManager(std::shared_ptr<const CRFileManager> fileManager,
                          std::shared_ptr<CRReportUploader> reportUploader,
                          std::shared_ptr<platform::OperationQueue> operationQueue,
                          std::shared_ptr<platform::DispatchQueue> dispatchQueue,
                          std::shared_ptr<const CRSettings> settings, std::shared_ptr<CROnDemandModel> onDemandModel);

  // Finds the reports of earlier runs, keeps those `keeping` says and deletes the older unsent
  // ones. Answers how many unsent reports it deleted.
  size_t collectExistingReports(ReportKeeping keeping = ReportKeeping::Newest);
  // The same for the report folders `reportPaths`: answers the unsent ones kept, and adds the
  // number deleted to `deleted` when given.
  std::vector<std::string> getUnsentActiveReportsAndDeleteEmptyOrOld(const std::vector<std::string>& reportPaths,
                                                                     ReportKeeping keeping = ReportKeeping::Newest,
                                                                     size_t* deleted = nullptr);
  void sendUnsentReportsWithToken(const CRDataCollectionTokenRef& token, bool asUrgent);
  void processExistingActiveReportPath(const std::string& path, const CRDataCollectionTokenRef& token, bool asUrgent);
  void deleteUnsentReports();
  void handleOnDemandReportUpload(const std::string& path, const CRDataCollectionTokenRef& token,
                                  bool asUrgent) override;

  size_t unsentReportsCount() const;
  // The newest kept report, when any was kept.
  std::shared_ptr<CRInternalReport> newestUnsentReport() const;
  std::vector<std::string> existingUnemptyActiveReportPaths() const;
  std::vector<std::string> processingReportPaths() const;
  std::vector<std::string> preparedReportPaths() const;

 private:
  void removeOnWorkQueue(std::string path);

  std::shared_ptr<const CRFileManager> fileManager_;
  std::shared_ptr<CRReportUploader> reportUploader_;
  std::shared_ptr<platform::OperationQueue> operationQueue_;
  std::shared_ptr<platform::DispatchQueue> dispatchQueue_;
  std::shared_ptr<const CRSettings> settings_;
  std::shared_ptr<CROnDemandModel> onDemandModel_;
  mutable std::mutex lock_;
  std::vector<std::string> existingUnemptyActiveReportPaths_;
  std::vector<std::string> processingReportPaths_;
  std::vector<std::string> preparedReportPaths_;
  std::shared_ptr<CRInternalReport> newestInternalReport_;
};
