/*
 * Builds the forecast's row for one month: a rounded card with coloured dots beside the month name
 * and its bill count, and on the trailing side the month's cost, with the spendable amount above
 * it when the profile shows it. Tapping the card opens the month's item screen. The context menu
 * toggles a per-row state flag that presents the left-to-pay screen as a page sheet. The spoken
 * helpers keep the visible text a bare figure and give it a screen-reader label built from a
 * localized key.
 */
#include "Brivel/forecast/forecast_month_view.h"

#include <optional>
#include <string>
#include <string_view>

#include "Brivel/collections/coloured_circle_symbol_view.h"
#include "Brivel/forecast/forecast_month_item_screen.h"
#include "Brivel/forecast/forecast_month_left_to_pay_screen.h"
#include "Brivel/forecast/internal/spoken_figures.h"
#include "Brivel/shell/localized_keys.h"
#include "Brivel/shell/palette.h"
#include "Brivel/shell/view_helpers.h"
#include "Brivel/shell/view_modifiers.h"

namespace brivel {

using namespace platform::ui;

namespace {

View dot(std::string_view colorName) {
  return View(ColouredCircleSymbolView{.color = assetColor(colorName), .symbol = std::nullopt, .isProfileCard = false});
}

View title(View text) { return text | TitleFontStyleModifier{Font::headline, Color::system("primary"), true, TextAlignment::leading}; }

// The amount is drawn through spokenAmount, so a screen reader hears the words of spokenKey with
// the amount while the styled text shows only the figure.
View figure(const std::string& amount, Color color, std::string_view spokenKey) {
  return forecast_internal::spokenAmount(amount, spokenKey) |
         SubtitleFontStyleModifier{Font::subheadline, color, false, TextAlignment::leading};
}

}  // namespace

namespace forecast_internal {

View spokenBillCount(std::size_t count) {
  const std::string number = std::to_string(count);
  // Only a count of exactly 1 uses the singular key; every other count, 0 included, fills the
  // plural-format key with the number, so 0 and 7 read through the same key.
  return Text(localized("%lld", {number}))
      .accessibilityLabel(count == 1 ? keyText(spoken_oneBill) : localized(std::string(spoken_billCount), {number}));
}

View spokenAmount(const std::string& amount, std::string_view spokenKey) {
  return Verbatim(amount).accessibilityLabel(localized(std::string(spokenKey), {amount}));
}

}  // namespace forecast_internal

View leftToPaySheet(View content, const State<bool>& showCalculateSheet, const std::shared_ptr<ProfileEntity>& profile,
                    std::shared_ptr<const ForecastMonthValues> values) {
  // The state handle is copied so the builder closure can own it; the closure runs when the sheet
  // presents, after this call has returned, and dereferences values only then, which the captured
  // shared pointer keeps alive.
  auto flag = showCalculateSheet;
  return content.sheet(flag.binding(), [flag, profile, values] {
    return View(ForecastMonthLeftToPayScreen{flag.binding(), profile, *values, {}})
        .presentationSizing(PresentationSizing::page);
  });
}

View ForecastMonthView::body(Context& ctx) const {
  // Keyed view state, false until the context menu toggles it; each row has its own.
  auto showCalculateSheet = ctx.state<bool>("showCalculateSheet", false);
  const bool showSpendable = profile->showSpendable();

  View names = VStack({HStack({dot("sonicRed"), title(Text(localized(values->month)))}),
                       HStack({dot("sonicBlue"), title(forecast_internal::spokenBillCount(values->items.size()))})},
                      12.0, Alignment::leading);
  View spendable = when(showSpendable, [&] {
    // A result of exactly 0.0 is not positive, so it shows in red with the red dot, the same as a
    // negative amount.
    const double amount = spendableAmount(*profile, *values);
    const bool positive = amount > 0.0;
    return HStack({figure(amountText(amount), assetColor(positive ? "appleGreen" : "appleRed"), spoken_spendable),
                   dot(positive ? "sonicGreen" : "sonicRed")})
        .transition(Transition::pushFromTop)
        .accessibilityIdentifier("spendable");
  });
  View cost = HStack({figure(amountText(values->cost), Color::system("primary"), spoken_total), dot("sonicYellow")})
                  .accessibilityIdentifier("monthCost");
  // The animation is keyed on showSpendable, so flipping the profile's setting animates the
  // spendable entry's push-from-top transition.
  View figures = VStack({spendable, cost}, 12.0, Alignment::trailing).animation(Animation::default_, showSpendable);

  // The card spans the row, as a list row's content does.
  Frame fullWidth;
  fullWidth.maxWidth = infinity;
  View card = (HStack({names, Spacer(), figures}).frame(fullWidth).padding().background(Color::system("regularMaterial")) |
               CorneredRadiusModifier{25});

  // The destination closure captures the profile and values pointers by copy, since it runs only
  // when the link is followed.
  View row = NavigationLink(card,
                            [profile = profile, values = values] { return View(ForecastMonthItemScreen{profile, values}); })
                 .buttonStyle(ButtonStyle::plain)
                 .accessibilityIdentifier("monthRow")
                 .listRowSeparator(Visibility::hidden)
                 .listRowInsets(4, 9, 4, 9)
                 .animation(Animation::default_, showSpendable)
                 .contextMenu({Button(Label(keyText(localizable_leftToPay), "cart"),
                                      [showCalculateSheet] { showCalculateSheet.toggle(); })
                                   .accessibilityIdentifier("leftToPay")});
  // The sheet wraps the whole row, so the flag toggled from its context menu presents it.
  return leftToPaySheet(row, showCalculateSheet, profile, values);
}

}  // namespace brivel
