// IconTable: the drawing behind each symbol and asset image name the screens use.
//
// The drawings are SVG files in the "icons" folder of the page's assets, one per name
// ("icons/tray.full.svg"), listed by web/tools/icon-sources.tsv. The table knows the names whose
// file is there; an unknown name draws the "unknown.symbol" drawing, never a broken image.
// A symbol on the page names its drawing by a CSS custom property (`var(--i-tray-full)`) that
// iconSheet defines as a data: URL.
// Read-only after loading; safe from any thread.
#pragma once

#include <filesystem>
#include <system_error>
#include <set>
#include <string>
#include <string_view>

namespace web {

class IconTable {
 public:
  IconTable() = default;
  // Lists the drawings in `<assetDirectory>/icons`; why the folder could not be listed (no
  // such folder, no memory for reading it) goes to `error` when given.
  static IconTable load(const std::filesystem::path& assetDirectory, std::error_code* error = nullptr);

  bool contains(std::string_view name) const { return names_.count(std::string(name)) > 0; }
  // The URL path of the drawing for a name, "/assets/icons/<name>.svg", percent-encoded.
  std::string url(std::string_view name) const;
  // The CSS value of the drawing for a name, "var(--i-<name>)" (see iconSheet).
  std::string cssValue(std::string_view name) const;
  size_t size() const { return names_.size(); }

 private:
  std::set<std::string> names_;
};

// The drawings of an icons folder as one CSS rule, ":root{--i-<name>:url(data:...);...}" (the
// values IconTable::cssValue names). The page loads it once it is first painted: a document
// fetched and read per drawing held back its first paint.
std::string iconSheet(const std::filesystem::path& assetDirectory);

}  // namespace web
