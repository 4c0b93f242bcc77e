// The HTML of view trees built by hand: escaping, the controls of each node kind, and the table
// of actions the server checks posts against.
#include "web/html_renderer.h"

#include <gtest/gtest.h>

#include <limits>

namespace web {
namespace {

using namespace platform::ui;

// What the runtime writes into a node of this kind that has an action (platform/ui's builder).
Accepts acceptsOf(NodeKind kind) {
  Accepts a;
  // Each kind sets only the fields it needs; any kind not listed below, such as a button, picker
  // option, tab or navigation link, falls to the default and takes a tap alone.
  switch (kind) {
    case NodeKind::toggle:
      a.tap = true;
      a.value = Accepts::Value::flag;
      break;
    case NodeKind::textField:
    case NodeKind::searchField:
      a.value = Accepts::Value::text;
      a.focus = a.submit = true;
      // Only a search field may be dismissed, so the action table marks a search field with
      // dismiss and submit but leaves a plain text field without dismiss.
      a.dismiss = kind == NodeKind::searchField;
      break;
    // Presentations and pushed pages are closed, not tapped: they take a dismiss and nothing else,
    // which is what lets the action-table test assert that a sheet has no tap.
    case NodeKind::sheet:
    case NodeKind::confirmationDialog:
    case NodeKind::navigationPage:
      a.dismiss = true;
      break;
    // A list with an action reports scrolling only.
    case NodeKind::list:
      a.scroll = true;
      break;
    default:
      a.tap = true;
  }
  return a;
}

// What the first row menu drawn in `html` holds: the HTML inside its popup.
std::optional<std::string> drawnRowMenu(const std::string& html) {
  // Finds the first element carrying a row menu's marker attribute; a page without a row menu
  // gives nullopt.
  const std::string of = "data-menu-of=\"";
  const size_t at = html.find(of);
  if (at == std::string::npos) return std::nullopt;
  // Starts just past the '>' that closes the tag holding the marker, so the result holds the
  // popup's content without its own opening tag.
  const size_t begin = html.find('>', at) + 1;
  // Depth starts at one for the popup's own div and is counted up at each nested opening div and
  // down at each closing one. For example, a popup holding A<div>B</div> reads 1, 2, 1, then 0 at
  // its own closing tag, and gives A<div>B</div>.
  int depth = 1;
  for (size_t i = begin; i < html.size(); ++i) {
    if (html.compare(i, 4, "<div") == 0) ++depth;
    if (html.compare(i, 6, "</div>") == 0 && --depth == 0) return html.substr(begin, i - begin);
  }
  // The closing tag was never reached, so the divs do not balance.
  return std::nullopt;
}

// Builds a node by hand as the runtime would; the accepted events are filled in only when an
// action id is given, so a node without an action keeps the default accepts.
Node make(NodeKind kind, std::initializer_list<std::pair<Attr, AttrValue>> attrs = {}, std::vector<Node> children = {},
          std::string actionId = {}) {
  Node n;
  n.kind = kind;
  // A later pair for the same attribute replaces an earlier one.
  for (const auto& [name, value] : attrs) n.attrs[name] = value;
  n.children = std::move(children);
  // The id is tested before it is moved into the node; in the other order the test would read a
  // moved-from string.
  if (!actionId.empty()) n.accepts = acceptsOf(kind);
  n.actionId = std::move(actionId);
  return n;
}

// A text looked up in the fixture's string table by key, with arguments put into its placeholders.
// For example, the key localizable_greeting with one argument is expected to come out as Hello
// followed by that argument.
Node text(std::string key, std::vector<std::string> args = {}) {
  return make(NodeKind::text, {{Attr::text, TextContent{std::move(key), std::move(args), false}}});
}
// A text shown as given and not looked up, though still escaped, as the hostile-text test shows.
Node verbatim(std::string s) { return make(NodeKind::text, {{Attr::text, TextContent{std::move(s), {}, true}}}); }
// An icon named by its system name; the tests expect some names to give the control a spoken name,
// such as xmark giving Close.
Node symbol(std::string name) { return make(NodeKind::image, {{Attr::systemName, std::move(name)}}); }

class HtmlRendererTest : public ::testing::Test {
 protected:
  // The table maps the count key to itself, so a count text with the argument 12 renders 12.
  // strings_ and icons_ are declared before renderer_, so both exist before it is given them.
  HtmlRendererTest()
      : strings_(StringTable::Texts{{"localizable_saved", "Saved"}, {"localizable_cancel", "Cancel"}, {"%lld", "%lld"},
                  {"localizable_greeting", "Hello %@"}}),
        icons_(IconTable::load(BRIVEL_WEB_SOURCE_ASSETS)),
        renderer_(strings_, icons_) {}

  // Each test renders a tree and reads its html, its title and its table of actions.
  Page render(const Node& n) const { return renderer_.render(n); }

  StringTable strings_;
  IconTable icons_;
  HtmlRenderer renderer_;
};

// One hostile string is placed in every spot text can reach: value, placeholder, identity,
// accessibility identifier, title, verbatim text, an argument and a link target.
TEST_F(HtmlRendererTest, HostileTextsRenderInert) {
  const std::string hostile = "\"><script>alert('x')</script><img src=x onerror=alert(1)>";
  Node field = make(NodeKind::textField, {{Attr::value, hostile}, {Attr::placeholder, TextContent{hostile, {}, true}}}, {}, "f1");
  field.identity = hostile;
  field.attrs[Attr::accessibilityIdentifier] = hostile;
  // The link's javascript URL must leave no trace in the output.
  Node page = make(NodeKind::navigationPage, {{Attr::title, TextContent{hostile, {}, true}}},
                   {verbatim(hostile), text("localizable_greeting", {hostile}), field,
                    make(NodeKind::textField, {{Attr::value, hostile}, {Attr::axis, Axis::vertical}}, {}, "f2"),
                    make(NodeKind::link, {{Attr::url, std::string("javascript:alert(1)")}}, {verbatim("x")}, "l1")});
  Page out = render(make(NodeKind::window, {}, {page}));
  EXPECT_EQ(out.html.find("<script"), std::string::npos);
  EXPECT_EQ(out.html.find("<img src=x"), std::string::npos);
  // The whole hostile string must not survive unescaped anywhere, including the attributes written
  // from the identity and identifier.
  EXPECT_EQ(out.html.find(hostile), std::string::npos);
  EXPECT_EQ(out.html.find("'x'"), std::string::npos);
  EXPECT_EQ(out.html.find("javascript:"), std::string::npos);
  // The substituted argument is escaped character by character: a double quote becomes &quot;, >
  // becomes &gt;, < becomes &lt; and a single quote becomes &#39;.
  EXPECT_NE(out.html.find("Hello &quot;&gt;&lt;script&gt;alert(&#39;x&#39;)"), std::string::npos);
  // The document title is plain text; the server escapes it when it writes the page.
  EXPECT_EQ(out.title, hostile);
}

// Each case is rendered alone, and every fragment listed for it must appear somewhere in its html.
TEST_F(HtmlRendererTest, DrawsEachKindAsARealControl) {
  // isOn true is expected to show as a checked switch.
  Node toggle = make(NodeKind::toggle, {{Attr::isOn, true}}, {text("localizable_saved")}, "t1");
  // A menu-style picker becomes a select in which only the option with selected set is marked
  // selected.
  Node picker = make(NodeKind::picker, {{Attr::pickerStyle, PickerStyle::menu}},
                     {make(NodeKind::pickerOption, {}, {verbatim("Monthly")}, "o1"),
                      make(NodeKind::pickerOption, {{Attr::selected, true}}, {verbatim("Yearly")}, "o2")});
  picker.slots["label"] = {text("localizable_saved")};
  // In the segmented picker the selected first option is checked, and its unnamed icon is expected
  // to read as sun max.
  Node segmented = make(NodeKind::picker, {{Attr::pickerStyle, PickerStyle::segmented}},
                        {make(NodeKind::pickerOption, {{Attr::selected, true}}, {symbol("sun.max")}, "s1"),
                         make(NodeKind::pickerOption, {}, {verbatim("Month")}, "s2")});
  // The destructive role of the menu's item shows as a class, and the ellipsis label gives the
  // trigger the expected name More.
  Node menu = make(NodeKind::menu, {}, {make(NodeKind::button, {{Attr::role, ButtonRole::destructive}}, {verbatim("Delete")}, "m1")});
  menu.slots["label"] = {symbol("ellipsis")};
  // Controls that name themselves: the name wins over the icon's.
  const TextContent saved{"localizable_saved", {}, false};
  Node namedMenu = make(NodeKind::menu, {{Attr::accessibilityLabel, saved}},
                        {make(NodeKind::button, {}, {verbatim("Show")}, "m2")});
  namedMenu.slots["label"] = {symbol("eyeglasses")};
  Node namedSymbol = symbol("sun.max");
  namedSymbol.attrs[Attr::accessibilityLabel] = saved;
  Node namedSegments = make(NodeKind::picker, {{Attr::pickerStyle, PickerStyle::segmented}},
                            {make(NodeKind::pickerOption, {{Attr::selected, true}}, {namedSymbol}, "s3")});
  // A rounded clip with a radius of 25 is written as the radius variable, 25px, and the material
  // fill of the background resolves to the regular material colour.
  Node clippedCard = make(NodeKind::vStack, {{Attr::clipShape, ShapeKind::roundedRectangle}, {Attr::clipShapeCornerRadius, 25.0}},
                          {verbatim("Rent")});
  clippedCard.slots["background"] = {make(NodeKind::shape, {{Attr::fill, Color{Color::Kind::system, "regularMaterial"}}})};
  // A background with a size of its own takes part in the card's size: it stays a layer of the grid.
  Node sizedBackground = make(NodeKind::vStack, {}, {verbatim("Rent")});
  sizedBackground.slots["background"] = {make(NodeKind::shape, {{Attr::frameHeight, 80.0}})};
  Node textOverColour = verbatim("Rent");
  textOverColour.slots["background"] = {make(NodeKind::color, {{Attr::color, Color{Color::Kind::system, "regularMaterial"}}})};
  Node unavailable = make(NodeKind::contentUnavailable);
  unavailable.slots["label"] = {verbatim("Nothing here")};
  // The figure is shown but hidden from assistive technology, and its label, 7 bills, is read in
  // its place.
  Node spokenFigure = verbatim("7");
  spokenFigure.attrs[Attr::accessibilityLabel] = TextContent{"7 bills", {}, true};

  // One control to draw, with the fragments its html must hold.
  struct Case {
    const char* name;
    Node node;
    std::vector<std::string> expected;
  } cases[] = {
      {"button", make(NodeKind::button, {{Attr::disabled, true}}, {text("localizable_saved")}, "b1"),
       {"<button", "data-action=\"b1\"", " disabled", ">Saved</span></button>"}},
      {"icon-only button has a name", make(NodeKind::button, {}, {symbol("xmark")}, "b2"),
       {"aria-label=\"Close\"", "--icon:var(--i-xmark)"}},
      {"count text", text("%lld", {"12"}), {">12</span>"}},
      {"figure named for what it is", spokenFigure,
       {"<span aria-hidden=\"true\">7</span><span class=\"visually-hidden\">7 bills</span>"}},
      {"toggle", toggle, {"role=\"switch\"", "data-action=\"t1\"", " checked"}},
      {"text field", make(NodeKind::textField, {{Attr::value, std::string("Ann")}, {Attr::maxLength, std::int64_t{30}}}, {}, "f1"),
       {"<input", "type=\"text\"", "value=\"Ann\"", "data-max-length=\"30\""}},
      {"menu picker", picker, {"<select", "<option value=\"o1\">Monthly</option>", "<option value=\"o2\" selected>Yearly"}},
      {"segmented picker", segmented, {"role=\"radiogroup\"", "aria-checked=\"true\" data-action=\"s1\"", "aria-label=\"sun max\""}},
      {"menu", menu, {"aria-haspopup=\"menu\"", "role=\"menu\" hidden", "role=\"menuitem\"", "role-destructive", "aria-label=\"More\""}},
      {"named button", make(NodeKind::button, {{Attr::accessibilityLabel, saved}}, {symbol("arrow.circlepath")}, "b3"),
       {"aria-label=\"Saved\""}},
      {"named text field",
       make(NodeKind::textField, {{Attr::accessibilityLabel, saved}, {Attr::placeholder, TextContent{"Enter", {}, true}}}, {}, "f2"),
       {"aria-label=\"Saved\"", "placeholder=\"Enter\""}},
      {"named menu", namedMenu, {"aria-haspopup=\"menu\" aria-expanded=\"false\" aria-label=\"Saved\""}},
      {"named segment", namedSegments, {"aria-label=\"Saved\""}},
      {"safe link", make(NodeKind::link, {{Attr::url, std::string("mailto:help@example.org")}}, {verbatim("Mail")}, "l1"),
       {"href=\"mailto:help@example.org\"", "rel=\"noopener noreferrer\""}},
      {"artwork", make(NodeKind::image, {{Attr::assetName, std::string("brivelTips")}}), {"<img", "brivelTips.svg"}},
      {"unknown symbol", symbol("no.such.symbol"), {"var(--i-unknown-symbol)"}},
      {"clip cuts the background too", clippedCard,
       {"<div class=\"layered clip-roundedRectangle painted-behind\" style=\"--radius:25px;\"><div class=\"layer-background\"",
        "background:var(--material-regular)"}},
      {"background sized by itself", sizedBackground, {"<div class=\"layered\"><div class=\"layer-background\""}},
      {"text over a colour", textOverColour, {"<div class=\"layered\"><div class=\"layer-background\""}},
      {"filled circle", make(NodeKind::image, {{Attr::systemName, std::string("circle")}, {Attr::symbolVariant, SymbolVariant::fill}}),
       {"class=\"icon variant-fill sym-circle\""}},
      {"progress", make(NodeKind::progressView, {{Attr::value, 0.5}, {Attr::total, 1.0}}), {"<progress", "value=\"0.5\""}},
      {"empty state", unavailable, {"unavailable-label", "Nothing here"}},
      {"asset colour", make(NodeKind::text, {{Attr::text, TextContent{"x", {}, true}}, {Attr::foregroundStyle, Color{Color::Kind::asset, "sonicRed"}}}),
       {"color:var(--c-sonicRed)"}},
  };
  // Every missing fragment is reported with the case name and the full html, so one run shows
  // every failure.
  for (const auto& c : cases) {
    std::string html = render(c.node).html;
    for (const auto& fragment : c.expected) {
      EXPECT_NE(html.find(fragment), std::string::npos) << c.name << ": " << fragment << "\n" << html;
    }
  }
}

// A window with a pushed page, a search field, a sheet and a dialog, checking which actions are
// listed and what each accepts.
TEST_F(HtmlRendererTest, ListsTheActionsOfTheRenderWithWhatEachTakes) {
  // The sheet may not be closed interactively, which the page must mark as not dismissable.
  Node sheet = make(NodeKind::sheet, {{Attr::interactiveDismissDisabled, true}},
                    {make(NodeKind::textField, {{Attr::maxLength, std::int64_t{30}}}, {}, "name"),
                     make(NodeKind::textField, {{Attr::axis, Axis::vertical}}, {}, "note"),
                     make(NodeKind::toggle, {}, {}, "flag")},
                    "sheet");
  Node dialog = make(NodeKind::confirmationDialog, {{Attr::title, TextContent{"localizable_saved", {}, false}}},
                     {make(NodeKind::button, {{Attr::role, ButtonRole::cancel}}, {text("localizable_cancel")}, "cancel"),
                      make(NodeKind::button, {{Attr::role, ButtonRole::destructive}}, {verbatim("Delete")}, "delete")},
                     "dialog");
  Node search = make(NodeKind::searchField, {{Attr::presented, true}}, {}, "search");
  Node pushed = make(NodeKind::navigationPage, {}, {search}, "back");
  Node window = make(NodeKind::window, {}, {make(NodeKind::navigationStack, {}, {pushed})});
  // The dialog comes after the sheet, so it is the top layer and the sheet below it is hidden.
  window.slots["presentations"] = {sheet, dialog};
  Page page = render(window);

  const auto& a = page.actions;
  // Nine ids: name, note, flag, sheet, cancel, delete, dialog, search and back; the window and the
  // stack carry no action, so they add none.
  ASSERT_EQ(a.size(), 9u);
  // The maximum length of 30 comes through as the spec's maxLength; a single-line field is not
  // multiline.
  EXPECT_TRUE(a.at("name").value == ActionSpec::Value::text && a.at("name").maxLength == 30u && !a.at("name").multiline);
  // A vertical axis makes the field multiline, and with no maximum set there is no maxLength.
  EXPECT_TRUE(a.at("note").multiline && !a.at("note").maxLength);
  EXPECT_TRUE(a.at("flag").value == ActionSpec::Value::flag && a.at("flag").tap);
  EXPECT_TRUE(a.at("sheet").dismiss && !a.at("sheet").tap);
  EXPECT_TRUE(a.at("dialog").dismiss && a.at("delete").tap && a.at("cancel").tap);
  EXPECT_TRUE(a.at("back").dismiss && a.at("search").dismiss && a.at("search").submit);

  // The content under the layers and every layer but the top one are hidden from assistive
  // technology; a sheet that may not be closed interactively says so; the dialog's cancel button
  // comes last.
  EXPECT_NE(page.html.find("<div class=\"window-content\" aria-hidden=\"true\">"), std::string::npos);
  // The sheet layer is hidden from assistive technology because the dialog lies over it.
  EXPECT_NE(page.html.find("<div class=\"layer sheet-layer\" aria-hidden=\"true\">"), std::string::npos);
  EXPECT_NE(page.html.find("<div class=\"layer dialog-layer\">"), std::string::npos);
  EXPECT_NE(page.html.find("data-dismissable=\"false\""), std::string::npos);
  // The cancel button is listed first among the dialog's children yet must be drawn after delete.
  EXPECT_LT(page.html.find("data-action=\"delete\""), page.html.find("data-action=\"cancel\""));
  // Closing the pushed page is posted as a dismiss on its back action.
  EXPECT_NE(page.html.find("data-action=\"back\" data-event=\"dismiss\""), std::string::npos);
}

// Only the selected tab's content is drawn, but every tab's item is, so each stays selectable.
TEST_F(HtmlRendererTest, DrawsOnlyTheSelectedTabButEveryTabItem) {
  Node first = make(NodeKind::tab, {{Attr::selected, true}}, {verbatim("Bills content")}, "tab1");
  // The first tab's item is a label whose title is the text Bills.
  first.slots["tabItem"] = {make(NodeKind::label)};
  first.slots["tabItem"][0].slots["title"] = {verbatim("Bills")};
  // The second tab is hidden and not selected, so its content must not appear.
  Node second = make(NodeKind::tab, {{Attr::hidden, true}}, {verbatim("Forecast content")}, "tab2");
  second.slots["tabItem"] = {verbatim("Forecast")};
  Page page = render(make(NodeKind::tabView, {}, {first, second}));
  EXPECT_NE(page.html.find("Bills content"), std::string::npos);
  EXPECT_EQ(page.html.find("Forecast content"), std::string::npos);
  // The unselected tab's item is still drawn, marked not selected, with its action.
  EXPECT_NE(page.html.find("aria-selected=\"false\" data-action=\"tab2\">"), std::string::npos);
  // The hidden tab's action stays in the table, so a post selecting it is accepted.
  EXPECT_TRUE(page.actions.count("tab2"));
}

TEST_F(HtmlRendererTest, RowActionsAreReachableFromAMenuAsWellAsBySwiping) {
  Node row = verbatim("Rent");
  // Allowing a full swipe is expected to show on the row's actions host.
  row.attrs[Attr::swipeActionsAllowsFullSwipe] = true;
  row.slots["swipeActions"] = {make(NodeKind::button, {{Attr::role, ButtonRole::destructive}}, {verbatim("Delete")}, "del")};
  row.slots["contextMenu"] = {make(NodeKind::button, {}, {verbatim("Copy")}, "copy")};
  Node tree = make(NodeKind::list, {}, {make(NodeKind::section, {}, {row})});
  Page page = render(tree);
  const std::string& html = page.html;
  EXPECT_NE(html.find("class=\"actions-host\" data-full-swipe=\"true\""), std::string::npos);
  EXPECT_NE(html.find("swipe-tray"), std::string::npos);
  // Named after its row, so that each row's actions button has a name of its own.
  EXPECT_NE(html.find("aria-label=\"Actions for Rent\""), std::string::npos);
  // The menu's items are drawn with the row, so that it opens at once: the delete action, then
  // the copy item, without element keys of their own (the row's controls carry them).
  auto items = drawnRowMenu(html);
  // The row menu must be drawn in the page and not fetched later.
  ASSERT_TRUE(items) << html;
  EXPECT_NE(items->find("data-action=\"del\""), std::string::npos) << *items;
  // The swipe action comes before the context menu item.
  EXPECT_LT(items->find("data-action=\"del\""), items->find("data-action=\"copy\""));
  // The menu's items carry no element keys of their own.
  EXPECT_EQ(items->find("data-key"), std::string::npos);
  EXPECT_TRUE(page.actions.count("del") && page.actions.count("copy"));
}

TEST_F(HtmlRendererTest, ARowMenuListsEachActionOnce) {
  // The swipe actions repeat the context menu's items with icons alone (a filled icon for the
  // plain one); only a swipe action the context menu lacks joins it.
  auto label = [](const char* words, const char* icon) {
    Node n = make(NodeKind::label);
    n.slots["title"] = {verbatim(words)};
    n.slots["icon"] = {symbol(icon)};
    return n;
  };
  Node row = verbatim("Rent");
  row.identity = "row";
  // The swipe actions repeat the menu's items by icon alone: pencil matches Edit, and trash.fill
  // is the filled form of Delete's trash; only Pin is new.
  row.slots["swipeActions"] = {make(NodeKind::button, {}, {symbol("pencil")}, "swipeEdit"),
                               make(NodeKind::button, {}, {symbol("trash.fill")}, "swipeDelete"),
                               make(NodeKind::button, {}, {verbatim("Pin")}, "pin")};
  row.slots["contextMenu"] = {make(NodeKind::button, {}, {label("Edit", "pencil")}, "edit"),
                              make(NodeKind::button, {}, {label("Delete", "trash")}, "delete")};
  Node tree = make(NodeKind::list, {}, {make(NodeKind::section, {}, {row})});
  Page page = render(tree);
  auto items = drawnRowMenu(page.html);
  ASSERT_TRUE(items) << page.html;
  // find and rfind agree only when the action occurs exactly once, so each of edit, delete and pin
  // must appear once.
  for (const char* id : {"edit", "delete", "pin"}) {
    const std::string action = std::string("data-action=\"") + id + "\"";
    EXPECT_NE(items->find(action), std::string::npos) << id;
    EXPECT_EQ(items->find(action), items->rfind(action)) << id;
  }
  // The icon-only copies must not be added beside the items they repeat.
  for (const char* id : {"swipeEdit", "swipeDelete"}) {
    EXPECT_EQ(items->find(std::string("data-action=\"") + id + "\""), std::string::npos) << *items;
  }
}

TEST_F(HtmlRendererTest, ARowLinkHoldingControlsStaysOneKeyboardReachableElement) {
  // A card row: its label holds a button and a menu, and the card carries its own swipe actions.
  Node menu = make(NodeKind::menu, {}, {make(NodeKind::button, {}, {verbatim("Copy")}, "copy")});
  menu.slots["label"] = {symbol("ellipsis")};
  // The card's label holds real controls, a button and a menu, so the row link cannot itself be a
  // button.
  Node card = make(NodeKind::vStack, {}, {verbatim("Rent"), make(NodeKind::button, {}, {verbatim("Pay")}, "pay"), menu});
  card.slots["swipeActions"] = {make(NodeKind::button, {}, {verbatim("Delete")}, "del")};
  // A row with controls inside is drawn as a div with the button role and a tab index of 0.
  Node cardRow = make(NodeKind::navigationLink, {}, {card}, "open");
  // Disabled, the same row gets a tab index of -1 and is marked aria-disabled.
  Node disabledRow = make(NodeKind::navigationLink, {{Attr::disabled, true}}, {card}, "open2");
  // Rows whose controls are only their own modifiers (drawn beside the row) or are hidden stay buttons.
  Node swipedRow = make(NodeKind::navigationLink, {}, {verbatim("Fuel")}, "plain");
  swipedRow.slots["swipeActions"] = {make(NodeKind::button, {}, {verbatim("Delete")}, "del2")};
  // A card whose only controls are its own actions: the link carries them, beside its button.
  Node actionCard = make(NodeKind::vStack, {}, {verbatim("Gas"), verbatim("$20.00")});
  actionCard.identity = "gasCard";
  actionCard.attrs[Attr::swipeActionsAllowsFullSwipe] = true;
  actionCard.slots["swipeActions"] = {make(NodeKind::button, {}, {verbatim("Delete")}, "del3")};
  actionCard.slots["contextMenu"] = {make(NodeKind::button, {}, {verbatim("Edit")}, "edit3")};
  Node actionCardRow = make(NodeKind::navigationLink, {}, {actionCard}, "gas");
  Node hiddenControl = make(NodeKind::button, {{Attr::hidden, true}}, {verbatim("x")}, "gone");
  // A hidden button does not count as a control inside the row, so this row stays a button.
  Node quietRow = make(NodeKind::navigationLink, {}, {make(NodeKind::hStack, {}, {verbatim("Gym"), hiddenControl})}, "quiet");

  // One row, with fragments its html must hold and fragments it must not.
  struct Case {
    const char* name;
    Node row;
    std::vector<std::string> expected;
    std::vector<std::string> absent;
  } cases[] = {
      {"card row",
       cardRow,
       {"<div class=\"nav-link\"", "role=\"button\" tabindex=\"0\" data-action=\"open\"", "data-action=\"pay\"",
        "aria-haspopup=\"menu\"", "swipe-tray"},
       {"<button class=\"nav-link\"", "aria-disabled"}},
      {"disabled card row", disabledRow, {"role=\"button\" tabindex=\"-1\" aria-disabled=\"true\" data-action=\"open2\""}, {}},
      {"row with its own swipe actions", swipedRow, {"<button class=\"nav-link\"", "type=\"button\" data-action=\"plain\""},
       {"<div class=\"nav-link\""}},
      {"row with a hidden control", quietRow, {"<button class=\"nav-link\""}, {"<div class=\"nav-link\""}},
      {"card row whose controls are its card's actions", actionCardRow,
       {"<div class=\"actions-host\" data-full-swipe=\"true\"><button class=\"nav-link\"", "type=\"button\" data-action=\"gas\"",
        "aria-label=\"Actions for Gas\"", "swipe-tray"},
       {"<div class=\"nav-link\"", "role=\"button\""}},
  };
  for (const auto& c : cases) {
    // Each row is put inside a list section, where row actions are drawn.
    Page page = render(make(NodeKind::list, {}, {make(NodeKind::section, {}, {c.row})}));
    for (const auto& fragment : c.expected) {
      EXPECT_NE(page.html.find(fragment), std::string::npos) << c.name << ": " << fragment << "\n" << page.html;
    }
    for (const auto& fragment : c.absent) {
      EXPECT_EQ(page.html.find(fragment), std::string::npos) << c.name << ": " << fragment << "\n" << page.html;
    }
    // Whatever its form, each row's own action must be listed in the table.
    EXPECT_TRUE(page.actions.count(c.row.actionId)) << c.name;
  }
  // No <button> of the card row's label is left inside another <button>.
  std::string html = render(cardRow).html;
  size_t opened = html.find("<button");
  ASSERT_NE(opened, std::string::npos);
  EXPECT_LT(html.find("</button>", opened), html.find("<button", opened + 1));
  // The carried actions' menu is the card's: it opens with the card's items.
  Node list = make(NodeKind::list, {}, {make(NodeKind::section, {}, {actionCardRow})});
  html = render(list).html;
  // The row menu drawn for the carried actions must hold the card's own context item.
  auto items = drawnRowMenu(html);
  ASSERT_TRUE(items) << html;
  EXPECT_NE(items->find("data-action=\"edit3\""), std::string::npos) << *items;
}

// A toast comes and goes over a form: the form stays inside the same wrapper, so that the page
// keeps its elements (the field being typed in, with its focus) instead of drawing them anew.
TEST_F(HtmlRendererTest, AViewWithAnOverlayKeepsItsWrapperWhileTheOverlayIsEmpty) {
  // The same form, with and without a toast in its overlay.
  auto form = [&](bool toast) {
    Node n = make(NodeKind::form, {{Attr::overlayAlignment, Alignment::top}}, {make(NodeKind::textField, {}, {}, "name")});
    if (toast) n.slots["overlay"] = {verbatim("Added")};
    return n;
  };
  // Both versions must begin with the same layered wrapper around the list.
  const std::string start = "<div class=\"layered\"><div class=\"list\"";
  for (bool toast : {false, true}) {
    const std::string html = render(form(toast)).html;
    // rfind from position 0 matches only at the start, so this checks that the html begins with
    // the wrapper.
    EXPECT_EQ(html.rfind(start, 0), 0u) << html;
    // The toast's text appears only in the version that has one.
    EXPECT_EQ(html.find("Added") != std::string::npos, toast) << html;
  }
}

TEST_F(HtmlRendererTest, AMenuStyleControlGroupIsOneMenuButton) {
  // The group's accessibility identifier must come through as a data-id.
  Node group = make(NodeKind::controlGroup, {{Attr::controlGroupStyle, ControlGroupStyle::menu}, {Attr::accessibilityIdentifier, std::string("profileMenu")}},
                    {make(NodeKind::button, {}, {verbatim("Profiles")}, "profiles"), make(NodeKind::divider),
                     make(NodeKind::button, {}, {verbatim("Settings")}, "settings")});
  group.slots["label"] = {symbol("person.crop.circle.fill")};
  // Placed in a toolbar, the group's button is drawn as a bar item.
  Node item = make(NodeKind::toolbarItem, {{Attr::placement, ToolbarPlacement::topBarLeading}}, {group});
  Node page = make(NodeKind::navigationPage, {}, {verbatim("Bills")});
  page.slots["toolbar"] = {item};
  std::string html = render(make(NodeKind::window, {}, {page})).html;

  const size_t trigger = html.find("<button class=\"menu-button bar-item\"");
  ASSERT_NE(trigger, std::string::npos) << html;
  EXPECT_NE(html.find("data-id=\"profileMenu\""), std::string::npos);
  // The expected name of the menu button is its first item's text, searched from the button
  // onward.
  EXPECT_NE(html.find("aria-label=\"Profiles\"", trigger), std::string::npos);
  // Both items sit in the popup, hidden until the button opens it, as menu items.
  const size_t popup = html.find("<div class=\"menu-popup\" role=\"menu\" hidden>", trigger);
  ASSERT_NE(popup, std::string::npos) << html;
  // Each item's action must lie inside the popup, and the tag holding it, cut from its last
  // opening '<' up to the action, must carry the menu item role.
  for (const char* id : {"profiles", "settings"}) {
    const size_t at = html.find(std::string("data-action=\"") + id + "\"");
    EXPECT_GT(at, popup) << id;
    const std::string tag = html.substr(html.rfind('<', at), at - html.rfind('<', at));
    EXPECT_NE(tag.find("role=\"menuitem\""), std::string::npos) << id << ": " << tag;
  }
  EXPECT_NE(html.find("menu-divider", popup), std::string::npos);
  // As a menu, the group draws no inline group at all.
  EXPECT_EQ(html.find("control-group"), std::string::npos);

  // Without the menu style the group's buttons stay inline.
  group.attrs.erase(Attr::controlGroupStyle);
  std::string inlineHtml = render(group).html;
  EXPECT_NE(inlineHtml.find("class=\"control-group\""), std::string::npos);
  EXPECT_EQ(inlineHtml.find("menu-popup"), std::string::npos);
}

// Controls without words of their own must each get a spoken name from what surrounds them.
TEST_F(HtmlRendererTest, ControlsWithoutWordsAreNamedByTheirRowTheirIconOrTheirColour) {
  // The labeled content's label, Name, is expected to name the field inside it.
  auto labeled = make(NodeKind::labeledContent, {}, {make(NodeKind::textField, {{Attr::placeholder, TextContent{"Enter", {}, true}}}, {}, "name")});
  labeled.slots["label"] = {verbatim("Name")};
  // The toggle's text, Note, is expected to name the field that follows it.
  Node noteSwitch = make(NodeKind::toggle, {{Attr::isOn, true}}, {verbatim("Note")}, "noteOn");
  Node note = make(NodeKind::textField, {{Attr::placeholder, TextContent{"Enter", {}, true}}, {Attr::axis, Axis::vertical}}, {}, "note");
  // With nothing around it, the field falls back to its placeholder, Enter.
  Node bare = make(NodeKind::textField, {{Attr::placeholder, TextContent{"Enter", {}, true}}}, {}, "bare");
  // The picker's label is only an icon, so its name is expected to come from its section's header,
  // Category.
  Node picker = make(NodeKind::picker, {{Attr::pickerStyle, PickerStyle::menu}}, {make(NodeKind::pickerOption, {}, {verbatim("Home")}, "home")}, "category");
  picker.slots["label"] = {symbol("personalhotspot")};
  Node categories = make(NodeKind::section, {}, {picker});
  categories.slots["header"] = {verbatim("Category")};
  // A colour-only button, whose expected name is Deep blue.
  Node swatch = make(NodeKind::button, {}, {make(NodeKind::shape, {{Attr::shape, ShapeKind::circle}, {Attr::fill, Color{Color::Kind::asset, "sonicBlue"}}})}, "swatch");
  Node save = make(NodeKind::button, {}, {symbol("checkmark")}, "save");
  // An announced label is expected to become a status region.
  Node toast = make(NodeKind::label, {{Attr::accessibilityAnnouncement, true}});
  toast.slots["title"] = {text("localizable_saved")};
  Node tree = make(NodeKind::list, {}, {make(NodeKind::section, {}, {labeled, noteSwitch, note}), categories,
                                        make(NodeKind::section, {}, {bare, swatch, save, toast})});
  const std::string html = render(tree).html;
  // Gives the opening tag that holds an action, from its '<' up to its '>'; a missing action gives
  // an empty string, so its name check below fails.
  auto tagOf = [&](const std::string& action) {
    const size_t at = html.find("data-action=\"" + action + "\"");
    if (at == std::string::npos) return std::string();
    const size_t start = html.rfind('<', at);
    return html.substr(start, html.find('>', at) - start);
  };
  const std::pair<const char*, const char*> cases[] = {
      {"name", "aria-label=\"Name\""}, {"note", "aria-label=\"Note\""}, {"bare", "aria-label=\"Enter\""},
      {"swatch", "aria-label=\"Deep blue\""}, {"save", "aria-label=\"Save\""},
  };
  for (const auto& [action, name] : cases) EXPECT_NE(tagOf(action).find(name), std::string::npos) << action << ": " << tagOf(action);
  EXPECT_NE(html.find("<select class=\"picker-select\" data-picker=\"true\" aria-label=\"Category\""), std::string::npos) << html;
  EXPECT_NE(html.find("role=\"status\" data-announce=\"true\""), std::string::npos);
}

TEST_F(HtmlRendererTest, AClearedTintShowsTheAccentColourWhateverTintSurroundsIt) {
  Node plain = make(NodeKind::button, {{Attr::tintCleared, true}}, {verbatim("Update")}, "plain");
  Node tinted = make(NodeKind::button, {{Attr::tint, Color{Color::Kind::asset, "sonicRed"}}}, {verbatim("Delete")}, "red");
  Node bar = make(NodeKind::hStack, {{Attr::tint, Color{Color::Kind::asset, "sonicYellow"}}}, {plain, tinted});
  // Setting the accent colour also sets the tint, so both variables are written on the outer
  // stack.
  Node screen = make(NodeKind::vStack, {{Attr::accentColor, Color{Color::Kind::asset, "sonicBlue"}}}, {bar});
  const std::string html = render(screen).html;
  EXPECT_NE(html.find("style=\"--accent:var(--c-sonicBlue);--tint:var(--c-sonicBlue);\""), std::string::npos) << html;
  EXPECT_NE(html.find("style=\"--tint:var(--c-sonicYellow);\""), std::string::npos) << html;
  // The cleared tint points at the accent, so the button shows blue under the yellow bar.
  EXPECT_NE(html.find("style=\"--tint:var(--accent);\" type=\"button\" data-action=\"plain\""), std::string::npos) << html;
  // A tint set on the button itself replaces the bar's tint.
  EXPECT_NE(html.find("style=\"--tint:var(--c-sonicRed);\" type=\"button\" data-action=\"red\""), std::string::npos) << html;
  // The accent colour as a colour of its own is the accent, not the tint around it.
  EXPECT_EQ(cssColor(Color{Color::Kind::system, "accent"}), "var(--accent)");
}

// A picker tinted with a colour's gradient draws its value in that colour: the tint is written
// as the base colour, since a text colour cannot be a gradient.
TEST_F(HtmlRendererTest, AGradientTintTintsWithItsBaseColour) {
  // A palette colour drawn as a gradient.
  Color gradient{Color::Kind::asset, "sonicGreen"};
  gradient.gradient = true;
  Node picker = make(NodeKind::picker, {{Attr::pickerStyle, PickerStyle::menu}, {Attr::tint, gradient}},
                     {make(NodeKind::pickerOption, {{Attr::selected, true}}, {verbatim("Rent")}, "o1")});
  const std::string html = render(picker).html;
  // The tint is written as the plain palette colour and never as a gradient.
  EXPECT_NE(html.find("--tint:var(--c-sonicGreen);"), std::string::npos) << html;
  EXPECT_EQ(html.find("--tint:linear-gradient"), std::string::npos) << html;
}

// A frame of unlimited width comes before the background and around an image: the background
// is drawn over the whole frame, and the image keeps its own size at the frame's alignment.
TEST_F(HtmlRendererTest, AFullWidthFrameCarriesItsBackgroundAndPlacesItsImage) {
  // A frame with an unlimited maximum width.
  constexpr double infinity = std::numeric_limits<double>::infinity();
  Node card = make(NodeKind::hStack, {{Attr::frameMaxWidth, infinity}}, {verbatim("January")});
  card.slots["background"] = {make(NodeKind::color, {{Attr::color, Color{Color::Kind::system, "regularMaterial"}}})};
  Node image = symbol("creditcard.badge.plus");
  image.attrs[Attr::frameMaxWidth] = infinity;
  image.attrs[Attr::frameAlignment] = Alignment::trailing;
  const std::string html = render(make(NodeKind::vStack, {}, {card, image})).html;
  // The card's background is drawn across the full width it fills.
  EXPECT_NE(html.find("<div class=\"layered fill-w painted-behind\">"), std::string::npos) << html;
  // The image sits in a full-width frame aligned trailing, while the icon keeps its own size.
  EXPECT_NE(html.find("<span class=\"image-frame fill-w frame-trailing\"><span class=\"icon\""), std::string::npos) << html;
  // The fill class belongs on the frame, never on the icon.
  EXPECT_EQ(html.find("icon fill-w"), std::string::npos) << html;
}

TEST_F(HtmlRendererTest, WritesNumbersWithFourSignificantDigits) {
  // Values are written with four significant digits: 12345.678 gives 1.235e+04, one third gives
  // 0.3333 and 0.00001234 gives 1.234e-05, while whole numbers such as 8 and 2 carry no decimals.
  Node stack = make(NodeKind::vStack, {{Attr::frameWidth, 12345.678},
                                       {Attr::frameHeight, -2.5},
                                       {Attr::paddingTop, 1.0 / 3.0},
                                       {Attr::paddingBottom, 0.00001234},
                                       {Attr::spacing, std::int64_t{8}},
                                       {Attr::opacity, 0.5},
                                       {Attr::lineLimit, std::int64_t{2}}});
  const std::string html = render(stack).html;
  for (const char* expected : {"width:1.235e+04px;", "height:-2.5px;", "padding-top:0.3333px;",
                               "padding-bottom:1.234e-05px;", "gap:8px;", "opacity:0.5;", "--lines:2;"}) {
    EXPECT_NE(html.find(expected), std::string::npos) << expected << " in " << html;
  }
}

TEST_F(HtmlRendererTest, PlaceholdersOfALongListNameTheirRowsExactly) {
  // The page numbers the rows after a placeholder from its first row and count.
  auto gap = [](std::int64_t first, std::int64_t rows) {
    return make(NodeKind::spacer, {{Attr::placeholderRows, rows}, {Attr::firstRow, first}});
  };
  Node row = make(NodeKind::text, {{Attr::text, TextContent{"Bill", {}, true}}, {Attr::rowIndex, std::int64_t{49982}}});
  // The three parts account for every row: 49982 rows from 0 to 49981, the drawn row 49982, then
  // 18 rows from 49983 to 50000, which makes 50001.
  Node list = make(NodeKind::list, {{Attr::rowCount, std::int64_t{50001}}}, {gap(0, 49982), row, gap(49983, 18)}, "rows");
  const std::string html = render(list).html;
  for (const char* expected : {"data-row-count=\"50001\"", "data-first=\"0\" data-rows=\"49982\"", "--rows:49982",
                               "data-first=\"49983\" data-rows=\"18\""}) {
    EXPECT_NE(html.find(expected), std::string::npos) << expected << " in " << html;
  }
}

TEST(CssColorTest, NamesPaletteAndSystemColoursAndNothingElse) {
  using K = Color::Kind;
  // Palette names are matched exactly: a different case gives an empty string.
  EXPECT_EQ(cssColor({K::asset, "sonicBlue"}), "var(--c-sonicBlue)");
  EXPECT_EQ(cssColor({K::asset, "SonicBlue"}), "");
  // A name holding CSS text is not a palette colour and gives an empty string, so nothing of it
  // reaches a style.
  EXPECT_EQ(cssColor({K::asset, "red;background:url(x)"}), "");
  EXPECT_EQ(cssColor({K::system, "secondary"}), "var(--label-secondary)");
  EXPECT_EQ(cssColor({K::system, "regularMaterial"}), "var(--material-regular)");
  // An opacity of 0.8 is mixed in as 80 percent of the colour over transparent.
  EXPECT_EQ(cssColor({K::asset, "sonicBlue", false, 0.8}), "color-mix(in srgb,var(--c-sonicBlue) 80%,transparent)");
  // A gradient colour is written as a linear gradient.
  EXPECT_EQ(cssColor({K::asset, "appleRed", true}).rfind("linear-gradient(", 0), 0u);
  // Script and data URLs are refused as link targets, while https is allowed.
  EXPECT_FALSE(isSafeLinkUrl("javascript:alert(1)"));
  EXPECT_FALSE(isSafeLinkUrl("data:text/html,x"));
  EXPECT_TRUE(isSafeLinkUrl("https://example.org/app"));
}

}  // namespace
}  // namespace web
