// The first screen's styles: which rules of the sheet an answer carries, in what order and
// inside which blocks; and that the page's own sheet, given a page that uses every class it
// names, loses none of its rules.
#include "web/page_styles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "web/palette.h"

namespace web {
namespace {

// The rules kept, one per line, blanks removed.
std::vector<std::string> rulesOf(const std::string& css) {
  std::vector<std::string> rules;
  std::istringstream lines(css);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) rules.push_back(line);
  }
  return rules;
}

TEST(PageStylesTest, AnAnswerCarriesTheRulesItsClassesMayMatchInTheSheetsOrder) {
  const PageStyles styles(
      "/* the look { of it } */\n"
      "html, body { margin: 0; }\n"
      ".a { color: red; }\n"
      ".b { color: blue; }\n"
      ".a.b { color: green; /* both */ }\n"
      ".x, .a > .c { color: gray; }\n"
      ".a:not(.x) { top: 0; }\n"
      ".b:has(> .x) { top: 1px; }\n"
      "[class*=\"clip-\"] { overflow: hidden; }\n"
      "[data-x=\".x\"] { left: 0; }\n"
      ".d::before { content: \"} .x {\"; }\n"
      ".a:hover .b, .row + .row::before { left: 1px; }\n"
      "@keyframes in { from { opacity: 0; } }\n"
      "@media (prefers-color-scheme: dark) { .a { color: white; } .x { color: black; } }\n"
      "@media (min-width: 1px) { @supports (display: grid) { .x { display: grid; } } }\n"
      "@media print { @supports (display: grid) { .b { display: grid; } } .x { margin: 0; } }\n");
  struct Case {
    const char* html;
    std::vector<std::string> rules;
  };
  const std::vector<Case> cases = {
      {"<p>no class</p>",
       {"html, body{ margin: 0; }", "[class*=\"clip-\"]{ overflow: hidden; }", "[data-x=\".x\"]{ left: 0; }",
        "@keyframes in{ from { opacity: 0; } }"}},
      {"<div class=\"a\"><span data-class=\"b c d x\" class=\"\">x</span></div>",
       {"html, body{ margin: 0; }", ".a{ color: red; }", ".a:not(.x){ top: 0; }", "[class*=\"clip-\"]{ overflow: hidden; }",
        "[data-x=\".x\"]{ left: 0; }", "@keyframes in{ from { opacity: 0; } }",
        "@media (prefers-color-scheme: dark){.a{ color: white; }", "}"}},
      {"<div class=\"a  b\n\"><i class=\"c\"></i><b class=\"row\"></b><b class=\"d\"></b></div>",
       {"html, body{ margin: 0; }", ".a{ color: red; }", ".b{ color: blue; }", ".a.b{ color: green;  }",
        ".x, .a > .c{ color: gray; }", ".a:not(.x){ top: 0; }", ".b:has(> .x){ top: 1px; }",
        "[class*=\"clip-\"]{ overflow: hidden; }", "[data-x=\".x\"]{ left: 0; }", ".d::before{ content: \"} .x {\"; }",
        ".a:hover .b, .row + .row::before{ left: 1px; }", "@keyframes in{ from { opacity: 0; } }",
        "@media (prefers-color-scheme: dark){.a{ color: white; }", "}",
        "@media print{@supports (display: grid){.b{ display: grid; }", "}", "}"}},
      {"<p class=\"x\"></p>",
       {"html, body{ margin: 0; }", ".x, .a > .c{ color: gray; }", "[class*=\"clip-\"]{ overflow: hidden; }",
        "[data-x=\".x\"]{ left: 0; }", "@keyframes in{ from { opacity: 0; } }",
        "@media (prefers-color-scheme: dark){.x{ color: black; }", "}",
        "@media (min-width: 1px){@supports (display: grid){.x{ display: grid; }", "}", "}",
        "@media print{.x{ margin: 0; }", "}"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rulesOf(styles.rulesFor(c.html)), c.rules) << c.html;
  }
}

TEST(PageStylesTest, OddTextKeepsEveryRuleRatherThanLosingOne) {
  struct Case {
    const char* css;
    std::vector<std::string> rules;
  };
  const std::vector<Case> cases = {
      // A class written with escapes is not read, so its rule always comes.
      {".a\\:b { color: red; } .z { color: blue; }", {".a\\:b{ color: red; }"}},
      // A rule with nothing before its block, a statement, a stray end and a rule cut off.
      {"{ color: red; } @import url(\"x.css\"); } .z { color: blue; } p { top: 0",
       {"{ color: red; }", "@import url(\"x.css\");", "p{ top: 0}"}},
      // A block never closed is closed.
      {"@media screen { .q, p { color: red; }", {"@media screen{.q, p{ color: red; }", "}"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rulesOf(PageStyles(c.css).rulesFor("<p class=\"q\"></p>")), c.rules) << c.css;
  }
}

// The page's own sheet (app.css and the colour table), for a page that uses every class it
// names, comes whole: the same rules in the same order, without its comments.
TEST(PageStylesTest, ThePagesSheetComesWholeForAPageWithEveryClassItNames) {
  std::ifstream file(std::string(BRIVEL_WEB_SOURCE_ASSETS) + "/app.css", std::ios::binary);
  std::ostringstream read;
  read << file.rdbuf() << '\n' << paletteCss();
  const std::string sheet = read.str();
  ASSERT_GT(sheet.size(), 10000u);
  std::string everyClass = "<div class=\"";
  const std::regex name(R"(\.([A-Za-z_][A-Za-z0-9_-]*))");
  for (auto it = std::sregex_iterator(sheet.begin(), sheet.end(), name); it != std::sregex_iterator(); ++it) {
    everyClass += (*it)[1].str() + " ";
  }
  everyClass += "\"></div>";
  const PageStyles styles(sheet);
  EXPECT_EQ(styles.sheet(), sheet);

  // Compared without comments and blanks.
  auto bare = [](std::string css) {
    css = std::regex_replace(css, std::regex(R"(/\*[\s\S]*?\*/)"), "");
    css.erase(std::remove_if(css.begin(), css.end(), [](unsigned char c) { return std::isspace(c); }), css.end());
    return css;
  };
  EXPECT_EQ(bare(styles.rulesFor(everyClass)), bare(sheet));
  // A page with no class gets far less.
  EXPECT_LT(styles.rulesFor("<p></p>").size(), sheet.size() / 4);
}

}  // namespace
}  // namespace web
