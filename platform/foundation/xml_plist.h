// Internal to platform/foundation: the reader of XML property lists behind decodePlist.
//
// It reads the document in one pass into a PlistTable, each value as it ends, counting what
// the tree would take as it goes (TreeGrowth) and judging depth as it meets each value, so
// that its time and memory grow linearly with the document whatever it holds (repeated keys,
// long runs of entities, deep nesting); decodePlist's tree is then made from the table. The
// writer beside it (writeXmlPlist) is as linear; libplist keeps the rare binary forms.
//
// It takes a strict form of XML: one top value (in a <plist> element or alone) after an
// optional declaration, document type and comments; elements nested properly, each end tag
// naming the element it ends; text only inside values. A tag, an instruction and the document
// type end at their first '>' ("?>"), and are refused when they hold a '<' or a NUL or when
// an odd number of double quotes comes before that end: libplist pairs double quotes, a reader
// that ignores them does not, and only markup both read alike is taken (single quotes mean
// nothing to either). A value's text is read as libplist reads it (entities in strings and keys
// decoded once, each run of text between comments and character sections on its own; numbers
// by strtoull with base 0 and strtod; dates by their whole seconds; data as base64 of its first
// run), so that a file libplist writes or reads reads the same here. The top value and the
// <plist> end tag after it are read and nothing after them.
//
// Some documents libplist reads are refused on purpose, as damaged (XmlPlistRead::Refusal
// marks them), for no writer of property lists writes them and what they mean is not sure:
// a document type with an internal subset, whose declarations may say what an entity means
// (libplist passes over them); a '>' inside a quoted attribute value, or other markup holding
// a '<' or an unpaired double quote; a <plist> inside another element (libplist reads the
// value it wraps as if it stood there alone); an instruction written "<?>"; an end tag with
// more than space after its name; attributes on an empty element, or beginning with a '/'
// ("<key /x>", which libplist reads as a start tag); a key where a dictionary's value belongs
// (libplist reads one that ends the dictionary as a string value); and entries after an empty
// top container (libplist reads on past it into them, so that a settings file beginning with
// an empty dictionary would read as its entries).
//
// A dictionary's later entry of a key wins; keys are compared as read, text that is not valid
// UTF-8 repaired (U+FFFD), so that two keys differing only in such bytes are one key. A value
// whose text holds U+0000 (a NUL byte or "&#0;" in any spelling) is left out with its entry (an
// array goes whole from the entry that holds it); a document that is itself such text is
// refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/binary_plist.h"
#include "platform/foundation/plist.h"

namespace platform::detail {

struct XmlPlistRead {
  enum class Outcome { read, damaged, tooDeep, tooLarge };
  Outcome outcome = Outcome::damaged;
  // Of a damaged document, the rule it broke. Those marked * are refused on purpose though
  // libplist reads them (see above).
  enum class Refusal {
    none,
    text,             // text outside a value
    comment,          // a comment that does not end
    section,          // a character section outside a value's text, or one that does not end
    instruction,      // * "<?>", or an instruction holding '<', in a value's text, or not ending
    documentType,     // * a document type holding declarations or '<', or after the first element;
                      //   another "<!" declaration
    endTag,           // * an end tag with more than space between its name and its '>'
    endTagName,       // an end tag naming another element than the one it would end
    wrapper,          // a <plist> that ends without a value
    valueText,        // a value's text with an entity libplist refuses
    startTag,         // a start tag not of a name, attributes and '>' or "/>"
    markup,           // * a tag's attributes holding '<', a NUL, or a '>' inside double quotes,
                      //   or beginning with a '/'; attributes on an empty element
    elementInText,    // an element inside a value's text
    plist,            // * a <plist> inside another element; an empty one
    element,          // an element that is no property-list value
    valueWithoutKey,  // a value without a key in a dictionary
    keyAfterKey,      // * a key where a dictionary's value belongs
    unfinished,       // a top value that does not end
    afterEmptyTop,    // * more than space and comments after an empty top container
  };
  Refusal refusal = Refusal::none;
  // When read: the tree (std::nullopt when the top value itself held a NUL), and where what
  // was read ends (past the <plist> end tag read with an empty top container).
  std::optional<PlistValue> value;
  size_t end = 0;
};

// Reads `text` (UTF-8; see xmlPlistAsUtf8). `treeBytes`: what the document may read into (see
// kMaximumPlistTreeBytes). `leftOut` as decodePlist's.
XmlPlistRead readXmlPlist(std::string_view text, uint64_t treeBytes, std::vector<std::string>* leftOut);

// The same reading into `table` (emptied first), without a tree. When read, `kept` says whether
// the top value is there (table.root()), false when it held a NUL.
struct XmlTableRead {
  XmlPlistRead::Outcome outcome = XmlPlistRead::Outcome::damaged;
  XmlPlistRead::Refusal refusal = XmlPlistRead::Refusal::none;
  bool kept = false;
  size_t end = 0;
};
XmlTableRead readXmlPlistInto(PlistTable& table, std::string_view text, uint64_t treeBytes,
                              std::vector<std::string>* leftOut);

// What can still be read of a damaged document whose top value is a dictionary: each entry
// whose own value reads, before the damage and after it, until the structure can no longer be
// followed (the document cut short, an end tag out of place). A key met twice with different
// values is lost. The work is linear in the document, as reading is.
struct XmlPlistSalvage {
  PlistValue::Dictionary entries;
  // The keys of entries met whose values did not read (or were lost to a second entry).
  std::vector<std::string> lost;
  // Whether the walk reached the dictionary's end: when not, entries after the damage may be
  // missing whatever their keys.
  bool complete = false;
  std::vector<std::string> leftOut;
};
XmlPlistSalvage salvageXmlPlistDictionary(std::string_view text, uint64_t treeBytes);

// The XML form of a tree, as libplist writes it (see xml_plist_writer.cpp); std::nullopt when it
// holds a null or an unsigned integer above INT64_MAX.
std::optional<std::vector<uint8_t>> writeXmlPlist(const PlistValue& value);

// The document as UTF-8: past a UTF-8 byte-order mark, and a document its declaration says is
// in ISO-8859-1 converted into `storage`. The name of the encoding it is in when that is
// another one (UTF-16, or one its declaration names), which is not read.
std::optional<std::string> xmlPlistAsUtf8(const uint8_t*& bytes, size_t& size, std::vector<uint8_t>& storage);

}  // namespace platform::detail
