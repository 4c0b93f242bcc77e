/*
 * Represents one report folder on disk. The factory reads the first metadata line for the session
 * id and falls back to the folder's name when that is unreadable. Presence checks walk fixed lists
 * of event and crash record file names. Metadata is parsed on first use and cached in the object,
 * so every metadata getter shares one read. dateCreated falls back in turn through started_at, the
 * Mach exception or signal time, the folder's modification time, and the epoch.
 */
#include "crash-reporting/reports/internal_report.h"

#include <sys/stat.h>

#include "crash-reporting/core/internal_log.h"
#include "crash-reporting/core/section_reader.h"

namespace {

// Any existing entry, file or directory, counts. Every stat failure, including a permission error,
// counts as absent.
bool exists(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

// Returns nullptr for a non-object or a missing key, so chained lookups stop at the first gap
// without exceptions.
const nlohmann::json* member(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

// Only the first section of the record is consulted. "time" is read as whole seconds since 1970,
// so {"signal":{"time":120}} gives 120 seconds after the epoch. A time that CRJSONInt64 rejects
// gives nullopt.
std::optional<platform::Date> timeOf(const std::optional<std::vector<nlohmann::json>>& sections, const char* key) {
  if (!sections || sections->empty()) return std::nullopt;
  const nlohmann::json* record = member(sections->front(), key);
  const nlohmann::json* time = record ? member(*record, "time") : nullptr;
  const auto seconds = time ? CRJSONInt64(*time) : std::nullopt;
  if (!seconds) return std::nullopt;
  return platform::Date::fromTimeIntervalSince1970(static_cast<double>(*seconds));
}

}  // namespace

std::shared_ptr<CRInternalReport> CRInternalReport::reportWithPath(const std::string& path) {
  // Only the first metadata section is examined, and a session_id that is not a string counts as
  // missing.
  const auto sections = readCRFileAtPath(path + "/metadata.crrecord");
  std::optional<std::string> identifier;
  if (sections && !sections->empty()) {
    const nlohmann::json* identity = member(sections->front(), "identity");
    const nlohmann::json* session = identity ? member(*identity, "session_id") : nullptr;
    if (session != nullptr && session->is_string()) identifier = session->get<std::string>();
  }
  if (!identifier) {
    // The folder is named by the same identifier: a damaged metadata record must not cost a
    // crash record that is whole.
    const std::string name = CRInternalReport(path, "").directoryName();
    CRConsoleError("Unable to read identifier at path %s: %s/metadata.crrecord gives none (damaged or missing); "
                   "the report goes on under its folder's name '%s'",
                   path.c_str(), path.c_str(), name.c_str());
    // "/reports/abc/" yields "abc". "/" yields an empty name, so together with "." and ".." it
    // leaves the identifier unset and the overload below returns nullptr.
    if (!name.empty() && name != "." && name != "..") identifier = name;
  }
  return reportWithPath(path, identifier);
}

std::shared_ptr<CRInternalReport> CRInternalReport::reportWithPath(const std::optional<std::string>& path,
                                                                   const std::optional<std::string>& identifier) {
  if (!path || !identifier) return nullptr;
  return std::make_shared<CRInternalReport>(*path, *identifier);
}

CRInternalReport::CRInternalReport(std::string path, std::string executionIdentifier)
    : identifier_(std::move(executionIdentifier)), path_(std::move(path)) {}

// Built once on the first call. A folder holding only custom_fatal.crrecord is a crash by the list
// below but has no events by this one.
const std::vector<std::string>& CRInternalReport::eventFileNames() {
  static const std::vector<std::string> names = {
      "exception.crrecord",          "signal.crrecord",         "custom_exception_a.crrecord",
      "custom_exception_b.crrecord", "metric_kit_fatal.crrecord", "metric_kit_nonfatal.crrecord",
      "mach_exception.crrecord",     "errors_a.crrecord",       "errors_b.crrecord"};
  return names;
}

const std::vector<std::string>& CRInternalReport::crashFileNames() {
  static const std::vector<std::string> names = {"exception.crrecord", "mach_exception.crrecord", "signal.crrecord",
                                                 "metric_kit_fatal.crrecord", "custom_fatal.crrecord"};
  return names;
}

// Trailing slashes are stripped, but a lone "/" is kept. For example "a/b//" gives "b", and a name
// without any slash is returned whole.
std::string CRInternalReport::directoryName() const {
  std::string path = path_;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string CRInternalReport::pathForContentFile(std::string_view name) const {
  return path_ + "/" + std::string(name);
}

// Stops at the first file that exists. Only existence is tested, so an empty file such as the
// zero-byte fatal marker counts.
bool CRInternalReport::hasAnyEvents() const {
  for (const auto& name : eventFileNames()) {
    if (exists(pathForContentFile(name))) return true;
  }
  return false;
}

bool CRInternalReport::isCrash() const {
  for (const auto& name : crashFileNames()) {
    if (exists(pathForContentFile(name))) return true;
  }
  return false;
}

// Paths are not filtered by existence, so `block` must cope with missing files.
void CRInternalReport::enumerateSymbolicatableFilesInContent(const std::function<void(const std::string&)>& block) const {
  for (const auto& name : crashFileNames()) block(pathForContentFile(name));
}

std::optional<std::vector<nlohmann::json>> CRInternalReport::readCRFileAtPath(const std::string& path) {
  auto sections = CRFileReadSections(path.c_str(), false);
  // An empty record and an unreadable one are treated alike.
  if (!sections || sections->empty()) return std::nullopt;
  return sections;
}

const std::vector<nlohmann::json>& CRInternalReport::metadataSections() {
  // A failed read caches an empty vector, so it is not retried. A metadata file written later goes
  // unseen by this object.
  if (!metadataSections_) metadataSections_ = readCRFileAtPath(metadataPath()).value_or(std::vector<nlohmann::json>{});
  return *metadataSections_;
}

// `line` is the 0-based section index: 0 for identity, 1 for host, 2 for application. A value that
// is not a string counts as absent.
std::optional<std::string> CRInternalReport::metadataString(size_t line, const char* section, const char* key) {
  const auto& sections = metadataSections();
  if (sections.size() <= line) return std::nullopt;
  const nlohmann::json* object = member(sections[line], section);
  const nlohmann::json* value = object ? member(*object, key) : nullptr;
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

platform::Date CRInternalReport::dateCreated() {
  const auto& sections = metadataSections();
  if (!sections.empty()) {
    const nlohmann::json* identity = member(sections.front(), "identity");
    const nlohmann::json* started = identity ? member(*identity, "started_at") : nullptr;
    if (const auto seconds = started ? CRJSONInt64(*started) : std::nullopt) {
      return platform::Date::fromTimeIntervalSince1970(static_cast<double>(*seconds));
    }
  }
  // Damaged or missing metadata must not date the report 1970: the oldest reports are the ones
  // pruned first. The crash's own record tells when the launch was still running; else the
  // folder, written to while the launch ran.
  if (auto crashed = crashedOnDate()) return *crashed;
  // Whole seconds plus nanoseconds, so 100 s and 500000000 ns give 100.5.
  struct stat info;
  if (::stat(path_.c_str(), &info) == 0) {
    return platform::Date::fromTimeIntervalSince1970(static_cast<double>(info.st_mtim.tv_sec) +
                                                     static_cast<double>(info.st_mtim.tv_nsec) / 1e9);
  }
  // Reached only when the folder itself cannot be stat'ed.
  return platform::Date::fromTimeIntervalSince1970(0);
}

std::optional<std::string> CRInternalReport::orgID() { return metadataString(0, "identity", "org_id"); }
std::optional<std::string> CRInternalReport::OSVersion() { return metadataString(1, "host", "os_display_version"); }
std::optional<std::string> CRInternalReport::OSBuildVersion() { return metadataString(1, "host", "os_build_version"); }
std::optional<std::string> CRInternalReport::bundleVersion() { return metadataString(2, "application", "build_version"); }
std::optional<std::string> CRInternalReport::bundleShortVersionString() {
  return metadataString(2, "application", "display_version");
}

std::optional<platform::Date> CRInternalReport::crashedOnDate() const {
  if (!isCrash()) return std::nullopt;
  // The Mach exception's time wins over the signal's. Both files are reread on every call, not
  // cached.
  if (auto date = timeOf(readCRFileAtPath(pathForContentFile("mach_exception.crrecord")), "mach_exception")) {
    return date;
  }
  return timeOf(readCRFileAtPath(pathForContentFile("signal.crrecord")), "signal");
}
