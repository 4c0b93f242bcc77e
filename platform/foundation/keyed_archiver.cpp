#include "platform/foundation/keyed_archiver.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <mutex>
#include <unordered_map>

#include "platform/foundation/binary_plist.h"

namespace platform {
namespace {

constexpr const char* kArchiverName = "NSKeyedArchiver";
constexpr int64_t kArchiveVersion = 100000;
constexpr const char* kRootKey = "root";
// Nesting deeper than this is refused rather than risking the stack.
constexpr size_t kMaximumDepth = 256;

// Keys beginning with "$" are the archive's own; a caller's such key gets one more "$".
std::string escapeKey(std::string_view key) {
  std::string escaped;
  if (!key.empty() && key.front() == '$') escaped.push_back('$');
  escaped.append(key);
  return escaped;
}

Error corruptError(const std::string& detail) {
  return Error(kCocoaErrorDomain, kCoderReadCorruptError,
               {{kErrorLocalizedDescriptionKey,
                 PlistValue("The data couldn't be read because it isn't in the correct format.")},
                {kErrorLocalizedFailureReasonKey, PlistValue(detail)}});
}

// Our own names for the mutable variants written by other archivers.
std::string_view familyOf(std::string_view className) {
  if (className == "NSMutableString") return kArchiveStringClass;
  if (className == "NSMutableData") return kArchiveDataClass;
  if (className == "NSMutableArray") return kArchiveArrayClass;
  if (className == "NSMutableDictionary") return kArchiveDictionaryClass;
  return className;
}

bool isBuiltinClass(std::string_view family) {
  return family == kArchiveStringClass || family == kArchiveDataClass || family == kArchiveArrayClass ||
         family == kArchiveDictionaryClass || family == kArchiveDateClass || family == kArchiveNumberClass ||
         family == "NSNull";
}

struct Registry {
  std::mutex mutex;
  std::map<std::string, KeyedClassRegistry::Factory, std::less<>> factories;
  uint64_t lookups = 0;
};

Registry& registry() {
  static Registry* instance = new Registry();
  return *instance;
}

}  // namespace

// ---- ArchiveValue ---------------------------------------------------------------------

const ArchiveValue* ArchiveValue::find(std::string_view key) const {
  const Dictionary* dictionary = asDictionary();
  if (!dictionary) return nullptr;
  auto it = dictionary->find(Key(std::string(key)));
  return it == dictionary->end() ? nullptr : &it->second;
}

const ArchiveValue* ArchiveValue::find(int64_t key) const {
  const Dictionary* dictionary = asDictionary();
  if (!dictionary) return nullptr;
  auto it = dictionary->find(Key(key));
  return it == dictionary->end() ? nullptr : &it->second;
}

std::string ArchiveValue::archiveClassName() const {
  switch (kind()) {
    case Kind::Null:
      return "";
    case Kind::Boolean:
    case Kind::Integer:
    case Kind::Real:
      return kArchiveNumberClass;
    case Kind::String:
      return kArchiveStringClass;
    case Kind::Data:
      return kArchiveDataClass;
    case Kind::Date:
      return kArchiveDateClass;
    case Kind::Array:
      return kArchiveArrayClass;
    case Kind::Dictionary:
      return kArchiveDictionaryClass;
    case Kind::Object:
      return (*asObject())->archiveClassName();
  }
  return "";
}

// ---- KeyedClassRegistry ---------------------------------------------------------------

void KeyedClassRegistry::registerClass(std::string className, Factory factory) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.factories[std::move(className)] = std::move(factory);
}

bool KeyedClassRegistry::isRegistered(std::string_view className) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  return r.factories.find(className) != r.factories.end();
}

KeyedClassRegistry::Factory KeyedClassRegistry::factory(std::string_view className) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  ++r.lookups;
  auto it = r.factories.find(className);
  return it == r.factories.end() ? nullptr : it->second;
}

uint64_t KeyedClassRegistry::lookups() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  return r.lookups;
}

// ---- KeyedArchiver --------------------------------------------------------------------

// The archive is kept as a flat object table until it is finished, then written as a binary
// property list in one pass: the same bytes as writing the tree of the keyed-archive layout,
// without building that tree.
struct KeyedArchiver::State {
  // Bytes kept for the archive (keys, text, data), at `offset`, `size` long in `bytes`.
  struct Span {
    size_t offset = 0;
    size_t size = 0;
  };

  // One entry of "$objects": a plain value, or a dictionary whose members are the fields
  // owned by it.
  enum class EntryKind : uint8_t { Boolean, Integer, Real, String, Data, Fields };
  struct Entry {
    EntryKind kind = EntryKind::Fields;
    int64_t integer = 0;  // Boolean, Integer
    double real = 0;
    Span span;  // String, Data
  };

  // One member of an entry's dictionary, or of "$top".
  enum class FieldKind : uint8_t { Uid, Integer, Boolean, Real, String, Uids, ClassChain };
  struct Field {
    uint64_t owner = 0;  // the entry, or kTopLevel
    uint64_t order = 0;  // a later field of the same key replaces an earlier one
    Span key;
    uint64_t keyStart = 0;  // the key's first 8 bytes, big-endian: orders most keys alone
    FieldKind kind = FieldKind::Uid;
    int64_t integer = 0;  // Uid, Integer, Boolean
    double real = 0;
    Span span;  // String and ClassChain: text in `bytes`; Uids: a range of `uids`
  };
  static constexpr uint64_t kTopLevel = std::numeric_limits<uint64_t>::max();

  std::string bytes;
  std::vector<Entry> objects;
  std::vector<Field> fields;
  std::vector<uint64_t> uids;
  // Indexes of `fields` by owner and key, each key once (see settleFields).
  std::vector<uint32_t> settled;
  std::vector<std::pair<std::string, uint64_t>> classReferences;
  // Objects already in the table; searched in order while few, through `objectIndex` after.
  std::vector<std::pair<const KeyedCoding*, uint64_t>> objectReferences;
  std::unordered_map<const KeyedCoding*, uint64_t> objectIndex;
  // Entry of each object being encoded; empty at the top level.
  std::vector<uint64_t> containers;
  bool finished = false;

  State() {
    bytes.reserve(1024);
    objects.reserve(32);
    fields.reserve(64);
    append(EntryKind::String, keep("$null"));
  }

  // Empty for the next archive, keeping the memory of the tables.
  void clear() {
    bytes.clear();
    objects.clear();
    fields.clear();
    uids.clear();
    settled.clear();
    classReferences.clear();
    objectReferences.clear();
    objectIndex.clear();
    containers.clear();
    leafNumbers.clear();
    collections.clear();
    numbers = 1;
    decodedSize = 0;
    depth = 0;
    unreadable = false;
    finished = false;
    append(EntryKind::String, keep("$null"));
  }
  // Whether the tables are small enough to keep for the thread's next archive.
  bool worthKeeping() const {
    constexpr size_t kKeptBytes = 1 << 16;
    constexpr size_t kKeptEntries = 1 << 10;
    return bytes.capacity() <= kKeptBytes && objects.capacity() <= kKeptEntries &&
           fields.capacity() <= kKeptEntries && uids.capacity() <= kKeptEntries && objectIndex.empty() &&
           leafNumbers.bucket_count() <= kKeptEntries && collections.bucket_count() <= kKeptEntries;
  }

  Span keep(std::string_view text) {
    Span span{bytes.size(), text.size()};
    bytes.append(text);
    return span;
  }
  Span keep(const std::vector<uint8_t>& data) {
    return keep(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
  }
  std::string_view text(Span span) const { return std::string_view(bytes).substr(span.offset, span.size); }

  uint64_t owner() const { return containers.empty() ? kTopLevel : containers.back(); }

  uint64_t append(EntryKind kind, int64_t integer = 0, double real = 0) {
    Entry& entry = objects.emplace_back();
    entry.kind = kind;
    entry.integer = integer;
    entry.real = real;
    return objects.size() - 1;
  }
  // Text or data.
  uint64_t append(EntryKind kind, Span span) {
    Entry& entry = objects.emplace_back();
    entry.kind = kind;
    entry.span = span;
    return objects.size() - 1;
  }

  Field& addField(uint64_t owner, std::string_view key, FieldKind kind) {
    Field& field = fields.emplace_back();
    field.owner = owner;
    field.order = fields.size();
    field.key = keep(key);
    for (size_t i = 0; i < 8; ++i) {
      field.keyStart = (field.keyStart << 8) | (i < key.size() ? static_cast<uint8_t>(key[i]) : 0);
    }
    field.kind = kind;
    return field;
  }
  void addUid(uint64_t owner, std::string_view key, uint64_t reference) {
    addField(owner, key, FieldKind::Uid).integer = static_cast<int64_t>(reference);
  }
  void addUids(uint64_t owner, std::string_view key, const std::vector<uint64_t>& references) {
    addField(owner, key, FieldKind::Uids).span = Span{uids.size(), references.size()};
    uids.insert(uids.end(), references.begin(), references.end());
  }
  // A caller's key: one beginning with "$" gets one more "$" (see escapeKey).
  Field& addCallerField(std::string_view key, FieldKind kind) {
    if (key.empty() || key.front() != '$') return addField(owner(), key, kind);
    return addField(owner(), escapeKey(key), kind);
  }

  uint64_t classReference(const std::string& className) {
    for (const auto& [name, reference] : classReferences) {
      if (name == className) return reference;
    }
    const uint64_t reference = append(EntryKind::Fields);
    addField(reference, "$classname", FieldKind::String).span = keep(className);
    addField(reference, "$classes", FieldKind::ClassChain).span = keep(className);
    classReferences.emplace_back(className, reference);
    return reference;
  }

  std::optional<uint64_t> knownObject(const KeyedCoding* object) const {
    if (!objectIndex.empty()) {
      auto it = objectIndex.find(object);
      return it == objectIndex.end() ? std::nullopt : std::optional(it->second);
    }
    for (const auto& [known, reference] : objectReferences) {
      if (known == object) return reference;
    }
    return std::nullopt;
  }
  void addObject(const KeyedCoding* object, uint64_t reference) {
    constexpr size_t kSearchedInOrder = 32;
    if (objectIndex.empty() && objectReferences.size() < kSearchedInOrder) {
      objectReferences.emplace_back(object, reference);
      return;
    }
    if (objectIndex.empty()) objectIndex.insert(objectReferences.begin(), objectReferences.end());
    objectIndex.emplace(object, reference);
  }

  // ---- Equal collections written once
  //
  // Other archivers share a value wherever it is referred to; reading one gives a copy at each
  // reference. So that writing such an archive back does not write every copy, an array or a
  // dictionary equal to one written before refers to that one. Equality is judged by a
  // number each value gets: equal leaves (by their content) and the same object get equal
  // numbers, and collections of the same kind whose members have equal numbers in turn.
  struct Encoded {
    uint64_t reference = 0;
    uint64_t number = 0;
  };
  std::unordered_map<std::string, uint64_t> leafNumbers;   // kind and content, its number
  std::unordered_map<std::string, Encoded> collections;    // kind and members' numbers
  uint64_t numbers = 1;  // 0 is null's
  // What the archive reads into and how deep, counted as the unarchiver counts them (see
  // KeyedUnarchiver::State::take): an archive it would refuse is not written.
  uint64_t decodedSize = 0;
  size_t depth = 0;
  bool unreadable = false;

  uint64_t leafNumber(char kind, std::string_view content) {
    std::string key(1, kind);
    key.append(content);
    auto [found, added] = leafNumbers.try_emplace(std::move(key), numbers);
    if (added) ++numbers;
    return found->second;
  }
  template <class T>
  uint64_t leafNumber(char kind, const T& scalar) {
    return leafNumber(kind, std::string_view(reinterpret_cast<const char*>(&scalar), sizeof scalar));
  }
  static void appendNumber(std::string& signature, uint64_t number) {
    signature.append(reinterpret_cast<const char*>(&number), sizeof number);
  }

  // The tables' lengths before a collection, to take it back when an equal one was written.
  struct Mark {
    size_t bytes, objects, fields, uids, classes, known;
  };
  Mark mark() const {
    return {bytes.size(), objects.size(), fields.size(), uids.size(), classReferences.size(),
            objectReferences.size() + objectIndex.size()};
  }
  // Takes back what was written since `at`, unless that holds a class or an object met for
  // the first time (which later references may need).
  bool takeBack(const Mark& at) {
    if (classReferences.size() != at.classes || objectReferences.size() + objectIndex.size() != at.known) return false;
    bytes.resize(at.bytes);
    objects.resize(at.objects);
    fields.resize(at.fields);
    uids.resize(at.uids);
    return true;
  }
  // The collection of `signature` just written at `reference`, or the equal one written before.
  Encoded collection(std::string signature, uint64_t reference, const Mark& at, bool& written) {
    if (auto found = collections.find(signature); found != collections.end() && takeBack(at)) {
      written = false;
      return found->second;
    }
    written = true;
    const Encoded encoded{reference, numbers++};
    collections.insert_or_assign(std::move(signature), encoded);
    return encoded;
  }

  uint64_t encode(const ArchiveValue& value, KeyedArchiver& archiver) { return encodeCounted(value, archiver).reference; }

  Encoded encodeCounted(const ArchiveValue& value, KeyedArchiver& archiver) {
    const std::string* text = value.asString();
    const ArchiveValue::Data* data = value.asData();
    const uint64_t payload = text ? text->size() : data ? data->size() : 0;
    if (depth >= kMaximumDepth ||
        !detail::TreeGrowth::add(decodedSize, detail::TreeGrowth::own() + payload)) {
      unreadable = true;
      return {};
    }
    ++depth;
    Encoded encoded;
    try {
      encoded = encodeValue(value, archiver);
    } catch (...) {
      --depth;
      throw;
    }
    --depth;
    return encoded;
  }

  Encoded encodeValue(const ArchiveValue& value, KeyedArchiver& archiver) {
    switch (value.kind()) {
      case ArchiveValue::Kind::Null:
        return {0, 0};
      case ArchiveValue::Kind::Boolean:
        return {append(EntryKind::Boolean, *value.asBool() ? 1 : 0), leafNumber('b', *value.asBool())};
      case ArchiveValue::Kind::Integer:
        return {append(EntryKind::Integer, *value.asInteger()), leafNumber('i', *value.asInteger())};
      case ArchiveValue::Kind::Real:
        return {append(EntryKind::Real, 0, *value.asReal()), leafNumber('r', *value.asReal())};
      case ArchiveValue::Kind::String:
        return {append(EntryKind::String, keep(*value.asString())), leafNumber('s', *value.asString())};
      case ArchiveValue::Kind::Data: {
        const auto& data = *value.asData();
        return {append(EntryKind::Data, keep(data)),
                leafNumber('d', std::string_view(reinterpret_cast<const char*>(data.data()), data.size()))};
      }
      case ArchiveValue::Kind::Date: {
        const uint64_t reference = append(EntryKind::Fields);
        addField(reference, "NS.time", FieldKind::Real).real = value.asDate()->timeIntervalSinceReferenceDate;
        addUid(reference, "$class", classReference(kArchiveDateClass));
        return {reference, leafNumber('t', value.asDate()->timeIntervalSinceReferenceDate)};
      }
      case ArchiveValue::Kind::Array: {
        const Mark at = mark();
        const uint64_t reference = append(EntryKind::Fields);
        std::vector<uint64_t> members;
        members.reserve(value.asArray()->size());
        std::string signature = "A";
        for (const auto& member : *value.asArray()) {
          const Encoded encoded = encodeCounted(member, archiver);
          members.push_back(encoded.reference);
          appendNumber(signature, encoded.number);
        }
        const uint64_t classRef = classReference(kArchiveArrayClass);
        bool written = false;
        const Encoded encoded = collection(std::move(signature), reference, at, written);
        if (!written) return encoded;
        addUids(reference, "NS.objects", members);
        addUid(reference, "$class", classRef);
        return encoded;
      }
      case ArchiveValue::Kind::Dictionary: {
        const Mark at = mark();
        const uint64_t reference = append(EntryKind::Fields);
        std::vector<uint64_t> keys;
        std::vector<uint64_t> members;
        keys.reserve(value.asDictionary()->size());
        members.reserve(value.asDictionary()->size());
        std::string keyNumbers = "D", memberNumbers;
        for (const auto& [key, member] : *value.asDictionary()) {
          // Each key is read as a value of its own.
          const std::string* name = std::get_if<std::string>(&key);
          if (!detail::TreeGrowth::add(decodedSize, detail::TreeGrowth::own() + (name ? name->size() : 0))) {
            unreadable = true;
          }
          if (name != nullptr) {
            keys.push_back(append(EntryKind::String, keep(*name)));
            appendNumber(keyNumbers, leafNumber('s', *name));
          } else {
            keys.push_back(append(EntryKind::Integer, std::get<int64_t>(key)));
            appendNumber(keyNumbers, leafNumber('i', std::get<int64_t>(key)));
          }
          const Encoded encoded = encodeCounted(member, archiver);
          members.push_back(encoded.reference);
          appendNumber(memberNumbers, encoded.number);
        }
        const uint64_t classRef = classReference(kArchiveDictionaryClass);
        bool written = false;
        const Encoded encoded = collection(keyNumbers + memberNumbers, reference, at, written);
        if (!written) return encoded;
        addUids(reference, "NS.keys", keys);
        addUids(reference, "NS.objects", members);
        addUid(reference, "$class", classRef);
        return encoded;
      }
      case ArchiveValue::Kind::Object: {
        const KeyedCoding* object = value.asObject()->get();
        if (auto known = knownObject(object)) return {*known, leafNumber('o', *known)};
        const uint64_t reference = append(EntryKind::Fields);
        addObject(object, reference);
        containers.push_back(reference);
        try {
          object->encodeWithCoder(archiver);
        } catch (...) {
          containers.pop_back();
          throw;
        }
        containers.pop_back();
        addUid(reference, "$class", classReference(object->archiveClassName()));
        return {reference, leafNumber('o', reference)};
      }
    }
    return {};
  }

  // ---- Writing the archive

  // Orders the fields by owner (entries in order, "$top" last) and each owner's by key, the
  // last one written of each key kept.
  void settleFields() {
    settled.resize(fields.size());
    for (size_t i = 0; i < fields.size(); ++i) settled[i] = static_cast<uint32_t>(i);
    std::sort(settled.begin(), settled.end(), [this](uint32_t left, uint32_t right) {
      const Field& a = fields[left];
      const Field& b = fields[right];
      if (a.owner != b.owner) return a.owner < b.owner;
      if (a.keyStart != b.keyStart) return a.keyStart < b.keyStart;
      const int order = text(a.key).compare(text(b.key));
      return order != 0 ? order < 0 : a.order < b.order;
    });
    auto sameKey = [this](uint32_t left, uint32_t right) {
      const Field& a = fields[left];
      const Field& b = fields[right];
      return a.owner == b.owner && a.keyStart == b.keyStart && text(a.key) == text(b.key);
    };
    size_t kept = 0;
    for (size_t i = 0; i < settled.size(); ++i) {
      if (i + 1 < settled.size() && sameKey(settled[i], settled[i + 1])) continue;  // replaced
      settled[kept++] = settled[i];
    }
    settled.resize(kept);
  }

  // The objects of the layout's tree, dictionary keys included (see BinaryPlistWriter).
  size_t objectCount() const {
    // The top dictionary, its four keys, "$archiver"'s value, "$objects", "$top", "$version".
    size_t count = 9 + objects.size();
    for (uint32_t index : settled) {
      const Field& field = fields[index];
      count += 2;  // key and value
      if (field.kind == FieldKind::Uids) count += field.span.size;
      if (field.kind == FieldKind::ClassChain) count += text(field.span) == kArchiveObjectClass ? 1 : 2;
    }
    return count;
  }

  std::optional<uint64_t> writeField(detail::BinaryPlistWriter& out, const Field& field) const {
    switch (field.kind) {
      case FieldKind::Uid:
        return out.uid(static_cast<uint64_t>(field.integer));
      case FieldKind::Integer:
        return out.integer(field.integer);
      case FieldKind::Boolean:
        return out.boolean(field.integer != 0);
      case FieldKind::Real:
        return out.real(field.real);
      case FieldKind::String:
        return out.string(text(field.span));
      case FieldKind::Uids: {
        const auto array = out.beginContainer();
        for (size_t i = 0; i < field.span.size; ++i) {
          auto ref = out.uid(uids[field.span.offset + i]);
          if (!ref) return std::nullopt;
          out.addMember(*ref);
        }
        return out.endArray(array);
      }
      case FieldKind::ClassChain: {
        const auto array = out.beginContainer();
        const std::string_view className = text(field.span);
        out.addMember(out.string(className));
        if (className != kArchiveObjectClass) out.addMember(out.string(kArchiveObjectClass));
        return out.endArray(array);
      }
    }
    return std::nullopt;
  }

  // The members of `owner`'s dictionary, from `*next` on in `settled`.
  std::optional<uint64_t> writeFields(detail::BinaryPlistWriter& out, uint64_t owner, size_t* next) const {
    const size_t first = *next;
    while (*next < settled.size() && fields[settled[*next]].owner == owner) ++*next;
    return out.dictionary(
        settled.begin() + static_cast<ptrdiff_t>(first), settled.begin() + static_cast<ptrdiff_t>(*next),
        [this](uint32_t index) { return text(fields[index].key); },
        [&](uint32_t index) { return writeField(out, fields[index]); });
  }

  std::optional<uint64_t> writeObjects(detail::BinaryPlistWriter& out, size_t* next) const {
    const auto array = out.beginContainer();
    for (uint64_t index = 0; index < objects.size(); ++index) {
      const Entry& entry = objects[index];
      std::optional<uint64_t> ref;
      switch (entry.kind) {
        case EntryKind::Boolean:
          ref = out.boolean(entry.integer != 0);
          break;
        case EntryKind::Integer:
          ref = out.integer(entry.integer);
          break;
        case EntryKind::Real:
          ref = out.real(entry.real);
          break;
        case EntryKind::String:
          ref = out.string(text(entry.span));
          break;
        case EntryKind::Data:
          ref = out.data(reinterpret_cast<const uint8_t*>(bytes.data()) + entry.span.offset, entry.span.size);
          break;
        case EntryKind::Fields:
          ref = writeFields(out, index, next);
          break;
      }
      if (!ref) return std::nullopt;
      out.addMember(*ref);
    }
    return out.endArray(array);
  }

  std::optional<std::vector<uint8_t>> write() {
    settleFields();
    // Each entry and field: a marker, a length or a value, references.
    detail::BinaryPlistWriter out(objectCount(), bytes.size() + 16 * (objects.size() + settled.size()));
    // The top dictionary's keys in order: "$archiver", "$objects", "$top", "$version".
    static constexpr std::string_view kTopKeys[] = {"$archiver", "$objects", "$top", "$version"};
    size_t next = 0;
    auto top = out.dictionary(std::begin(kTopKeys), std::end(kTopKeys), [](std::string_view key) { return key; },
                              [&](std::string_view key) -> std::optional<uint64_t> {
                                if (key == "$archiver") return out.string(kArchiverName);
                                if (key == "$objects") return writeObjects(out, &next);
                                if (key == "$top") return writeFields(out, kTopLevel, &next);
                                return out.integer(kArchiveVersion);
                              });
    if (!top || unreadable) return std::nullopt;
    std::vector<uint8_t> archive = out.finish(*top);
    // Nothing is written that the unarchiver would refuse.
    if (!detail::binaryPlistReadsBack(archive.data(), archive.size(), kMaximumPlistTreeBytes)) return std::nullopt;
    return archive;
  }
};

// The tables of the thread's last archiver serve its next one.
KeyedArchiver::KeyedArchiver() : state_(detail::ThreadSpare<State>::take()) {
  if (!state_) state_ = std::make_unique<State>();
}

KeyedArchiver::~KeyedArchiver() {
  if (state_->worthKeeping()) {
    state_->clear();
    detail::ThreadSpare<State>::give(std::move(state_));
  }
}

void KeyedArchiver::encodeObject(const ArchiveValue& value, std::string_view key) {
  const uint64_t reference = state_->encode(value, *this);
  state_->addCallerField(key, State::FieldKind::Uid).integer = static_cast<int64_t>(reference);
}

void KeyedArchiver::encodeInt64(int64_t value, std::string_view key) {
  state_->addCallerField(key, State::FieldKind::Integer).integer = value;
}

void KeyedArchiver::encodeBool(bool value, std::string_view key) {
  state_->addCallerField(key, State::FieldKind::Boolean).integer = value ? 1 : 0;
}

void KeyedArchiver::encodeDouble(double value, std::string_view key) {
  state_->addCallerField(key, State::FieldKind::Real).real = value;
}

std::optional<std::vector<uint8_t>> KeyedArchiver::finishEncoding(Error* error) {
  if (state_->finished) {
    if (error)
      *error =
          Error(kCocoaErrorDomain, kCoderInvalidValueError,
                {{kErrorLocalizedDescriptionKey, PlistValue("The archive was already finished.")}});
    return std::nullopt;
  }
  state_->finished = true;
  auto bytes = state_->write();
  if (!bytes && error) {
    *error = Error(kCocoaErrorDomain, kCoderInvalidValueError,
                   {{kErrorLocalizedDescriptionKey,
                     PlistValue("The archive could not be written as a property list.")}});
  }
  return bytes;
}

std::optional<std::vector<uint8_t>> KeyedArchiver::archivedData(const ArchiveValue& root,
                                                                Error* error) {
  auto fail = [&](const std::string& description) -> std::optional<std::vector<uint8_t>> {
    if (error) {
      *error = Error(kCocoaErrorDomain, kCoderInvalidValueError,
                     {{kErrorLocalizedDescriptionKey, PlistValue(description)}});
    }
    return std::nullopt;
  };
  KeyedArchiver archiver;
  try {
    archiver.encodeObject(root, kRootKey);
  } catch (const Exception& exception) {
    return fail("Archiving failed with exception " + exception.name() + ": " + exception.reason());
  } catch (const std::exception& exception) {
    return fail(std::string("Archiving failed: ") + exception.what());
  }
  return archiver.finishEncoding(error);
}

// ---- KeyedUnarchiver ------------------------------------------------------------------

// The archive is looked up in a flat table of its values: read straight from the bytes for
// the binary files this system writes, or taken from decodePlist's tree for every other
// form, so that both read alike.
struct KeyedUnarchiver::State {
  using Node = detail::PlistTable::Node;
  // The marks of "$objects" entries: not being read, being read, or an object of our own
  // classes read into decoded[mark - kDecoded].
  static constexpr uint32_t kUnread = 0, kInProgress = 1, kDecoded = 2;

  KeyedUnarchiver* owner = nullptr;
  std::vector<uint8_t> bytes;  // a copy of the archive, for an unarchiver that outlives its data
  PlistValue tree;             // the archive as decodePlist read it, when the table could not
  detail::PlistTable table;
  const Node* objects = nullptr;  // "$objects"
  const Node* top = nullptr;      // "$top"
  std::map<std::string, std::string, std::less<>> classMapping;  // archived name -> class name
  // Fields of each object whose factory is running; empty at the top level.
  std::vector<const Node*> containers;
  // Objects of our own classes already read, so that a shared one is read once and stays
  // shared. Every other value is a copy wherever it is referred to, and is read again there
  // (keeping a copy of each would hold every value once more for each container around it).
  struct Decoded {
    std::string className;  // the class it was read as, for later allowed-class checks
    ArchiveValue value;     // the object, or null when its factory made none
  };
  std::vector<Decoded> decoded;
  std::vector<uint32_t> marks;  // by reference
  size_t inProgress = 0;
  // What each class description read so far (by reference) resolves to: the class that reads
  // the objects naming it, found once however many objects name it.
  struct ResolvedClass {
    enum class Kind : uint8_t { unknown, builtin, registered };
    Kind kind = Kind::unknown;
    std::string name;  // the family or class read as; for an unknown class, its own name
    KeyedClassRegistry::Factory factory;
  };
  std::unordered_map<uint64_t, ResolvedClass> resolvedClasses;
  // What the values read so far take in memory, counted as TreeGrowth counts a property
  // list's tree: each value read (null too) and its text or data, at every reference to it,
  // except an object of our own classes, which is shared. References to one dictionary at
  // each of a few levels would read into billions of values: the read fails once they take
  // more than kMaximumPlistTreeBytes, whatever the archive's size.
  uint64_t decodedSize = 0;
  std::optional<Error> error;

  // Empty for the next archive, keeping the memory of the tables.
  void clear() {
    owner = nullptr;
    bytes.clear();
    tree = PlistValue();
    table.clear();
    objects = nullptr;
    top = nullptr;
    classMapping.clear();
    containers.clear();
    decoded.clear();
    marks.clear();
    inProgress = 0;
    resolvedClasses.clear();
    decodedSize = 0;
    error.reset();
  }
  // Whether the tables are small enough to keep for the thread's next archive.
  bool worthKeeping() const {
    constexpr size_t kKeptBytes = 1 << 16;
    constexpr size_t kKeptEntries = 1 << 10;
    return table.worthKeeping() && bytes.capacity() <= kKeptBytes && decoded.capacity() <= kKeptEntries &&
           marks.capacity() <= kKeptEntries && containers.capacity() <= kKeptEntries &&
           resolvedClasses.bucket_count() <= kKeptEntries;
  }

  // Reads the archive in `data` (which must outlive the reading); the reason when it is no
  // keyed archive.
  std::optional<std::string> open(const uint8_t* data, size_t size) {
    const Node* archive = nullptr;
    if (table.readBinary(data, size) == detail::PlistTable::Outcome::read) {
      archive = &table.root();
    } else {
      auto read = decodePlist(data, size);
      if (!read) return "the data is not a property list";
      tree = std::move(*read);
      archive = &table.flatten(tree);
    }
    const Node* archiver = table.find(*archive, "$archiver");
    objects = table.find(*archive, "$objects");
    top = table.find(*archive, "$top");
    if (!archiver || archiver->kind != PlistValue::Kind::String || table.text(*archiver) != kArchiverName) {
      return "the property list is not a keyed archive";
    }
    if (!objects || objects->kind != PlistValue::Kind::Array || objects->size == 0 || !top ||
        top->kind != PlistValue::Kind::Dictionary) {
      return "the keyed archive has no object table or top level";
    }
    marks.assign(objects->size, kUnread);
    decodedSize = 0;
    return std::nullopt;
  }

  const Node& current() const { return containers.empty() ? *top : *containers.back(); }

  const Node* field(std::string_view key) const {
    // Only a key beginning with "$" is stored under another name (see escapeKey).
    if (!key.empty() && key.front() == '$') return table.find(current(), escapeKey(key));
    return table.find(current(), key);
  }

  void fail(const std::string& detail) {
    if (!error) error = corruptError(detail);
  }

  // Counts `amount` more read; false (and the read failed) past the budget.
  bool take(uint64_t amount) {
    // Each amount is a value or the length of a text in the file: the sum cannot wrap.
    if (detail::TreeGrowth::add(decodedSize, amount)) return true;
    fail("the archive reads into more than an archive may take in memory");
    return false;
  }
  // How many more values the budget leaves room for.
  uint64_t valuesLeft() const {
    return (kMaximumPlistTreeBytes - std::min(decodedSize, kMaximumPlistTreeBytes)) / detail::TreeGrowth::own();
  }

  std::string_view mapped(std::string_view archivedName) const {
    auto it = classMapping.find(archivedName);
    return it == classMapping.end() ? archivedName : std::string_view(it->second);
  }

  static bool allows(const std::set<std::string>& classes, std::string_view family) {
    // The sets name a class or a few: looked through without making a key.
    return std::any_of(classes.begin(), classes.end(),
                       [&](const std::string& name) { return name == family || name == kArchiveObjectClass; });
  }

  std::optional<ArchiveValue> refuse(std::string_view className, const std::set<std::string>& classes) {
    std::string allowed;
    for (const auto& name : classes) allowed += (allowed.empty() ? "" : ", ") + name;
    fail("value of unexpected class '" + std::string(className) + "'; allowed classes are '" + allowed + "'");
    return std::nullopt;
  }

  // Reads the object a field refers to. std::nullopt for null and for failures (recorded).
  std::optional<ArchiveValue> decodeReference(const Node& field, const std::set<std::string>& classes) {
    if (error) return std::nullopt;
    if (field.kind != PlistValue::Kind::Uid) {
      fail("an object field holds no object reference");
      return std::nullopt;
    }
    return decodeObject(field.number, classes);
  }

  std::optional<ArchiveValue> decodeObject(uint64_t reference, const std::set<std::string>& classes) {
    if (error) return std::nullopt;
    // Each value read takes its place in what holds it, a null one too.
    if (!take(detail::TreeGrowth::own())) return std::nullopt;
    if (reference == 0) return std::nullopt;
    if (reference >= objects->size) {
      fail("object reference out of range");
      return std::nullopt;
    }
    const Node& object = table.member(*objects, reference);
    uint32_t& mark = marks[reference];
    if (mark >= kDecoded) {
      const Decoded& known = decoded[mark - kDecoded];
      if (known.value.isNull()) return std::nullopt;
      if (!allows(classes, known.className)) return refuse(known.className, classes);
      return known.value;
    }
    if (mark == kInProgress || inProgress >= kMaximumDepth) {
      fail(mark == kInProgress ? "the object graph refers to itself" : "the object graph is nested too deeply");
      return std::nullopt;
    }
    mark = kInProgress;
    ++inProgress;
    std::string className;
    bool registered = false;
    std::optional<ArchiveValue> result;
    const bool held = object.kind == PlistValue::Kind::String || object.kind == PlistValue::Kind::Data;
    if (take(held ? object.size : 0)) result = decodeFresh(object, classes, className, registered);
    --inProgress;
    marks[reference] = kUnread;
    if (error) return std::nullopt;
    if (registered) {
      decoded.push_back(Decoded{std::move(className), result ? *result : ArchiveValue()});
      marks[reference] = static_cast<uint32_t>(kDecoded + decoded.size() - 1);
    }
    return result;
  }

  // Reads an entry of "$objects"; `registered` tells that a class of our own read it.
  std::optional<ArchiveValue> decodeFresh(const Node& object, const std::set<std::string>& classes,
                                          std::string& className, bool& registered) {
    switch (object.kind) {
      case PlistValue::Kind::String:
        if (table.text(object) == "$null") return std::nullopt;
        className = kArchiveStringClass;
        if (!allows(classes, kArchiveStringClass)) return refuse(kArchiveStringClass, classes);
        return ArchiveValue(table.text(object));
      case PlistValue::Kind::Boolean:
      case PlistValue::Kind::Integer:
      case PlistValue::Kind::UnsignedInteger:
      case PlistValue::Kind::Real:
        className = kArchiveNumberClass;
        if (!allows(classes, kArchiveNumberClass)) return refuse(kArchiveNumberClass, classes);
        return numberOf(object);
      case PlistValue::Kind::Data:
        className = kArchiveDataClass;
        if (!allows(classes, kArchiveDataClass)) return refuse(kArchiveDataClass, classes);
        return ArchiveValue(dataOf(object));
      case PlistValue::Kind::Dictionary:
        return decodeClassed(object, classes, className, registered);
      default:
        fail("unexpected value in the object table");
        return std::nullopt;
    }
  }

  static ArchiveValue::Data dataOf(const Node& node) {
    const auto* data = reinterpret_cast<const uint8_t*>(node.bytes);
    return ArchiveValue::Data(data, data + node.size);
  }

  std::optional<ArchiveValue> numberOf(const Node& object) {
    switch (object.kind) {
      case PlistValue::Kind::Boolean:
        return ArchiveValue::boolean(object.number != 0);
      case PlistValue::Kind::Integer:
        return ArchiveValue::integer(static_cast<int64_t>(object.number));
      case PlistValue::Kind::Real:
        return ArchiveValue::real(object.real);
      default:
        fail("number out of range");  // an unsigned integer beyond the signed range
        return std::nullopt;
    }
  }

  // A number field as PlistValue::toInt64 and toDouble read it.
  static std::optional<int64_t> toInt64(const Node& field) {
    if (field.kind == PlistValue::Kind::Integer) return static_cast<int64_t>(field.number);
    if (field.kind == PlistValue::Kind::UnsignedInteger &&
        field.number <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      return static_cast<int64_t>(field.number);
    }
    return std::nullopt;
  }
  static std::optional<double> toDouble(const Node& field) {
    if (field.kind == PlistValue::Kind::Real) return field.real;
    if (field.kind == PlistValue::Kind::Integer) return static_cast<double>(static_cast<int64_t>(field.number));
    if (field.kind == PlistValue::Kind::UnsignedInteger) return static_cast<double>(field.number);
    return std::nullopt;
  }

  // The class that reads the objects of the class description at `reference` (an entry of
  // "$objects"): the first class of its chain that we know, its own class name first, then
  // its superclasses as "$classes" lists them. The allowed-class check judges that class,
  // never what the archive claims beyond it. nullptr (and the read failed) for a description
  // without a class name.
  const ResolvedClass* resolveClass(uint64_t reference) {
    if (auto known = resolvedClasses.find(reference); known != resolvedClasses.end()) return &known->second;
    const Node& description = table.member(*objects, reference);
    const Node* name = table.find(description, "$classname");
    if (!name || name->kind != PlistValue::Kind::String) {
      fail("an object has no readable class");
      return nullptr;
    }
    ResolvedClass resolved;
    const std::string_view ownName = table.text(*name);
    resolved.name = ownName;
    const Node* superclasses = table.find(description, "$classes");
    const uint64_t chainLength =
        1 + (superclasses && superclasses->kind == PlistValue::Kind::Array ? superclasses->size : 0);
    for (uint64_t i = 0; i < chainLength; ++i) {
      if (i > 0) {
        const Node& entry = table.member(*superclasses, i - 1);
        if (entry.kind != PlistValue::Kind::String || table.text(entry) == ownName) continue;
      }
      const std::string_view className = mapped(i == 0 ? ownName : table.text(table.member(*superclasses, i - 1)));
      const std::string_view family = familyOf(className);
      if (isBuiltinClass(family)) {
        resolved.kind = ResolvedClass::Kind::builtin;
        resolved.name = family;
        break;
      }
      if (auto factory = KeyedClassRegistry::factory(className)) {
        resolved.kind = ResolvedClass::Kind::registered;
        resolved.name = className;
        resolved.factory = std::move(factory);
        break;
      }
    }
    return &resolvedClasses.emplace(reference, std::move(resolved)).first->second;
  }

  std::optional<ArchiveValue> decodeClassed(const Node& object, const std::set<std::string>& classes,
                                            std::string& readAs, bool& registered) {
    const Node* uid = table.find(object, "$class");
    if (!uid || uid->kind != PlistValue::Kind::Uid || uid->number == 0 || uid->number >= objects->size) {
      fail("an object has no readable class");
      return std::nullopt;
    }
    const ResolvedClass* resolved = resolveClass(uid->number);
    if (!resolved) return std::nullopt;
    if (resolved->kind == ResolvedClass::Kind::unknown || !allows(classes, resolved->name)) {
      return refuse(resolved->name, classes);
    }
    readAs = resolved->name;
    if (resolved->kind == ResolvedClass::Kind::builtin) return decodeBuiltin(readAs, object, classes);
    registered = true;
    // A copy: the factory may change the class names (setClass), which resolves them anew.
    const KeyedClassRegistry::Factory factory = resolved->factory;
    return decodeRegistered(factory, object);
  }

  std::optional<ArchiveValue> decodeRegistered(const KeyedClassRegistry::Factory& factory, const Node& object);

  std::optional<ArchiveValue> decodeBuiltin(std::string_view family, const Node& object,
                                            const std::set<std::string>& classes) {
    if (family == "NSNull") return std::nullopt;
    if (family == kArchiveDateClass) {
      const Node* time = table.find(object, "NS.time");
      auto seconds = time ? toDouble(*time) : std::nullopt;
      if (!seconds || !std::isfinite(*seconds)) {
        fail("a date has no valid NS.time");
        return std::nullopt;
      }
      return ArchiveValue(Date{*seconds});
    }
    if (family == kArchiveStringClass) {
      const Node* text = table.find(object, "NS.string");
      if (text && text->kind == PlistValue::Kind::String) {
        if (!take(text->size)) return std::nullopt;
        return ArchiveValue(table.text(*text));
      }
      fail("a string has no NS.string");
      return std::nullopt;
    }
    if (family == kArchiveDataClass) {
      const Node* bytes = table.find(object, "NS.data");
      if (bytes && bytes->kind == PlistValue::Kind::Data) {
        if (!take(bytes->size)) return std::nullopt;
        return ArchiveValue(dataOf(*bytes));
      }
      fail("a data object has no NS.data");
      return std::nullopt;
    }
    if (family == kArchiveNumberClass) {
      fail("a number is stored as an object");
      return std::nullopt;
    }
    const Node* values = table.find(object, "NS.objects");
    if (!values || values->kind != PlistValue::Kind::Array) {
      fail("a collection has no NS.objects");
      return std::nullopt;
    }
    if (family == kArchiveArrayClass) {
      ArchiveValue::Array array;
      array.reserve(std::min(values->size, valuesLeft()));
      for (uint64_t i = 0; i < values->size; ++i) {
        auto element = decodeReference(table.member(*values, i), classes);
        if (error) return std::nullopt;
        array.push_back(element ? std::move(*element) : ArchiveValue());
      }
      return ArchiveValue(std::move(array));
    }
    // Dictionary.
    const Node* keys = table.find(object, "NS.keys");
    if (!keys || keys->kind != PlistValue::Kind::Array || keys->size != values->size) {
      fail("a dictionary's NS.keys do not match its NS.objects");
      return std::nullopt;
    }
    ArchiveValue::Dictionary dictionary;
    for (uint64_t i = 0; i < keys->size; ++i) {
      auto key = decodeReference(table.member(*keys, i), classes);
      if (error) return std::nullopt;
      std::optional<ArchiveValue::Key> dictionaryKey;
      if (key && key->asString()) dictionaryKey = *key->asString();
      if (key && key->asInteger()) dictionaryKey = *key->asInteger();
      if (!dictionaryKey) {
        fail("a dictionary key is neither a string nor an integer");
        return std::nullopt;
      }
      auto element = decodeReference(table.member(*values, i), classes);
      if (error) return std::nullopt;
      dictionary[std::move(*dictionaryKey)] = element ? std::move(*element) : ArchiveValue();
    }
    return ArchiveValue(std::move(dictionary));
  }
};

// The tables of the thread's last unarchiver serve its next one.
KeyedUnarchiver::KeyedUnarchiver() : state_(detail::ThreadSpare<State>::take()) {
  if (!state_) state_ = std::make_unique<State>();
  state_->owner = this;
}

KeyedUnarchiver::~KeyedUnarchiver() {
  if (state_->worthKeeping()) {
    state_->clear();
    detail::ThreadSpare<State>::give(std::move(state_));
  }
}

std::optional<ArchiveValue> KeyedUnarchiver::State::decodeRegistered(const KeyedClassRegistry::Factory& factory,
                                                                     const Node& object) {
  containers.push_back(&object);
  std::shared_ptr<KeyedCoding> made;
  try {
    made = factory(*owner);
  } catch (...) {
    containers.pop_back();
    throw;
  }
  containers.pop_back();
  if (error || !made) return std::nullopt;
  return ArchiveValue(std::move(made));
}

std::unique_ptr<KeyedUnarchiver> KeyedUnarchiver::forReadingFromData(const std::vector<uint8_t>& data,
                                                                     Error* error) {
  std::unique_ptr<KeyedUnarchiver> unarchiver(new KeyedUnarchiver());
  State& state = *unarchiver->state_;
  // The unarchiver may outlive `data`: it reads its own copy.
  state.bytes.assign(data.begin(), data.end());
  if (auto failure = state.open(state.bytes.data(), state.bytes.size())) {
    if (error) *error = corruptError(*failure);
    return nullptr;
  }
  return unarchiver;
}

void KeyedUnarchiver::setClass(std::string className, std::string forClassName) {
  state_->classMapping[std::move(forClassName)] = std::move(className);
  state_->resolvedClasses.clear();
}

bool KeyedUnarchiver::containsValue(std::string_view key) const {
  return state_->field(key) != nullptr;
}

std::optional<ArchiveValue> KeyedUnarchiver::decodeObjectOfClasses(
    const std::set<std::string>& classes, std::string_view key) {
  if (state_->error) return std::nullopt;
  const State::Node* field = state_->field(key);
  if (!field) return std::nullopt;
  return state_->decodeReference(*field, classes);
}

std::optional<std::string> KeyedUnarchiver::decodeString(std::string_view key) {
  static const std::set<std::string> classes{kArchiveStringClass};
  auto value = decodeObjectOfClasses(classes, key);
  return value && value->asString() ? std::optional(std::move(*value->asString())) : std::nullopt;
}

std::optional<std::vector<uint8_t>> KeyedUnarchiver::decodeData(std::string_view key) {
  static const std::set<std::string> classes{kArchiveDataClass};
  auto value = decodeObjectOfClasses(classes, key);
  return value && value->asData() ? std::optional(std::move(*value->asData())) : std::nullopt;
}

std::optional<Date> KeyedUnarchiver::decodeDate(std::string_view key) {
  static const std::set<std::string> classes{kArchiveDateClass};
  auto value = decodeObjectOfClasses(classes, key);
  return value && value->asDate() ? std::optional(*value->asDate()) : std::nullopt;
}

int64_t KeyedUnarchiver::decodeInt64(std::string_view key) {
  const State::Node* field = state_->field(key);
  if (!field) return 0;
  if (field->kind == PlistValue::Kind::Boolean) return field->number != 0 ? 1 : 0;
  if (auto value = State::toInt64(*field)) return *value;
  if (field->kind == PlistValue::Kind::Real) {
    const double value = field->real;
    if (std::isfinite(value) && value >= -9.2233720368547758e18 && value < 9.2233720368547758e18) {
      return static_cast<int64_t>(value);
    }
  }
  state_->fail("value for key '" + std::string(key) + "' is not a 64-bit integer");
  return 0;
}

int32_t KeyedUnarchiver::decodeInt32(std::string_view key) {
  int64_t value = decodeInt64(key);
  if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()) {
    state_->fail("value for key '" + std::string(key) + "' does not fit a 32-bit integer");
    return 0;
  }
  return static_cast<int32_t>(value);
}

bool KeyedUnarchiver::decodeBool(std::string_view key) {
  const State::Node* field = state_->field(key);
  if (!field) return false;
  if (field->kind == PlistValue::Kind::Boolean) return field->number != 0;
  if (auto value = State::toInt64(*field)) return *value != 0;
  state_->fail("value for key '" + std::string(key) + "' is not a boolean");
  return false;
}

double KeyedUnarchiver::decodeDouble(std::string_view key) {
  const State::Node* field = state_->field(key);
  if (!field) return 0;
  if (auto value = State::toDouble(*field)) return *value;
  state_->fail("value for key '" + std::string(key) + "' is not a number");
  return 0;
}

const std::optional<Error>& KeyedUnarchiver::error() const { return state_->error; }

void KeyedUnarchiver::failWithError(Error error) {
  if (!state_->error) state_->error = std::move(error);
}

std::optional<ArchiveValue> KeyedUnarchiver::unarchivedObjectOfClasses(
    const std::set<std::string>& classes, const std::vector<uint8_t>& data, Error* error) {
  // The unarchiver lives within this call: it reads `data` in place.
  std::unique_ptr<KeyedUnarchiver> unarchiver(new KeyedUnarchiver());
  if (auto failure = unarchiver->state_->open(data.data(), data.size())) {
    if (error) *error = corruptError(*failure);
    return std::nullopt;
  }
  std::optional<ArchiveValue> root;
  try {
    root = unarchiver->decodeObjectOfClasses(classes, kRootKey);
  } catch (const Exception& exception) {
    unarchiver->failWithError(corruptError("reading failed with exception " + exception.name() +
                                           ": " + exception.reason()));
  }
  if (unarchiver->error()) {
    if (error) *error = *unarchiver->error();
    return std::nullopt;
  }
  return root;
}

}  // namespace platform
