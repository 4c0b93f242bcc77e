// Internal to platform/foundation: what decodePlist learns of an XML property list before
// libplist builds a tree of it.
//
// libplist parses XML without recursion but frees its tree recursively, so a document nested
// a few hundred thousand levels deep ends the process however it is read; and it reads a NUL
// in text as the text's end. The scan walks the document as libplist reads it, judges its
// depth and what it reads into, and finds the values whose text holds a NUL, so that the
// document is refused, or read without them, before libplist sees it.
//
// The scan takes a strict form of XML: one top value (in a <plist> element or alone) after
// an optional declaration, document type and comments; elements nested properly, each end tag
// naming the element it ends; text only inside values; markup whose quotes pair up (libplist
// pairs double quotes in tags, processing instructions and the document type). A document in
// any other form is damaged, as libplist reads it differently or refuses it itself. libplist
// reads the top value and nothing after it (but the <plist> end tag, which it needs after an
// empty top container): the scan stops there too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace platform::detail {

struct XmlPlistScan {
  enum class Outcome { read, damaged, tooDeep, tooLarge };
  Outcome outcome = Outcome::damaged;
  // Where the top value ends, or the <plist> around it when only space and comments lie
  // between: the bytes libplist reads are those before.
  size_t end = 0;
  // The depth of the deepest value (the top value lies at depth 0).
  size_t depth = 0;
  // The elements before `end` whose text holds a NUL (an entry's key, or a value of any kind),
  // in the order they come, with how a person reads each text (a NUL as "\0").
  struct NulText {
    size_t begin = 0;  // the element's start tag
    size_t end = 0;    // past its end tag
    bool key = false;
    std::string readable;
  };
  std::vector<NulText> nulTexts;
  // Whether any NUL lies before `end`: in such text, or in a comment or the space between
  // elements, where it means nothing.
  bool holdsNul = false;
  // How each text before `end` that reads as beginning with the byte 0xFF begins: its first
  // kTextStart bytes as read (entities and character sections taken in). Kept only when
  // `nulTexts` is not empty.
  static constexpr size_t kTextStart = 10;
  std::set<std::string, std::less<>> highStarts;
  // libplist builds a dictionary in time that grows with the square of its keys when they
  // repeat or share a hash, so a dictionary is given to it as an array of its keys and values
  // in turn, and read as a dictionary again from that. `renamed` holds where the name of each
  // start and end tag of a "dict" or "key" element before `end` lies (read as "array" and
  // "string"); `dictionaries` says of each container, in the order they start, whether it is
  // a dictionary.
  std::vector<size_t> renamed;
  std::vector<bool> dictionaries;
};

// `treeBytes`: what the document may read into (see kMaximumPlistTreeBytes).
XmlPlistScan scanXmlPlist(const uint8_t* bytes, size_t size, uint64_t treeBytes);

// The document as UTF-8, for the scan and libplist (which read nothing else): past a UTF-8
// byte-order mark, and a document its declaration says is in ISO-8859-1 converted into
// `storage`. The name of the encoding it is in when that is another one (UTF-16, or one its
// declaration names), which is not read.
std::optional<std::string> xmlPlistAsUtf8(const uint8_t*& bytes, size_t& size, std::vector<uint8_t>& storage);

}  // namespace platform::detail
