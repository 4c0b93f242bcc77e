#include "web/icons.h"

#include <cctype>
#include <fstream>
#include <map>
#include <sstream>

namespace web {

namespace {

// A drawing's name as a CSS identifier: letters and digits kept, '.' as '-', any other byte
// as '_' and its two hex digits, so that no two names meet.
std::string propertyName(std::string_view name) {
  static const char* hex = "0123456789ABCDEF";
  std::string out = "--i-";
  for (unsigned char c : name) {
    if (std::isalnum(c)) {
      out += static_cast<char>(c);
    } else if (c == '.') {
      out += '-';
    } else {
      out += '_';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// An SVG file as the text of a CSS url("data:image/svg+xml,..."): runs of white space become one
// space, and the bytes a URL or the CSS string cannot hold as they are are percent-encoded.
std::string dataUrl(const std::string& svg) {
  static const char* hex = "0123456789ABCDEF";
  std::string out = "url(\"data:image/svg+xml,";
  // Its attributes quoted with ' where none holds one: a " costs three bytes in the URL.
  const bool requote = svg.find('\'') == std::string::npos;
  bool space = false;
  for (unsigned char c : svg) {
    if (std::isspace(c)) {
      space = true;
      continue;
    }
    if (space && out.back() != ',' && !(out.back() == '>' && c == '<')) out += ' ';
    space = false;
    if (c == '"' && requote) c = '\'';
    if (c == '%' || c == '#' || c == '"' || c == '\\' || c == '<' || c == '>' || c < 0x20 || c >= 0x7F) {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\")";
}

}  // namespace

IconTable IconTable::load(const std::filesystem::path& assetDirectory, std::error_code* error) {
  IconTable table;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(assetDirectory / "icons", ec)) {
    if (entry.path().extension() == ".svg") table.names_.insert(entry.path().stem().string());
  }
  if (error) *error = ec;
  return table;
}

std::string IconTable::url(std::string_view name) const {
  std::string chosen = contains(name) ? std::string(name) : std::string("unknown.symbol");
  std::string out = "/assets/icons/";
  static const char* hex = "0123456789ABCDEF";
  for (unsigned char c : chosen) {
    if (std::isalnum(c) || c == '.' || c == '-' || c == '_') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out + ".svg";
}

std::string IconTable::cssValue(std::string_view name) const {
  return "var(" + propertyName(contains(name) ? name : std::string_view("unknown.symbol")) + ")";
}

std::string iconSheet(const std::filesystem::path& assetDirectory) {
  std::map<std::string, std::string> definitions;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(assetDirectory / "icons", ec)) {
    if (entry.path().extension() != ".svg") continue;
    std::ifstream file(entry.path(), std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    if (!file) continue;
    std::string property = propertyName(entry.path().stem().string());
    definitions[property] = property + ":" + dataUrl(text.str()) + ";";
  }
  std::string css = ":root{";
  for (const auto& [property, definition] : definitions) css += definition;
  return css + "}\n";
}

}  // namespace web
