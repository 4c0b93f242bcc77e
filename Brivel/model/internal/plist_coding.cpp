#include "Brivel/model/internal/plist_coding.h"

#include <cstring>

namespace brivel::internal {

namespace {

// A big-endian unsigned integer of `size` bytes (at most 8).
std::uint64_t bigEndian(const std::uint8_t* at, std::size_t size) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < size; ++i) value = (value << 8) | at[i];
  return value;
}

// What a binary property list's trailer and top array say, read without reading an object.
struct ListHead {
  std::uint64_t count = 0;
  std::size_t offsetSize = 0, refSize = 0;
};

// The head of a list stored as a binary property list whose top object is an array; none for
// bytes of another form, or a trailer that does not describe the file (the reader refuses it).
std::optional<ListHead> listHead(const std::vector<std::uint8_t>& bytes) {
  constexpr std::size_t kHeader = 8, kTrailer = 32;
  if (bytes.size() < kHeader + kTrailer || std::memcmp(bytes.data(), "bplist00", kHeader) != 0) return std::nullopt;
  const std::uint8_t* trailer = bytes.data() + bytes.size() - kTrailer;
  const std::size_t offsetSize = trailer[6], refSize = trailer[7];
  const std::uint64_t objects = bigEndian(trailer + 8, 8), top = bigEndian(trailer + 16, 8),
                      table = bigEndian(trailer + 24, 8);
  const std::uint64_t end = bytes.size() - kTrailer;
  if (offsetSize == 0 || offsetSize > 8 || refSize == 0 || refSize > 8 || top >= objects || table > end ||
      objects > (end - table) / offsetSize) {
    return std::nullopt;
  }
  const std::uint64_t rootAt = bigEndian(bytes.data() + table + top * offsetSize, offsetSize);
  if (rootAt < kHeader || rootAt >= end || bytes[rootAt] >> 4 != 0xA) return std::nullopt;
  std::uint64_t count = bytes[rootAt] & 0x0F;
  if (count == 0x0F) {
    // The count follows as an integer object of 1, 2, 4 or 8 bytes.
    if (rootAt + 1 >= end || bytes[rootAt + 1] >> 4 != 0x1) return std::nullopt;
    const std::size_t size = std::size_t{1} << (bytes[rootAt + 1] & 0x0F);
    if (size > 8 || rootAt + 2 + size > end) return std::nullopt;
    count = bigEndian(bytes.data() + rootAt + 2, size);
  }
  return ListHead{count, offsetSize, refSize};
}

}  // namespace

bool recordsFitFile(const std::vector<std::uint8_t>& bytes, std::uint64_t members) {
  // Bytes of another form are the reader's to judge.
  const auto head = listHead(bytes);
  if (!head) return true;
  // A record of its own takes its marker, a reference to each key and each value, its entry in
  // the offset table and its reference in the list.
  const std::uint64_t perRecord = 1 + 2 * members * head->refSize + head->offsetSize + head->refSize;
  return head->count <= bytes.size() / perRecord;
}

bool isBinaryPlist(const std::vector<std::uint8_t>& bytes) {
  return bytes.size() >= 8 && std::memcmp(bytes.data(), "bplist00", 8) == 0;
}

std::optional<std::uint64_t> binaryListCount(const std::vector<std::uint8_t>& bytes) {
  const auto head = listHead(bytes);
  if (!head) return std::nullopt;
  return head->count;
}

}  // namespace brivel::internal
