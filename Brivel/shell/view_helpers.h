// Small helpers the shell's screens share: texts of the key table and symbol images of the
// symbol table.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "Brivel/shell/localized_keys.h"
#include "Brivel/shell/sf_symbols.h"
#include "Brivel/shell/text_field_rules.h"
#include "platform/foundation/text.h"
#include "platform/ui/view.h"

namespace brivel {

// The text content of a localized key (a constant of localized_keys.h).
inline platform::ui::TextContent keyText(std::string_view key) {
  return platform::ui::localized(std::string(key));
}
// A text view of a localized key.
inline platform::ui::View LocalizedText(std::string_view key) { return platform::ui::Text(keyText(key)); }
// The platform symbol image of a case of the symbol table.
inline platform::ui::View SymbolImage(SFSymbols symbol) {
  return platform::ui::SystemImage(std::string(rawValue(symbol)));
}

// The short message under an amount field whose text `refused` a save refused and kept for
// the user to correct: that it holds no amount, or that its amount has more than two decimals
// (one the field's decimal rule cannot cut, "125e-3").
inline platform::ui::View refusedAmountMessage(std::string_view refused, std::string accessibilityId) {
  const bool decimals = platform::amountDecimals(refused) > kFractionDigits;
  return platform::ui::Text(keyText(decimals ? message_atMostTwoDecimals : message_notAnAmount))
      .font(platform::ui::Font::footnote)
      .foregroundStyle(platform::ui::Color::system("red"))
      .accessibilityIdentifier(std::move(accessibilityId));
}

// A fixed-size frame, centred.
inline platform::ui::Frame fixedFrame(double width, double height) {
  platform::ui::Frame frame;
  frame.width = width;
  frame.height = height;
  frame.alignment = platform::ui::Alignment::center;
  return frame;
}

}  // namespace brivel
