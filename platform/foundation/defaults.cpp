/*
 * Reads and writes preferences files as binary property lists, and keeps one PreferencesDomain per
 * file in a process-wide registry keyed by the file's absolute, lexically normalised path. forFile
 * loads a file once; every later open of the same path gets that same shared object until a
 * process-state reset clears the registry. setValue changes memory and bumps a generation counter.
 * synchronize snapshots the dictionary under the value mutex and writes it outside that mutex,
 * skipping the write when that generation is already on disk. UserDefaults handles read typed
 * values through their domain and write by calling setValue, then synchronize.
 */
#include "platform/foundation/defaults.h"

#include <cstdio>
#include <map>
#include <system_error>

#include "platform/foundation/data_notices.h"
#include "platform/foundation/paths.h"
#include "platform/process_state/process_state.h"

namespace platform {

namespace fs = std::filesystem;

std::optional<PlistValue::Dictionary> loadPreferencesFile(const fs::path& file, uint64_t treeBytes) {
  std::error_code error;
  if (!fs::exists(file, error)) {
    // A failed existence check answers nullopt, as an unreadable file does, rather than an empty
    // dictionary.
    if (error) return std::nullopt;
    return PlistValue::Dictionary{};
  }
  // A file larger than any property list may read into is not read at all.
  const auto size = fs::file_size(file, error);
  // When the size cannot be read, the check is skipped and the read below decides.
  if (!error && size > treeBytes) return std::nullopt;
  auto bytes = readFileContents(file);
  if (!bytes) return std::nullopt;
  std::vector<std::string> leftOut;
  auto root = decodePlist(*bytes, &leftOut, treeBytes);
  // A property list whose root is not a dictionary counts as unreadable.
  if (!root || root->asDictionary() == nullptr) return std::nullopt;
  logPlistValuesLeftOut(file.string(), leftOut);
  return std::move(*root->asDictionary());
}

Status writePreferencesFile(const fs::path& file, const PlistValue::Dictionary& values, uint64_t treeBytes) {
  auto bytes = encodePlist(PlistValue(values), PlistFormat::Binary, treeBytes);
  if (!bytes) {
    // Said where it happens: the caller may only keep the settings in memory.
    std::fprintf(stderr, "brivel: the settings file %s was not written: its values cannot be written to a property "
                         "list, or hold more than it may; the changes since it was last written are kept in memory "
                         "only\n", file.string().c_str());
    return Error(kPlatformErrorDomain, 1,
                 {{kErrorLocalizedDescriptionKey, "The preferences hold a value that cannot be "
                                                  "written to a property list, or more than it may hold."}});
  }
  // Encoding above used the same treeBytes bound as loading, so only a file that reads back within
  // that bound reaches the disk.
  return writeFileAtomically(file, *bytes);
}

// ---- PreferencesDomain ----

namespace {
std::mutex gDomainsMutex;
// Declared ahead because discardLoadedDomains uses it, while its own first call registers
// discardLoadedDomains.
std::map<fs::path, std::shared_ptr<PreferencesDomain>>& domains();

// Forgets every loaded domain, so that the next open reads its file again as a new process
// would. Handles already held keep their old domain.
void discardLoadedDomains() {
  std::lock_guard lock(gDomainsMutex);
  domains().clear();
}

std::map<fs::path, std::shared_ptr<PreferencesDomain>>& domains() {
  // Built on first use by a function-local static, so the reset hook is registered exactly once.
  // The map is never freed.
  static auto* registry = [] {
    addProcessStateReset(&discardLoadedDomains);
    return new std::map<fs::path, std::shared_ptr<PreferencesDomain>>();
  }();
  return *registry;
}
}  // namespace

PreferencesDomain::PreferencesDomain(fs::path file, PlistValue::Dictionary values, uint64_t treeBytes)
    : file_(std::move(file)), treeBytes_(treeBytes), values_(std::move(values)) {}

bool PreferencesDomain::isValidName(std::string_view name) {
  if (name.empty() || name.size() > 200 || name.front() == '.') return false;
  for (char c : name) {
    auto byte = static_cast<unsigned char>(c);
    // A NUL byte falls under the 0x20 test.
    if (c == '/' || byte < 0x20 || byte == 0x7F) return false;
  }
  return true;
}

std::shared_ptr<PreferencesDomain> PreferencesDomain::named(std::string_view name, uint64_t treeBytes) {
  if (!isValidName(name)) return nullptr;
  return forFile(FileLocations::preferencesDirectory() / (std::string(name) + ".plist"), treeBytes);
}

std::shared_ptr<PreferencesDomain> PreferencesDomain::forFile(const fs::path& file, uint64_t treeBytes) {
  // Symlinks are not resolved. Paths such as "a/../x.plist" and "x.plist", taken from the same
  // directory, map to one key and so to one domain.
  const fs::path key = fs::absolute(file).lexically_normal();
  // Held through the load, so two threads opening the same file load it once. A later call's
  // treeBytes is ignored for a domain already loaded.
  std::lock_guard lock(gDomainsMutex);
  auto& registry = domains();
  if (auto it = registry.find(key); it != registry.end()) return it->second;

  auto values = loadPreferencesFile(key, treeBytes);
  if (!values) {
    // Keep what could not be read rather than overwrite it with the next write, and say so.
    moveDamagedFileAside(key, "the settings file " + key.filename().string());
    values = PlistValue::Dictionary{};
  }
  auto domain = std::make_shared<PreferencesDomain>(key, std::move(*values), treeBytes);
  registry.emplace(key, domain);
  return domain;
}

std::optional<PlistValue> PreferencesDomain::value(std::string_view key) const {
  std::lock_guard lock(mutex_);
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}


bool PreferencesDomain::setValue(std::string_view key, PlistValue value) {
  if (!value.isNull() && !isPlistEncodable(value)) return false;
  std::lock_guard lock(mutex_);
  if (value.isNull()) {
    auto it = values_.find(key);
    // Removing an absent key changes nothing and leaves the generation alone, so synchronize
    // writes nothing.
    if (it == values_.end()) return true;
    values_.erase(it);
  } else {
    values_.insert_or_assign(std::string(key), std::move(value));
  }
  ++generation_;
  return true;
}

PlistValue::Dictionary PreferencesDomain::dictionary() const {
  std::lock_guard lock(mutex_);
  return values_;
}

Status PreferencesDomain::synchronize() {
  // Held across the whole write, so file writes never interleave; mutex_ is held only for the
  // snapshot, so readers and setters do not wait on the disk.
  std::lock_guard writeLock(writeMutex_);
  PlistValue::Dictionary snapshot;
  uint64_t generation = 0;
  {
    std::lock_guard lock(mutex_);
    generation = generation_;
    // Generation 0 equals writtenGeneration_ 0, so a freshly loaded, unchanged domain is never
    // rewritten.
    if (generation == writtenGeneration_) return {};
    snapshot = values_;
  }
  Status written = writePreferencesFile(file_, snapshot, treeBytes_);
  if (!written.ok()) return written;
  // Records the snapshot's generation, not the current one. If a set raises the generation from 3
  // to 4 during the write, this stores 3, and the next synchronize sees 4 and writes again. A
  // failed write returns above without recording, so the next call retries.
  writtenGeneration_ = generation;
  return {};
}

// ---- UserDefaults ----

std::shared_ptr<UserDefaults> UserDefaults::standard() {
  // "standard" passes isValidName, so the domain here is not null.
  return std::make_shared<UserDefaults>(PreferencesDomain::named(kStandardDomainName));
}

std::shared_ptr<UserDefaults> UserDefaults::suite(std::string_view name, uint64_t treeBytes) {
  // The standard suite is reached only through standard().
  if (name == kStandardDomainName) return nullptr;
  auto domain = PreferencesDomain::named(name, treeBytes);
  if (!domain) return nullptr;
  return std::make_shared<UserDefaults>(std::move(domain));
}

std::optional<PlistValue> UserDefaults::object(std::string_view key) const {
  return domain_->value(key);
}

std::optional<int64_t> UserDefaults::integer(std::string_view key) const {
  auto value = object(key);
  if (!value) return std::nullopt;
  return value->toInt64();
}

std::optional<double> UserDefaults::doubleValue(std::string_view key) const {
  auto value = object(key);
  if (!value) return std::nullopt;
  return value->toDouble();
}

std::optional<bool> UserDefaults::boolean(std::string_view key) const {
  auto value = object(key);
  // Only a stored boolean reads. An integer 1 answers nothing here.
  if (!value || value->asBool() == nullptr) return std::nullopt;
  return *value->asBool();
}

std::optional<std::string> UserDefaults::string(std::string_view key) const {
  auto value = object(key);
  if (!value || value->asString() == nullptr) return std::nullopt;
  return *value->asString();
}

std::optional<PlistValue::Data> UserDefaults::data(std::string_view key) const {
  auto value = object(key);
  if (!value || value->asData() == nullptr) return std::nullopt;
  return *value->asData();
}

std::optional<PlistValue::Array> UserDefaults::array(std::string_view key) const {
  auto value = object(key);
  if (!value || value->asArray() == nullptr) return std::nullopt;
  return *value->asArray();
}

std::optional<PlistValue::Dictionary> UserDefaults::dictionary(std::string_view key) const {
  auto value = object(key);
  if (!value || value->asDictionary() == nullptr) return std::nullopt;
  return *value->asDictionary();
}

std::optional<Date> UserDefaults::date(std::string_view key) const {
  auto value = object(key);
  if (!value || value->asDate() == nullptr) return std::nullopt;
  return *value->asDate();
}

Status UserDefaults::set(std::string_view key, PlistValue value) {
  // A refused value is never written to the file, and the domain keeps its old value.
  if (!domain_->setValue(key, std::move(value))) {
    return Error(kPlatformErrorDomain, 2,
                 {{kErrorLocalizedDescriptionKey,
                   "The value cannot be stored in a property list; nothing was stored."}});
  }
  // Writes everything the domain holds, including changes made through other handles.
  return domain_->synchronize();
}

Status UserDefaults::remove(std::string_view key) {
  // A null PlistValue makes setValue erase the key.
  return set(key, PlistValue());
}

}  // namespace platform
