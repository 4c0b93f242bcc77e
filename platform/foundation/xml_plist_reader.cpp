#include <time.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <set>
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

// The character of a numeric reference ("#60", "#x3C": the name between '&' and ';'), read as
// libplist reads it: at most 8 characters, its digits as strtoull takes them (space and a sign
// before them, "0x" after the "x" of a hexadecimal one). False for one libplist refuses; `c`
// is 0 for a NUL (libplist refuses the whole document for it; here it costs the value that
// holds it alone).
bool numericReference(std::string_view name, uint32_t& c) {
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

// The character of a named entity as libplist takes it: by how the name begins.
bool namedReference(std::string_view name, char& c) {
  static constexpr std::pair<std::string_view, char> kNamed[] = {
      {"amp", '&'}, {"apos", '\''}, {"quot", '"'}, {"lt", '<'}, {"gt", '>'}};
  for (const auto& [entity, character] : kNamed) {
    if (name.starts_with(entity)) {
      c = character;
      return true;
    }
  }
  return false;
}

// Whether `run`, text that is not decoded (a number's, a date's, data), holds a reference to
// U+0000.
bool holdsNulReference(std::string_view run) {
  for (size_t at = run.find('&'); at != std::string_view::npos; at = run.find('&', at + 1)) {
    const size_t semicolon = run.substr(at, 10).find(';');
    uint32_t c = 1;
    if (semicolon != std::string_view::npos && numericReference(run.substr(at + 1, semicolon - 1), c) && c == 0) {
      return true;
    }
  }
  return false;
}

// How a person reads a key in a place: each NUL as "\0".
std::string readableKey(std::string_view key) {
  if (key.find('\0') == std::string_view::npos) return repairedUtf8(key);
  std::string shown;
  for (char c : key) {
    if (c == '\0') {
      shown += "\\0";
    } else {
      shown += c;
    }
  }
  return repairedUtf8(shown);
}

// Data as libplist decodes its base64, appended to `out`: space and bytes of no meaning passed
// over, the text ending at a NUL, each full group of four giving the bytes its padding leaves.
void appendBase64(std::string_view text, std::string& out) {
  static const auto kTable = [] {
    std::array<int8_t, 256> table{};
    table.fill(-1);
    constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (size_t i = 0; i < kAlphabet.size(); ++i) table[static_cast<uint8_t>(kAlphabet[i])] = static_cast<int8_t>(i);
    table['='] = -2;
    return table;
  }();
  out.reserve(out.size() + text.size() / 4 * 3 + 3);
  int group[4];
  int count = 0;
  for (char c : text) {
    if (c == '\0') break;
    const int value = kTable[static_cast<uint8_t>(c)];
    if (value == -1) continue;
    group[count++] = value;
    if (count < 4) continue;
    count = 0;
    if (group[0] >= 0 && group[1] >= 0) out.push_back(static_cast<char>((group[0] << 2) + (group[1] >> 4)));
    if (group[1] >= 0 && group[2] >= 0) out.push_back(static_cast<char>((group[1] << 4) + (group[2] >> 2)));
    if (group[2] >= 0 && group[3] >= 0) out.push_back(static_cast<char>((group[2] << 6) + group[3]));
  }
}

// The seconds since 2001 of a date's text as libplist reads it: whole seconds of its first
// run, when the text is 11 to 31 bytes long (else the Unix epoch), as libplist hands them out
// (a 32-bit number of seconds).
constexpr double kUnixEpochSince2001 = -978307200.0;
double dateSeconds(std::string_view text, size_t firstRun) {
  double seconds = kUnixEpochSince2001;
  if (text.size() >= 11 && text.size() < 32) {
    const std::string first(text.substr(0, std::min(firstRun, text.size())));
    struct tm time {};
    strptime(first.c_str(), "%Y-%m-%dT%H:%M:%SZ", &time);
    time.tm_isdst = 0;
    seconds = static_cast<double>(timegm(&time)) + kUnixEpochSince2001;
  }
  // libplist's 32-bit seconds; a value past them reads as their least, as it does on this
  // platform.
  if (!(seconds >= std::numeric_limits<int32_t>::min() && seconds <= std::numeric_limits<int32_t>::max())) {
    return std::numeric_limits<int32_t>::min();
  }
  return seconds;
}

enum class Leaf : uint8_t { string, key, integer, real, yes, no, data, date };

std::optional<Leaf> leafNamed(std::string_view name) {
  static constexpr std::pair<std::string_view, Leaf> kLeaves[] = {
      {"string", Leaf::string}, {"key", Leaf::key},   {"integer", Leaf::integer}, {"real", Leaf::real},
      {"true", Leaf::yes},      {"false", Leaf::no}, {"data", Leaf::data},       {"date", Leaf::date}};
  for (const auto& [leafName, leaf] : kLeaves) {
    if (name == leafName) return leaf;
  }
  return std::nullopt;
}

// Reads XML into a PlistTable, each value as it ends.
class Reader {
 public:
  using Outcome = XmlPlistRead::Outcome;
  using Refusal = XmlPlistRead::Refusal;

  Reader(PlistTable& table, std::string_view text, uint64_t treeBytes, std::vector<std::string>* leftOut)
      : table_(table), text_(text), treeBytes_(treeBytes), leftOut_(leftOut) {}

  // Reads from `at` into the table, emptied first: the whole document, or (not `document`) the
  // one element that starts there; `end` is set past what was read. The budget counts on
  // across reads.
  XmlTableRead read(size_t at, bool document, size_t* end = nullptr) {
    table_.clear();
    members_.clear();
    open_.clear();
    containers_ = 0;
    inLeaf_ = false;
    document_ = document;
    topText_.clear();
    topNul_ = false;
    XmlTableRead result = run(at);
    if (end != nullptr) *end = end_;
    return result;
  }

  // The text of the top value of the last read when it was a key or a string, decoded (with
  // its NULs), and whether it held one.
  const std::string& topText() const { return topText_; }
  bool topNul() const { return topNul_; }

  // What the places of values left out begin with.
  std::string basePlace;

 private:
  enum class Kind { wrapper, container, leaf };
  struct Frame {
    Kind kind = Kind::leaf;
    std::string_view name;
    bool dictionary = false;
    bool valueNext = false;  // a dictionary's: its next member is a value, not a key
    bool key = false;        // a leaf's: the key of the dictionary around it
    bool failed = false;     // an array's: an element held a NUL, so the array goes whole
    bool keyNul = false;     // a dictionary's: the key of the entry being read holds a NUL
    size_t count = 0;        // an array's: the elements met
    size_t base = 0;         // a container's: where its members begin in members_
    std::string pendingKey;  // a dictionary's: the key of the entry being read
  };

  static Frame frameOf(Kind kind, std::string_view name) {
    Frame frame;
    frame.kind = kind;
    frame.name = name;
    return frame;
  }

  XmlTableRead run(size_t at) {
    while (at < text_.size()) {
      if (text_[at] != '<') {
        // Text: a value's, or the space between elements, where a NUL means nothing.
        size_t next = text_.find('<', at);
        if (next == std::string_view::npos) next = text_.size();
        if (inLeaf_) {
          if (!grow(next - at)) return fail(Outcome::tooLarge);
          leafRun(text_.substr(at, next - at));
        } else {
          for (size_t i = at; i < next; ++i) {
            if (text_[i] != '\0' && !isSpace(text_[i])) return fail(Outcome::damaged, Refusal::text);
          }
        }
        at = next;
        continue;
      }
      if (startsWith(at, "<!--")) {
        // A comment ends at the first "-->" after its opening, wherever it stands.
        const size_t end = text_.find("-->", at + 4);
        if (end == std::string_view::npos) return fail(Outcome::damaged, Refusal::comment);
        if (inLeaf_) {
          addPart(run_);
          run_ = 0;
          atStart_ = false;
        }
        at = end + 3;
        continue;
      }
      if (startsWith(at, "<![CDATA[")) {
        const size_t end = text_.find("]]>", at + 9);
        if (!inLeaf_ || end == std::string_view::npos) return fail(Outcome::damaged, Refusal::section);
        const std::string_view content = text_.substr(at + 9, end - at - 9);
        if (!grow(content.size())) return fail(Outcome::tooLarge);
        leafSection(content);
        at = end + 3;
        continue;
      }
      if (startsWith(at, "<?")) {
        // libplist reads "<?>" as a whole instruction.
        const size_t end = markupEnd(at + 2, "?>");
        if (inLeaf_ || text_.substr(at, 3) == "<?>" || end == std::string_view::npos) return fail(Outcome::damaged, Refusal::instruction);
        at = end + 2;
        continue;
      }
      if (startsWith(at, "<!")) {
        // The document type, before everything else; no internal declarations.
        const size_t end = startsWith(at, "<!DOCTYPE") ? markupEnd(at + 9, ">") : std::string_view::npos;
        if (!open_.empty() || end == std::string_view::npos ||
            text_.substr(at, end - at).find('[') != std::string_view::npos) {
          return fail(Outcome::damaged, Refusal::documentType);
        }
        at = end + 1;
        continue;
      }
      if (startsWith(at, "</")) {
        size_t end = at + 2;
        while (end < text_.size() && isNameByte(text_[end])) ++end;
        const std::string_view name = text_.substr(at + 2, end - at - 2);
        while (end < text_.size() && isSpace(text_[end])) ++end;
        if (end == text_.size() || text_[end] != '>') return fail(Outcome::damaged, Refusal::endTag);
        if (open_.empty() || open_.back().name != name) return fail(Outcome::damaged, Refusal::endTagName);
        at = end + 1;
        Frame& closed = open_.back();
        if (closed.kind == Kind::wrapper) return fail(Outcome::damaged, Refusal::wrapper);  // a <plist> without a value
        if (closed.kind == Kind::leaf) {
          const bool key = closed.key;
          open_.pop_back();
          if (!endLeaf(key)) return fail(Outcome::damaged, Refusal::valueText);
        } else {
          --containers_;
          std::optional<uint64_t> value;
          if (!closed.failed) {
            const uint64_t members = members_.size() - closed.base;
            value = closed.dictionary
                        ? table_.addContainer(PlistValue::Kind::Dictionary, members_.data() + closed.base, members / 2)
                        : table_.addContainer(PlistValue::Kind::Array, members_.data() + closed.base, members);
          }
          members_.resize(closed.base);
          open_.pop_back();
          deliver(value);
        }
        if (containers_ == 0 && !inLeaf_ && done_) return finish(at, false);
        continue;
      }
      // A start tag: its name, then attributes, then "/>" or ">".
      size_t end = at + 1;
      while (end < text_.size() && isNameByte(text_[end])) ++end;
      const std::string_view name = text_.substr(at + 1, end - at - 1);
      bool empty = false;
      if (name.empty() || end == text_.size()) return fail(Outcome::damaged, Refusal::startTag);
      if (text_[end] == '/' || text_[end] == '>') {
        empty = text_[end] == '/';
        if (empty && (end + 1 == text_.size() || text_[end + 1] != '>')) return fail(Outcome::damaged, Refusal::startTag);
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
          if (close == std::string_view::npos || text_[close - 1] == '/') return fail(Outcome::damaged, Refusal::markup);
        }
        if (close == text_.size() || text_[close] != '>') return fail(Outcome::damaged, Refusal::markup);
        end = close + 1;
      } else {
        return fail(Outcome::damaged, Refusal::startTag);
      }
      if (inLeaf_) return fail(Outcome::damaged, Refusal::elementInText);  // an element inside a value's text
      if (name == "plist") {
        // The wrapper of the top value, and only that.
        if (!document_ || !open_.empty() || empty) return fail(Outcome::damaged, Refusal::plist);
        open_.push_back(frameOf(Kind::wrapper, name));
        at = end;
        continue;
      }
      const bool container = name == "array" || name == "dict";
      const std::optional<Leaf> leaf = container ? std::nullopt : leafNamed(name);
      if (!container && !leaf) return fail(Outcome::damaged, Refusal::element);
      // A value, as deep as the containers around it: the root is at depth 0.
      if (containers_ > kMaximumPlistDepth) return fail(Outcome::tooDeep);
      if (!grow(TreeGrowth::own())) return fail(Outcome::tooLarge);
      // In a dictionary a key and its value take turns, a key first (libplist refuses a value
      // without a key, or a key after a key; a last key without a value it leaves out).
      bool key = false;
      if (!open_.empty() && open_.back().dictionary) {
        Frame& parent = open_.back();
        key = name == "key";
        if (key && parent.valueNext) return fail(Outcome::damaged, Refusal::keyAfterKey);
        if (!key && !parent.valueNext) return fail(Outcome::damaged, Refusal::valueWithoutKey);
        parent.valueNext = !parent.valueNext;
      }
      at = end;
      if (container) {
        if (empty) {
          deliver(table_.addContainer(name == "dict" ? PlistValue::Kind::Dictionary : PlistValue::Kind::Array, nullptr, 0));
          if (containers_ == 0) return finish(at, true);
          continue;
        }
        Frame frame = frameOf(Kind::container, name);
        frame.dictionary = name == "dict";
        frame.base = members_.size();
        open_.push_back(std::move(frame));
        ++containers_;
        continue;
      }
      beginLeaf(*leaf, empty);
      if (empty) {
        if (!endLeaf(key)) return fail(Outcome::damaged, Refusal::valueText);
        if (containers_ == 0) return finish(at, false);
        continue;
      }
      Frame frame = frameOf(Kind::leaf, name);
      frame.key = key;
      open_.push_back(std::move(frame));
    }
    return fail(Outcome::damaged, Refusal::unfinished);  // the top value never ends
  }

  // ---- a value's text --------------------------------------------------------------------
  // libplist takes a value's text as runs: the text before each comment (even none), before a
  // character section and before the end tag (when there is some), and each character
  // section. A string's runs are decoded each on its own; a number's, date's and data's are
  // taken as they stand, after the space that begins the text.

  void beginLeaf(Leaf leaf, bool empty) {
    leaf_ = leaf;
    inLeaf_ = !empty;
    emptyLeaf_ = empty;
    text_out_.clear();
    dataFirst_ = nullptr;
    run_ = 0;
    hasPart_ = false;
    firstPart_ = 0;
    nul_ = false;
    bad_ = false;
    atStart_ = true;
  }

  bool decoded() const { return leaf_ == Leaf::string || leaf_ == Leaf::key; }

  void addPart(size_t length) {
    if (hasPart_) return;
    hasPart_ = true;
    firstPart_ = length;
  }

  void leafRun(std::string_view run) {
    if (atStart_ && !decoded()) {
      while (!run.empty() && isSpace(run.front())) run.remove_prefix(1);
    }
    atStart_ = false;
    run_ = run.size();
    if (std::memchr(run.data(), 0, run.size()) != nullptr) nul_ = true;
    if (leaf_ == Leaf::yes || leaf_ == Leaf::no) return;
    if (decoded()) {
      decodeRun(run);
      return;
    }
    if (!nul_ && run.find('&') != std::string_view::npos) nul_ = holdsNulReference(run);
    appendText(run);
  }

  // Text of a value read as it stands. Of data only the first run counts, which lies in the
  // document as it is (a run or a character section): it is not copied.
  void appendText(std::string_view run) {
    if (leaf_ != Leaf::data) {
      text_out_.append(run);
    } else if (dataFirst_ == nullptr) {
      dataFirst_ = run.data();
    }
  }

  void leafSection(std::string_view content) {
    if (run_ > 0) addPart(run_);
    addPart(content.size());
    run_ = 0;
    atStart_ = false;
    if (std::memchr(content.data(), 0, content.size()) != nullptr) nul_ = true;
    if (leaf_ != Leaf::yes && leaf_ != Leaf::no) appendText(content);
  }

  // A run of a string's text with its entities replaced, once each, as libplist replaces them
  // (a '&' that ends the run stays as it is); an entity libplist refuses makes the value
  // damaged.
  void decodeRun(std::string_view run) {
    size_t at = 0;
    while (at + 1 < run.size()) {
      const size_t amp = run.find('&', at);
      if (amp == std::string_view::npos || amp + 1 >= run.size()) break;
      text_out_.append(run.substr(at, amp - at));
      const size_t semicolon = run.find(';', amp + 1);
      if (semicolon == std::string_view::npos || semicolon == amp + 1) {
        refuse(run.substr(amp));
        return;
      }
      const std::string_view name = run.substr(amp + 1, semicolon - amp - 1);
      char named = 0;
      uint32_t c = 0;
      if (namedReference(name, named)) {
        text_out_ += named;
      } else if (numericReference(name, c)) {
        if (c == 0) nul_ = true;
        appendUtf8(text_out_, c);
      } else {
        refuse(run.substr(amp));
        return;
      }
      at = semicolon + 1;
    }
    if (at < run.size()) text_out_.append(run.substr(at));
  }

  // The string's text is damaged from `rest` on; a NUL after that still costs the value alone.
  void refuse(std::string_view rest) {
    bad_ = true;
    if (!nul_) nul_ = holdsNulReference(rest);
  }

  // Ends the leaf being read (its end tag met, or it was empty) and gives its value to the
  // container around it; false when its text is damaged.
  bool endLeaf(bool key) {
    if (inLeaf_ && run_ > 0) addPart(run_);
    inLeaf_ = false;
    if (bad_ && !nul_) return false;
    if (containers_ == 0) {
      topText_ = text_out_;
      topNul_ = nul_;
    }
    if (key) {
      Frame& parent = open_.back();
      parent.pendingKey.assign(text_out_);
      parent.keyNul = nul_;
      return true;
    }
    if (nul_) {
      deliver(std::nullopt);
      return true;
    }
    deliver(leafValue());
    return true;
  }

  // Text as the table keeps it: malformed UTF-8 repaired, so that writing it back gives a
  // readable file.
  uint64_t addString(const std::string& text) {
    if (isAscii(text)) return table_.addText(PlistValue::Kind::String, text);
    return table_.addText(PlistValue::Kind::String, repairedUtf8(text));
  }

  // The leaf just read, added to the table.
  uint64_t leafValue() {
    PlistTable::Node node;
    switch (leaf_) {
      case Leaf::string:
      case Leaf::key:
        return addString(text_out_);
      case Leaf::yes:
      case Leaf::no:
        node.kind = PlistValue::Kind::Boolean;
        node.number = leaf_ == Leaf::yes ? 1 : 0;
        break;
      case Leaf::integer: {
        node.kind = PlistValue::Kind::Integer;
        if (!hasPart_) break;
        const char* digits = text_out_.c_str();
        const bool negative = *digits == '-';
        if (*digits == '-' || *digits == '+') ++digits;
        uint64_t value = std::strtoull(digits, nullptr, 0);
        if (negative) value = 0 - value;
        // libplist cannot tell a large unsigned value from a negative one; values above
        // INT64_MAX read as negative integers, as the binary form stores them.
        node.number = value;
        break;
      }
      case Leaf::real:
        node.kind = PlistValue::Kind::Real;
        node.real = hasPart_ ? std::strtod(text_out_.c_str(), nullptr) : 0.0;
        break;
      case Leaf::data: {
        const std::string_view first = hasPart_ && firstPart_ > 0 ? std::string_view(dataFirst_, firstPart_) : "";
        return table_.addTextBy(PlistValue::Kind::Data, [first](std::string& out) { appendBase64(first, out); });
      }
      case Leaf::date:
        node.kind = PlistValue::Kind::Date;
        node.real = emptyLeaf_ ? 0.0
                               : dateToTheMicrosecond(hasPart_ ? dateSeconds(text_out_, firstPart_) : kUnixEpochSince2001);
        break;
    }
    return table_.addNode(node);
  }

  // ---- containers ------------------------------------------------------------------------

  // Gives a value read (its node; std::nullopt: one that held a NUL) to the container around
  // it, or keeps it as the top value.
  void deliver(std::optional<uint64_t> value) {
    if (open_.empty() || open_.back().kind != Kind::container) {
      top_ = value;
      done_ = true;
      return;
    }
    Frame& parent = open_.back();
    if (!parent.dictionary) {
      if (!value) {
        parent.failed = true;
        members_.resize(parent.base);
      } else if (!parent.failed) {
        members_.push_back(*value);
      }
      ++parent.count;
      return;
    }
    if (parent.keyNul || !value) {
      leaveOut(parent);
    } else {
      members_.push_back(addString(parent.pendingKey));
      members_.push_back(*value);
    }
    parent.pendingKey.clear();
    parent.keyNul = false;
  }

  // Notes the place of the entry `dictionary` is reading, left out: its keys from the top.
  void leaveOut(const Frame& dictionary) {
    if (leftOut_ == nullptr) return;
    std::string place = basePlace;
    auto addKey = [&](std::string_view key) {
      if (!place.empty()) place += '.';
      place += readableKey(key);
    };
    for (const Frame& frame : open_) {
      if (&frame == &dictionary) break;
      if (frame.kind != Kind::container) continue;
      if (frame.dictionary) {
        addKey(frame.pendingKey);
      } else {
        place += "[" + std::to_string(frame.count) + "]";
      }
    }
    addKey(dictionary.pendingKey);
    leftOut_->push_back(std::move(place));
  }

  // ---- the document ----------------------------------------------------------------------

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

  // The top value ended at `end`. libplist reads on past an empty top container into what
  // follows it, up to the end of the <plist> around it: an empty top container is read only
  // with that end tag (after space and comments) or the document's end after it.
  XmlTableRead finish(size_t end, bool emptyContainer) {
    end_ = end;
    if (document_ && emptyContainer) {
      const bool wrapped = !open_.empty() && open_.back().kind == Kind::wrapper;
      size_t at = end;
      while (at < text_.size()) {
        if (isSpace(text_[at])) {
          ++at;
        } else if (startsWith(at, "<!--")) {
          const size_t close = text_.find("-->", at + 4);
          if (close == std::string_view::npos) return fail(Outcome::damaged, Refusal::afterEmptyTop);
          at = close + 3;
        } else {
          break;
        }
      }
      if (wrapped) {
        if (!startsWith(at, "</plist")) return fail(Outcome::damaged, Refusal::afterEmptyTop);
        at += 7;
        while (at < text_.size() && isSpace(text_[at])) ++at;
        if (at == text_.size() || text_[at] != '>') return fail(Outcome::damaged, Refusal::afterEmptyTop);
        end = at + 1;
      } else if (at != text_.size()) {
        return fail(Outcome::damaged, Refusal::afterEmptyTop);
      }
    }
    XmlTableRead read;
    read.outcome = Outcome::read;
    read.end = end;
    read.kept = top_.has_value();
    if (top_) table_.setRoot(*top_);
    top_.reset();
    done_ = false;
    return read;
  }

  XmlTableRead fail(Outcome outcome, Refusal refusal = Refusal::none) {
    open_.clear();
    top_.reset();
    done_ = false;
    inLeaf_ = false;
    XmlTableRead failed;
    failed.outcome = outcome;
    failed.refusal = refusal;
    return failed;
  }

  PlistTable& table_;
  // The members of the containers being read, each container's from its frame's base on: an
  // array's in order, a dictionary's as key, value pairs.
  std::vector<uint64_t> members_;
  std::string_view text_;
  uint64_t treeBytes_;
  std::vector<std::string>* leftOut_;
  bool document_ = true;
  std::vector<Frame> open_;
  size_t containers_ = 0;
  uint64_t grown_ = 0;
  std::optional<uint64_t> top_;
  bool done_ = false;
  size_t end_ = 0;
  std::string topText_;
  bool topNul_ = false;
  // The leaf being read.
  Leaf leaf_ = Leaf::string;
  bool inLeaf_ = false;
  bool emptyLeaf_ = false;
  std::string text_out_;
  size_t run_ = 0;          // the run of text since the last markup
  bool hasPart_ = false;    // whether a run was taken
  size_t firstPart_ = 0;    // the first run's length
  const char* dataFirst_ = nullptr;  // data's: where its first run lies in the document
  bool nul_ = false;        // the text holds a NUL
  bool bad_ = false;        // an entity libplist refuses
  bool atStart_ = true;     // nothing of the text met yet
};

// Where the element that starts at `at` ends (past its end tag), following its tags as they
// nest whatever they are; std::nullopt where the document ends first or an end tag names
// another element.
std::optional<size_t> elementEnd(std::string_view text, size_t at) {
  std::vector<std::string_view> open;
  while (true) {
    const size_t begin = text.find('<', at);
    if (begin == std::string_view::npos) return std::nullopt;
    const std::string_view rest = text.substr(begin);
    std::string_view closing;
    if (rest.starts_with("<!--")) {
      closing = "-->";
    } else if (rest.starts_with("<![CDATA[")) {
      closing = "]]>";
    } else if (rest.starts_with("<?")) {
      closing = "?>";
    } else if (rest.starts_with("<!")) {
      closing = ">";
    }
    if (!closing.empty()) {
      const size_t end = text.find(closing, begin + 2);
      if (end == std::string_view::npos) return std::nullopt;
      at = end + closing.size();
      continue;
    }
    const size_t close = text.find('>', begin);
    if (close == std::string_view::npos) return std::nullopt;
    const bool ending = rest.size() > 1 && rest[1] == '/';
    size_t nameEnd = begin + (ending ? 2 : 1);
    while (nameEnd < close && isNameByte(text[nameEnd])) ++nameEnd;
    const std::string_view name = text.substr(begin + (ending ? 2 : 1), nameEnd - begin - (ending ? 2 : 1));
    at = close + 1;
    if (ending) {
      if (open.empty() || open.back() != name) return std::nullopt;
      open.pop_back();
    } else if (text[close - 1] != '/') {
      open.push_back(name);
    }
    if (open.empty()) return at;
  }
}

// Past space, comments and (`prolog`) a declaration and document type from `at`; npos where
// one of them does not end.
size_t pastMisc(std::string_view text, size_t at, bool prolog) {
  while (at < text.size()) {
    if (isSpace(text[at])) {
      ++at;
      continue;
    }
    std::string_view closing;
    if (text.substr(at).starts_with("<!--")) {
      closing = "-->";
    } else if (prolog && text.substr(at).starts_with("<?")) {
      closing = "?>";
    } else if (prolog && text.substr(at).starts_with("<!DOCTYPE")) {
      closing = ">";
    } else {
      break;
    }
    const size_t end = text.find(closing, at + 2);
    if (end == std::string_view::npos) return std::string_view::npos;
    at = end + closing.size();
  }
  return at;
}

// Past the start tag of a non-empty element `name` at `at`; npos when there is none.
size_t pastStartTag(std::string_view text, size_t at, std::string_view name) {
  if (at >= text.size() || text[at] != '<' || text.substr(at + 1, name.size()) != name) return std::string_view::npos;
  const size_t after = at + 1 + name.size();
  if (after >= text.size() || (text[after] != '>' && !isSpace(text[after]))) return std::string_view::npos;
  const size_t close = text.find('>', after);
  if (close == std::string_view::npos || text[close - 1] == '/') return std::string_view::npos;
  return close + 1;
}

}  // namespace

XmlTableRead readXmlPlistInto(PlistTable& table, std::string_view text, uint64_t treeBytes,
                              std::vector<std::string>* leftOut) {
  // Room for a node per element of two tags, so that a large document is not copied as the
  // table grows.
  size_t tags = 0;
  for (const char* at = text.data(); (at = static_cast<const char*>(std::memchr(at, '<', text.data() + text.size() - at)));
       ++at) {
    ++tags;
  }
  Reader reader(table, text, treeBytes, leftOut);
  table.clear();
  table.reserve(tags / 2 + 1);
  return reader.read(0, true);
}

XmlPlistRead readXmlPlist(std::string_view text, uint64_t treeBytes, std::vector<std::string>* leftOut) {
  return withSpareTable([&](PlistTable& table) {
    const XmlTableRead read = readXmlPlistInto(table, text, treeBytes, leftOut);
    XmlPlistRead result;
    result.outcome = read.outcome;
    result.refusal = read.refusal;
    result.end = read.end;
    if (read.outcome == XmlPlistRead::Outcome::read && read.kept) result.value = table.tree(table.root());
    return result;
  });
}

PlistTable::Outcome PlistTable::readXml(const uint8_t* bytes, size_t size, uint64_t treeBytes) {
  if (bytes == nullptr || size == 0 || size > treeBytes) return Outcome::notRead;
  std::vector<uint8_t> converted;
  if (xmlPlistAsUtf8(bytes, size, converted)) return Outcome::notRead;
  const XmlTableRead read =
      readXmlPlistInto(*this, std::string_view(reinterpret_cast<const char*>(bytes), size), treeBytes, nullptr);
  if (read.outcome == XmlPlistRead::Outcome::tooDeep) return Outcome::tooDeep;
  return read.outcome == XmlPlistRead::Outcome::read && read.kept ? Outcome::read : Outcome::notRead;
}

XmlPlistSalvage salvageXmlPlistDictionary(std::string_view text, uint64_t treeBytes) {
  XmlPlistSalvage salvage;
  PlistTable table;
  Reader reader(table, text, treeBytes, &salvage.leftOut);
  size_t at = pastMisc(text, 0, true);
  if (at != std::string_view::npos && text.substr(at).starts_with("<plist")) {
    at = pastStartTag(text, at, "plist");
    if (at != std::string_view::npos) at = pastMisc(text, at, false);
  }
  if (at != std::string_view::npos) at = pastStartTag(text, at, "dict");
  std::set<std::string, std::less<>> conflicting;
  while (at != std::string_view::npos) {
    at = pastMisc(text, at, false);
    if (at == std::string_view::npos) break;
    if (text.substr(at).starts_with("</dict")) {
      salvage.complete = true;
      break;
    }
    size_t end = 0;
    if (!text.substr(at).starts_with("<key") || reader.read(at, false, &end).outcome != XmlPlistRead::Outcome::read) {
      break;
    }
    const std::string key = reader.topText();
    const bool keyNul = reader.topNul();
    at = pastMisc(text, end, false);
    if (at == std::string_view::npos || !text.substr(at).starts_with("<") || text.substr(at).starts_with("</")) {
      salvage.lost.push_back(repairedUtf8(key));
      break;
    }
    reader.basePlace = readableKey(key);
    const XmlTableRead value = reader.read(at, false, &end);
    if (value.outcome != XmlPlistRead::Outcome::read) {
      salvage.lost.push_back(repairedUtf8(key));
      const auto skipped = elementEnd(text, at);
      if (!skipped) break;
      at = *skipped;
      continue;
    }
    at = end;
    if (keyNul || !value.kept) {
      salvage.leftOut.push_back(readableKey(key));
      continue;
    }
    std::string name = repairedUtf8(key);
    if (conflicting.contains(name)) continue;
    PlistValue read = table.tree(table.root());
    const auto [entry, inserted] = salvage.entries.try_emplace(name, std::move(read));
    if (!inserted && !(entry->second == read)) {
      salvage.entries.erase(entry);
      salvage.lost.push_back(name);
      conflicting.insert(std::move(name));
    }
  }
  return salvage;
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
