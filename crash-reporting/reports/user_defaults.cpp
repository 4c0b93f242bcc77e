#include "crash-reporting/reports/user_defaults.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <mutex>
#include <set>
#include <string_view>

#include "crash-reporting/core/internal_log.h"
#include "platform/dispatch/queue.h"
#include "platform/foundation/data_notices.h"
#include "platform/foundation/defaults.h"
#include "platform/foundation/paths.h"
#include "platform/process_state/process_state.h"

namespace {

struct SharedInstance {
  std::mutex mutex;
  std::shared_ptr<CRUserDefaults> instance;
};

SharedInstance& sharedInstance() {
  static SharedInstance shared;
  return shared;
}

// One piece of markup of an XML document: a start, end or empty-element tag with its name, or
// anything else (a comment, declaration, document type or character section).
struct XmlTag {
  enum class Kind { start, end, empty, other };
  Kind kind = Kind::other;
  std::string_view name;
  size_t begin = 0;
  size_t end = 0;  // past its last byte
};

// The next markup at or after `at`, past the text before it; nullopt at the document's end or
// where markup does not close.
std::optional<XmlTag> nextXmlTag(std::string_view xml, size_t at) {
  const size_t begin = xml.find('<', at);
  if (begin == std::string_view::npos) return std::nullopt;
  const std::string_view rest = xml.substr(begin);
  auto through = [&](std::string_view closing, size_t from) -> std::optional<XmlTag> {
    const size_t found = xml.find(closing, begin + from);
    if (found == std::string_view::npos) return std::nullopt;
    return XmlTag{XmlTag::Kind::other, {}, begin, found + closing.size()};
  };
  if (rest.starts_with("<!--")) return through("-->", 4);
  if (rest.starts_with("<![CDATA[")) return through("]]>", 9);
  if (rest.starts_with("<?")) return through("?>", 2);
  if (rest.starts_with("<!")) return through(">", 2);
  const size_t close = xml.find('>', begin);
  if (close == std::string_view::npos) return std::nullopt;
  XmlTag tag;
  tag.begin = begin;
  tag.end = close + 1;
  const bool ending = rest.size() > 1 && rest[1] == '/';
  const size_t nameBegin = begin + (ending ? 2 : 1);
  size_t nameEnd = nameBegin;
  while (nameEnd < close && xml[nameEnd] != '/' && xml[nameEnd] != ' ' && xml[nameEnd] != '\t' &&
         xml[nameEnd] != '\n' && xml[nameEnd] != '\r') {
    ++nameEnd;
  }
  tag.name = xml.substr(nameBegin, nameEnd - nameBegin);
  tag.kind = ending ? XmlTag::Kind::end : xml[close - 1] == '/' ? XmlTag::Kind::empty : XmlTag::Kind::start;
  return tag;
}

// The next tag that is an element's (comments and the like passed over).
std::optional<XmlTag> nextXmlElementTag(std::string_view xml, size_t at) {
  auto tag = nextXmlTag(xml, at);
  while (tag && tag->kind == XmlTag::Kind::other) tag = nextXmlTag(xml, tag->end);
  return tag;
}

// Where the element that `start` opens ends (past its end tag); nullopt where the document ends
// first or an end tag names another element.
std::optional<size_t> xmlElementEnd(std::string_view xml, const XmlTag& start) {
  if (start.kind == XmlTag::Kind::empty) return start.end;
  if (start.kind != XmlTag::Kind::start) return std::nullopt;
  std::vector<std::string_view> open{start.name};
  for (auto tag = nextXmlElementTag(xml, start.end); tag; tag = nextXmlElementTag(xml, tag->end)) {
    if (tag->kind == XmlTag::Kind::start) {
      open.push_back(tag->name);
    } else if (tag->kind == XmlTag::Kind::end) {
      if (tag->name != open.back()) return std::nullopt;
      open.pop_back();
      if (open.empty()) return tag->end;
    }
  }
  return std::nullopt;
}

// The entries of a damaged XML property list whose top value is a dictionary, each read from its
// own bytes: damage in one entry's value costs that entry, and the walk ends where the
// structure can no longer be followed (the document cut short, an end tag out of place), or
// after the first kMostEntriesRead entries (this store holds a handful). A key found twice with
// different values is lost. Each entry is read once, so the work is linear in the file.
constexpr size_t kMostEntriesRead = 1000;

struct ReadableEntries {
  platform::PlistValue::Dictionary entries;
  std::vector<std::string> leftOut;
};

ReadableEntries readableEntriesOfXml(std::string_view xml) {
  ReadableEntries readable;
  // Each entry is read as a document of its own, under the file's declaration (which names its
  // encoding). A declaration this long is not one this system writes: nothing is read.
  std::string_view declaration;
  auto tag = nextXmlTag(xml, 0);
  if (tag && tag->kind == XmlTag::Kind::other && xml.substr(tag->begin).starts_with("<?xml")) {
    declaration = xml.substr(tag->begin, tag->end - tag->begin);
    if (declaration.size() > 256) return readable;
  }
  if (tag && tag->kind == XmlTag::Kind::other) tag = nextXmlElementTag(xml, tag->end);
  if (tag && tag->kind == XmlTag::Kind::start && tag->name == "plist") tag = nextXmlElementTag(xml, tag->end);
  if (!tag || tag->kind != XmlTag::Kind::start || tag->name != "dict") return readable;

  const std::string head = std::string(declaration) + "<plist version=\"1.0\"><dict>";
  std::set<std::string, std::less<>> conflicting;
  size_t entries = 0;
  for (auto key = nextXmlElementTag(xml, tag->end);
       key && key->kind == XmlTag::Kind::start && key->name == "key" && entries++ < kMostEntriesRead;) {
    const auto keyEnd = xmlElementEnd(xml, *key);
    const auto value = keyEnd ? nextXmlElementTag(xml, *keyEnd) : std::nullopt;
    const auto valueEnd = value ? xmlElementEnd(xml, *value) : std::nullopt;
    if (!valueEnd) break;
    std::string document = head;
    document.append(xml.substr(key->begin, *valueEnd - key->begin));
    document += "</dict></plist>";
    std::vector<std::string> leftOut;
    auto entry = platform::decodePlist(reinterpret_cast<const uint8_t*>(document.data()), document.size(), &leftOut);
    readable.leftOut.insert(readable.leftOut.end(), leftOut.begin(), leftOut.end());
    if (entry && entry->asDictionary() != nullptr) {
      for (auto& [name, read] : *entry->asDictionary()) {
        if (conflicting.contains(name)) continue;
        const auto [at, inserted] = readable.entries.try_emplace(name, read);
        if (!inserted && !(at->second == read)) {
          readable.entries.erase(at);
          conflicting.insert(name);
        }
      }
    }
    key = nextXmlElementTag(xml, *valueEnd);
  }
  return readable;
}

}  // namespace

std::shared_ptr<CRUserDefaults> CRUserDefaults::standardUserDefaults() {
  SharedInstance& shared = sharedInstance();
  std::lock_guard lock(shared.mutex);
  if (!shared.instance) {
    platform::addProcessStateReset(+[] {
      SharedInstance& fresh = sharedInstance();
      std::lock_guard freshLock(fresh.mutex);
      fresh.instance.reset();
    });
    shared.instance = std::make_shared<CRUserDefaults>();
  }
  return shared.instance;
}

CRUserDefaults::CRUserDefaults()
    : serialDictionaryQueue_(platform::DispatchQueue::makeSerial("dod.uzeruzaravi.CRUserDefaults.access")),
      synchronizationQueue_(platform::DispatchQueue::makeSerial("dod.uzeruzaravi.CRUserDefaults.io")) {
  serialDictionaryQueue_->sync([this] {
    const auto directory = platform::FileLocations::applicationSupportDirectory() / "dod.uzeruzaravi";
    directoryPath_ = directory.string();
    filePath_ = (directory / "CRUserDefaults.plist").string();
  });
  auto loaded = loadDefaults();
  serialDictionaryQueue_->sync([&] {
    persistedDataDictionary_ = loaded.value_or(platform::PlistValue::Dictionary{});
    dataDictionary_ = persistedDataDictionary_;
  });
}

std::optional<platform::PlistValue> CRUserDefaults::objectForKey(std::string_view key) const {
  return serialDictionaryQueue_->syncResult([&]() -> std::optional<platform::PlistValue> {
    const auto found = dataDictionary_.find(key);
    if (found == dataDictionary_.end()) return std::nullopt;
    return found->second;
  });
}

platform::PlistValue::Dictionary CRUserDefaults::dictionaryRepresentation() const {
  return serialDictionaryQueue_->syncResult([&] { return dataDictionary_; });
}

void CRUserDefaults::setObject(platform::PlistValue value, std::string_view key) {
  if (value.isNull()) {
    removeObjectForKey(key);
    return;
  }
  if (!platform::isPlistEncodable(value)) {
    CRConsoleError("Cannot store a value for key %.*s that is not a property list", static_cast<int>(key.size()),
                   key.data());
    return;
  }
  serialDictionaryQueue_->sync([&] { dataDictionary_.insert_or_assign(std::string(key), std::move(value)); });
}

void CRUserDefaults::removeObjectForKey(std::string_view key) {
  serialDictionaryQueue_->sync([&] {
    const auto found = dataDictionary_.find(key);
    if (found != dataDictionary_.end()) dataDictionary_.erase(found);
  });
}

void CRUserDefaults::removeAllObjects() {
  serialDictionaryQueue_->sync([&] { dataDictionary_.clear(); });
}

std::optional<std::string> CRUserDefaults::stringForKey(std::string_view key) const {
  const auto value = objectForKey(key);
  if (!value || value->asString() == nullptr) return std::nullopt;
  return *value->asString();
}

bool CRUserDefaults::boolForKey(std::string_view key) const {
  const auto value = objectForKey(key);
  if (!value || !value->isNumber()) return false;
  if (const bool* flag = value->asBool()) return *flag;
  if (const auto number = value->toDouble()) return *number != 0;
  return false;
}

int64_t CRUserDefaults::integerForKey(std::string_view key) const {
  const auto value = objectForKey(key);
  if (!value || !value->isNumber()) return 0;
  if (const bool* flag = value->asBool()) return *flag ? 1 : 0;
  if (const auto number = value->toInt64()) return *number;
  // A real that no 64-bit integer holds (not finite, or out of range) is no setting at all.
  if (const auto number = value->toDouble(); number && std::isfinite(*number) && *number >= -0x1p63 &&
                                              *number < 0x1p63) {
    return static_cast<int64_t>(*number);
  }
  return 0;
}

void CRUserDefaults::setString(std::optional<std::string> value, std::string_view key) {
  setObject(value ? platform::PlistValue(std::move(*value)) : platform::PlistValue(), key);
}

void CRUserDefaults::setBool(bool value, std::string_view key) { setObject(platform::PlistValue(value), key); }

void CRUserDefaults::setInteger(int64_t value, std::string_view key) {
  setObject(platform::PlistValue(static_cast<long long>(value)), key);
}

bool CRUserDefaults::synchronize() {
  // The snapshot to write, taken with the test for a change so that both see one content.
  // Snapshots are numbered in the order taken, so that writes from racing threads keep it.
  struct Snapshot {
    platform::PlistValue::Dictionary content;
    uint64_t generation = 0;
  };
  std::function<void()> willWrite;
  std::optional<Snapshot> snapshot = serialDictionaryQueue_->syncResult([&]() -> std::optional<Snapshot> {
    if (persistedDataDictionary_ == dataDictionary_) {
      synchronizeWroteToDisk_ = false;
      return std::nullopt;
    }
    willWrite = willWriteHook_;
    return Snapshot{dataDictionary_, ++snapshotGeneration_};
  });
  if (!snapshot) return true;
  if (willWrite) willWrite();

  const bool written = synchronizationQueue_->syncResult([&] {
    // A newer snapshot is on disk already: it holds this one's changes and the later ones.
    if (snapshot->generation < writtenGeneration_) return true;
    if (!std::filesystem::is_directory(directoryPath_)) {
      std::error_code error;
      std::filesystem::create_directories(directoryPath_, error);
      if (error) CRConsoleError("Failed to create directory with error: %s", error.message().c_str());
    }
    const auto bytes = platform::encodePlist(platform::PlistValue(snapshot->content), platform::PlistFormat::Xml);
    if (bytes && platform::writeFileAtomically(filePath_, *bytes).ok()) {
      writtenGeneration_ = snapshot->generation;
      return true;
    }
    CRConsoleError("Unable to open file for writing at path %s", filePath_.c_str());
    return false;
  });

  serialDictionaryQueue_->sync([&] {
    synchronizeWroteToDisk_ = written;
    // What is on disk now is the newest snapshot written, not whatever was set meanwhile.
    if (written && snapshot->generation > persistedGeneration_) {
      persistedDataDictionary_ = std::move(snapshot->content);
      persistedGeneration_ = snapshot->generation;
    }
  });
  return written;
}

bool CRUserDefaults::synchronizeWroteToDisk() const {
  return serialDictionaryQueue_->syncResult([&] { return synchronizeWroteToDisk_; });
}

void CRUserDefaults::setSynchronizeWroteToDisk(bool wrote) {
  serialDictionaryQueue_->sync([&] { synchronizeWroteToDisk_ = wrote; });
}

void CRUserDefaults::setWillWriteHookForTesting(std::function<void()> hook) {
  serialDictionaryQueue_->sync([&] { willWriteHook_ = std::move(hook); });
}

std::optional<platform::PlistValue::Dictionary> CRUserDefaults::loadDefaults() {
  return synchronizationQueue_->syncResult([&]() -> std::optional<platform::PlistValue::Dictionary> {
    loadedDamaged_ = false;
    keysReadFromDamage_.clear();
    placesLeftOut_.clear();
    std::error_code error;
    const auto status = std::filesystem::symlink_status(filePath_, error);
    if (status.type() == std::filesystem::file_type::directory) {
      CRConsoleError("Found directory where file expected. Removing conflicting directory");
      std::filesystem::remove_all(filePath_, error);
      if (error) CRConsoleError("Error removing conflicting directory: %s", error.message().c_str());
      return std::nullopt;
    }
    if (!std::filesystem::exists(status)) return std::nullopt;
    // A file larger than any property list may read into is set aside unread.
    const bool oversized = std::filesystem::file_size(filePath_, error) > platform::kMaximumPlistTreeBytes && !error;
    const auto bytes = oversized ? std::nullopt : platform::readFileContents(filePath_);
    auto value = bytes ? platform::decodePlist(*bytes, &placesLeftOut_) : std::nullopt;
    std::optional<platform::PlistValue::Dictionary> read;
    if (!value || value->asDictionary() == nullptr) {
      CRConsoleError("Failed to read existing UserDefaults file");
      loadedDamaged_ = true;
      placesLeftOut_.clear();
      // What cannot be read is kept, rather than written over at the next synchronize, and
      // said; a file that could not be opened at all is left where it is.
      if (bytes || oversized) {
        platform::moveDamagedFileAside(filePath_, "the crash reporting settings");
      }
      // What of it can still be read is kept.
      const std::string_view text =
          bytes ? std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()) : std::string_view();
      // Of a binary file nothing is read: its object table is found from its end.
      if (bytes && !text.starts_with("bplist")) {
        ReadableEntries readable = readableEntriesOfXml(text);
        placesLeftOut_ = std::move(readable.leftOut);
        if (!readable.entries.empty()) {
          CRConsoleError("Kept the %d entries of the damaged UserDefaults file that could still be read",
                         static_cast<int>(readable.entries.size()));
          for (const auto& entry : readable.entries) keysReadFromDamage_.push_back(entry.first);
          read = std::move(readable.entries);
        }
      }
    } else {
      read = std::move(*value->asDictionary());
    }
    for (const auto& place : placesLeftOut_) {
      CRConsoleError("%s", platform::plistValueLeftOutMessage(filePath_, place).c_str());
    }
    return read;
  });
}

bool CRUserDefaults::mayHaveLostAtLoad(std::string_view key) const {
  return synchronizationQueue_->syncResult([&] {
    // A place names its keys from the top, joined by "." (an array element as "[index]").
    for (const auto& place : placesLeftOut_) {
      if (place.starts_with(key) && (place.size() == key.size() || place[key.size()] == '.' || place[key.size()] == '[')) {
        return true;
      }
    }
    return loadedDamaged_ &&
           std::find(keysReadFromDamage_.begin(), keysReadFromDamage_.end(), key) == keysReadFromDamage_.end();
  });
}

void CRUserDefaults::migrateFromNSUserDefaults(const std::vector<std::string>& keys) {
  const auto standard = platform::UserDefaults::standard();
  bool moved = false;
  for (const auto& key : keys) {
    if (auto value = standard->object(key)) {
      setObject(std::move(*value), key);
      moved = true;
    }
  }
  if (!moved || !synchronize()) return;
  for (const auto& key : keys) (void)standard->remove(key);
  (void)standard->synchronize();
}

std::optional<platform::PlistValue> CRUserDefaults::objectForKeyByMigratingFromNSUserDefaults(
    const std::optional<std::string>& key) {
  if (!key) return std::nullopt;
  if (auto value = objectForKey(*key)) return value;
  const auto standard = platform::UserDefaults::standard();
  auto value = standard->object(*key);
  if (!value) return std::nullopt;
  setObject(*value, *key);
  if (synchronize()) {
    (void)standard->remove(*key);
    (void)standard->synchronize();
  }
  return value;
}
