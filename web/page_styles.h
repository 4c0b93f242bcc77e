// The page's stylesheet, split for its first paint.
//
// The page's first answer carries, inline, only the rules of the sheet that may apply to what
// that answer shows; the page loads the whole sheet once it is painted, before its scripts
// start (server.cpp). A rule may apply when one of its selectors names only classes that some
// element of the answer has: classes inside :not(), :has(), :is() and the like, ids, types,
// attributes and states are not looked at, so a rule left out can match none of the answer's
// elements, whatever they are hovered, focused or checked. The whole sheet then adds nothing
// to the first screen's look: each of its rules that matches an element there came inline too,
// and it comes after the inline rules, in the sheet's own order, so the cascade is the sheet's.
//
// Rules inside @media and @supports blocks are picked the same way and keep their block; other
// at-rules (@keyframes, @font-face, ...) always come. Comments are left out.
//
// Immutable once made: any thread may ask.
//
// Example:
//   PageStyles styles(appCss + paletteCss());
//   std::string firstScreen = styles.rulesFor(pageBodyHtml);  // inline in the first answer
//   styles.sheet();                                              // GET /page.css
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace web {

class PageStyles {
 public:
  explicit PageStyles(std::string sheet);

  // The whole sheet, as given.
  const std::string& sheet() const { return sheet_; }
  // The rules that may apply to an element of `html` (the renderer's HTML: class attributes in
  // double quotes), in the sheet's order, without comments.
  std::string rulesFor(std::string_view html) const;

 private:
  struct Piece {
    enum class Kind { rule, open, close };
    Kind kind = Kind::rule;
    // A rule's text, or the head of a block ("@media (...) {").
    std::string text;
    // A rule's selectors, each as the classes it names; a rule that always comes has none.
    std::vector<std::vector<uint32_t>> selectors;
  };
  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };

  void read(std::string_view css);
  // The selectors of a rule's prelude as class numbers; empty when one of them names no class.
  std::vector<std::vector<uint32_t>> selectorsOf(std::string_view prelude);

  std::string sheet_;
  std::vector<Piece> pieces_;
  std::unordered_map<std::string, uint32_t, TextHash, std::equal_to<>> classes_;
};

}  // namespace web
