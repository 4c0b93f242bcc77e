#include "Brivel/model/internal/plist_coding.h"

#include <cstring>
#include <string_view>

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
  if (!isBinaryPlist(bytes) || bytes.size() < kHeader + kTrailer) return std::nullopt;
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

// The elements of an XML document's top array, counted by their tags without reading them: past
// the prolog (declaration, document type, comments) and a <plist> start tag, the array's
// start tag, then every element that begins directly inside it. Comments, character sections
// and instructions are passed over. std::nullopt where the document takes another shape, ends
// first, or a tag holds a quote (an attribute value may hold a '>').
std::optional<std::uint64_t> xmlListCount(std::string_view text) {
  constexpr auto npos = std::string_view::npos;
  auto startsAt = [&](std::size_t at, std::string_view prefix) { return text.substr(at, prefix.size()) == prefix; };
  // Past markup opened at `at` and closed by `closing`; npos when it does not close.
  auto past = [&](std::size_t at, std::string_view closing) {
    const std::size_t end = text.find(closing, at);
    return end == npos ? npos : end + closing.size();
  };
  // Whether an element named `name` starts at `at`.
  auto element = [&](std::size_t at, std::string_view name) {
    if (!startsAt(at + 1, name) || at + 1 + name.size() >= text.size()) return false;
    const char after = text[at + 1 + name.size()];
    return after == '>' || after == '/' || after == ' ' || after == '\t' || after == '\r' || after == '\n';
  };
  std::size_t at = startsAt(0, "\xEF\xBB\xBF") ? 3 : 0;
  bool wrapped = false;
  while (true) {
    at = text.find_first_not_of(" \t\r\n", at);
    if (at == npos || text[at] != '<') return std::nullopt;
    if (startsAt(at, "<?")) {
      at = past(at, "?>");
    } else if (startsAt(at, "<!--")) {
      at = past(at + 4, "-->");
    } else if (startsAt(at, "<!DOCTYPE")) {
      const std::size_t end = past(at, ">");
      if (end == npos || text.substr(at, end - at).find('[') != npos) return std::nullopt;
      at = end;
    } else if (!wrapped && element(at, "plist")) {
      wrapped = true;
      at = past(at, ">");
      if (at == npos || text[at - 2] == '/') return std::nullopt;
    } else if (element(at, "array")) {
      const std::size_t end = text.find('>', at);
      if (end == npos || text.substr(at, end - at).find_first_of("\"'") != npos) return std::nullopt;
      if (text[end - 1] == '/') return 0;
      at = end + 1;
      break;
    } else {
      return std::nullopt;
    }
    if (at == npos) return std::nullopt;
  }
  std::uint64_t count = 0;
  std::size_t depth = 1;
  while (true) {
    at = text.find('<', at);
    if (at == npos) return std::nullopt;
    if (startsAt(at, "<!--")) {
      at = past(at + 4, "-->");
    } else if (startsAt(at, "<![CDATA[")) {
      at = past(at + 9, "]]>");
    } else if (startsAt(at, "<?")) {
      at = past(at, "?>");
    } else {
      const std::size_t end = text.find('>', at);
      if (end == npos || text.substr(at, end - at).find_first_of("\"'") != npos) return std::nullopt;
      if (text[at + 1] == '/') {
        if (--depth == 0) return count;
      } else {
        if (depth == 1) ++count;
        if (text[end - 1] != '/') ++depth;
      }
      at = end + 1;
    }
    if (at == npos) return std::nullopt;
  }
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

std::optional<std::uint64_t> listCount(const std::vector<std::uint8_t>& bytes) {
  if (isBinaryPlist(bytes)) {
    const auto head = listHead(bytes);
    if (!head) return std::nullopt;
    return head->count;
  }
  return xmlListCount(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace brivel::internal
