// The view modifiers as a screen sees them: the input rules acting on a real field, and the
// fixed chains a few screens rely on.
#include "Brivel/shell/view_modifiers.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "Brivel/shell/testing/typing.h"
#include "platform/foundation/text.h"
#include "platform/ui/testing/driver.h"

namespace brivel {
namespace {

using namespace platform::ui;
using namespace platform::ui::testing;

// A single text field over view state that starts as `initial`, with one modifier applied;
// `text` mirrors the state after every render.
template <class MakeModifier>
std::unique_ptr<ViewDriver> fieldWith(std::shared_ptr<std::string> text, MakeModifier make) {
  // The initial text is read once here, so the view state starts from it while *text is
  // overwritten after each render.
  const std::string initial = *text;
  return std::make_unique<ViewDriver>([text, make, initial] {
    return Closure("field", [text, make, initial](Context& ctx) {
      auto state = ctx.state<std::string>("text", initial);
      // The modifier gets the same binding as the field, so it can rewrite what was typed.
      return (TextField(localized("localizable_cost"), state.binding()) | make(state.binding()))
          .onUpdate([text, state] { *text = state.get(); });
    });
  });
}

TEST(TextFieldLimiterTest, CutsOnFirstShowAndOnEveryUpdateByCharacters) {
  auto text = std::make_shared<std::string>("abcdefgh");
  auto driver = fieldWith(text, [](Binding<std::string> b) { return TextFieldLimiterModifier{b, 5}; });
  // On the first render "abcdefgh" is cut to its first five characters.
  driver->tree();
  EXPECT_EQ(*text, "abcde") << "a text already too long is cut when the field is first shown";

  // Each of these characters takes several code points, so the limit counts user-perceived
  // characters, not bytes or code points.
  driver->type(byKind(NodeKind::textField), "👨‍👩‍👧‍👦🇩🇪👍🏽éé");
  EXPECT_EQ(*text, "👨‍👩‍👧‍👦🇩🇪👍🏽éé") << "five user-perceived characters fit";
  // Six characters are typed and the sixth is dropped.
  driver->type(byKind(NodeKind::textField), "abcdef");
  EXPECT_EQ(*text, "abcde");

  auto empty = std::make_shared<std::string>("abc");
  // A limit of 0 empties the field when it is first shown.
  auto zero = fieldWith(empty, [](Binding<std::string> b) { return TextFieldLimiterModifier{b, 0}; });
  zero->tree();
  EXPECT_EQ(*empty, "");
}

// Typed key by key, a field keeps an amount whole however its marks are written, and while
// typing goes on cuts only digits past two after the mark it is read with, once no key could
// still make them an exponent's mantissa: the text shown reads as the amount typed.
TEST(TextFieldLimitAfterDecimalTest, KeysTypedOneByOneKeepTheAmountTheFieldShows) {
  struct Case {
    std::string locale, typed, shown;
    std::optional<double> amount;
  };
  // For example, in "12.345 €" the text after the digits ends the number, so the third decimal
  // goes and 12.34 remains; "1.2345e2" keeps its digits as a mantissa and reads as 123.45; "(5)"
  // reads as no amount.
  for (const Case& c : {Case{"en_US", "1.234,50", "1.234,50", 1234.5}, Case{"en_US", "2.500,75", "2.500,75", 2500.75},
                        Case{"en_US", "2,500.75", "2,500.75", 2500.75}, Case{"en_US", "12.3456", "12.3456", 12.3456},
                        Case{"en_US", "0,500", "0,500", 0.5}, Case{"en_US", "1,000", "1,000", 1000.0},
                        Case{"en_US", "1e3", "1e3", 1000.0}, Case{"en_US", "(5)", "(5)", std::nullopt},
                        Case{"de_DE", "1.234,56", "1.234,56", 1234.56}, Case{"de_DE", "3,1415", "3,1415", 3.1415},
                        Case{"de_DE", "0.500", "0.500", 0.5},
                        Case{"en_US", "1.2345e2", "1.2345e2", 123.45}, Case{"en_US", "12.345 €", "12.34 €", 12.34}, Case{"fr_FR", "1 234,5", "1 234,5", 1234.5}}) {
    // The locale is process-wide; it is reset to "" after the loop so later tests do not inherit
    // it.
    platform::Locale::setCurrent(c.locale);
    auto text = std::make_shared<std::string>("");
    // Each case gets a fresh driver over an empty field.
    auto driver = fieldWith(text, [](Binding<std::string> b) { return TextFieldLimitAfterDecimalModifier{b}; });
    driver->tree();
    // typeKeyByKey returns the text shown after the last key.
    EXPECT_EQ(brivel::testing::typeKeyByKey(*driver, byKind(NodeKind::textField), c.typed), c.shown) << c.locale << " " << c.typed;
    EXPECT_EQ(*text, c.shown);
    // The shown text must parse back to the expected amount, or to nullopt.
    EXPECT_EQ(platform::readAmount(*text), c.amount) << c.locale << " " << c.typed;
  }
  platform::Locale::setCurrent("");
}

// A third decimal the rule leaves while typing goes on ("12.345" may yet become "12.345,50")
// is cut once it is over: on Return, and when the field loses focus. A stored amount the app
// put in the field stays until the user changes it.
TEST(TextFieldLimitAfterDecimalTest, ThirdDecimalIsCutOnceTypingIsOver) {
  platform::Locale::setCurrent("en_US");
  auto text = std::make_shared<std::string>();
  // Builds a focusable field whose state starts as `untouched`, and gives the modifier both the
  // focus binding and that stored amount.
  auto make = [text](std::string untouched) {
    return std::make_unique<ViewDriver>([text, untouched] {
      return Closure("field", [text, untouched](Context& ctx) {
        auto state = ctx.state<std::string>("text", untouched);
        // The "leave" button clears this focus state to stand for the field losing focus.
        auto focus = ctx.focusState<bool>("focus");
        return VStack({(TextField(localized("localizable_cost"), state.binding()).focused(focus.binding()) |
                        TextFieldLimitAfterDecimalModifier{state.binding(), focus.binding(), untouched})
                           .onUpdate([text, state] { *text = state.get(); }),
                       Button(verbatim("leave"), [focus] { focus.set(false); })});
      });
    });
  };
  auto driver = make("");
  auto submit = [&] {
    // A submit event on the field's action id stands for Return; a render follows so the modifier
    // sees it.
    driver->runtime().dispatch(ActionEvent{driver->get(byKind(NodeKind::textField)).actionId, EventKind::submit, {}});
    driver->tree();
  };
  auto focusField = [&] {
    driver->runtime().dispatch(ActionEvent{driver->get(byKind(NodeKind::textField)).actionId, EventKind::focus, true});
    driver->tree();
  };
  driver->tree();
  focusField();
  EXPECT_EQ(brivel::testing::typeKeyByKey(*driver, byKind(NodeKind::textField), "12.345"), "12.345");
  // "12.345" was kept while typing but is cut to two decimals on Return.
  submit();
  EXPECT_EQ(*text, "12.34") << "Return ends the typing";

  focusField();
  EXPECT_EQ(brivel::testing::typeKeyByKey(*driver, byKind(NodeKind::textField), "999.999"), "999.999");
  driver->tap(byText("leave"));
  EXPECT_EQ(*text, "999.99") << "leaving the field ends the typing";
  focusField();
  EXPECT_EQ(brivel::testing::typeKeyByKey(*driver, byKind(NodeKind::textField), "1.234,5"), "1.234,5");
  driver->tap(byText("leave"));
  // One decimal after the comma is within the limit, so nothing is cut.
  EXPECT_EQ(*text, "1.234,5") << "an amount of one decimal is left whole";

  // A fresh driver starts from the stored "12.345" as both the initial text and the untouched
  // amount.
  driver = make("12.345");
  driver->tree();
  focusField();
  driver->tap(byText("leave"));
  // Focusing, leaving and submitting without typing keep the stored amount whole.
  submit();
  EXPECT_EQ(*text, "12.345") << "a stored amount stays while untouched";
  focusField();
  EXPECT_EQ(brivel::testing::typeKeyByKey(*driver, byKind(NodeKind::textField), "12.3456"), "12.3456");
  driver->tap(byText("leave"));
  EXPECT_EQ(*text, "12.34") << "typed over, it is cut once the typing is over";
  platform::Locale::setCurrent("");
}

// Unlike the length limiter, this modifier leaves an over-long initial value alone on the first
// render.
TEST(TextFieldLimitAfterDecimalTest, InitialValueIsLeftAsItIs) {
  auto text = std::make_shared<std::string>("9.999");
  auto driver = fieldWith(text, [](Binding<std::string> b) { return TextFieldLimitAfterDecimalModifier{b}; });
  driver->tree();
  EXPECT_EQ(*text, "9.999");
}

// Filled and unfilled icons get the same 34 by 34 frame and 12 point corners; only the symbol
// variant differs.
TEST(ViewModifiersTest, RoundedIconIsA34PointSquareWithContinuous12PointCorners) {
  for (bool filled : {true, false}) {
    ViewDriver driver([filled] {
      return SystemImage("heart") | ListRoundedIconStyleModifier{Color::asset("sonicRed"), filled};
    });
    const Node& icon = driver.get(byKind(NodeKind::image));
    EXPECT_EQ(icon.number(Attr::frameWidth), 34.0);
    EXPECT_EQ(icon.number(Attr::frameHeight), 34.0);
    EXPECT_EQ(icon.string(Attr::clipShape), "roundedRectangle");
    EXPECT_EQ(icon.number(Attr::clipShapeCornerRadius), 12.0);
    EXPECT_EQ(icon.string(Attr::symbolVariant), filled ? "circle.fill" : "");
  }
}

// An inline title of nullopt still sets an empty title key, and a search modifier whose first
// argument is false adds no field and never writes the binding.
TEST(ViewModifiersTest, AbsentTitleGivesAnEmptyTitleAndInactiveSearchAddsNoField) {
  auto searchText = std::make_shared<std::string>("kept");
  ViewDriver driver([searchText] {
    Binding<std::string> text([searchText] { return *searchText; }, [searchText](std::string v) { *searchText = v; });
    View page = List({Verbatim("row")}) |
                NavigationBarTitleDisplayModifier{TitleDisplayMode::inline_, std::nullopt} |
                SearchableTextFieldModifier{false, text, Binding<bool>::constant(false), SearchFieldPlacement::automatic,
                                            "localizable_search"};
    return NavigationStack(page);
  });
  const Node& pageNode = driver.get(byKind(NodeKind::navigationPage));
  // This is an ASSERT, so the next line dereferences the title only when it exists.
  ASSERT_NE(pageNode.textContent(Attr::title), nullptr);
  EXPECT_EQ(pageNode.textContent(Attr::title)->key, "");
  EXPECT_FALSE(driver.exists(byKind(NodeKind::searchField)));
  EXPECT_EQ(*searchText, "kept");
}

}  // namespace
}  // namespace brivel
