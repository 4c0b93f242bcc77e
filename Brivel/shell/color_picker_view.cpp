/*
 * Shows the asset palette as one horizontally scrolling row of 32-point circles filled with each
 * colour's gradient; the circle equal to the bound selection gets a white 6-point dot and the
 * selected attribute. Tapping a circle sets the selection inside withAnimation. Colour names are
 * both the ForEach key and each swatch's id, and the onAppear handler passes a name to scrollTo to
 * bring the chosen swatch into view.
 */
#include "Brivel/shell/color_picker_view.h"

#include <algorithm>
#include <string>

#include "Brivel/shell/view_helpers.h"
#include "Brivel/shell/view_modifiers.h"

namespace brivel {

using namespace platform::ui;

View ColorPickerView::body(Context&) const {
  // A local copy lets the closures below capture selection by value instead of capturing this
  // view.
  const auto selection = selectedColor;
  return ScrollViewReader([selection](const ScrollProxy& proxy) {
    const auto& palette = assetColorPalette();
    const ColorValue current = selection.get();
    View swatches = ForEach(
        palette, [](const ColorValue& color) { return color.name; },
        [&](const ColorValue& color) {
          View circle = ShapeView(Shape::circle(), color.withGradient())
                            .frame(fixedFrame(32.0, 32.0))
                            .overlay(when(color == current,
                                          [] {
                                            return ShapeView(Shape::circle(), Color::system("white"))
                                                .frame(fixedFrame(6.0, 6.0));
                                          }),
                                     Alignment::center);
          // Each swatch says whether it is the chosen colour, so that the choice is read out
          // as well as drawn (the white dot).
          return Button(circle, [selection, color] { withAnimation([&] { selection.set(color); }); })
                     .attr(Attr::selected, color == current)
                     .accessibilityIdentifier("swatch." + color.name)
                     .id(color.name) |
                 ScaleOpacityBlurScrollTransitionViewModifier{0.8, 0.6, 0.8};
        });
    return ScrollView(Axis::horizontal, {Grid({GridRow({swatches})})})
        .scrollIndicators(Visibility::hidden)
        .onAppear([proxy, selection] {
          const ColorValue selected = selection.get();
          const auto& colors = assetColorPalette();
          // When no palette entry equals the selection, as with sonicBlue, which the palette test
          // keeps out of the palette, there is no scroll.
          auto found = std::find(colors.begin(), colors.end(), selected);
          if (found != colors.end()) proxy.scrollTo(found->name);
        });
  });
}

}  // namespace brivel
