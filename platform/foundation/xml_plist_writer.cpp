// The XML property-list writer behind encodePlist(..., PlistFormat::Xml): byte for byte what
// libplist's writer gives for a tree up to 8 levels deep, in time linear in the tree (libplist
// finds each key of a dictionary it builds among the keys before it, which grows with the
// square of the keys when they share its hash). Deeper lines are indented as the 8th level's
// (as libplist indents its data lines), so that a deep tree's file is not hundreds of times
// the size of its values.
#include <time.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/foundation/binary_plist.h"
#include "platform/foundation/xml_plist.h"

namespace platform::detail {

namespace {

constexpr std::string_view kProlog =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n";
constexpr std::string_view kEpilog = "</plist>\n";

constexpr size_t kDeepestIndent = 8;

class XmlWriter {
 public:
  explicit XmlWriter(std::string& out) : out_(out) {}

  bool write(const PlistValue& value, size_t depth) {
    switch (value.kind()) {
      case PlistValue::Kind::Null:
      case PlistValue::Kind::UnsignedInteger:
        return false;
      case PlistValue::Kind::Boolean:
        indent(depth);
        out_ += *value.asBool() ? "<true/>\n" : "<false/>\n";
        return true;
      case PlistValue::Kind::Integer:
        leaf(depth, "integer", number(*value.asInteger()));
        return true;
      case PlistValue::Kind::Real:
        leaf(depth, "real", real(*value.asReal()));
        return true;
      case PlistValue::Kind::String:
        text(depth, "string", *value.asString());
        return true;
      case PlistValue::Kind::Date:
        date(depth, *value.asDate());
        return true;
      case PlistValue::Kind::Data:
        data(depth, *value.asData());
        return true;
      case PlistValue::Kind::Uid:
        indent(depth);
        out_ += "<dict>\n";
        indent(depth + 1);
        out_ += "<key>CF$UID</key>\n";
        indent(depth + 1);
        out_ += "<integer>" + number(static_cast<int64_t>(value.asUid()->value)) + "</integer>\n";
        indent(depth);
        out_ += "</dict>\n";
        return true;
      case PlistValue::Kind::Array: {
        const auto& array = *value.asArray();
        if (array.empty()) return empty(depth, "array");
        indent(depth);
        out_ += "<array>\n";
        for (const auto& member : array) {
          if (!write(member, depth + 1)) return false;
        }
        indent(depth);
        out_ += "</array>\n";
        return true;
      }
      case PlistValue::Kind::Dictionary:
        return dictionary(*value.asDictionary(), depth);
    }
    return false;
  }

 private:
  void indent(size_t depth) { out_.append(depth > kDeepestIndent ? kDeepestIndent : depth, '\t'); }

  bool empty(size_t depth, std::string_view tag) {
    indent(depth);
    out_ += '<';
    out_ += tag;
    out_ += "/>\n";
    return true;
  }

  void leaf(size_t depth, std::string_view tag, std::string_view content) {
    indent(depth);
    out_ += '<';
    out_ += tag;
    out_ += '>';
    out_ += content;
    out_ += "</";
    out_ += tag;
    out_ += ">\n";
  }

  // Text up to its first NUL, with '<', '>' and '&' as entities.
  void text(size_t depth, std::string_view tag, std::string_view content) {
    content = content.substr(0, content.find('\0'));
    indent(depth);
    out_ += '<';
    out_ += tag;
    out_ += '>';
    size_t start = 0;
    for (size_t i = 0; i < content.size(); ++i) {
      const char c = content[i];
      if (c != '<' && c != '>' && c != '&') continue;
      out_.append(content.substr(start, i - start));
      out_ += c == '<' ? "&lt;" : c == '>' ? "&gt;" : "&amp;";
      start = i + 1;
    }
    out_.append(content.substr(start));
    out_ += "</";
    out_ += tag;
    out_ += ">\n";
  }

  static std::string number(int64_t value) {
    char buffer[32];
    const int length = std::snprintf(buffer, sizeof buffer, "%" PRId64, value);
    return std::string(buffer, static_cast<size_t>(length));
  }

  static std::string real(double value) {
    char buffer[64];
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "+infinity" : "-infinity";
    if (value == 0.0) return "0.0";
    const int length = std::snprintf(buffer, sizeof buffer, "%.*g", 17, value);
    std::string out(buffer, static_cast<size_t>(length));
    if (const size_t comma = out.find_first_of(",."); comma != std::string::npos && out[comma] == ',') out[comma] = '.';
    return out;
  }

  // Whole seconds of the instant as stored (to the microsecond), cut toward zero.
  void date(size_t depth, const Date& date) {
    const auto [sec, micro] = dateSecondsAndMicroseconds(date);
    const double stored = static_cast<double>(sec) + static_cast<double>(micro) / 1000000;
    const time_t unix = static_cast<time_t>(static_cast<int64_t>(stored) + 978307200);
    struct tm time {};
    char buffer[32] = {};
    size_t length = 0;
    if (gmtime_r(&unix, &time) != nullptr) length = std::strftime(buffer, 24, "%Y-%m-%dT%H:%M:%SZ", &time);
    if (length == 0) {
      empty(depth, "date");
      return;
    }
    leaf(depth, "date", std::string_view(buffer, length));
  }

  // Base64 in lines, each as wide as its indentation leaves of 76 columns.
  void data(size_t depth, const PlistValue::Data& bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    indent(depth);
    out_ += "<data>\n";
    const size_t lineIndent = depth > kDeepestIndent ? kDeepestIndent : depth;
    const size_t perLine = ((76 - (lineIndent << 3)) >> 2) * 3;
    for (size_t at = 0; at < bytes.size(); at += perLine) {
      indent(lineIndent);
      const size_t end = std::min(bytes.size(), at + perLine);
      for (size_t n = at; n < end; n += 3) {
        const uint32_t a = bytes[n], b = n + 1 < end ? bytes[n + 1] : 0, c = n + 2 < end ? bytes[n + 2] : 0;
        out_ += kAlphabet[a >> 2];
        out_ += kAlphabet[((a & 3) << 4) | (b >> 4)];
        out_ += n + 1 < end ? kAlphabet[((b & 15) << 2) | (c >> 6)] : '=';
        out_ += n + 2 < end ? kAlphabet[c & 63] : '=';
      }
      out_ += '\n';
    }
    indent(depth);
    out_ += "</data>\n";
  }

  // Keys end at their first NUL; when two keys meet that way the later value wins, in the
  // place of the first.
  bool dictionary(const PlistValue::Dictionary& entries, size_t depth) {
    if (entries.empty()) return empty(depth, "dict");
    std::vector<std::pair<std::string_view, const PlistValue*>> members;
    members.reserve(entries.size());
    for (const auto& [key, value] : entries) {
      const std::string_view name = std::string_view(key).substr(0, key.find('\0'));
      if (name.size() != key.size()) {
        auto same = std::find_if(members.begin(), members.end(), [&](const auto& member) { return member.first == name; });
        if (same != members.end()) {
          same->second = &value;
          continue;
        }
      }
      members.emplace_back(name, &value);
    }
    indent(depth);
    out_ += "<dict>\n";
    for (const auto& [name, value] : members) {
      text(depth + 1, "key", name);
      if (!write(*value, depth + 1)) return false;
    }
    indent(depth);
    out_ += "</dict>\n";
    return true;
  }

  std::string& out_;
};

}  // namespace

std::optional<std::vector<uint8_t>> writeXmlPlist(const PlistValue& value) {
  std::string out(kProlog);
  if (!XmlWriter(out).write(value, 0)) return std::nullopt;
  out += kEpilog;
  return std::vector<uint8_t>(out.begin(), out.end());
}

}  // namespace platform::detail
