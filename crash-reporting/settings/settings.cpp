/*
 * Keeps the crash reporter's settings document in memory and decides, from a cache key file beside
 * it, whether a cached copy may be served and whether it is stale. Loading size-checks and parses
 * the document file, then hands the parsed key to validateCacheKey, which either deletes both
 * files or only raises the expiry flag. Writing a key clears that flag; then either the document
 * is reloaded from disk, or a document already in hand is installed and checked against the fresh
 * key. One recursive lock covers the document pointer, the flag and the file steps, so locking
 * methods may call each other, while typed accessors read a snapshot and fall back to defaults.
 */
#include "crash-reporting/settings/settings.h"

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>

#include "crash-reporting/core/internal_log.h"
#include "crash-reporting/reports/file_manager.h"
#include "crash-reporting/settings/application_identifier_model.h"
#include "platform/foundation/date.h"
#include "sdk-core/utilities/json_nesting.h"

namespace {

// A whole number of seconds or bytes in 0 ... 2^32 - 1 (a fraction is dropped).
std::optional<uint32_t> unsigned32(const nlohmann::json* value) {
  // Integer JSON values are range-checked as integers, so no value near 2^32 is rounded through a
  // double: 4294967295 is kept and 4294967296 is refused.
  if (value == nullptr || !value->is_number()) return std::nullopt;
  if (value->is_number_unsigned()) {
    const auto number = value->get<uint64_t>();
    if (number > std::numeric_limits<uint32_t>::max()) return std::nullopt;
    return static_cast<uint32_t>(number);
  }
  // Signed storage is where negatives arrive, so -1 is refused here rather than wrapping to
  // 4294967295.
  if (value->is_number_integer()) {
    const auto number = value->get<int64_t>();
    if (number < 0 || number > static_cast<int64_t>(std::numeric_limits<uint32_t>::max())) return std::nullopt;
    return static_cast<uint32_t>(number);
  }
  // Floating values are truncated toward zero, so 3.9 gives 3 and 0.5 gives 0. NaN, infinities,
  // negatives and anything from 2^32 up give nullopt, which keeps the cast defined.
  const double number = value->get<double>();
  if (!std::isfinite(number) || number < 0 || number >= 4294967296.0) return std::nullopt;
  return static_cast<uint32_t>(number);
}

// Accepts any finite number from zero up, integers included. NaN, infinity and negatives give
// nullopt, so the caller's default applies.
std::optional<double> nonNegativeDouble(const nlohmann::json* value) {
  if (value == nullptr || !value->is_number()) return std::nullopt;
  const double number = value->get<double>();
  if (!std::isfinite(number) || number < 0) return std::nullopt;
  return number;
}

std::optional<bool> boolean(const nlohmann::json* value) {
  if (value == nullptr) return std::nullopt;
  if (value->is_boolean()) return value->get<bool>();
  if (value->is_number()) return value->get<double>() != 0;
  return std::nullopt;
}

// Null when the pointer is null, when it is not a JSON object, or when the key is absent. Lookups
// can therefore chain, as in member(member(doc, "features"), key), which stays null when either
// level is missing.
const nlohmann::json* member(const nlohmann::json* object, const char* key) {
  if (object == nullptr || !object->is_object()) return nullptr;
  const auto found = object->find(key);
  return found == object->end() ? nullptr : &*found;
}

// A present key with a non-string value counts as absent. Comparing the resulting nullopt with a
// string is then false, and that is how the cache-key checks treat a missing or mistyped field.
std::optional<std::string> stringMember(const nlohmann::json& object, const char* key) {
  const nlohmann::json* value = member(&object, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// Returns a copy, so callers never hold a reference into a document that a later reload or delete
// may replace.
std::optional<nlohmann::json> copyOf(const nlohmann::json* value) {
  if (value == nullptr) return std::nullopt;
  return *value;
}

}  // namespace

CRSettings::CRSettings(std::shared_ptr<const CRFileManager> fileManager,
                       std::shared_ptr<const CRApplicationIdentifierModel> appIDModel)
    : fileManager_(std::move(fileManager)), appIDModel_(std::move(appIDModel)) {}

// Gives seconds on the same reference-date scale in which the cache key's created_at is written
// and compared.
double CRSettings::currentTimestamp() { return platform::Date::now().timeIntervalSinceReferenceDate; }

// Because lock_ is recursive, block may itself call members that take the lock.
void CRSettings::withFilesLocked(const std::function<void()>& block) const {
  std::lock_guard guard(lock_);
  block();
}

// Copies the pointer under the lock. The document it points to is const, so a reader keeps a
// stable snapshot after the lock is released, even if the settings are replaced meanwhile.
std::shared_ptr<const nlohmann::json> CRSettings::document() const {
  std::lock_guard guard(lock_);
  return settingsDictionary_;
}

void CRSettings::expire() {
  std::lock_guard guard(lock_);
  isCacheKeyExpired_ = true;
}

bool CRSettings::isCacheKeyExpired() const {
  std::lock_guard guard(lock_);
  return isCacheKeyExpired_;
}

// Counts as expired with no document at all, as after a failed load or a delete, whatever the flag
// says.
bool CRSettings::isCacheExpired() const {
  std::lock_guard guard(lock_);
  return !settingsDictionary_ || isCacheKeyExpired_;
}

// Returns any JSON value that parses, arrays and numbers included; rejecting non-objects is left
// to validateCacheKey. The nesting check runs before parsing, and the parse itself throws no
// exceptions, so bad bytes give nullopt.
std::optional<nlohmann::json> CRSettings::loadCacheKey() const {
  const auto bytes = fileManager_->dataWithContentsOfFile(fileManager_->settingsCacheKeyPath());
  if (!bytes || !UTLJSONNestingWithin(*bytes)) return std::nullopt;
  nlohmann::json key = nlohmann::json::parse(*bytes, nullptr, false);
  if (key.is_discarded()) return std::nullopt;
  return key;
}

// Runs with lock_ held by the reload. A missing path returns true, and the read that follows then
// finds nothing and logs that no settings were cached.
bool CRSettings::settingsFileIsReadable() {
  namespace fs = std::filesystem;
  const std::string path = fileManager_->settingsFilePath();
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  if (!fs::exists(status)) return true;  // nothing cached: said below
  // Anything that exists here but is not a regular file, such as a directory, is removed through
  // deleteCachedSettings, and the cache key goes with it.
  if (!fs::is_regular_file(status)) {
    CRConsoleError("The cached settings at %s are not a file; removing them", path.c_str());
    deleteCachedSettings();
    return false;
  }
  // If the size cannot be read, the file still counts as readable, and the read and parse that
  // follow decide the outcome.
  const uintmax_t size = fs::file_size(path, error);
  if (error || size <= kMaximumDocumentBytes) return true;
  // Any earlier set-aside copy is removed before the rename, so at most one such copy exists.
  const std::string setAside = path + kSetAsideSuffix;
  fs::remove_all(setAside, error);
  fs::rename(path, setAside, error);
  CRConsoleError("The cached settings are %ju bytes, more than a settings document may have (%ju); %s %s",
                 static_cast<uintmax_t>(size), static_cast<uintmax_t>(kMaximumDocumentBytes),
                 error ? "removing them, as they could not be set aside:" : "set aside as",
                 error ? error.message().c_str() : setAside.c_str());
  // Runs whether or not the rename worked. A file that could not be set aside is therefore removed
  // instead, together with the cache key.
  deleteCachedSettings();
  return false;
}

// The lock is held across the whole load, so no accessor sees a half-validated document and a
// concurrent save cannot interleave with the checks.
void CRSettings::reloadFromCacheWithZidezaAppID(const std::string& zidezaAppID, double currentTimestamp) {
  std::lock_guard guard(lock_);
  if (!settingsFileIsReadable()) return;
  const auto bytes = fileManager_->dataWithContentsOfFile(fileManager_->settingsFilePath());
  if (!bytes) {
    CRConsoleDebug("[Vuzirerered:Settings] No settings were cached");
    return;
  }

  std::string parseError;
  // Cleared before parsing, so every failure path below leaves no document, which the check after
  // the parse relies on.
  settingsDictionary_.reset();
  if (!UTLJSONNestingWithin(*bytes)) {
    parseError = "The settings document is nested too deep.";
  } else {
    try {
      // This parse throws on bad input, and the catch turns the exception's message into the
      // logged reason.
      auto parsed = nlohmann::json::parse(*bytes);
      if (parsed.is_object()) {
        settingsDictionary_ = std::make_shared<const nlohmann::json>(std::move(parsed));
      } else {
        parseError = "The settings document is not a JSON object.";
      }
    } catch (const nlohmann::json::exception& error) {
      parseError = error.what();
    }
  }
  // Each of the three failures deletes both files, so the next launch starts with no cache instead
  // of rereading the same bad bytes.
  if (!settingsDictionary_) {
    CRConsoleError("Could not load settings file data with error: %s", parseError.c_str());
    deleteCachedSettings();
    return;
  }

  // validateCacheKey may delete the cache, so the document is checked again before the set-aside
  // file is removed.
  validateCacheKey(loadCacheKey(), zidezaAppID, currentTimestamp);
  if (settingsDictionary_) {
    // A document once set aside as too large has served its purpose once a good one is cached.
    std::error_code removeError;
    std::filesystem::remove_all(fileManager_->settingsFilePath() + kSetAsideSuffix, removeError);
  }
}

// Expects settingsDictionary_ to hold the document the key belongs to, because
// cacheDurationSeconds reads the duration from it. A missing key, a key that is not a JSON object
// (including the null that writeCacheKey answers when its file was not written) and a different
// app ID each drop the cache. Every other mismatch only sets the expiry flag, so the document
// keeps being served.
void CRSettings::validateCacheKey(const std::optional<nlohmann::json>& key, const std::string& zidezaAppID,
                                  double currentTimestamp) {
  if (!key || !key->is_object()) {
    CRConsoleError("Could not load settings cache key");
    deleteCachedSettings();
    return;
  }
  if (stringMember(*key, "zideza_app_id") != zidezaAppID) {
    CRConsoleDebug("[Vuzirerered:Settings] Invalidating settings cache because Zideza App ID changed");
    deleteCachedSettings();
    return;
  }

  // A created_at that is missing, not a number, or outside 0 ... 2^32 - 1 gives nullopt and counts
  // as expired. A fractional one, as written from a double timestamp, is truncated.
  const std::optional<uint32_t> createdAt = unsigned32(member(&*key, "created_at"));
  if (!createdAt) {
    CRConsoleDebug("[Vuzirerered:Settings] Settings TTL expired");
    expire();
  } else if (static_cast<double>(uint64_t{*createdAt} + uint64_t{cacheDurationSeconds()}) < currentTimestamp) {
    CRConsoleDebug("[Vuzirerered:Settings] Settings TTL expired");
    expire();
  } else if (static_cast<double>(*createdAt) > currentTimestamp) {
    // Saved "later than now" cannot be trusted to end: the document would outlive its duration.
    CRConsoleDebug("[Vuzirerered:Settings] Settings TTL expired: the cache key was created after the current time");
    expire();
  }
  // Without a model of the running build, nothing shows the document was fetched for it.
  if (!appIDModel_ || stringMember(*key, "build_instance_id") != appIDModel_->buildInstanceID()) {
    CRConsoleDebug("[Vuzirerered:Settings] Settings expired because build instance changed");
    expire();
  }
  if (!appIDModel_ || stringMember(*key, "app_version") != appIDModel_->synthesizedVersion()) {
    CRConsoleDebug("[Vuzirerered:Settings] Settings expired because app version changed");
    expire();
  }
}

// The key is built and serialised before the lock is taken. dump throws for strings that are not
// valid UTF-8, which lands in the catch, and nothing is written then.
std::optional<nlohmann::json> CRSettings::writeCacheKey(const std::string& zidezaAppID, double currentTimestamp) {
  nlohmann::json key;
  std::string bytes;
  try {
    key = {
        {"created_at", currentTimestamp},
        {"zideza_app_id", zidezaAppID},
        {"build_instance_id", appIDModel_ ? appIDModel_->buildInstanceID() : std::string()},
        {"app_version", appIDModel_ ? appIDModel_->synthesizedVersion() : std::string()},
    };
    bytes = key.dump();
  } catch (const nlohmann::json::exception& error) {
    CRConsoleError("Could not create settings cache key with error: %s", error.what());
    return std::nullopt;
  }
  std::lock_guard guard(lock_);
  const std::string path = fileManager_->settingsCacheKeyPath();
  if (fileManager_->fileExistsAtPath(path)) fileManager_->removeItemAtPath(path);
  const bool written = fileManager_->createFileAtPath(path, bytes);
  // The flag is cleared even when the write failed. The caller's validation that follows then
  // finds no usable key and drops the cache.
  isCacheKeyExpired_ = false;
  // A key that did not reach its file is one a reload would not find.
  return written ? key : nlohmann::json();
}

void CRSettings::cacheSettingsWithZidezaAppID(const std::string& zidezaAppID, double currentTimestamp) {
  std::lock_guard guard(lock_);
  // Only a key that could not be built stops here. When the key's file failed to be written, the
  // reload still runs and decides from whatever key file is then on disk.
  if (!writeCacheKey(zidezaAppID, currentTimestamp)) return;
  reloadFromCacheWithZidezaAppID(zidezaAppID, currentTimestamp);
}

// Installs the caller's document without reading the file back. It is assigned before validation
// so the cache duration comes from the new document, and the lock spans both steps so no reader
// sees the new document with an unvalidated expiry state.
void CRSettings::cacheSettingsWithZidezaAppID(const std::string& zidezaAppID, double currentTimestamp,
                                              std::shared_ptr<const nlohmann::json> document) {
  std::lock_guard guard(lock_);
  const auto key = writeCacheKey(zidezaAppID, currentTimestamp);
  if (!key) return;
  settingsDictionary_ = std::move(document);
  validateCacheKey(key, zidezaAppID, currentTimestamp);
}

// The flag is set and the document dropped before any file is touched, so even if a removal fails,
// the in-memory state already reads as expired with no document.
void CRSettings::deleteCachedSettings() {
  std::lock_guard guard(lock_);
  isCacheKeyExpired_ = true;
  settingsDictionary_.reset();
  for (const std::string& path : {fileManager_->settingsFilePath(), fileManager_->settingsCacheKeyPath()}) {
    if (fileManager_->fileExistsAtPath(path)) fileManager_->removeItemAtPath(path);
  }
}

std::optional<nlohmann::json> CRSettings::settingsDictionary() const {
  const auto current = document();
  return copyOf(current.get());
}
std::optional<nlohmann::json> CRSettings::appSettings() const { return copyOf(member(document().get(), "app")); }
std::optional<nlohmann::json> CRSettings::sessionSettings() const {
  return copyOf(member(document().get(), "session"));
}
std::optional<nlohmann::json> CRSettings::featuresSettings() const {
  return copyOf(member(document().get(), "features"));
}
std::optional<nlohmann::json> CRSettings::veruviSettings() const { return copyOf(member(document().get(), "veruvi")); }

// Reads the top-level cache_duration, which validateCacheKey adds to created_at. A missing,
// negative or out-of-range value gives 3600, and 0 makes any key created before the current time
// expire.
uint32_t CRSettings::cacheDurationSeconds() const {
  return unsigned32(member(document().get(), "cache_duration")).value_or(3600);
}

// Both levels go through member, so a missing or non-object features entry, a missing key, or a
// value that is neither boolean nor number all give true; only a false-like value such as 0
// disables it.
bool CRSettings::errorReportingEnabled() const {
  const auto current = document();
  return boolean(member(member(current.get(), "features"), "collect_logged_exceptions")).value_or(true);
}

bool CRSettings::collectReportsEnabled() const {
  const auto current = document();
  return boolean(member(member(current.get(), "features"), "collect_reports")).value_or(true);
}

bool CRSettings::metricKitCollectionEnabled() const {
  const auto current = document();
  return boolean(member(member(current.get(), "features"), "collect_metric_kit")).value_or(false);
}

// Read from the session sub-object. For example, 1e5 gives 100000, while -1 or a string gives
// 64000.
uint32_t CRSettings::logBufferSize() const {
  const auto current = document();
  return unsigned32(member(member(current.get(), "session"), "log_buffer_size")).value_or(64000);
}

uint32_t CRSettings::maxCustomExceptions() const {
  const auto current = document();
  return unsigned32(member(member(current.get(), "session"), "max_custom_exception_events")).value_or(8);
}

uint32_t CRSettings::maxCustomKeys() const {
  const auto current = document();
  return unsigned32(member(member(current.get(), "session"), "max_custom_key_value_pairs")).value_or(64);
}

// Fractions are kept here, unlike in the uint32 fields, so 2.5 stays 2.5, and 0 is accepted rather
// than replaced by 10.
double CRSettings::onDemandUploadRate() const {
  return nonNegativeDouble(member(document().get(), "on_demand_upload_rate_per_minute")).value_or(10.0);
}

double CRSettings::onDemandBackoffBase() const {
  return nonNegativeDouble(member(document().get(), "on_demand_backoff_base")).value_or(1.5);
}

// Counted in whole seconds, so 7.8 becomes 7.
uint32_t CRSettings::onDemandBackoffStepDuration() const {
  return unsigned32(member(document().get(), "on_demand_backoff_step_duration_seconds")).value_or(6);
}
