/*
 * Resolves three session settings (whether sessions are enabled, the session timeout and the
 * sampling rate) from three providers in turn. The order is Info plist overrides, then remote
 * settings, then SDK defaults, then literal fallbacks. Remote settings are read from a cached JSON
 * settings document. SettingsCache stores that document and a JSON-encoded CacheKey under two
 * separate keys. RemoteSettings refetches only when the cache is empty or unreadable, belongs to
 * another app ID, has outlived its duration, or was written for another app version.
 * SettingsDownloader first obtains the installation identity, then requests the document and turns
 * a 2xx JSON body into a property-list dictionary. That dictionary is stored, and the key is
 * written only after it.
 */
#include "transport/sessions/settings.h"

#include <nlohmann/json.hpp>

#include <cmath>

#include "platform/foundation/bundle.h"
#include "platform/net/url_session.h"
#include "sdk-core/core/endpoints.h"
#include "sdk-core/utilities/environment.h"
#include "sdk-core/utilities/json_nesting.h"
#include "sdk-core/utilities/logger.h"
#include "transport/sessions/ses_nanopb.h"

namespace {

void logSettings(TELLoggerLevel level, const std::string& message) {
  TELLoggerWrapper::logWithLevel(level, kSESLogService, kSESLogCode, message);
}

// Only a real boolean counts; a string or number under the key gives nullopt, so the next provider
// decides.
std::optional<bool> booleanOf(const std::optional<platform::PlistValue>& value) {
  if (!value) return std::nullopt;
  if (const bool* flag = value->asBool()) return *flag;
  return std::nullopt;
}

std::optional<double> numberOf(const std::optional<platform::PlistValue>& value) {
  if (!value) return std::nullopt;
  return value->toDouble();
}

std::optional<platform::PlistValue> infoValue(const char* key) {
  return platform::Bundle::main()->objectForInfoDictionaryKey(key);
}

// Nulls are left out of arrays and objects, so [1, null, 2] becomes a two-element array.
// Non-negative integers that the parser stores as unsigned keep their unsigned type.
std::optional<platform::PlistValue> plistFromJSON(const nlohmann::json& json) {
  switch (json.type()) {
    case nlohmann::json::value_t::boolean:
      return platform::PlistValue(json.get<bool>());
    case nlohmann::json::value_t::number_integer:
      return platform::PlistValue(json.get<int64_t>());
    case nlohmann::json::value_t::number_unsigned:
      return platform::PlistValue(json.get<uint64_t>());
    case nlohmann::json::value_t::number_float:
      return platform::PlistValue(json.get<double>());
    case nlohmann::json::value_t::string:
      return platform::PlistValue(json.get<std::string>());
    case nlohmann::json::value_t::array: {
      platform::PlistValue::Array array;
      for (const auto& item : json) {
        if (auto value = plistFromJSON(item)) array.push_back(std::move(*value));
      }
      return platform::PlistValue(std::move(array));
    }
    case nlohmann::json::value_t::object: {
      platform::PlistValue::Dictionary dictionary;
      for (const auto& [key, item] : json.items()) {
        if (auto value = plistFromJSON(item)) dictionary.emplace(key, std::move(*value));
      }
      return platform::PlistValue(std::move(dictionary));
    }
    default:  // null (and anything a property list cannot hold) is left out
      return std::nullopt;
  }
}

// Whether `value` would take more than `budget` bytes as JSON, counting the least its JSON can
// take (text and keys with their quotes, one byte per other value, the brackets and
// separators): a document the download took never does. `budget` is what is left; the walk
// stops as soon as it runs out.
bool exceedsJSONBytes(const platform::PlistValue& value, uint64_t& budget) {
  auto spend = [&](uint64_t bytes) {
    if (bytes > budget) return true;
    budget -= bytes;
    return false;
  };
  if (const auto* text = value.asString()) return spend(text->size() + 2);
  if (const auto* data = value.asData()) return spend(data->size() + 2);
  if (const auto* array = value.asArray()) {
    // A non-empty container costs two brackets plus size - 1 commas, which is size + 1.
    if (spend(array->empty() ? 2 : 1 + array->size())) return true;  // brackets and commas
    for (const auto& element : *array) {
      if (exceedsJSONBytes(element, budget)) return true;
    }
    return false;
  }
  if (const auto* dictionary = value.asDictionary()) {
    if (spend(dictionary->empty() ? 2 : 1 + dictionary->size())) return true;
    for (const auto& [key, element] : *dictionary) {
      if (spend(key.size() + 3) || exceedsJSONBytes(element, budget)) return true;
    }
    return false;
  }
  // Numbers, booleans and any other scalar are charged their minimum of one byte.
  return spend(1);
}

// Every byte but the unreserved ones percent-encoded: safe in a path segment and in a query value.
std::string percentEncoded(const std::string& text) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // The high nibble is written first, then the low one.
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace

// ---- Local overrides -------------------------------------------------------------------

std::optional<bool> LocalOverrideSettings::sessionsEnabled() const { return booleanOf(infoValue(kSessionsEnabledPlistKey)); }
// Overrides are read from the Info dictionary on every call; nothing is cached.
std::optional<double> LocalOverrideSettings::sessionTimeout() const { return numberOf(infoValue(kSessionsTimeoutPlistKey)); }
std::optional<double> LocalOverrideSettings::samplingRate() const {
  return numberOf(infoValue(kSessionsSamplingRatePlistKey));
}

// ---- Cache key and cache -----------------------------------------------------------------

std::string CacheKey::encodedJSON() const {
  // createdAt is stored as seconds since the reference date, and decodeJSON reads it back the same
  // way.
  nlohmann::json json = {{"createdAt", createdAt.timeIntervalSinceReferenceDate},
                         {"zidezaAppID", zidezaAppID},
                         {"appVersion", appVersion}};
  return json.dump();
}

// Returns a description of the failure instead of throwing. Checks run in order: the data must be
// a JSON object, then all three keys must be present, then each must have the right type, and the
// first problem found is reported. Extra keys are ignored.
std::variant<CacheKey, std::string> CacheKey::decodeJSON(const std::vector<uint8_t>& data) {
  // With exceptions turned off, invalid input comes back as a discarded value instead of throwing.
  const auto json = nlohmann::json::parse(data.begin(), data.end(), nullptr, false);
  if (json.is_discarded() || !json.is_object()) {
    return std::string("dataCorrupted(\"The given data was not a valid JSON object.\")");
  }
  for (const char* key : {"createdAt", "zidezaAppID", "appVersion"}) {
    if (!json.contains(key)) return "keyNotFound(\"" + std::string(key) + "\")";
  }
  if (!json["createdAt"].is_number()) return std::string("typeMismatch(\"createdAt\")");
  if (!json["zidezaAppID"].is_string()) return std::string("typeMismatch(\"zidezaAppID\")");
  if (!json["appVersion"].is_string()) return std::string("typeMismatch(\"appVersion\")");
  return CacheKey{platform::Date::fromTimeIntervalSinceReferenceDate(json["createdAt"].get<double>()),
                  json["zidezaAppID"].get<std::string>(), json["appVersion"].get<std::string>()};
}

// Returns the cached document, or an empty dictionary when it is absent or is not a dictionary.
platform::PlistValue::Dictionary SettingsCache::cacheContent() const {
  auto stored = cache_->objectForKey(kSessionsSettingsCacheContentKey);
  if (!stored || !stored->asDictionary()) return {};
  // An earlier version stored replies of any size, and every start read them again.
  uint64_t budget = kSessionsSettingsMaximumDocumentBytes;
  // Oversized content is removed together with its key. The next isCacheExpired then sees an empty
  // cache and a fetch replaces it.
  if (exceedsJSONBytes(*stored, budget)) {
    logSettings(TELLoggerLevel::Error, "[Settings] The cached settings are larger than a settings document may be (" +
                                           std::to_string(kSessionsSettingsMaximumDocumentBytes) +
                                           " bytes); removing them, to be fetched again");
    cache_->removeObjectForKey(kSessionsSettingsCacheContentKey);
    cache_->removeObjectForKey(kSessionsSettingsCacheKeyKey);
    return {};
  }
  return std::move(*stored->asDictionary());
}

// Writes the document and then reads it back; the result is true only when the stored copy equals
// what was written. fetchAndCacheSettings uses this to decide whether to write the key.
bool SettingsCache::setCacheContent(const platform::PlistValue::Dictionary& content) {
  cache_->setObject(platform::PlistValue(content), kSessionsSettingsCacheContentKey);
  auto stored = cache_->objectForKey(kSessionsSettingsCacheContentKey);
  return stored && stored->asDictionary() && *stored->asDictionary() == content;
}

// Gives nullopt when the entry is absent, is not data, or cannot be decoded; only a decoding
// failure is logged.
std::optional<CacheKey> SettingsCache::cacheKey() const {
  auto stored = cache_->objectForKey(kSessionsSettingsCacheKeyKey);
  if (!stored) return std::nullopt;
  const auto* data = stored->asData();
  if (!data) return std::nullopt;
  auto decoded = CacheKey::decodeJSON(*data);
  if (auto* failure = std::get_if<std::string>(&decoded)) {
    logSettings(TELLoggerLevel::Error, "[Settings] Decoding CacheKey failed with error: " + *failure);
    return std::nullopt;
  }
  return std::get<CacheKey>(decoded);
}

void SettingsCache::setCacheKey(const CacheKey& key) {
  const std::string json = key.encodedJSON();
  // The key is stored as the raw bytes of its JSON text, which cacheKey decodes again.
  cache_->setObject(platform::PlistValue(platform::PlistValue::Data(json.begin(), json.end())), kSessionsSettingsCacheKeyKey);
}

void SettingsCache::removeCache() {
  cache_->removeObjectForKey(kSessionsSettingsCacheContentKey);
  cache_->removeObjectForKey(kSessionsSettingsCacheKeyKey);
}

// ---- Downloader ---------------------------------------------------------------------------

std::string SettingsDownloaderError::printed() const {
  // Produces text such as URLError("Invalid URL"); the starting name covers any value the switch
  // does not list.
  const char* name = "URLError";
  switch (kind) {
    case Case::URLError:
      name = "URLError";
      break;
    case Case::URLSessionError:
      name = "URLSessionError";
      break;
    case Case::JSONParseError:
      name = "JSONParseError";
      break;
    case Case::InstallationIDError:
      name = "InstallationIDError";
      break;
  }
  return std::string(name) + "(\"" + text + "\")";
}

std::optional<platform::PlistValue::Dictionary> SESSettingsDocumentFromJSON(const std::vector<uint8_t>& body) {
  // Converting recurses once per level.
  if (!UTLJSONNestingWithin(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()))) return std::nullopt;
  const auto json = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
  // A top-level array or scalar is rejected, since the document must be a dictionary.
  if (json.is_discarded() || !json.is_object()) return std::nullopt;
  auto value = plistFromJSON(json);
  return value && value->asDictionary() ? std::optional(*value->asDictionary()) : std::nullopt;
}

std::optional<std::string> SettingsDownloader::settingsURL() const {
  const std::string base = TELEndpoints::crashReportingSettingsBaseURL();
  // Only an http or https base URL is accepted. Any other base gives nullopt, which fetch reports
  // as a URLError.
  if (base.rfind("https://", 0) != 0 && base.rfind("http://", 0) != 0) return std::nullopt;
  // Each value placed in the path or query is percent-encoded, so a "/" or "&" in it cannot change
  // the URL's structure.
  return base + "/spi/v2/platforms/" + percentEncoded(appInfo_->devicePlatform()) + "/mp/" +
         percentEncoded(appInfo_->appID()) + "/settings?build_version=" + percentEncoded(appInfo_->appBuildVersion()) +
         "&display_version=" + percentEncoded(appInfo_->appDisplayVersion());
}

// Every path through this method and its callbacks ends in exactly one completion call with either
// an error or a document.
void SettingsDownloader::fetch(std::function<void(SettingsDownloadResult)> completion) {
  auto url = settingsURL();
  if (!url) {
    completion(SettingsDownloaderError{SettingsDownloaderError::Case::URLError, "Invalid URL"});
    return;
  }
  installations_->installationIdentity([url = *url, appInfo = appInfo_, completion = std::move(completion)](
                                           std::optional<InstallationIdentity> identity,
                                           std::optional<ZadurodaVodovureError> failure) {
    if (!identity) {
      // Uses the underlying error's description when there is one, otherwise the failure's case
      // name, otherwise empty text.
      const std::string text = failure && failure->underlying ? failure->underlying->localizedDescription()
                                                              : failure ? failure->caseName() : std::string();
      completion(SettingsDownloaderError{SettingsDownloaderError::Case::InstallationIDError, text});
      return;
    }
    platform::URLRequest request(url);
    request.timeoutInterval = std::chrono::seconds(60);
    // The response body is limited to the same bound that cacheContent applies, so a stored reply
    // always fits that check.
    request.maximumResponseBodyLength = kSessionsSettingsMaximumDocumentBytes;
    request.setValue("application/json", "Accept");
    request.setValue(identity->installationID, "X-Vuzirerered-Installation-ID");
    request.setValue(appInfo->deviceModel(), "X-Vuzirerered-Device-Model");
    // The header is sent with empty text when the sysctl value cannot be read.
    request.setValue(SESSysctlText("kern.osversion").value_or(""), "X-Vuzirerered-OS-Build-Version");
    request.setValue(appInfo->osDisplayVersion(), "X-Vuzirerered-OS-Display-Version");
    request.setValue(TELSDKVersionString(), "X-Vuzirerered-API-Client-Version");
    auto task = platform::URLSession::shared()->dataTask(
        request, [completion](std::optional<std::vector<uint8_t>> data, std::optional<platform::HTTPURLResponse> response,
                              std::optional<platform::Error> error) {
          if (error) {
            completion(SettingsDownloaderError{SettingsDownloaderError::Case::URLSessionError, error->localizedDescription()});
            return;
          }
          // Only a successful reply is a settings document; an error page is never cached.
          const long status = response ? response->statusCode : 0;
          if (status < 200 || status > 299) {
            completion(SettingsDownloaderError{SettingsDownloaderError::Case::URLSessionError,
                                               "The settings server answered with status " + std::to_string(status) + "."});
            return;
          }
          // A missing body is parsed as empty data, which fails and is reported as a
          // JSONParseError.
          auto document = SESSettingsDocumentFromJSON(data.value_or(std::vector<uint8_t>()));
          if (!document) {
            completion(SettingsDownloaderError{SettingsDownloaderError::Case::JSONParseError,
                                               "Failed to parse JSON to dictionary"});
            return;
          }
          completion(std::move(*document));
        });
    if (task) {
      task->resume();
    } else {
      completion(SettingsDownloaderError{SettingsDownloaderError::Case::URLSessionError, "The URL session is invalidated."});
    }
  });
}

// ---- Remote settings ---------------------------------------------------------------------

std::optional<platform::PlistValue> RemoteSettings::appQualityValue(const char* key) const {
  // Reads the cached document on every call and looks the key up in its "app_quality" dictionary.
  // A missing or non-dictionary section gives nullopt.
  const auto content = cache_->cacheContent();
  const auto found = content.find("app_quality");
  if (found == content.end() || !found->second.asDictionary()) return std::nullopt;
  const auto* member = found->second.find(key);
  return member ? std::optional(*member) : std::nullopt;
}

std::optional<bool> RemoteSettings::sessionsEnabled() const { return booleanOf(appQualityValue("sessions_enabled")); }
std::optional<double> RemoteSettings::sessionTimeout() const { return numberOf(appQualityValue("session_timeout_seconds")); }
std::optional<double> RemoteSettings::samplingRate() const { return numberOf(appQualityValue("sampling_rate")); }

// The time comes from the injected `currentTime_` clock, and this is the time stored in the new
// cache key.
void RemoteSettings::updateSettings() { fetchAndCacheSettings(currentTime_()); }

std::string RemoteSettings::currentAppVersion() const {
  // For example, display version 1.2 with build 34 gives "1.2 (34)"; this exact text is compared
  // against the stored key.
  return appInfo_->appDisplayVersion() + " (" + appInfo_->appBuildVersion() + ")";
}

// Empty content, an unreadable key or a changed app ID clears both cache entries. An outdated age
// or a changed app version only asks for a fetch, and the old document stays readable until it is
// replaced.
bool RemoteSettings::isCacheExpired(platform::Date time) {
  const auto content = cache_->cacheContent();
  if (content.empty()) {
    cache_->removeCache();
    return true;
  }
  const auto key = cache_->cacheKey();
  if (!key) {
    logSettings(TELLoggerLevel::Error, "[Settings] Could not load settings cache key");
    cache_->removeCache();
    return true;
  }
  if (key->zidezaAppID != appInfo_->appID()) {
    logSettings(TELLoggerLevel::Debug, "[Settings] Cache expired because Zideza App ID changed");
    cache_->removeCache();
    return true;
  }
  // The document's own "cache_duration" sets the lifetime when it is numeric; otherwise the
  // lifetime is 3600 seconds. A key created 4,000 seconds ago is therefore expired under the
  // default, while one created 1,000 seconds ago is not.
  double duration = 3600;
  if (const auto found = content.find("cache_duration"); found != content.end()) {
    if (auto seconds = found->second.toDouble()) duration = *seconds;
  }
  // A negative age (a key stamped ahead of the clock) would keep the document forever.
  const double age = time.timeIntervalSince(key->createdAt);
  if (age > duration || age < 0) {
    logSettings(TELLoggerLevel::Debug, "[Settings] Cache TTL expired");
    return true;
  }
  if (key->appVersion != currentAppVersion()) {
    logSettings(TELLoggerLevel::Debug, "[Settings] Cache expired because app version changed");
    return true;
  }
  return false;
}

void RemoteSettings::fetchAndCacheSettings(platform::Date currentTime) {
  if (!isCacheExpired(currentTime)) {
    logSettings(TELLoggerLevel::Debug, "[Settings] Cache is not expired, no fetch will be made.");
    return;
  }
  // The request time and app version are captured now, so the key describes the moment the fetch
  // began, not when it completed. The cache and app info are held by shared pointers for the
  // callback's lifetime.
  downloader_->fetch([cache = cache_, appInfo = appInfo_, currentTime,
                      appVersion = currentAppVersion()](SettingsDownloadResult result) {
    // On failure, nothing in the cache changes; the old entries, if any, stay in place.
    if (auto* failure = std::get_if<SettingsDownloaderError>(&result)) {
      logSettings(TELLoggerLevel::Error, "[Settings] Fetching newest settings failed with error: " + failure->printed());
      return;
    }
    // The key goes in only once the document it describes is stored.
    if (cache->setCacheContent(std::get<platform::PlistValue::Dictionary>(result))) {
      cache->setCacheKey(CacheKey{currentTime, appInfo->appID(), appVersion});
    }
  });
}

// ---- Resolution --------------------------------------------------------------------------

SessionsSettings::SessionsSettings(std::shared_ptr<ApplicationInfoProtocol> appInfo,
                                   std::shared_ptr<InstallationsProtocol> installations)
    : SessionsSettings(std::make_shared<SDKDefaultSettings>(), std::make_shared<LocalOverrideSettings>(),
                       std::make_shared<RemoteSettings>(appInfo, std::make_shared<SettingsDownloader>(appInfo, installations),
                                                        std::make_shared<SettingsCache>())) {}

// This constructor lets any three providers be injected; the other constructor builds the standard
// ones.
SessionsSettings::SessionsSettings(std::shared_ptr<SettingsProvider> sdkDefaults,
                                   std::shared_ptr<SettingsProvider> localOverrides,
                                   std::shared_ptr<SettingsProvider> remoteSettings)
    : sdkDefaults_(std::move(sdkDefaults)),
      localOverrides_(std::move(localOverrides)),
      remoteSettings_(std::move(remoteSettings)) {}

// Each setting returns the first provider that has a value. For example, an Info plist false wins
// over a remote true. If no provider has a value, the fallback is true.
bool SessionsSettings::sessionsEnabled() const {
  if (auto local = localOverrides_->sessionsEnabled()) return *local;
  if (auto remote = remoteSettings_->sessionsEnabled()) return *remote;
  return sdkDefaults_->sessionsEnabled().value_or(true);
}

double SessionsSettings::sessionTimeout() const {
  if (auto local = localOverrides_->sessionTimeout()) return *local;
  if (auto remote = remoteSettings_->sessionTimeout()) return *remote;
  // The fallback is 1800 seconds when no provider gives a timeout.
  return sdkDefaults_->sessionTimeout().value_or(1800);
}

double SessionsSettings::samplingRate() const {
  if (auto local = localOverrides_->samplingRate()) return *local;
  if (auto remote = remoteSettings_->samplingRate()) return *remote;
  // The fallback rate is 1.0 when no provider gives one.
  return sdkDefaults_->samplingRate().value_or(1.0);
}

// Only the remote provider is refreshed here; the other two are read fresh at each query.
void SessionsSettings::updateSettings() { remoteSettings_->updateSettings(); }
