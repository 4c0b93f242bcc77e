/*
 * Keeps keychain items in memory as an array of attribute dictionaries and mirrors each change to
 * a binary property list that holds them under "items", written through a private temp file and a
 * rename. The constructor runs load(), which either takes the file's items or sets a damaged file
 * aside and starts empty. Each item operation takes the mutex, asks the fault hook, checks the
 * class, then works on the indexes matches() gives. A change is built on a copy and reaches items_
 * only once persist() has stored it. The SecItem functions send each call to the instance that
 * shared() keeps for the current data directory.
 */
#include "platform/keychain/keychain.h"

#include "platform/foundation/data_notices.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>
#include <system_error>

#include "platform/foundation/paths.h"

namespace platform {

namespace {

constexpr const char* kItemsKey = "items";
constexpr const char* kFileName = "keychain.plist";

// Keys with these prefixes steer a call and are neither stored with an item nor compared when
// matching.
bool isCallOption(const std::string& key) {
  return key.rfind("r_", 0) == 0 || key.rfind("m_", 0) == 0 || key.rfind("u_", 0) == 0;
}

// Null both when the key is absent and when asString() gives null for its value.
const std::string* stringAttribute(const SecQuery& item, const char* key) {
  auto it = item.find(key);
  return it == item.end() ? nullptr : it->second.asString();
}

// The attributes that tell two items of a class apart.
std::initializer_list<const char*> identityKeys(const std::string& itemClass) {
  static const std::initializer_list<const char*> password = {kSecAttrService, kSecAttrAccount,
                                                              kSecAttrAccessGroup};
  static const std::initializer_list<const char*> key = {kSecAttrApplicationTag, kSecAttrKeyType,
                                                         kSecAttrKeyClass, kSecAttrAccessGroup};
  return itemClass == kSecClassKey ? key : password;
}

bool isKnownClass(const std::string* itemClass) {
  return itemClass != nullptr && (*itemClass == kSecClassGenericPassword || *itemClass == kSecClassKey);
}

// Two items clash when their classes are equal and each identity key is either absent from both or
// equal in both. A password with access group "g" and one without a group are therefore different
// items.
bool sameIdentity(const SecQuery& a, const SecQuery& b) {
  const std::string* classA = stringAttribute(a, kSecClass);
  const std::string* classB = stringAttribute(b, kSecClass);
  if (classA == nullptr || classB == nullptr || *classA != *classB) return false;
  for (const char* key : identityKeys(*classA)) {
    const PlistValue* left = a.count(key) ? &a.at(key) : nullptr;
    const PlistValue* right = b.count(key) ? &b.at(key) : nullptr;
    if ((left == nullptr) != (right == nullptr)) return false;
    if (left != nullptr && !(*left == *right)) return false;
  }
  return true;
}

// Every attribute the query names, apart from call options and the secret data, must be in the
// item with an equal value; attributes the query leaves out are ignored. A query holding only call
// options would match every item.
bool itemMatches(const SecQuery& item, const SecQuery& query) {
  for (const auto& [key, value] : query) {
    if (isCallOption(key) || key == kSecValueData) continue;
    auto it = item.find(key);
    if (it == item.end() || !(it->second == value)) return false;
  }
  return true;
}

SecQuery storedAttributes(const SecQuery& query) {
  SecQuery attributes;
  for (const auto& [key, value] : query) {
    if (!isCallOption(key)) attributes.emplace(key, value);
  }
  return attributes;
}

// A kSecReturnData that is not a boolean counts as not asking.
bool wantsData(const SecQuery& query) {
  auto it = query.find(kSecReturnData);
  return it != query.end() && it->second.asBool() != nullptr && *it->second.asBool();
}

// Without this, copyMatching answers with the first match only.
bool wantsAll(const SecQuery& query) {
  const std::string* limit = stringAttribute(query, kSecMatchLimit);
  return limit != nullptr && *limit == kSecMatchLimitAll;
}

// Creates the temp file beside `path`, mode 0600 from the start: the directory is made only
// when it is missing, and a temp file a crash left behind (of whatever mode) is replaced.
int createPrivateTemporary(const std::filesystem::path& temporary) {
  // O_EXCL makes an existing temp file fail with EEXIST rather than be reused, so the file written
  // is always a new one created with mode 0600.
  constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC;
  int fd = ::open(temporary.c_str(), kFlags, 0600);
  // A missing directory is made, and any error doing so is left for the second open to report.
  if (fd < 0 && errno == ENOENT) {
    std::error_code ignored;
    std::filesystem::create_directories(temporary.parent_path(), ignored);
    fd = ::open(temporary.c_str(), kFlags, 0600);
  }
  // Runs after the ENOENT retry as well, so a leftover temp file inside a directory just made is
  // handled too.
  if (fd < 0 && errno == EEXIST) {
    ::unlink(temporary.c_str());
    fd = ::open(temporary.c_str(), kFlags, 0600);
  }
  return fd;
}

// Temp file, write, fsync, rename over the file, fsync of the directory. A crash at any point
// leaves the old file or the new one, whole: the data is on disk before the rename makes it the
// file, and the rename is on disk before the call answers that the change is stored.
bool writePrivateFileAtomically(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  // For "keychain.plist" this is ".keychain.plist.tmp" in the same directory, so the rename stays
  // within one file system.
  const std::filesystem::path temporary = path.parent_path() / ("." + path.filename().string() + ".tmp");
  int fd = createPrivateTemporary(temporary);
  if (fd < 0) return false;
  bool ok = true;
  size_t written = 0;
  while (ok && written < bytes.size()) {
    // Loops over short writes and retries on EINTR; a return of 0 counts as failure so the loop
    // cannot spin forever.
    ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else written += static_cast<size_t>(n);
  }
  ok = ok && ::fsync(fd) == 0;
  // close comes first in the expression so the descriptor is closed even when an earlier step
  // failed.
  ok = (::close(fd) == 0) && ok;
  ok = ok && ::rename(temporary.c_str(), path.c_str()) == 0;
  // On any failure the temp file is removed and the file at `path` is left as it was.
  if (!ok) {
    ::unlink(temporary.c_str());
    return false;
  }
  int dirFd = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
  return true;
}

}  // namespace

Keychain::Keychain(std::filesystem::path file) : file_(std::move(file)) { load(); }

// One instance per data directory: the directory is read on every call, and a change builds a new
// Keychain that loads the new directory's file. Callers still holding the old pointer keep the old
// instance.
std::shared_ptr<Keychain> Keychain::shared() {
  static std::mutex mutex;
  static std::shared_ptr<Keychain> keychain;
  static std::filesystem::path directory;
  std::filesystem::path current = FileLocations::dataDirectory();
  std::lock_guard lock(mutex);
  if (!keychain || current != directory) {
    keychain = std::make_shared<Keychain>(current / kFileName);
    directory = std::move(current);
  }
  return keychain;
}

void Keychain::load() {
  std::error_code error;
  // A missing file, or one whose existence cannot be checked, means an empty keychain, and nothing
  // is set aside.
  if (!std::filesystem::exists(file_, error)) return;
  auto bytes = readFileContents(file_);
  std::vector<std::string> leftOut;
  std::optional<PlistValue> root = bytes ? decodePlist(*bytes, &leftOut) : std::nullopt;
  const PlistValue* items = root ? root->find(kItemsKey) : nullptr;
  bool valid = items != nullptr && items->asArray() != nullptr;
  // Each item must be a dictionary of a known class, since matches() and the other operations
  // dereference asDictionary() without checking.
  if (valid) {
    for (const auto& item : *items->asArray()) {
      if (item.asDictionary() == nullptr || !isKnownClass(stringAttribute(*item.asDictionary(), kSecClass))) {
        valid = false;
        break;
      }
    }
  }
  if (!valid) {
    // Keep the unreadable bytes for inspection, say so, and start over with an empty keychain.
    moveDamagedFileAside(file_, "the keychain file", ".corrupt");
    return;
  }
  // Values the decoder left out, such as text holding a NUL, are only logged; the rest of the file
  // is kept.
  logPlistValuesLeftOut(file_.string(), leftOut);
  items_ = *items->asArray();
  ::chmod(file_.c_str(), 0600);
}

void Keychain::setFaultHook(FaultHook hook) {
  std::lock_guard lock(mutex_);
  faultHook_ = std::move(hook);
}

// Called with mutex_ already held by the caller.
OSStatus Keychain::faultFor(KeychainOperation operation) const {
  return faultHook_ ? faultHook_(operation) : errSecSuccess;
}

// The fault is checked before anything is encoded or written, so an injected failure leaves both
// disk and memory as they were. items_ is replaced only after the write succeeded, by moving the
// array back out of the root that now owns it.
OSStatus Keychain::persist(PlistValue::Array items) {
  if (OSStatus fault = faultFor(KeychainOperation::WriteFile); fault != errSecSuccess) return fault;
  PlistValue root(PlistValue::Dictionary{{kItemsKey, PlistValue(std::move(items))}});
  auto bytes = encodePlist(root, PlistFormat::Binary);
  if (!bytes) return errSecParam;  // an attribute held a value that cannot be stored
  if (!writePrivateFileAtomically(file_, *bytes)) return errSecIO;
  items_ = std::move(*(*root.asDictionary())[kItemsKey].asArray());
  return errSecSuccess;
}

// Indexes come out in ascending order, which remove() relies on.
std::vector<size_t> Keychain::matches(const SecQuery& query) const {
  std::vector<size_t> found;
  for (size_t i = 0; i < items_.size(); ++i) {
    if (itemMatches(*items_[i].asDictionary(), query)) found.push_back(i);
  }
  return found;
}

OSStatus Keychain::copyMatching(const SecQuery& query, PlistValue* result) {
  std::lock_guard lock(mutex_);
  if (OSStatus fault = faultFor(KeychainOperation::CopyMatching); fault != errSecSuccess) return fault;
  if (!isKnownClass(stringAttribute(query, kSecClass))) return errSecParam;
  std::vector<size_t> found = matches(query);
  if (found.empty()) return errSecItemNotFound;
  // The result is left untouched unless data was asked for. An item with no stored data answers
  // with empty data.
  if (result != nullptr && wantsData(query)) {
    auto dataOf = [this](size_t index) {
      const PlistValue* data = items_[index].find(kSecValueData);
      return data != nullptr ? *data : PlistValue(PlistValue::Data{});
    };
    if (wantsAll(query)) {
      PlistValue::Array all;
      for (size_t index : found) all.push_back(dataOf(index));
      *result = PlistValue(std::move(all));
    } else {
      *result = dataOf(found.front());
    }
  }
  return errSecSuccess;
}

OSStatus Keychain::add(const SecQuery& attributes) {
  std::lock_guard lock(mutex_);
  if (OSStatus fault = faultFor(KeychainOperation::Add); fault != errSecSuccess) return fault;
  if (!isKnownClass(stringAttribute(attributes, kSecClass))) return errSecParam;
  // Call options are dropped first, so they neither take part in the duplicate check nor end up
  // stored.
  SecQuery item = storedAttributes(attributes);
  for (const auto& existing : items_) {
    if (sameIdentity(*existing.asDictionary(), item)) return errSecDuplicateItem;
  }
  PlistValue::Array items = items_;
  items.emplace_back(std::move(item));
  return persist(std::move(items));
}

OSStatus Keychain::update(const SecQuery& query, const SecQuery& changes) {
  std::lock_guard lock(mutex_);
  if (OSStatus fault = faultFor(KeychainOperation::Update); fault != errSecSuccess) return fault;
  // Changing the class would move the item to another set of identity keys, so it is refused.
  if (!isKnownClass(stringAttribute(query, kSecClass)) || changes.count(kSecClass)) return errSecParam;
  std::vector<size_t> found = matches(query);
  if (found.empty()) return errSecItemNotFound;
  PlistValue::Array items = items_;
  for (size_t index : found) {
    for (const auto& [key, value] : storedAttributes(changes)) (*items[index].asDictionary())[key] = value;
  }
  // Changes may make two items share an identity, for instance by giving one the account of
  // another. Every pair is checked, and on a clash nothing is stored.
  for (size_t i = 0; i < items.size(); ++i) {
    for (size_t j = i + 1; j < items.size(); ++j) {
      if (sameIdentity(*items[i].asDictionary(), *items[j].asDictionary())) return errSecDuplicateItem;
    }
  }
  return persist(std::move(items));
}

OSStatus Keychain::remove(const SecQuery& query) {
  std::lock_guard lock(mutex_);
  if (OSStatus fault = faultFor(KeychainOperation::Delete); fault != errSecSuccess) return fault;
  if (!isKnownClass(stringAttribute(query, kSecClass))) return errSecParam;
  std::vector<size_t> found = matches(query);
  if (found.empty()) return errSecItemNotFound;
  PlistValue::Array items;
  size_t next = 0;
  // A single pass against the sorted `found` skips matched indexes: with four items and found {1,
  // 3}, items 0 and 2 are kept.
  for (size_t i = 0; i < items_.size(); ++i) {
    if (next < found.size() && found[next] == i) {
      ++next;
      continue;
    }
    items.push_back(items_[i]);
  }
  return persist(std::move(items));
}

OSStatus SecItemCopyMatching(const SecQuery& query, PlistValue* result) {
  return Keychain::shared()->copyMatching(query, result);
}

OSStatus SecItemAdd(const SecQuery& attributes, PlistValue* result) {
  // No attributes are handed back; a given result is reset to an empty value.
  if (result != nullptr) *result = PlistValue();
  return Keychain::shared()->add(attributes);
}

OSStatus SecItemUpdate(const SecQuery& query, const SecQuery& attributesToUpdate) {
  return Keychain::shared()->update(query, attributesToUpdate);
}

OSStatus SecItemDelete(const SecQuery& query) { return Keychain::shared()->remove(query); }

}  // namespace platform
