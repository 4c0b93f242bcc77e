// Hand-made binary property lists, for tests that feed damaged ones to their readers.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace platform::testing {

// An ASCII string object of a binary property list (shorter than 256 bytes).
inline std::string asciiObject(const std::string& text) {
  if (text.size() < 15) return static_cast<char>(0x50 | text.size()) + text;
  return std::string("\x5F\x10", 2) + static_cast<char>(text.size()) + text;
}

// A binary property list of one dictionary {key: value}, both strings, from raw bytes.
inline std::string binaryDictionary(const std::string& key, const std::string& value) {
  std::string out = "bplist00";
  std::vector<size_t> offsets;
  offsets.push_back(out.size());
  out += std::string("\xD1\x01\x02", 3);
  offsets.push_back(out.size());
  out += asciiObject(key);
  offsets.push_back(out.size());
  out += asciiObject(value);
  const size_t table = out.size();
  for (size_t offset : offsets) out += static_cast<char>(offset);
  out += std::string(6, '\0') + '\x01' + '\x01';
  auto be64 = [&](uint64_t v) {
    for (int i = 7; i >= 0; --i) out += static_cast<char>((v >> (8 * i)) & 0xff);
  };
  be64(3);
  be64(0);
  be64(table);
  return out;
}

// A binary property list built object by object, for documents no writer would write: text
// holding a NUL, UTF-16 text, keys that meet. Each call adds one object and answers its index;
// bytes(top) gives the document (fewer than 256 objects, shorter than 64 KiB).
//
//   BinaryPlistBuilder plist;
//   auto top = plist.dictionary({{plist.ascii("k"), plist.ascii(std::string("a\0b", 3))}});
//   std::string file = plist.bytes(top);
class BinaryPlistBuilder {
 public:
  size_t ascii(const std::string& text) { return add(marker(0x50, text.size()) + text); }
  size_t utf16(const std::vector<uint16_t>& units) {
    std::string object = marker(0x60, units.size());
    for (uint16_t unit : units) {
      object += static_cast<char>(unit >> 8);
      object += static_cast<char>(unit & 0xff);
    }
    return add(object);
  }
  size_t integer(uint8_t value) { return add(std::string("\x10", 1) + static_cast<char>(value)); }
  size_t boolean(bool value) { return add(std::string(1, value ? '\x09' : '\x08')); }
  size_t array(const std::vector<size_t>& members) {
    std::string object = marker(0xA0, members.size());
    for (size_t member : members) object += static_cast<char>(member);
    return add(object);
  }
  size_t dictionary(const std::vector<std::pair<size_t, size_t>>& entries) {
    std::string object = marker(0xD0, entries.size());
    for (const auto& entry : entries) object += static_cast<char>(entry.first);
    for (const auto& entry : entries) object += static_cast<char>(entry.second);
    return add(object);
  }

  std::string bytes(size_t top) const {
    std::string out = "bplist00";
    std::vector<size_t> offsets;
    for (const auto& object : objects_) {
      offsets.push_back(out.size());
      out += object;
    }
    const size_t table = out.size();
    for (size_t offset : offsets) {
      out += static_cast<char>(offset >> 8);
      out += static_cast<char>(offset & 0xff);
    }
    out += std::string(6, '\0') + '\x02' + '\x01';
    auto be64 = [&](uint64_t v) {
      for (int i = 7; i >= 0; --i) out += static_cast<char>((v >> (8 * i)) & 0xff);
    };
    be64(objects_.size());
    be64(top);
    be64(table);
    return out;
  }

 private:
  static std::string marker(uint8_t kind, size_t length) {
    if (length < 15) return std::string(1, static_cast<char>(kind | length));
    return std::string(1, static_cast<char>(kind | 0x0f)) + "\x10" + static_cast<char>(length);
  }
  size_t add(std::string object) {
    objects_.push_back(std::move(object));
    return objects_.size() - 1;
  }

  std::vector<std::string> objects_;
};

}  // namespace platform::testing
