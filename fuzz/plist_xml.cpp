// XML property lists as every stored file's reader takes them (decodePlist): the scan that
// judges a document before libplist reads it, held against libplist's own reading of the same
// bytes. Whatever the scan lets libplist read, libplist must build no deeper than the scan
// counted (libplist frees its tree recursively, so a miscount far deeper would end the
// process); decodePlist takes any input without crashing.
#include <plist/plist.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "fuzz_seeds.h"
#include "platform/foundation/plist.h"
#include "platform/foundation/xml_plist.h"

namespace {

// The depth of libplist's tree (its top value at 1), walked without recursion.
size_t depthOf(plist_t root) {
  size_t deepest = 0;
  std::vector<std::pair<plist_t, size_t>> pending{{root, 1}};
  while (!pending.empty()) {
    const auto [node, depth] = pending.back();
    pending.pop_back();
    if (depth > deepest) deepest = depth;
    if (plist_get_node_type(node) == PLIST_ARRAY) {
      for (uint32_t i = 0; i < plist_array_get_size(node); ++i) {
        pending.emplace_back(plist_array_get_item(node, i), depth + 1);
      }
    } else if (plist_get_node_type(node) == PLIST_DICT) {
      plist_dict_iter it = nullptr;
      plist_dict_new_iter(node, &it);
      while (it != nullptr) {
        char* key = nullptr;
        plist_t value = nullptr;
        plist_dict_next_item(node, it, &key, &value);
        std::free(key);
        if (value == nullptr) break;
        pending.emplace_back(value, depth + 1);
      }
      std::free(it);
    }
  }
  return deepest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> leftOut;
  (void)platform::decodePlist(data, size, &leftOut);
  const auto scan = platform::detail::scanXmlPlist(data, size, platform::kMaximumPlistTreeBytes);
  using Outcome = platform::detail::XmlPlistScan::Outcome;
  if (scan.outcome != Outcome::read || scan.holdsNul || size == 0) return 0;
  plist_t root = nullptr;
  plist_from_xml(reinterpret_cast<const char*>(data), static_cast<uint32_t>(scan.end), &root);
  if (root == nullptr) return 0;
  if (depthOf(root) > scan.depth + 1) std::abort();
  plist_free(root);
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
  // Every form of markup the scan takes: a declaration and document type, comments in and
  // between values, a character section, entities, attributes, empty elements, space in end
  // tags; and text holding a NUL.
  seeds.push_back({"markup", fuzzBytes(std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                                   "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"x.dtd\">\n"
                                                   "<!-- before --><plist version=\"1.0\"><dict><?pi here?>"
                                                   "<key>a<!-- c -->b</key><string><![CDATA[<x>]]>&amp;&#x41;&#66;</string>"
                                                   "<key>e</key><array/><key>f</key><dict ></dict ><key>g</key><string/>"
                                                   "<key>n</key><string>a") +
                                       std::string(1, '\0') + "b</string></dict></plist>")});
  std::string deep = "<plist>";
  for (int i = 0; i < 300; ++i) deep += i % 2 ? "<array>" : "<dict><key>k</key>";
  for (int i = 299; i >= 0; --i) deep += i % 2 ? "</array>" : "</dict>";
  seeds.push_back({"deep", fuzzBytes(deep + "</plist>")});
  std::string wide = "<plist><array>";
  for (int i = 0; i < 400; ++i) wide += "<true/><string>" + std::to_string(i) + "</string>";
  seeds.push_back({"wide", fuzzBytes(wide + "</array></plist>")});
  return seeds;
}
