// Hand-made property lists, binary mostly, for tests that feed damaged ones to their readers.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace platform::testing {

// A binary property list of `objects` (each an object's bytes, its references `refWidth` bytes
// wide), `top` its top object: the offset table (4-byte offsets) and the trailer written after.
inline std::string binaryPlistFile(const std::vector<std::string>& objects, unsigned refWidth, uint64_t top = 0) {
  std::string out = "bplist00";
  std::vector<uint64_t> offsets;
  for (const auto& object : objects) {
    offsets.push_back(out.size());
    out += object;
  }
  const uint64_t table = out.size();
  auto bigEndian = [&](uint64_t value, unsigned width) {
    for (int i = static_cast<int>(width) - 1; i >= 0; --i) out += static_cast<char>((value >> (8 * i)) & 0xff);
  };
  for (uint64_t offset : offsets) bigEndian(offset, 4);
  out += std::string(6, '\0');
  out += static_cast<char>(4);
  out += static_cast<char>(refWidth);
  bigEndian(objects.size(), 8);
  bigEndian(top, 8);
  bigEndian(table, 8);
  return out;
}

// A binary property list built object by object, for documents no writer would write: text
// holding a NUL, UTF-16 text, keys that meet, values shared by reference. Each call adds one
// object and answers its index; bytes(top) gives the document (fewer than 256 objects).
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
  size_t data(const std::string& bytes) { return add(marker(0x40, bytes.size()) + bytes); }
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

  std::string bytes(size_t top) const { return binaryPlistFile(objects_, 1, top); }

 private:
  static std::string marker(uint8_t kind, size_t length) {
    if (length < 15) return std::string(1, static_cast<char>(kind | length));
    std::string out(1, static_cast<char>(kind | 0x0f));
    if (length < 256) return out + "\x10" + static_cast<char>(length);
    if (length < 65536) return out + "\x11" + static_cast<char>(length >> 8) + static_cast<char>(length & 0xff);
    out += "\x12";
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((length >> shift) & 0xff);
    return out;
  }
  size_t add(std::string object) {
    objects_.push_back(std::move(object));
    return objects_.size() - 1;
  }

  std::vector<std::string> objects_;
};

// A dictionary {"name": text with a byte above 0x7F, "nested": `depth` one-element arrays,
// each holding the next, around a string}: nested far deeper than a reader takes, beside text
// the quick reading of a file leaves to libplist.
inline std::string deeplyNestedDictionary(uint64_t depth) {
  auto reference = [](uint64_t object) {
    std::string out;
    for (int i = 3; i >= 0; --i) out += static_cast<char>((object >> (8 * i)) & 0xff);
    return out;
  };
  std::vector<std::string> objects = {"\xD2" + reference(1) + reference(3) + reference(2) + reference(4), "\x54name",
                                      "\x53\xC9t\xE9", "\x56nested"};
  for (uint64_t i = 0; i < depth; ++i) objects.push_back("\xA1" + reference(5 + i));
  objects.push_back("\x51x");
  return binaryPlistFile(objects, 4);
}

// A dictionary {"shared": `levels` arrays, each holding the next twice, around a string}: a
// file of 200 bytes or so whose tree, each shared array copied at each reference, holds
// 2^(levels + 1) values.
inline std::string sharedArraysDictionary(uint64_t levels) {
  std::vector<std::string> objects = {std::string("\xD1\x01\x02", 3), "\x56shared"};
  for (uint64_t i = 0; i < levels; ++i) {
    objects.push_back(std::string(1, '\xA2') + static_cast<char>(3 + i) + static_cast<char>(3 + i));
  }
  objects.push_back("\x51x");
  return binaryPlistFile(objects, 1);
}

// An XML property list of `head`, then `depth` arrays each holding the next, then, when
// `closed`, the arrays closed and `tail`: nested far past what any reader follows, either never
// closed or well-formed.
inline std::string nestedXmlArrays(const std::string& head, size_t depth, bool closed, const std::string& tail = "") {
  std::string xml = head;
  xml.reserve(head.size() + depth * 15 + tail.size());
  for (size_t i = 0; i < depth; ++i) xml += "<array>";
  if (!closed) return xml;
  for (size_t i = 0; i < depth; ++i) xml += "</array>";
  return xml + tail;
}

// A binary property list of one dictionary {key: value}, both strings, from raw bytes.
inline std::string binaryDictionary(const std::string& key, const std::string& value) {
  BinaryPlistBuilder plist;
  return plist.bytes(plist.dictionary({{plist.ascii(key), plist.ascii(value)}}));
}

// `count` distinct payloads of 24 bytes, each of which, written after `header` (a leaf's marker
// and length), gives the binary writer's leaf hash the same value (that of the first). The hash
// has no key and each of its steps can be undone, so each payload's last word is solved for
// from its first two; with `printable`, every byte is printable ASCII (second words are tried
// until the solved word is). The hash is modelled here as binaryLeafHash computes it: a test
// using these checks they do share it.
inline std::vector<std::string> payloadsSharingLeafHash(const std::string& header, size_t count, bool printable) {
  constexpr uint64_t kPrime = 0x100000001b3ull;
  uint64_t inverse = kPrime;  // kPrime's inverse modulo 2^64, by Newton's steps
  for (int i = 0; i < 6; ++i) inverse *= 2 - kPrime * inverse;
  auto step = [](uint64_t hash, uint64_t word) {
    hash = (hash ^ word) * kPrime;
    return hash ^ (hash >> 29);
  };
  uint64_t start = 0xcbf29ce484222325ull ^ (header.size() + 24);
  for (unsigned char byte : header) start = (start ^ byte) * kPrime;
  auto isPrintable = [](uint64_t word) {
    for (int i = 0; i < 8; ++i, word >>= 8) {
      if ((word & 0xFF) < 0x20 || (word & 0xFF) > 0x7E) return false;
    }
    return true;
  };
  // Printable words of a number, digit by digit in base 95.
  auto printableWord = [](uint64_t n) {
    uint64_t word = 0;
    for (int i = 0; i < 8; ++i, n /= 95) word |= (0x20 + n % 95) << (8 * i);
    return word;
  };
  const uint64_t first = printableWord(0), second = printableWord(1), third = printableWord(2);
  const uint64_t target = step(step(step(start, first), second), third);
  // The value before the last step's shift: x ^ (x >> 29) undone.
  const uint64_t beforeShift = target ^ (target >> 29) ^ (target >> 58);
  std::vector<std::string> payloads;
  uint64_t tries = 0;
  for (uint64_t i = 0; payloads.size() < count; ++i) {
    const uint64_t word1 = printableWord(i);
    uint64_t word2 = 0, word3 = 0;
    do {
      word2 = printable ? printableWord(0x9E3779B97F4A7C15ull * ++tries >> 11) : i;
      word3 = (beforeShift * inverse) ^ step(step(start, word1), word2);
    } while (printable && !isPrintable(word3));
    std::string payload(24, '\0');
    std::memcpy(payload.data(), &word1, 8);
    std::memcpy(payload.data() + 8, &word2, 8);
    std::memcpy(payload.data() + 16, &word3, 8);
    payloads.push_back(std::move(payload));
  }
  return payloads;
}

}  // namespace platform::testing
