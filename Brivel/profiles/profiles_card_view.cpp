/*
 * Draws one profile's card in the profiles list: a header button with the profile's name and icon
 * on the profile's colour, then a row of yearly figures. The header carries the same edit, archive
 * and delete actions twice, as a context menu and as trailing swipe actions. Archive, remove and
 * tap go to closures the view holds, and each is called only when set. Delete first asks through a
 * confirmation dialog, and editing, archiving or asking to delete invalidates the profile actions
 * tip.
 */
#include "Brivel/profiles/profiles_card_view.h"

#include <string>
#include <string_view>

#include "Brivel/collections/coloured_circle_symbol_view.h"
#include "Brivel/profiles/profile_ordering.h"
#include "Brivel/profiles/profiles_item_screen.h"
#include "Brivel/shell/localized_keys.h"
#include "Brivel/shell/palette.h"
#include "Brivel/shell/tips.h"
#include "Brivel/shell/view_helpers.h"
#include "Brivel/shell/view_modifiers.h"
#include "platform/foundation/text.h"

namespace brivel {

using namespace platform::ui;

namespace {

// All four figures share this style (subheadline, leading); only the colour changes.
View figureStyle(View text, const Color& color) {
  return text | SubtitleFontStyleModifier{Font::subheadline, color, false, TextAlignment::leading};
}

// An amount shown bare and read out with what it is ("income per year $54,000.00").
View figureText(double amount, std::string_view spokenKey, const Color& color) {
  // Formatted once, so the shown text and the spoken label carry the same string.
  const std::string text = platform::formatCurrency(amount);
  return figureStyle(Verbatim(text).accessibilityLabel(localized(std::string(spokenKey), {text})), color);
}

View marker(const char* colorName, std::optional<SFSymbols> symbol = std::nullopt) {
  return View(ColouredCircleSymbolView{.color = assetColor(colorName), .symbol = symbol, .isProfileCard = true});
}

View figuresRow(const ProfileEntity& profile) {
  // A zero balance is not positive, so it shows red like a deficit: income 54,000 and cost 54,000
  // give 0, with a red marker and red text.
  const double balance = spendablePerYear(profile);
  const bool positive = balance > 0;
  View balanceLine = HStack({marker(positive ? "sonicGreen" : "sonicRed"),
                             figureText(balance, spoken_balancePerYear, Color::system(positive ? "green" : "red"))});
  View incomeLine = HStack({marker("sonicYellow", SFSymbols::arrowshapeDown),
                            figureText(profile.incomePerYear(), spoken_incomePerYear, Color::system("primary"))});
  // The count is shown bare. The spoken label uses the singular key only when billsPerYear is
  // exactly 1, otherwise the plural format with the number.
  const std::string payments = std::to_string(profile.billsPerYear());
  View paymentsLine =
      HStack({figureStyle(Text(localized("%lld", {payments}))
                              .accessibilityLabel(profile.billsPerYear() == 1 ? keyText(spoken_onePaymentPerYear)
                                                                              : localized(std::string(spoken_paymentsPerYear), {payments})),
                          Color::system("secondary")),
              marker("sonicBlue")});
  View costLine = HStack({figureText(profile.costPerYear(), spoken_costPerYear, Color::system("secondary")),
                          marker("sonicYellow", SFSymbols::arrowshapeUp)});
  // Balance and income form a leading column with markers before the text; payments and cost form
  // a trailing column with markers after it.
  return HStack({VStack({balanceLine, incomeLine}, 6.0, Alignment::leading), Spacer(),
                 VStack({paymentsLine, costLine}, 6.0, Alignment::trailing)});
}

}  // namespace

View profileHeaderLabel(const ProfileEntity& profile) {
  return Label(Verbatim(profile.name()) | TitleFontStyleModifier{Font::headline, Color::system("white"), true, TextAlignment::leading},
               SymbolImage(SFSymbols::personCropCircleFill)
                   .font(Font::title2)
                   .foregroundStyle(Color::system("white"))
                   .shadow(Color::system("black").withOpacity(0.33), 0.6, 0, 0));
}

View ProfilesCardView::body(Context& ctx) const {
  // Both flags live in the context's state, seeded from the view's fields. The warning feedback
  // below is keyed to the haptic flag's value, and askToDelete toggles it on each request.
  auto showDialog = ctx.state<bool>("showDeleteDialog", showDeleteDialog);
  auto dialogHaptic = ctx.state<bool>("deleteDialogHaptic", deleteDialogHaptic);
  // A new tip object each render; the closures hold it, so it lives as long as they do.
  auto tip = std::make_shared<ProfileActionsTip>();
  // The closures capture this copy of the profile pointer rather than the view itself.
  const auto card = profile;
  const bool archived = card->isArchived();

  auto retireTip = [tip] { tip->invalidate("actionPerformed"); };
  auto archive = [card, retireTip, action = archiveProfileAction] {
    retireTip();
    if (action) action(card);
  };
  // Asking only opens the dialog. Its destructive button runs remove, which calls the action
  // without retiring the tip again.
  auto askToDelete = [dialogHaptic, showDialog, retireTip] {
    retireTip();
    dialogHaptic.toggle();
    showDialog.toggle();
  };
  auto remove = [card, action = removeProfileAction] {
    if (action) action(card);
  };
  // Edit pushes the item screen rather than showing a sheet, and the tip is retired once that
  // screen appears.
  auto editLink = [card, retireTip](const char* id) {
    return NavigationLink(Label(keyText(localizable_edit), std::string(rawValue(SFSymbols::pencil))), [card, retireTip] {
             return View(ProfilessItemScreen{.viewInSheet = false, .profile = card}).onAppear(retireTip);
           })
        .tint(assetColor("sonicBlue"))
        .accessibilityIdentifier(id);
  };
  // An archived profile offers Unarchive with the slashed image; the menu passes outline images
  // and the swipe passes filled ones.
  auto archiveLabel = [archived](const char* image, const char* slashedImage) {
    return Label(LocalizedText(archived ? localizable_unarchive : localizable_archive),
                 AssetImage(archived ? slashedImage : image));
  };

  // Edit is offered only for profiles that are not archived; the menu's delete uses the
  // destructive role after a divider.
  std::vector<View> menu{
      when(!archived, [&] { return editLink("menu.edit"); }),
      Button(archiveLabel("archivebox", "archivebox.slash"), archive)
          .tint(assetColor("tailsOrange"))
          .accessibilityIdentifier("menu.archive"),
      Divider(),
      Button(Label(keyText(localizable_delete), std::string(rawValue(SFSymbols::trash))), askToDelete,
             ButtonRole::destructive)
          .accessibilityIdentifier("menu.delete")};
  // The swipe set mirrors the menu with filled images and a red tint on delete. Separate
  // identifiers let each set be found on its own.
  std::vector<View> swipe{
      when(!archived, [&] { return editLink("swipe.edit"); }),
      Button(archiveLabel("archivebox.fill", "archivebox.fill.slash"), archive)
          .tint(assetColor("tailsOrange"))
          .accessibilityIdentifier("swipe.archive"),
      Button(Label(keyText(localizable_delete), std::string(rawValue(SFSymbols::trash))), askToDelete)
          .tint(assetColor("sonicRed"))
          .accessibilityIdentifier("swipe.delete")};

  // Copied so the header's closure holds the action itself.
  const auto tapped = tappedAction;
  View header =
      Button(LabeledContent(profileHeaderLabel(*card),
                            SymbolImage(SFSymbols::chevronForward).font(Font::subheadline).foregroundStyle(Color::system("white"))),
             [tapped] {
               if (tapped) tapped();
             })
          .accessibilityIdentifier("profileCard")
          .listRowSeparator(Visibility::hidden)
          .listRowBackground(colorFromAssetName(card->color()))
          .sensoryFeedback(SensoryFeedback::warning, dialogHaptic.get())
          .contextMenu(menu)
          .swipeActions(Edge::trailing, true, swipe)
          .confirmationDialog(keyText(localizable_deleteProfile), showDialog.binding(), Visibility::visible,
                              {Button(keyText(localizable_cancel), [] {}, ButtonRole::cancel),
                               Button(keyText(localizable_delete), remove, ButtonRole::destructive)},
                              LocalizedText(localizable_deleteProfileMessage));
  return Group({header, figuresRow(*card)});
}

}  // namespace brivel
