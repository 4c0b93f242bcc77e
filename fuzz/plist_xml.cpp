// XML property lists as every stored file's reader takes them (decodePlist): it takes any input
// without crashing, and what it reads is what libplist reads of the same bytes, wherever
// libplist reads them at all (a document holding a NUL, which libplist cuts or refuses, aside;
// keys alike once text that is not valid UTF-8 is repaired are one key).
// What it reads writes back and reads back the same. A document libplist reads and it refuses
// is one of the forms it refuses on purpose (xml_plist.h), or nested or large past its bounds.
#include <plist/plist.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz_seeds.h"
#include "platform/foundation/plist.h"
#include "platform/foundation/binary_plist.h"
#include "platform/foundation/text.h"
#include "platform/foundation/xml_plist.h"

namespace {

using platform::detail::XmlPlistRead;

// Whether the reader refused the document for one of the forms it refuses on purpose, or for
// its depth or size.
bool refusedOnPurpose(const XmlPlistRead& read) {
  using Refusal = XmlPlistRead::Refusal;
  if (read.outcome == XmlPlistRead::Outcome::tooDeep || read.outcome == XmlPlistRead::Outcome::tooLarge) return true;
  switch (read.refusal) {
    case Refusal::instruction:
    case Refusal::documentType:
    case Refusal::endTag:
    case Refusal::markup:
    case Refusal::plist:
    case Refusal::keyAfterKey:
    case Refusal::afterEmptyTop:
      return true;
    default:
      return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> leftOut;
  const auto decoded = platform::decodePlist(data, size, &leftOut);
  if (decoded) {
    const auto written = platform::encodePlist(*decoded, platform::PlistFormat::Binary);
    if (!written || platform::decodePlist(*written) != decoded) std::abort();
  }
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (size == 0 || text.find('\0') != std::string_view::npos || text.starts_with("bplist")) return 0;
  leftOut.clear();
  const auto read = platform::detail::readXmlPlist(text, platform::kMaximumPlistTreeBytes, &leftOut);
  if (read.outcome != XmlPlistRead::Outcome::read) {
    // A refusal no rule decided: libplist must refuse the document too.
    if (!refusedOnPurpose(read) && platform::detail::libplistDecodeXml(text)) {
      std::fprintf(stderr, "libplist reads a document refused for rule %d\n", static_cast<int>(read.refusal));
      std::abort();
    }
    return 0;
  }
  if (!leftOut.empty() || !read.value) return 0;
  // libplist reads what our reader read, and no more.
  const std::string_view prefix = text.substr(0, read.end);
  const auto theirs = platform::detail::libplistDecodeXml(prefix);
  if (theirs && *theirs != *read.value) {
    // Two keys differing only in bytes that are not valid UTF-8 are one key to the reader (its
    // later entry wins) and two to libplist, until libplist is given the text repaired too.
    const std::string repaired = platform::repairedUtf8(prefix);
    if (repaired == prefix) std::abort();
    const auto again = platform::detail::libplistDecodeXml(repaired);
    if (!again || *again != *read.value) std::abort();
  }
  return 0;
}

std::vector<FuzzSeed> fuzzSeeds() {
  using platform::PlistValue;
  std::vector<FuzzSeed> seeds;
  const PlistValue::Dictionary preferences = {
      {"name", PlistValue("Brivel & <co>")}, {"count", PlistValue(int64_t{3})}, {"ratio", PlistValue(0.5)},
      {"on", PlistValue(true)}, {"blob", PlistValue(PlistValue::Data{1, 2, 3})},
      {"when", PlistValue(platform::Date{86400.0})},
      {"list", PlistValue(PlistValue::Array{PlistValue("a"), PlistValue(int64_t{-1}), PlistValue::Dictionary{}})}};
  if (auto xml = platform::encodePlist(PlistValue(preferences), platform::PlistFormat::Xml)) {
    seeds.push_back({"written", *xml});
  }
  // Every form of markup the reader takes: a declaration and document type, comments in and
  // between values, a character section, entities, attributes, empty elements, space in end
  // tags; and text holding a NUL.
  seeds.push_back({"markup", fuzzBytes(std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                                   "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"x.dtd\">\n"
                                                   "<!-- before --><plist version=\"1.0\"><dict><?pi here?>"
                                                   "<key>a<!-- c -->b</key><string><![CDATA[<x>]]>&amp;&#x41;&#66;</string>"
                                                   "<key>e</key><array/><key>f</key><dict ></dict ><key>g</key><string/>"
                                                   "<key>n</key><string>a") +
                                       std::string(1, '\0') + "b</string></dict></plist>")});
  // Values of every kind in the forms libplist reads them: entities of every spelling, runs
  // of text between comments and sections, numbers and dates with space, data over lines.
  seeds.push_back({"values", fuzzBytes("<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist><dict>"
                                       "<key>e</key><string>&amp;&ampx;&lt;&#233;&#x1F600;&#X30;&#+48;a&</string>"
                                       "<key>r</key><string>a<!-- c -->&amp;<![CDATA[&amp;]]>b</string>"
                                       "<key>i</key><integer> -0x10</integer><key>o</key><integer>010</integer>"
                                       "<key>f</key><real> 2.5e1</real><key>d</key><date> 2001-01-02T00:00:00Z</date>"
                                       "<key>b</key><data>AAEC\n\tAwQ=<!-- c -->BQ==</data>"
                                       "<key>t</key><true>x</true><key>u</key><integer/><key>v</key><date/>"
                                       "</dict></plist>")});
  // An empty top dictionary, then entries: damaged.
  seeds.push_back({"empty-then-entries", fuzzBytes("<plist><dict/><key>a</key><true/></plist>")});
  // Forms libplist reads that are refused on purpose: a document type with an internal subset,
  // a '>' inside a quoted attribute value, a <plist> inside another.
  seeds.push_back({"doctype-subset",
                   fuzzBytes("<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY e \"x\">]><plist><dict><key>k</key>"
                             "<string>a</string></dict></plist>")});
  seeds.push_back({"quoted-gt", fuzzBytes("<plist version=\"1>0\"><array><string a=\">\">s</string></array></plist>")});
  seeds.push_back({"nested-plist", fuzzBytes("<plist><array><plist><true/></plist></array></plist>")});
  // A key where a dictionary's last value belongs, which libplist reads as a string.
  seeds.push_back({"key-after-key", fuzzBytes("<plist><dict><key>a</key><key>b</key></dict></plist>")});
  std::string deep = "<plist>";
  for (int i = 0; i < 300; ++i) deep += i % 2 ? "<array>" : "<dict><key>k</key>";
  for (int i = 299; i >= 0; --i) deep += i % 2 ? "</array>" : "</dict>";
  seeds.push_back({"deep", fuzzBytes(deep + "</plist>")});
  std::string wide = "<plist><array>";
  for (int i = 0; i < 400; ++i) wide += "<true/><string>" + std::to_string(i) + "</string>";
  seeds.push_back({"wide", fuzzBytes(wide + "</array></plist>")});
  return seeds;
}
