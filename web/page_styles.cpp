/*
 * Splits a stylesheet once into a flat list of pieces, then picks out, for a given HTML text, the
 * pieces whose class selectors that HTML's elements can satisfy. read walks the top level of the
 * sheet. Each ordinary rule becomes a rule piece that carries its selectors as class numbers, and
 * each @media or @supports head becomes an open piece paired with a close piece. Statements and
 * other at-rules become rule pieces with no selectors, so they always come. selectorsOf fills
 * classes_, the table from name to number that rulesFor uses to mark which classes the HTML names
 * before it replays the pieces in order.
 */
#include "web/page_styles.h"

#include <utility>

namespace web {

namespace {

constexpr size_t npos = std::string_view::npos;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

bool isNameChar(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || c == '-' || c == '_' || u >= 0x80;
}

// One past the comment or string that starts at `i`, or `i` when none starts there.
size_t skipCommentOrString(std::string_view css, size_t i) {
  // An unterminated comment or string runs to the end of the text.
  if (css.compare(i, 2, "/*") == 0) {
    const size_t end = css.find("*/", i + 2);
    return end == npos ? css.size() : end + 2;
  }
  if (css[i] == '"' || css[i] == '\'') {
    const char quote = css[i];
    for (size_t j = i + 1; j < css.size(); ++j) {
      // A backslash skips the escaped character, so an escaped quote stays inside the string; a
      // line break also ends a string here.
      if (css[j] == '\\') {
        ++j;
      } else if (css[j] == quote || css[j] == '\n') {
        return j + 1;
      }
    }
    return css.size();
  }
  return i;
}

// The first character of `stops` at `i` or after it that stands outside comments, strings and
// any (), [] or {} opened after `i`; the text's size when there is none.
size_t scanTo(std::string_view css, size_t i, std::string_view stops) {
  int depth = 0;
  while (i < css.size()) {
    if (const size_t skipped = skipCommentOrString(css, i); skipped != i) {
      i = skipped;
      continue;
    }
    const char c = css[i];
    // The stop check comes before the depth change, so a closing bracket at depth 0 is itself a
    // stop: scanning "a{b}c}" for "}" counts the inner pair and returns 5.
    if (depth == 0 && stops.find(c) != npos) return i;
    if (c == '(' || c == '[' || c == '{') ++depth;
    if ((c == ')' || c == ']' || c == '}') && depth > 0) --depth;
    ++i;
  }
  return css.size();
}

// Appends `css` without its comments (strings are kept as they are).
void appendWithoutComments(std::string& out, std::string_view css) {
  size_t i = 0;
  while (i < css.size()) {
    const size_t skipped = skipCommentOrString(css, i);
    if (skipped == i) {
      out += css[i++];
    } else {
      if (css[i] != '/') out.append(css.substr(i, skipped - i));
      i = skipped;
    }
  }
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  return text;
}

bool isAtRule(std::string_view prelude, std::string_view name) {
  // The next character must not continue the name, so "@media(" and "@media screen" match but
  // "@medias" does not.
  return prelude.substr(0, name.size()) == name && (prelude.size() == name.size() || !isNameChar(prelude[name.size()]));
}

}  // namespace

PageStyles::PageStyles(std::string sheet) : sheet_(std::move(sheet)) { read(sheet_); }

void PageStyles::read(std::string_view css) {
  int openBlocks = 0;
  size_t i = 0;
  while (true) {
    while (i < css.size()) {
      if (isSpace(css[i])) {
        ++i;
      } else if (css.compare(i, 2, "/*") == 0) {
        i = skipCommentOrString(css, i);
      } else {
        break;
      }
    }
    if (i >= css.size()) break;
    if (css[i] == '}') {
      // The end of an @media or @supports block (a stray one is dropped).
      if (openBlocks > 0) {
        pieces_.push_back({Piece::Kind::close, {}, {}});
        --openBlocks;
      }
      ++i;
      continue;
    }
    const size_t stop = scanTo(css, i, "{;}");
    const std::string_view prelude = trimmed(css.substr(i, stop - i));
    if (stop == css.size() || css[stop] != '{') {
      // A statement (@import ...;) always comes; text cut off at the end is dropped.
      if (stop < css.size() && css[stop] == ';') {
        Piece statement;
        appendWithoutComments(statement.text, prelude);
        statement.text += ';';
        pieces_.push_back(std::move(statement));
        i = stop + 1;
      } else {
        // Text that reaches a '}' first is dropped; the next turn of the loop handles that '}' as
        // a close.
        i = stop;
      }
      continue;
    }
    if (isAtRule(prelude, "@media") || isAtRule(prelude, "@supports")) {
      Piece open{Piece::Kind::open, {}, {}};
      appendWithoutComments(open.text, prelude);
      open.text += '{';
      pieces_.push_back(std::move(open));
      ++openBlocks;
      i = stop + 1;
      continue;
    }
    // Braces nested inside the block, as in @keyframes, are counted, so end is the block's own
    // closing brace. An unterminated block runs to the end, and i then passes the size, which ends
    // the loop.
    const size_t end = scanTo(css, stop + 1, "}");
    Piece rule;
    appendWithoutComments(rule.text, prelude);
    appendWithoutComments(rule.text, css.substr(stop, end - stop));
    rule.text += '}';
    // At-rules other than @media and @supports get no selectors, so they always come.
    if (prelude.empty() || prelude.front() != '@') rule.selectors = selectorsOf(prelude);
    pieces_.push_back(std::move(rule));
    i = end + 1;
  }
  // Blocks still open at the end of the text are closed, so open and close pieces stay paired.
  for (; openBlocks > 0; --openBlocks) pieces_.push_back({Piece::Kind::close, {}, {}});
}

std::vector<std::vector<uint32_t>> PageStyles::selectorsOf(std::string_view prelude) {
  std::vector<std::vector<uint32_t>> selectors(1);
  // Dots inside (), [] and strings are skipped by scanTo, so a class inside :not(.x) is never
  // read. For example, ".a.b, .c:hover" gives {{a,b},{c}}.
  for (size_t i = scanTo(prelude, 0, ",."); i < prelude.size(); i = scanTo(prelude, i, ",.")) {
    if (prelude[i] == ',') {
      // A selector with no class, such as "div" in "div, .c", could match any element, so the
      // whole rule is made to always come.
      if (selectors.back().empty()) return {};
      selectors.emplace_back();
      ++i;
      continue;
    }
    size_t end = i + 1;
    while (end < prelude.size() && isNameChar(prelude[end])) ++end;
    if (end == i + 1) {  // a dot that starts no class name
      i = end;
      continue;
    }
    // A class written with escapes is not read: its rule always comes.
    if (end < prelude.size() && prelude[end] == '\\') return {};
    const std::string_view name = prelude.substr(i + 1, end - i - 1);
    auto found = classes_.find(name);
    // Numbers are given in order of first appearance, so they index the present vector in
    // rulesFor.
    if (found == classes_.end()) found = classes_.emplace(std::string(name), static_cast<uint32_t>(classes_.size())).first;
    selectors.back().push_back(found->second);
    i = end;
  }
  if (selectors.back().empty()) return {};
  return selectors;
}

std::string PageStyles::rulesFor(std::string_view html) const {
  std::vector<bool> present(classes_.size());
  constexpr std::string_view kAttribute = "class=\"";
  for (size_t at = html.find(kAttribute); at != npos; at = html.find(kAttribute, at)) {
    const size_t begin = at + kAttribute.size();
    const size_t end = html.find('"', begin);
    if (end == npos) break;
    // Only a whole attribute named "class" (not "data-class").
    if (at > 0 && isSpace(html[at - 1])) {
      std::string_view value = html.substr(begin, end - begin);
      while (!value.empty()) {
        size_t word = 0;
        while (word < value.size() && !isSpace(value[word])) ++word;
        if (word > 0) {
          if (auto found = classes_.find(value.substr(0, word)); found != classes_.end()) present[found->second] = true;
        }
        // Drops the word and one separator after it; runs of spaces only yield empty words, which
        // are skipped.
        value.remove_prefix(word < value.size() ? word + 1 : word);
      }
    }
    at = end + 1;
  }

  // A rule applies when any one of its selectors has all of its classes present; a rule with no
  // selectors always applies.
  auto applies = [&](const Piece& rule) {
    if (rule.selectors.empty()) return true;
    for (const auto& classes : rule.selectors) {
      bool all = true;
      for (uint32_t name : classes) all = all && present[name];
      if (all) return true;
    }
    return false;
  };
  std::string out;
  out.reserve(sheet_.size() / 2);
  // The blocks open around the current piece, each with whether its head was written.
  std::vector<std::pair<const Piece*, bool>> blocks;
  for (const Piece& piece : pieces_) {
    switch (piece.kind) {
      case Piece::Kind::open:
        blocks.emplace_back(&piece, false);
        break;
      case Piece::Kind::close:
        if (!blocks.empty()) {
          // The closing brace is written only for a block whose head was written.
          if (blocks.back().second) out += "}\n";
          blocks.pop_back();
        }
        break;
      case Piece::Kind::rule:
        if (!applies(piece)) break;
        // A block's head is written only once a rule inside it applies, so @media blocks with no
        // chosen rules never reach the output; nested heads are written outermost first.
        for (auto& [block, written] : blocks) {
          if (!written) out += block->text;
          written = true;
        }
        out += piece.text;
        out += '\n';
        break;
    }
  }
  return out;
}

}  // namespace web
