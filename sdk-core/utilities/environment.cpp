/*
 * Answers platform questions on Linux and builds the SDK's telemetry user agent from the answers.
 * A probe reads uname, /etc/os-release, a sysfs file and the main bundle. Launch arguments come
 * from /proc/self/cmdline unless a replacement was installed. UTLAppEnvironmentUtil computes some
 * probe results once and keeps them in a never-destroyed, mutex-guarded cache, which setProbe
 * clears when it installs another probe. TELUserAgent merges components set by callers with those
 * environment answers into one space-separated string, which it caches until a component changes.
 */
#include "sdk-core/utilities/environment.h"

#include <sys/utsname.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/foundation/bundle.h"
#include "platform/foundation/text.h"
#include "platform/process_state/process_state.h"

// processUserAgent stores this under the "tel-ios" component.
std::string TELSDKVersionString() { return "10.27.0"; }

// ---- Linux probe ------------------------------------------------------------------------

namespace {

// The struct is zero-initialised and a failing uname gives nullopt, so callers treat every field
// as absent rather than reading garbage.
std::optional<utsname> systemName() {
  utsname name{};
  if (::uname(&name) != 0) return std::nullopt;
  return name;
}

// Turns an empty string into nullopt, so callers never see a present but empty value from these
// helpers.
std::optional<std::string> nonEmpty(std::string text) {
  if (text.empty()) return std::nullopt;
  return text;
}

// Only the first line is read; a missing or unreadable file, or an empty first line, gives
// nullopt.
std::optional<std::string> firstLineOf(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string line;
  if (!in || !std::getline(in, line)) return std::nullopt;
  return nonEmpty(line);
}

}  // namespace

std::optional<std::string> UTLEnvironmentProbe::unameMachine() const {
  auto name = systemName();
  // The machine field feeds deviceModel, and through it isSimulator's "x86_64"/"i386" check.
  return name ? nonEmpty(name->machine) : std::nullopt;
}

// Maps sysctl-style names onto uname fields, except hw.model, which comes from the DMI product
// name file; any other name gives nullopt.
std::optional<std::string> UTLEnvironmentProbe::sysctlEntry(const std::string& entry) const {
  auto name = systemName();
  if (!name) return std::nullopt;
  if (entry == "hw.machine") return nonEmpty(name->machine);
  if (entry == "kern.osversion") return nonEmpty(name->version);
  if (entry == "kern.osrelease") return nonEmpty(name->release);
  if (entry == "kern.ostype") return nonEmpty(name->sysname);
  if (entry == "hw.model") return firstLineOf("/sys/devices/virtual/dmi/id/product_name");
  return std::nullopt;
}

std::string UTLEnvironmentProbe::systemVersion() const {
  std::ifstream in("/etc/os-release");
  std::string line;
  while (std::getline(in, line)) {
    // rfind from position 0 matches only when the line starts with the prefix.
    if (line.rfind("VERSION_ID=", 0) != 0) continue;
    // 11 is the length of "VERSION_ID=", so VERSION_ID="12" leaves "12" once the quotes are
    // stripped.
    std::string value = line.substr(11);
    value.erase(std::remove(value.begin(), value.end(), '"'), value.end());
    // An empty value keeps searching later lines.
    if (!value.empty()) return value;
  }
  // Without a usable VERSION_ID the kernel release is used, and an empty string if uname also
  // fails.
  auto name = systemName();
  return name ? std::string(name->release) : std::string();
}

std::string UTLEnvironmentProbe::bundlePath() const { return platform::Bundle::main()->bundlePath().string(); }

std::optional<platform::PlistValue> UTLEnvironmentProbe::infoDictionaryValue(const std::string& key) const {
  return platform::Bundle::main()->objectForInfoDictionaryKey(key);
}

bool UTLEnvironmentProbe::bundleContainsFile(const std::string& relativePath) const {
  std::error_code error;
  // The error_code overload makes a filesystem failure read as false instead of throwing.
  return std::filesystem::exists(platform::Bundle::main()->bundlePath() / relativePath, error);
}

bool UTLEnvironmentProbe::hasResource(const std::string& name, const std::string& type) const {
  return platform::Bundle::main()->pathForResource(name, type).has_value();
}

// ---- Launch arguments -------------------------------------------------------------------

namespace {

// What replace() put in place of the real command line. Never destroyed, as the command line
// read below: sessions read them on their queues, which may still run while the program exits.
platform::ProcessValue<std::optional<std::vector<std::string>>>& argumentsOverride() {
  // Leaked on purpose, so the override outlives static destruction.
  static auto* value = new platform::ProcessValue<std::optional<std::vector<std::string>>>();
  return *value;
}

std::vector<std::string> readCommandLine() {
  // Arguments are NUL-separated. The read after the final NUL extracts nothing and fails, so no
  // trailing empty argument is added.
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::vector<std::string> arguments;
  std::string argument;
  while (std::getline(in, argument, '\0')) arguments.push_back(argument);
  return arguments;
}

}  // namespace

std::vector<std::string> UTLLaunchArguments::current() {
  // The real command line is read once and leaked. The override is checked on every call, so
  // replace(nullopt) brings the real arguments back.
  static const auto* real = new std::vector<std::string>(readCommandLine());
  auto replaced = argumentsOverride().get();
  return replaced ? *replaced : *real;
}

// Copies the whole argument vector on each call.
bool UTLLaunchArguments::contains(const std::string& argument) {
  auto arguments = current();
  return std::find(arguments.begin(), arguments.end(), argument) != arguments.end();
}

void UTLLaunchArguments::replace(std::optional<std::vector<std::string>> arguments) {
  argumentsOverride().set(std::move(arguments));
}

// ---- Environment probes -----------------------------------------------------------------

namespace {

// Values computed once per process (until a test installs another probe).
struct EnvironmentCache {
  // Guards the probe and every cached slot below.
  std::mutex mutex;
  std::shared_ptr<UTLEnvironmentProbe> probe = std::make_shared<UTLEnvironmentProbe>();
  // The outer optional is empty until the value is computed. An inner nullopt is a cached "no
  // value", so a probe that found nothing is not asked again.
  std::optional<std::optional<std::string>> deviceModel;
  std::optional<std::optional<std::string>> deviceSimulatorModel;
  std::optional<bool> encrypted;
  std::optional<std::string> systemVersion;
};

// Never destroyed: the SDK's background threads read it, and may still be running while the
// program's statics go at exit.
EnvironmentCache& cache() {
  static EnvironmentCache& instance = *new EnvironmentCache;
  return instance;
}

// Computes while holding the cache mutex, so concurrent first callers wait and only one of them
// calls the probe.
template <typename T, typename F>
T onceValue(std::optional<T> EnvironmentCache::*slot, F compute) {
  auto& c = cache();
  std::lock_guard lock(c.mutex);
  if (!(c.*slot)) c.*slot = compute(*c.probe);
  return *(c.*slot);
}

}  // namespace

void UTLAppEnvironmentUtil::setProbe(std::shared_ptr<UTLEnvironmentProbe> probe) {
  // Each call registers a process-state reset that reinstalls the default probe.
  platform::addProcessStateReset(+[] { UTLAppEnvironmentUtil::setProbe(nullptr); });
  auto& c = cache();
  std::lock_guard lock(c.mutex);
  // A null probe installs a fresh default one. The cached slots are cleared so that the next reads
  // ask the new probe.
  c.probe = probe ? std::move(probe) : std::make_shared<UTLEnvironmentProbe>();
  c.deviceModel.reset();
  c.deviceSimulatorModel.reset();
  c.encrypted.reset();
  c.systemVersion.reset();
}

std::shared_ptr<UTLEnvironmentProbe> UTLAppEnvironmentUtil::probe() {
  auto& c = cache();
  std::lock_guard lock(c.mutex);
  return c.probe;
}

std::optional<std::string> UTLAppEnvironmentUtil::deviceModel() {
  // Cached from the probe's uname machine value.
  return onceValue(&EnvironmentCache::deviceModel,
                   [](const UTLEnvironmentProbe& probe) { return probe.unameMachine(); });
}

std::optional<std::string> UTLAppEnvironmentUtil::deviceSimulatorModel() {
  return onceValue(&EnvironmentCache::deviceSimulatorModel,
                   [](const UTLEnvironmentProbe& probe) { return probe.sysctlEntry("hw.machine"); });
}

// Not cached: the current probe is asked on each call, and an empty answer from any probe becomes
// nullopt.
std::optional<std::string> UTLAppEnvironmentUtil::getSysctlEntry(const std::string& name) {
  auto value = probe()->sysctlEntry(name);
  if (value && value->empty()) return std::nullopt;
  return value;
}

// Read once: each upload's request names it, and the file does not change under a process.
std::string UTLAppEnvironmentUtil::systemVersion() {
  // An empty result is cached too, so a missing version is not looked up again.
  return onceValue(&EnvironmentCache::systemVersion,
                   [](const UTLEnvironmentProbe& probe) { return probe.systemVersion(); });
}

bool UTLAppEnvironmentUtil::isSimulator() {
  auto model = deviceModel();
  // An absent model counts as not a simulator.
  return model && (*model == "x86_64" || *model == "i386");
}

bool UTLAppEnvironmentUtil::isAppStoreReceiptSandbox() {
  auto p = probe();
  // The receipt check is skipped only for an explicit "no": false, integer 0 or real 0.0. Any
  // other value, or no key, goes on to the receipt.
  if (auto enabled = p->infoDictionaryValue("TelemetryAppStoreReceiptURLCheckEnabled")) {
    const bool isNo = (enabled->asBool() && !*enabled->asBool()) ||
                      (enabled->toInt64() && *enabled->toInt64() == 0) ||
                      (enabled->asReal() && *enabled->asReal() == 0.0);
    if (isNo) return false;
  }
  auto receipt = p->appStoreReceiptPath();
  // True only when the receipt path's last component is "sandboxReceipt"; no receipt gives false.
  return receipt && std::filesystem::path(*receipt).filename() == "sandboxReceipt";
}

bool UTLAppEnvironmentUtil::isFromAppStore() {
  // Computed and cached before the early returns, so it is filled on the first call whatever the
  // outcome.
  const bool encrypted = onceValue(&EnvironmentCache::encrypted, [](const UTLEnvironmentProbe& probe) {
    return probe.isMainExecutableEncrypted();
  });
  if (isSimulator() || isAppStoreReceiptSandbox()) return false;
  auto p = probe();
  // Order matters: simulator or sandbox gives false first, then an SC_Info file in the bundle
  // gives true, and only then does encryption decide.
  if (p->bundleContainsFile("SC_Info")) return true;
  if (!encrypted) return false;
  // An encrypted executable counts as from the store only when no embedded.mobileprovision
  // resource is bundled.
  return !p->hasResource("embedded", "mobileprovision");
}

bool UTLAppEnvironmentUtil::isAppExtension() {
  const std::string path = probe()->bundlePath();
  const std::string suffix = ".appex";
  // A path shorter than the suffix gives false instead of an out-of-range compare.
  return path.size() >= suffix.size() && path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool UTLAppEnvironmentUtil::hasSwiftRuntime() {
  auto p = probe();
  return p->classExists("Swift._SwiftObject") || p->classExists("_TtCs12_SwiftObject");
}

std::string UTLAppEnvironmentUtil::applePlatform() { return probe()->isiOSAppOnMac() ? "ios_on_mac" : "ios"; }

std::string UTLAppEnvironmentUtil::appleDevicePlatform() {
  std::string platform = applePlatform();
  // "ios_on_mac" is returned unchanged; only "ios" can become "ipados".
  if (platform != "ios") return platform;
  auto model = deviceModel();
  // The model match is case-insensitive, so any model containing "iPad" counts, as does the pad
  // interface idiom.
  if ((model && platform::lowercased(*model).find("ipad") != std::string::npos) ||
      probe()->isPadInterfaceIdiom()) {
    return "ipados";
  }
  return platform;
}

std::string UTLAppEnvironmentUtil::deploymentType() { return "swiftpm"; }

// ---- User agent -------------------------------------------------------------------------

std::map<std::string, std::string> TELUserAgent::environmentComponents() {
  std::map<std::string, std::string> components;
  auto p = UTLAppEnvironmentUtil::probe();
  // Only string values are kept; other value types count as absent.
  auto infoString = [&p](const char* key) -> std::optional<std::string> {
    auto value = p->infoDictionaryValue(key);
    if (value && value->asString()) return *value->asString();
    return std::nullopt;
  };
  // Absent Info.plist strings and device model are left out. apple-platform, appstore and deploy
  // are always present.
  components["apple-platform"] = UTLAppEnvironmentUtil::applePlatform();
  if (auto sdk = infoString("DTSDKBuild")) components["apple-sdk"] = *sdk;
  components["appstore"] = UTLAppEnvironmentUtil::isFromAppStore() ? "true" : "false";
  components["deploy"] = UTLAppEnvironmentUtil::deploymentType();
  if (auto device = UTLAppEnvironmentUtil::deviceModel()) components["device"] = *device;
  const std::string os = UTLAppEnvironmentUtil::systemVersion();
  // An empty system version is left out rather than sent as "os-version/".
  if (!os.empty()) components["os-version"] = os;
  if (auto xcode = infoString("DTXcodeBuild")) components["xcode"] = *xcode;
  return components;
}

std::shared_ptr<TELUserAgent> TELUserAgent::processUserAgent() {
  // Never destroyed, as the environment cache (uploads read it).
  static const auto* agent = new std::shared_ptr<TELUserAgent>([] {
    auto made = std::make_shared<TELUserAgent>();
    made->setValue(TELSDKVersionString(), "tel-ios");
    return made;
  }());
  return *agent;
}

// Clearing the cached string makes the next telemetryUserAgent rebuild it with this value.
void TELUserAgent::setValue(const std::string& version, const std::string& component) {
  std::lock_guard lock(mutex_);
  valuesByComponent_[component] = version;
  telemetryUserAgent_.clear();
}

void TELUserAgent::reset() {
  std::lock_guard lock(mutex_);
  // Replaces every value set so far, including "tel-ios", with a fresh read of the environment.
  valuesByComponent_ = environmentComponents();
  telemetryUserAgent_.clear();
}

std::string TELUserAgent::telemetryUserAgent() {
  std::lock_guard lock(mutex_);
  if (!telemetryUserAgent_.empty()) return telemetryUserAgent_;
  // Environment components are read once per agent; neither reset nor setValue clears them.
  if (!environmentComponents_) environmentComponents_ = environmentComponents();
  std::map<std::string, std::string> all = valuesByComponent_;
  // Environment values overwrite caller-set values of the same name.
  for (const auto& [name, value] : *environmentComponents_) all[name] = value;

  std::vector<std::string> entries;
  for (const auto& [name, value] : all) entries.push_back(name + "/" + value);
  // Reorders the map's case-sensitive order case-insensitively. For example {"tel-ios": "1",
  // "Apple": "x"} gives "Apple/x tel-ios/1".
  std::stable_sort(entries.begin(), entries.end(), [](const std::string& a, const std::string& b) {
    return platform::localizedCaseInsensitiveCompare(a, b) < 0;
  });
  std::string joined;
  for (const auto& entry : entries) {
    if (!joined.empty()) joined += ' ';
    joined += entry;
  }
  telemetryUserAgent_ = joined;
  return telemetryUserAgent_;
}
