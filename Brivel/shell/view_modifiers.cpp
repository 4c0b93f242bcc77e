/*
 * Builds each shared view modifier: every apply() returns the content wrapped in a chain of
 * view-layer calls built from the struct's fields. The two text-field modifiers also write back
 * through their binding. The length rule cuts on every update. The decimal rule cuts while typing
 * only what it can already cut, and endDecimalTyping cuts the rest when typing ends.
 */
#include "Brivel/shell/view_modifiers.h"

#include <cstdint>
#include <memory>

#include "Brivel/shell/text_field_rules.h"
#include "Brivel/shell/view_helpers.h"

namespace brivel {

using platform::ui::Edge;
using platform::ui::Frame;
using platform::ui::Shape;

View TitleFontStyleModifier::apply(const View& content) const {
  return content.font(font).foregroundStyle(color).bold(bold).multilineTextAlignment(textAlignment);
}

View SubtitleFontStyleModifier::apply(const View& content) const {
  return content.font(font).foregroundStyle(color).bold(bold).multilineTextAlignment(textAlignment);
}

View NoteFontStyleModifier::apply(const View& content) const {
  return content.font(font).foregroundStyle(color.withGradient()).bold(bold).multilineTextAlignment(textAlignment);
}

View ErrorFontStyleModifier::apply(const View& content) const {
  return content.font(font).foregroundStyle(color);
}

View CorneredRadiusModifier::apply(const View& content) const {
  return content.clipShape(Shape::roundedRectangle(radius, /*continuous=*/true));
}

View ListRoundedIconStyleModifier::apply(const View& content) const {
  View styled = content.foregroundStyle(Color::system("white"));
  // The filled circle variant is added only when filledIconStyle is set; otherwise the plain
  // symbol sits on the square.
  if (filledIconStyle) styled = styled.symbolVariant(platform::ui::SymbolVariant::circleFill);
  styled = styled.frame(fixedFrame(34.0, 34.0))
               .background(bgc.withGradient());
  // The clip comes after the background, so the rounded corners cut the gradient square as well as
  // the symbol.
  return styled | CorneredRadiusModifier{12};
}

View HorizontalPaddingModifier::apply(const View& content) const {
  // Both factors are widened to 64 bits before multiplying, so int times int cannot overflow;
  // length 8 with multiplier 2 gives 16 points.
  const std::int64_t product = static_cast<std::int64_t>(length) * static_cast<std::int64_t>(paddingMultiplier);
  return content.padding(edge, static_cast<double>(product));
}

View NavigationBarTitleDisplayModifier::apply(const View& content) const {
  return content.navigationBarTitleDisplayMode(displayMode)
      .navigationTitle(platform::ui::localized(title.value_or("")));
}

View ScaleOpacityBlurScrollTransitionViewModifier::apply(const View& content) const {
  // The identity phase draws the content as it is; the renderer applies these three values,
  // in this order, to content that is entering or leaving the visible area.
  return content.scrollTransition(platform::ui::ScrollTransition::interactive)
      .attr(platform::ui::Attr::scrollTransitionScaleEffect, scaleEffect)
      .attr(platform::ui::Attr::scrollTransitionOpacity, opacity)
      .attr(platform::ui::Attr::scrollTransitionBlur, blurRadius);
}

View SearchableTextFieldModifier::apply(const View& content) const {
  // An inactive modifier returns the content as it is, so no search field exists and the bindings
  // are not read.
  if (!isActive) return content;
  return content.searchable(text, isPresented, platform::ui::localized(prompt), placement);
}

View TextFieldLimiterModifier::apply(const View& content) const {
  // The binding and limit are copied into the closure so that it does not refer to this modifier
  // value after apply() returns.
  auto bound = text;
  const std::size_t max = limit;
  return content.maxLength(max).onUpdate([bound, max] {
    // A cut text fits the limit, so the update that writing it triggers writes nothing again.
    if (auto cut = lengthRuleWriteBack(bound.get(), max)) bound.set(*cut);
  });
}

void endDecimalTyping(const platform::ui::Binding<std::string>& input, std::string_view untouched) {
  if (auto cut = finalDecimalRuleWriteBack(input.get(), untouched)) input.set(*cut);
}

View TextFieldLimitAfterDecimalModifier::apply(const View& content) const {
  auto bound = input;
  auto kept = untouched;
  View field = content.onChange<std::string>(bound.get(), [bound, kept](const std::string&, const std::string& now) {
    // A change back to the app-filled text is left alone, so a stored amount shown back is never
    // cut.
    if (now == kept) return;
    if (auto cut = decimalRuleWriteBack(now)) bound.set(*cut);
  });
  auto end = [bound, kept] { endDecimalTyping(bound, kept); };
  field = field.onSubmit(end);
  // Without a focus binding, only Return ends typing here.
  if (!isFocused) return field;
  return field.onChange<bool>(isFocused->get(), [end](const bool& was, const bool& now) {
    // Only a change from focused to unfocused ends typing; gaining focus does not.
    if (was && !now) end();
  });
}

}  // namespace brivel
