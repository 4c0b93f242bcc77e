/*
 * Turns exceptions passed in by callers into crash-report records. Fatal types go straight to the
 * core fatal recorder. Other types are appended to the live report's A/B custom-exception storage.
 * The on-demand path works differently: it copies the whole current report folder to a new folder
 * under the active path and hands the existing custom exceptions over to that copy. It then writes
 * the two counter key-values, the exception and a process-state record into the copy. The copy and
 * the deletion of the source files run in one user-logging exclusive section, and the copy runs on
 * the binary-images queue when there is one.
 */
#include "crash-reporting/reports/exception_recording.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "crash-reporting/core/binary_images.h"
#include "crash-reporting/core/context.h"
#include "crash-reporting/core/exception.h"
#include "crash-reporting/core/file.h"
#include "crash-reporting/core/internal_log.h"
#include "crash-reporting/core/threads.h"
#include "crash-reporting/reports/file_manager.h"
#include "crash-reporting/reports/launch_marker.h"
#include "crash-reporting/reports/user_logging.h"
#include "platform/dispatch/queue.h"

namespace {

// An absent optional becomes nullptr, so the core writers can leave the field out. The returned
// pointer borrows the optional's buffer, so it is valid only while that optional lives unchanged.
const char* text(const std::optional<std::string>& value) { return value ? value->c_str() : nullptr; }

// The string fields in the result point into `frames`, so the result must not outlive it.
std::vector<CRExceptionFrame> coreFrames(const std::vector<TELStackFrame>& frames) {
  std::vector<CRExceptionFrame> out(frames.size());
  for (size_t i = 0; i < frames.size(); ++i) {
    out[i].pc = frames[i].address;
    out[i].symbol = text(frames[i].symbol);
    out[i].offset = frames[i].offset;
    out[i].library = text(frames[i].library);
    out[i].file = text(frames[i].fileName);
    out[i].line = frames[i].lineNumber;
  }
  return out;
}

// Writes one "kv" section in which both key and value are hex-encoded strings. The integer is
// written as its decimal text, so a count of 3 becomes "3".
void writeCount(CRFile* file, const char* key, int count) {
  const std::string value = std::to_string(count);
  CRFileWriteSectionStart(file, "kv");
  CRFileWriteHashStart(file);
  CRFileWriteHashEntryHexEncodedString(file, "key", key);
  CRFileWriteHashEntryHexEncodedString(file, "value", value.c_str());
  CRFileWriteHashEnd(file);
  CRFileWriteSectionEnd(file);
}

// Copies the current report to <active>/<identifier>: built under a dot name, renamed into
// place once whole. On failure nothing of the copy is left.
bool copyReport(const std::string& from, const std::string& activePath, const std::string& identifier,
                const std::string& to) {
  // The partial copy sits next to the target under a dot-prefixed name, so the final name only
  // ever appears through the rename below.
  const std::string partial = activePath + "/." + identifier;
  std::error_code error;
  std::filesystem::copy(from, partial, std::filesystem::copy_options::recursive, error);
  // The rename runs only if the copy succeeded. A rename failure is folded into the same
  // error_code, so one cleanup path handles both kinds of failure.
  if (!error && ::rename(partial.c_str(), to.c_str()) != 0) error = std::error_code(errno, std::generic_category());
  if (!error) return true;
  // Cleanup errors are dropped because failure is already being returned. remove_all on a path
  // that was never created simply removes nothing.
  std::error_code ignored;
  std::filesystem::remove_all(partial, ignored);
  return false;
}

}  // namespace

// Returns without recording anything when the context is not ready.
void CRExceptionRecord(uint32_t type, const std::optional<std::string>& name, const std::optional<std::string>& reason,
                       const std::vector<TELStackFrame>& frames, const std::optional<std::string>& rolloutsText) {
  if (!CRContextIsReady()) return;
  const std::vector<CRExceptionFrame> converted = coreFrames(frames);
  // Fatal types never touch the A/B storage; they return right after the core fatal recorder.
  if (CRExceptionTypeIsFatal(type)) {
    CRExceptionRecordFatal(type, text(name), text(reason), converted.data(), converted.size());
    return;
  }
  CRLogWarning("Recording an exception structure (%d)\n", 0);
  // The lambda captures by reference the converted frames and the borrowed name, reason and
  // rollouts pointers. An absent rollouts text is passed as nullptr with length 0.
  CRUserLoggingWriteAndCheckABFiles(&crReadOnlyContext->logging.customExceptionStorage,
                                    &crWritableContext->logging.activeCustomExceptionPath, [&](CRFile* file) {
                                      CRExceptionWriteSection(file, type, text(name), text(reason), converted.data(),
                                                              converted.size(), text(rolloutsText),
                                                              rolloutsText ? rolloutsText->size() : 0);
                                    });
  CRLogWarning("Finished recording an exception structure\n");
}

void CRExceptionRecordCustomModel(const TELExceptionModel& model, const std::optional<std::string>& rolloutsText) {
  // A missing reason becomes an empty string, so the reason is present but empty. A missing name
  // stays absent, and a missing stack trace becomes zero frames.
  CRExceptionRecord(CRExceptionTypeCustom, model.name, model.reason.value_or(""),
                    model.stackTrace.value_or(std::vector<TELStackFrame>{}), rolloutsText);
}

std::optional<std::string> CRExceptionRecordOnDemandFromModel(const TELExceptionModel& model,
                                                              int previousRecordedOnDemandExceptions,
                                                              int previousDroppedOnDemandExceptions) {
  // Uses the same defaults as CRExceptionRecordCustomModel, and also forwards the model's fatal
  // flag and both counters.
  return CRExceptionRecordOnDemand(CRExceptionTypeCustom, model.name, model.reason.value_or(""),
                                   model.stackTrace.value_or(std::vector<TELStackFrame>{}), model.isFatal,
                                   previousRecordedOnDemandExceptions, previousDroppedOnDemandExceptions);
}

// Returns the new folder's path. It returns nullopt if the context is not ready, the copy fails,
// or either record file cannot be opened. After the copy has succeeded, a later failure leaves the
// copied folder in place.
std::optional<std::string> CRExceptionRecordOnDemand(uint32_t type, const std::optional<std::string>& name,
                                                     const std::optional<std::string>& reason,
                                                     const std::vector<TELStackFrame>& frames, bool fatal,
                                                     int previousRecordedOnDemandExceptions,
                                                     int previousDroppedOnDemandExceptions) {
  if (!CRContextIsReady()) return std::nullopt;
  CRLogWarning("Recording an exception structure on demand\n");
  const CRFileManager fileManager;
  const std::string currentPath = crReadOnlyContext->initialReportPath;
  const CRExecutionIdentifierModel identifier;
  // The folder is named by the execution ID of a newly constructed identifier model.
  const std::string newPath = fileManager.activePath() + "/" + identifier.executionID();

  // Libraries opened or closed behind the image service's back are in the image file (and
  // the table the record unwinds with) before the report is copied.
  CRBinaryImageRescan();
  bool copied = false;
  // The copy and the removal of the source custom-exception files share one exclusive section, so
  // nothing written through that section can land between them.
  CRUserLoggingRunExclusive([&] {
    // In the image writer's turn, so that the copy never takes a half-written image line.
    const auto copy = [&] {
      copied = copyReport(currentPath, fileManager.activePath(), identifier.executionID(), newPath);
    };
    if (const auto imagesQueue = CRContextBinaryImagesQueue()) {
      imagesQueue->sync(copy);
    } else {
      copy();
    }
    // If the copy failed, the source files and the counter are left untouched, so no custom
    // exception is lost.
    if (!copied) return;
    // The custom exceptions now live in the copy.
    const auto& storage = crReadOnlyContext->logging.customExceptionStorage;
    CRRemoveFileIfPresent(storage.aPath);
    CRRemoveFileIfPresent(storage.bPath);
    // Reset to match the removed files; the test expects 0 right after a non-fatal on-demand
    // record.
    crWritableContext->exception.customExceptionCount = 0;
  });
  if (!copied) {
    CRLogWarning("Unable to create a new report to record on-demand exeption.");
    return std::nullopt;
  }

  CRFile kvFile;
  const std::string kvPath = newPath + "/internal_incremental_kv.crrecord";
  if (!CRFileInit(&kvFile, kvPath.c_str(), true)) {
    CRLogError("Unable to open k-v file\n");
    return std::nullopt;
  }
  writeCount(&kvFile, "dod.uzeruzaravi.on-demand.recorded-exceptions", previousRecordedOnDemandExceptions);
  writeCount(&kvFile, "dod.uzeruzaravi.on-demand.dropped-exceptions", previousDroppedOnDemandExceptions);
  CRFileShut(&kvFile);

  // A non-fatal record is appended to the copy's custom_exception_a, which already holds the
  // earlier custom exceptions. A fatal record goes to exception.crrecord instead, next to an empty
  // custom_fatal marker; both names are in the crash-file list, so the copy reads as a crash.
  std::string target = newPath + "/custom_exception_a.crrecord";
  if (fatal) {
    if (!fileManager.createFileAtPath(newPath + "/custom_fatal.crrecord")) {
      CRLogWarning("Unable to create custom exception file. On demand exception will not be logged with analytics.");
    }
    target = newPath + "/exception.crrecord";
  }
  CRFile file;
  if (!CRFileInit(&file, target.c_str(), true)) {
    CRLogWarning("Unable to open log file for on demand custom exception\n");
    return std::nullopt;
  }
  const std::vector<CRExceptionFrame> converted = coreFrames(frames);
  CRExceptionWriteSection(&file, type, text(name), text(reason), converted.data(), converted.size(), nullptr, 0);
  // The process record marks the process as crashed; a report the app keeps running after
  // must not make the next launch believe it crashed (unless a real crash came meanwhile).
  const char* marker = crReadOnlyContext->previouslyCrashedFileFullPath;
  // Checked before the process record, because that record sets the crashed marker.
  const bool markedBefore = marker != nullptr && ::access(marker, F_OK) == 0;
  CRRecordProcessStateOnDemand(&file, CRCurrentThreadId());
  CRFileShut(&file);
  // Example: a non-fatal record, with no marker before it and no crash since, removes the marker.
  // A fatal record, an existing marker, or a set crashOccurred flag keeps it.
  if (!fatal && !markedBefore && marker != nullptr && !crWritableContext->crashOccurred.load()) {
    CRRemoveFileIfPresent(marker);
  }
  CRLogWarning("Finished recording on demand exception structure\n");
  return newPath;
}
