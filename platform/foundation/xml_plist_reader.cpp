#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/foundation/binary_plist.h"
#include "platform/foundation/text.h"
#include "platform/foundation/xml_plist.h"

namespace platform::detail {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool isNameByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == ':' ||
         c == '.' || c == '-';
}

void appendUtf8(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The character an entity ("lt", "#60", "#x3C") stands for, read as libplist reads it: a
// character reference of at most 8 characters between '&' and ';', its digits as strtoull
// takes them (space and a sign before them, "0x" after the "x" of a hexadecimal one). False
// for one libplist refuses; `c` is 0 for a NUL (libplist refuses the whole document for it;
// the scan takes it as a NUL in the text, which costs the value that holds it alone).
bool entityCharacter(std::string_view name, uint32_t& c) {
  static constexpr std::pair<std::string_view, char> kNamed[] = {
      {"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"quot", '"'}, {"apos", '\''}};
  for (const auto& [entity, character] : kNamed) {
    if (name == entity) {
      c = static_cast<unsigned char>(character);
      return true;
    }
  }
  if (name.size() < 2 || name.size() > 8 || name[0] != '#') return false;
  const bool hex = name[1] == 'x' || name[1] == 'X';
  if (hex && name.size() < 3) return false;
  const std::string_view digits = name.substr(hex ? 2 : 1);
  if (digits.find('\0') != std::string_view::npos) return false;
  char copy[9] = {};
  digits.copy(copy, digits.size());
  char* end = nullptr;
  const unsigned long long value = std::strtoull(copy, &end, hex ? 16 : 10);
  if (end != copy + digits.size() || value > 0x10FFFF) return false;
  c = static_cast<uint32_t>(value);
  return true;
}

// The entity at `at` (a '&') of `text` up to `to`: its length with the '&' and ';', and its
// character; 0 when it is none libplist reads.
size_t entityAt(std::string_view text, size_t at, size_t to, uint32_t& c) {
  // The longest one libplist reads is 8 characters between '&' and ';'.
  const size_t semicolon = text.substr(at, std::min<size_t>(to - at, 10)).find(';');
  if (semicolon == std::string_view::npos || !entityCharacter(text.substr(at + 1, semicolon - 1), c)) return 0;
  return semicolon + 1;
}

class Scanner {
 public:
  Scanner(const uint8_t* bytes, size_t size, uint64_t treeBytes)
      : text_(reinterpret_cast<const char*>(bytes), size), treeBytes_(treeBytes) {}

  XmlPlistScan run() {
    using Outcome = XmlPlistScan::Outcome;
    size_t at = 0;
    while (at < text_.size()) {
      Element* leaf = !open_.empty() && open_.back().kind == Kind::leaf ? &open_.back() : nullptr;
      if (text_[at] != '<') {
        // Text: a value's, or the space between elements, where a NUL means nothing.
        size_t next = text_.find('<', at);
        if (next == std::string_view::npos) next = text_.size();
        for (size_t i = at; i < next; ++i) {
          const char c = text_[i];
          if (leaf != nullptr) {
            uint32_t character = 1;
            leaf->nul = leaf->nul || c == '\0' || (c == '&' && entityAt(text_, i, next, character) != 0 && character == 0);
            leaf->high = leaf->high || c == '\xFF';
          } else if (c == '\0') {
            scan_.holdsNul = true;
          } else if (!isSpace(c)) {
            return fail(Outcome::damaged);
          }
        }
        if (leaf != nullptr && !grow(next - at)) return fail(Outcome::tooLarge);
        at = next;
        continue;
      }
      if (startsWith(at, "<!--")) {
        // A comment ends at the first "-->" after its opening, wherever it stands.
        const size_t end = text_.find("-->", at + 4);
        if (end == std::string_view::npos) return fail(Outcome::damaged);
        scan_.holdsNul = scan_.holdsNul || text_.substr(at, end - at).find('\0') != std::string_view::npos;
        at = end + 3;
        continue;
      }
      if (startsWith(at, "<![CDATA[")) {
        const size_t end = text_.find("]]>", at + 9);
        if (leaf == nullptr || end == std::string_view::npos) return fail(Outcome::damaged);
        const std::string_view content = text_.substr(at + 9, end - at - 9);
        leaf->nul = leaf->nul || content.find('\0') != std::string_view::npos;
        leaf->high = leaf->high || content.find('\xFF') != std::string_view::npos;
        if (!grow(content.size())) return fail(Outcome::tooLarge);
        at = end + 3;
        continue;
      }
      if (startsWith(at, "<?")) {
        // libplist reads "<?>" as a whole instruction.
        const size_t end = markupEnd(at + 2, "?>");
        if (leaf != nullptr || text_.substr(at, 3) == "<?>" || end == std::string_view::npos) {
          return fail(Outcome::damaged);
        }
        at = end + 2;
        continue;
      }
      if (startsWith(at, "<!")) {
        // The document type, before everything else; no internal declarations.
        const size_t end = startsWith(at, "<!DOCTYPE") ? markupEnd(at + 9, ">") : std::string_view::npos;
        if (!open_.empty() || end == std::string_view::npos ||
            text_.substr(at, end - at).find('[') != std::string_view::npos) {
          return fail(Outcome::damaged);
        }
        at = end + 1;
        continue;
      }
      if (startsWith(at, "</")) {
        size_t end = at + 2;
        while (end < text_.size() && isNameByte(text_[end])) ++end;
        const std::string_view name = text_.substr(at + 2, end - at - 2);
        while (end < text_.size() && isSpace(text_[end])) ++end;
        if (end == text_.size() || text_[end] != '>' || open_.empty() || open_.back().name != name) {
          return fail(Outcome::damaged);
        }
        if (name == "key" || name == "dict") scan_.renamed.push_back(at + 2);
        at = end + 1;
        const Element closed = open_.back();
        open_.pop_back();
        if (closed.kind == Kind::wrapper) return fail(Outcome::damaged);  // a <plist> without a value
        if (closed.kind == Kind::container) --containers_;
        if (closed.kind == Kind::leaf) endText(closed, at);
        if (containers_ == 0) return finish(at);
        continue;
      }
      // A start tag: its name, then attributes, then "/>" or ">".
      size_t end = at + 1;
      while (end < text_.size() && isNameByte(text_[end])) ++end;
      const std::string_view name = text_.substr(at + 1, end - at - 1);
      bool empty = false;
      if (name.empty() || end == text_.size()) return fail(Outcome::damaged);
      if (text_[end] == '/' || text_[end] == '>') {
        empty = text_[end] == '/';
        if (empty && (end + 1 == text_.size() || text_[end + 1] != '>')) return fail(Outcome::damaged);
        end += empty ? 2 : 1;
      } else if (isSpace(text_[end])) {
        size_t close = end;
        while (close < text_.size() && isSpace(text_[close])) ++close;
        if (close < text_.size() && text_[close] == '/') {
          empty = true;
          ++close;
        } else {
          // Attributes, which only a non-empty element may have.
          close = markupEnd(end, ">");
          if (close == std::string_view::npos || text_[close - 1] == '/') return fail(Outcome::damaged);
        }
        if (close == text_.size() || text_[close] != '>') return fail(Outcome::damaged);
        end = close + 1;
      } else {
        return fail(Outcome::damaged);
      }
      if (leaf != nullptr) return fail(Outcome::damaged);  // an element inside a value's text
      if (name == "plist") {
        // The wrapper of the top value, and only that.
        if (!open_.empty() || empty) return fail(Outcome::damaged);
        open_.push_back(Element{name, at, end, Kind::wrapper});
        at = end;
        continue;
      }
      // A value, as deep as the containers around it: the root is at depth 0.
      if (containers_ > kMaximumPlistDepth) return fail(Outcome::tooDeep);
      scan_.depth = std::max(scan_.depth, containers_);
      if (!grow(TreeGrowth::own())) return fail(Outcome::tooLarge);
      const Kind kind = name == "array" || name == "dict" ? Kind::container : Kind::leaf;
      const bool key = name == "key", dictionary = name == "dict";
      // In a dictionary a key and its value take turns, a key first (libplist refuses a value
      // without a key, or a key after a key; a last key without a value it leaves out).
      if (!open_.empty() && open_.back().dictionary) {
        Element& parent = open_.back();
        if (key == parent.valueNext) return fail(Outcome::damaged);
        parent.valueNext = !parent.valueNext;
      }
      if (key || dictionary) scan_.renamed.push_back(at + 1);
      if (kind == Kind::container) scan_.dictionaries.push_back(dictionary);
      if (empty) {
        at = end;
        if (containers_ == 0) return finish(at);
        continue;
      }
      open_.push_back(Element{name, at, end, kind, key});
      open_.back().dictionary = dictionary;
      if (kind == Kind::container) ++containers_;
      at = end;
    }
    return fail(Outcome::damaged);  // the top value never ends
  }

 private:
  enum class Kind { wrapper, container, leaf };
  struct Element {
    std::string_view name;
    size_t begin = 0;    // its start tag
    size_t content = 0;  // past its start tag
    Kind kind = Kind::leaf;
    bool key = false;
    bool nul = false;   // its text holds a NUL
    bool high = false;  // its text holds the byte 0xFF
    bool dictionary = false;
    bool valueNext = false;  // a dictionary's: its next member is a value, not a key
  };
  struct Span {
    size_t begin, end;
  };

  bool startsWith(size_t at, std::string_view prefix) const { return text_.substr(at, prefix.size()) == prefix; }

  // Where markup from `from` ends: the first `terminator`, which must lie outside double
  // quotes as libplist pairs them and as a reader that ignores quotes finds it (so an even
  // number of them before it). npos when there is none, or when the markup holds a '<' or
  // a NUL.
  size_t markupEnd(size_t from, std::string_view terminator) const {
    const size_t end = text_.find(terminator, from);
    if (end == std::string_view::npos) return end;
    const std::string_view markup = text_.substr(from, end - from);
    size_t quotes = 0;
    for (char c : markup) {
      if (c == '<' || c == '\0') return std::string_view::npos;
      if (c == '"') ++quotes;
    }
    return quotes % 2 == 0 ? end : std::string_view::npos;
  }

  bool grow(uint64_t amount) { return TreeGrowth::add(grown_, amount, treeBytes_); }

  void endText(const Element& leaf, size_t end) {
    const size_t contentEnd = text_.rfind('<', end - 1);
    if (leaf.nul) {
      scan_.holdsNul = true;
      scan_.nulTexts.push_back({leaf.begin, end, leaf.key, repairedUtf8(readText(leaf.content, contentEnd, true))});
    }
    if (leaf.high) highTexts_.push_back({leaf.content, contentEnd});
  }

  // The text of a value's content as libplist reads it: entities replaced, character
  // sections taken as they stand, comments left out. `readable` writes a NUL as "\0" and
  // reads no further than a marker needs.
  std::string readText(size_t from, size_t to, bool readable) const {
    std::string out;
    size_t at = from;
    while (at < to && (readable || out.size() < XmlPlistScan::kTextStart)) {
      if (startsWith(at, "<!--")) {
        at = text_.find("-->", at + 4) + 3;
      } else if (startsWith(at, "<![CDATA[")) {
        const size_t end = text_.find("]]>", at + 9);
        out.append(text_.substr(at + 9, end - at - 9));
        at = end + 3;
      } else if (text_[at] == '&') {
        uint32_t c = 0;
        if (const size_t length = entityAt(text_, at, to, c); length != 0) {
          appendUtf8(out, c);
          at += length;
        } else {
          out += '&';
          ++at;
        }
      } else {
        out += text_[at++];
      }
    }
    if (!readable) return out;
    std::string shown;
    for (char c : out) {
      if (c == '\0') {
        shown += "\\0";
      } else {
        shown += c;
      }
    }
    return shown;
  }

  XmlPlistScan finish(size_t end) {
    scan_.outcome = XmlPlistScan::Outcome::read;
    scan_.end = wrapperEnd(end);
    if (!scan_.nulTexts.empty()) {
      for (const Span& span : highTexts_) {
        std::string start = readText(span.begin, span.end, false);
        if (!start.empty() && start[0] == '\xFF') {
          start.resize(std::min(start.size(), XmlPlistScan::kTextStart));
          scan_.highStarts.insert(std::move(start));
        }
      }
    }
    return std::move(scan_);
  }

  // Where libplist may stop reading a top value that ends at `end`. It reads an empty array
  // or dictionary at the top ("<array/>", as it writes an empty one) only up to the end tag of
  // the <plist> around it, so that end tag, after space and comments, is read with the value.
  size_t wrapperEnd(size_t end) {
    if (open_.empty() || open_.back().kind != Kind::wrapper) return end;
    size_t at = end;
    while (at < text_.size()) {
      if (isSpace(text_[at])) {
        ++at;
      } else if (startsWith(at, "<!--")) {
        const size_t close = text_.find("-->", at + 4);
        if (close == std::string_view::npos) return end;
        scan_.holdsNul = scan_.holdsNul || text_.substr(at, close - at).find('\0') != std::string_view::npos;
        at = close + 3;
      } else {
        break;
      }
    }
    if (!startsWith(at, "</plist")) return end;
    at += 7;
    while (at < text_.size() && isSpace(text_[at])) ++at;
    return at < text_.size() && text_[at] == '>' ? at + 1 : end;
  }

  XmlPlistScan fail(XmlPlistScan::Outcome outcome) {
    XmlPlistScan failed;
    failed.outcome = outcome;
    return failed;
  }

  std::string_view text_;
  uint64_t treeBytes_;
  XmlPlistScan scan_;
  std::vector<Element> open_;
  size_t containers_ = 0;
  uint64_t grown_ = 0;
  std::vector<Span> highTexts_;
};

}  // namespace

XmlPlistScan scanXmlPlist(const uint8_t* bytes, size_t size, uint64_t treeBytes) {
  return Scanner(bytes, size, treeBytes).run();
}

std::optional<std::string> xmlPlistAsUtf8(const uint8_t*& bytes, size_t& size, std::vector<uint8_t>& storage) {
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  std::string_view text(reinterpret_cast<const char*>(bytes), size);
  if (text.substr(0, 3) == kByteOrderMark) {
    bytes += 3;
    size -= 3;
    text.remove_prefix(3);
  }
  if (text.substr(0, 2) == "\xFE\xFF" || text.substr(0, 2) == "\xFF\xFE") return std::string("UTF-16");
  // The encoding its declaration names, if any.
  if (text.substr(0, 5) != "<?xml") return std::nullopt;
  const std::string_view declaration = text.substr(0, text.find("?>"));
  size_t at = declaration.find("encoding");
  if (at == std::string_view::npos) return std::nullopt;
  at += 8;
  while (at < declaration.size() && isSpace(declaration[at])) ++at;
  if (at == declaration.size() || declaration[at] != '=') return std::nullopt;
  ++at;
  while (at < declaration.size() && isSpace(declaration[at])) ++at;
  if (at == declaration.size() || (declaration[at] != '"' && declaration[at] != '\'')) return std::nullopt;
  const size_t close = declaration.find(declaration[at], at + 1);
  if (close == std::string_view::npos) return std::nullopt;
  const std::string_view declared = declaration.substr(at + 1, close - at - 1);
  std::string name;
  for (char c : declared) name += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (name == "utf-8" || name == "utf8" || name == "us-ascii" || name == "ascii") return std::nullopt;
  if (name != "iso-8859-1" && name != "iso_8859-1" && name != "iso8859-1" && name != "latin1" && name != "latin-1" &&
      name != "l1") {
    return std::string(declared);
  }
  // Each byte is the character of its number.
  storage.clear();
  storage.reserve(size + size / 8);
  for (size_t i = 0; i < size; ++i) {
    const uint8_t byte = bytes[i];
    if (byte < 0x80) {
      storage.push_back(byte);
    } else {
      storage.push_back(static_cast<uint8_t>(0xC0 | (byte >> 6)));
      storage.push_back(static_cast<uint8_t>(0x80 | (byte & 0x3F)));
    }
  }
  bytes = storage.data();
  size = storage.size();
  return std::nullopt;
}

}  // namespace platform::detail
