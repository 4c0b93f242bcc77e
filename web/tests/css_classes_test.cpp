// Every class the renderer writes has a rule in the page's stylesheet: a typo in a class, or a
// value of a closed set the stylesheet forgot, fails here instead of rendering unstyled.
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/ui/runtime.h"
#include "web/html_classes.h"
#include "web/html_renderer.h"
#include "web/testing/demo_screen.h"

namespace web {
namespace {

using namespace platform::ui;

std::set<std::string> stylesheetClasses() {
  std::ifstream in(std::string(BRIVEL_WEB_SOURCE_ASSETS) + "/app.css");
  std::stringstream css;
  css << in.rdbuf();
  std::string text = css.str();
  // Drop comments and url(...) values, so that neither adds a class.
  text = std::regex_replace(text, std::regex(R"(/\*[\s\S]*?\*/)"), " ");
  text = std::regex_replace(text, std::regex(R"(url\([^)]*\))"), " ");
  std::set<std::string> out;
  std::regex selector(R"(\.([A-Za-z_][A-Za-z0-9_-]*))");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), selector); it != std::sregex_iterator(); ++it) {
    out.insert((*it)[1]);
  }
  return out;
}

// The classes of every element of `html`.
std::set<std::string> classesIn(const std::string& html) {
  std::set<std::string> out;
  std::regex attribute(R"re(class="([^"]*)")re");
  for (auto it = std::sregex_iterator(html.begin(), html.end(), attribute); it != std::sregex_iterator(); ++it) {
    std::istringstream words((*it)[1]);
    for (std::string word; words >> word;) out.insert(word);
  }
  return out;
}

Node make(NodeKind kind, std::initializer_list<std::pair<Attr, AttrValue>> attrs = {}, std::vector<Node> children = {},
          std::string actionId = {}) {
  Node n;
  n.kind = kind;
  n.identity = std::string(kindName(kind));
  for (const auto& [name, value] : attrs) n.attrs[name] = value;
  n.children = std::move(children);
  n.actionId = std::move(actionId);
  if (!n.actionId.empty()) n.accepts.tap = true;
  return n;
}

Node words(const std::string& s) { return make(NodeKind::text, {{Attr::text, verbatim(s)}}); }

// One node of every kind, each with the modifiers a node can carry.
std::vector<Node> everyKind() {
  std::vector<Node> out;
  for (int k = 0; k <= static_cast<int>(NodeKind::toolbarItem); ++k) {
    auto kind = static_cast<NodeKind>(k);
    if (kind == NodeKind::window) continue;
    Node n = make(kind, {}, {words("x")}, "a" + std::to_string(k));
    n.slots["label"] = {words("label")};
    n.slots["title"] = {words("title")};
    n.slots["icon"] = {make(NodeKind::image, {{Attr::systemName, std::string("circle")}})};
    n.slots["header"] = {words("header")};
    n.slots["footer"] = {words("footer")};
    n.slots["description"] = {words("description")};
    n.slots["actions"] = {words("actions")};
    n.slots["message"] = {words("message")};
    n.slots["tabItem"] = {words("tab")};
    out.push_back(std::move(n));
  }
  return out;
}

Node modified(Node n) {
  const std::pair<Attr, AttrValue> attrs[] = {
      {Attr::bold, true},
      {Attr::foregroundStyle, Color::system("red")},
      {Attr::lineLimit, std::int64_t{2}},
      {Attr::frameMaxWidth, 1.0 / 0.0},
      {Attr::frameMaxHeight, 1.0 / 0.0},
      {Attr::frameWidth, 20.0},
      {Attr::transition, Transition::opacity},
      {Attr::scrollIndicators, Visibility::hidden},
      {Attr::listRowSeparator, Visibility::hidden},
      {Attr::listRowInsetsTop, 4.0},
      {Attr::swipeActionsAllowsFullSwipe, true},
      {Attr::titleDisplayMode, TitleDisplayMode::large},
      {Attr::presented, true},
      {Attr::imageAsset, std::string("brivelTips")},
      {Attr::title, verbatim("title")},
      {Attr::message, verbatim("message")},
  };
  for (const auto& [name, value] : attrs) n.attrs[name] = value;
  n.slots["overlay"] = {words("overlay")};
  n.slots["background"] = {make(NodeKind::color, {{Attr::color, Color::system("red")}})};
  n.slots["safeAreaInset"] = {words("inset")};
  n.slots["swipeActions"] = {make(NodeKind::button, {}, {words("swipe")}, "swipe")};
  n.slots["contextMenu"] = {make(NodeKind::button, {}, {words("context")}, "context")};
  n.slots["toolbar"] = {make(NodeKind::toolbarItem, {}, {make(NodeKind::button, {}, {words("bar")}, "bar")})};
  Node tip = make(NodeKind::popoverTip, {{Attr::title, verbatim("tip")}, {Attr::imageAsset, std::string("brivelTips")}},
                  {}, "tip");
  n.slots["popoverTip"] = {tip};
  return n;
}

// A window holding every kind of node in every place the renderer draws nodes: in the content,
// as rows of a lazy list, in a menu, in a navigation bar, in a tab and in each presentation.
Node everywhere() {
  std::vector<Node> plain;
  for (Node& n : everyKind()) plain.push_back(modified(std::move(n)));
  Node section = make(NodeKind::section, {}, plain);
  section.slots["header"] = {words("header")};
  Node placeholder = make(NodeKind::spacer, {{Attr::placeholderRows, std::int64_t{5}}, {Attr::firstRow, std::int64_t{0}}});
  Node row = words("row");
  row.attrs[Attr::rowIndex] = std::int64_t{5};
  Node list = make(NodeKind::list, {{Attr::rowCount, std::int64_t{6}}}, {placeholder, row, section}, "list");
  list.accepts = {.scroll = true};
  Node menu = make(NodeKind::menu, {}, everyKind());
  menu.slots["label"] = {words("menu")};
  Node page = make(NodeKind::navigationPage, {{Attr::title, verbatim("Page")}}, {list, menu}, "page");
  page.slots["toolbar"] = {make(NodeKind::toolbarItem, {}, everyKind())};
  page.slots["search"] = {make(NodeKind::searchField, {{Attr::presented, true}}, {}, "search")};
  Node tab = make(NodeKind::tab, {{Attr::selected, true}}, {make(NodeKind::navigationStack, {}, {page})}, "tab");
  tab.slots["tabItem"] = {words("tab")};
  Node window = make(NodeKind::window, {}, {make(NodeKind::tabView, {}, {tab})});
  window.slots["presentations"] = {make(NodeKind::sheet, {}, everyKind(), "sheet"),
                                   make(NodeKind::confirmationDialog, {{Attr::title, verbatim("Sure?")}}, everyKind(),
                                        "dialog")};
  window.slots["presentations"][1].slots["message"] = {words("message")};
  return window;
}

class CssClassesTest : public ::testing::Test {
 protected:
  CssClassesTest()
      : icons_(IconTable::load(BRIVEL_WEB_SOURCE_ASSETS)), renderer_(strings_, icons_), css_(stylesheetClasses()) {}

  // The classes of `html` (or of the list) that the stylesheet lacks.
  std::vector<std::string> missing(const std::set<std::string>& classes) const {
    std::vector<std::string> out;
    for (const auto& c : classes) {
      if (!css_.count(c)) out.push_back(c);
    }
    return out;
  }

  StringTable strings_{StringTable::Texts{}};
  IconTable icons_;
  HtmlRenderer renderer_;
  std::set<std::string> css_;
};

TEST_F(CssClassesTest, EveryValueOfAClosedSetHasItsClass) {
  ASSERT_GT(css_.size(), 50u) << "the stylesheet was not read";
  const auto classes = closedSetClasses();
  EXPECT_EQ(missing({classes.begin(), classes.end()}), std::vector<std::string>{});
  // The check itself: a class with a typo is caught.
  EXPECT_EQ(missing({"font-headlin"}), std::vector<std::string>{"font-headlin"});
}

TEST_F(CssClassesTest, EveryClassOfEveryKindInEveryPlaceHasARule) {
  Node window = everywhere();
  Page page = renderer_.render(window);
  std::set<std::string> classes = classesIn(page.html);
  ASSERT_GT(classes.size(), 60u);
  EXPECT_EQ(missing(classes), std::vector<std::string>{});
}

TEST_F(CssClassesTest, TheDemoScreenUsesOnlyStyledClasses) {
  ViewRuntime runtime([] { return View(testing::DemoScreen{}); }, [](std::function<void()> work) { work(); });
  EXPECT_EQ(missing(classesIn(renderer_.render(runtime.render()).html)), std::vector<std::string>{});
}

// The system colour names the app's code asks for: every string in a `Color::system(...)` call
// (both names of a choice) and every `Color{Color::Kind::system, "..."}`, in the screens, the
// widgets and the view layer's defaults (tests left out). A call that names no colour in words
// (a name made elsewhere) is listed in `unnamed`, as "file: call".
struct SystemColourUses {
  std::set<std::string> names;
  std::vector<std::string> unnamed;
};

SystemColourUses systemColoursInSources() {
  namespace fs = std::filesystem;
  SystemColourUses out;
  const std::regex literal(R"re("([^"\\]*)")re");
  const std::regex aggregate(R"re(Kind::system,\s*"([^"]*)")re");
  for (const char* folder : {"Brivel", "widget", "platform/ui"}) {
    for (const auto& entry : fs::recursive_directory_iterator(fs::path(BRIVEL_SOURCE_ROOT) / folder)) {
      const std::string path = entry.path().string();
      if (!entry.is_regular_file() || path.find("/tests/") != std::string::npos) continue;
      if (entry.path().extension() != ".cpp" && entry.path().extension() != ".h") continue;
      std::ifstream in(entry.path());
      std::stringstream text;
      text << in.rdbuf();
      const std::string code = text.str();
      const std::string call = "Color::system(";
      for (std::size_t at = code.find(call); at != std::string::npos; at = code.find(call, at + 1)) {
        // The argument, up to its closing parenthesis.
        std::size_t end = at + call.size();
        for (int depth = 1; end < code.size() && depth > 0; ++end) {
          if (code[end] == '(') ++depth;
          if (code[end] == ')') --depth;
        }
        const std::string argument = code.substr(at + call.size(), end - 1 - (at + call.size()));
        bool any = false;
        for (auto it = std::sregex_iterator(argument.begin(), argument.end(), literal); it != std::sregex_iterator(); ++it) {
          out.names.insert((*it)[1]);
          any = true;
        }
        if (!any) out.unnamed.push_back(entry.path().lexically_relative(BRIVEL_SOURCE_ROOT).string() + ": " + call + argument + ")");
      }
      for (auto it = std::sregex_iterator(code.begin(), code.end(), aggregate); it != std::sregex_iterator(); ++it) {
        out.names.insert((*it)[1]);
      }
    }
  }
  return out;
}

// The custom properties the stylesheet defines ("--system-red").
std::set<std::string> stylesheetProperties() {
  std::ifstream in(std::string(BRIVEL_WEB_SOURCE_ASSETS) + "/app.css");
  std::stringstream css;
  css << in.rdbuf();
  const std::string text = css.str();
  std::set<std::string> out;
  const std::regex definition(R"((--[A-Za-z0-9_-]+)\s*:)");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), definition); it != std::sregex_iterator(); ++it) {
    out.insert((*it)[1]);
  }
  return out;
}

// A system colour the renderer does not know is drawn in the page's default text colour (a
// profile in credit would show its balance in black): every name the app's code can ask for is
// drawn, each by a colour the stylesheet defines.
TEST(SystemColoursTest, EverySystemColourTheAppAsksForIsDrawn) {
  const SystemColourUses uses = systemColoursInSources();
  EXPECT_EQ(uses.unnamed, std::vector<std::string>{}) << "name the colour in the call, so that this test sees it";
  // The walk itself: names from a plain call, from both sides of a choice and from a default.
  for (const char* seen : {"secondary", "green", "red", "accent", "regularMaterial"}) {
    EXPECT_TRUE(uses.names.count(seen)) << seen;
  }
  const std::set<std::string> properties = stylesheetProperties();
  ASSERT_TRUE(properties.count("--label")) << "the stylesheet was not read";
  const std::regex variable(R"(var\((--[A-Za-z0-9_-]+)\))");
  for (const std::string& name : uses.names) {
    const std::string drawn = cssColor(Color::system(name));
    EXPECT_FALSE(drawn.empty()) << "the system colour \"" << name << "\" is not drawn";
    for (auto it = std::sregex_iterator(drawn.begin(), drawn.end(), variable); it != std::sregex_iterator(); ++it) {
      EXPECT_TRUE(properties.count((*it)[1])) << name << " is drawn with " << drawn << ", which the stylesheet lacks";
    }
  }
}

}  // namespace
}  // namespace web
