/*
 * Lists the unarchived profiles as cards that can select, archive or delete a profile, with a
 * badge counting them and toolbar buttons for the archive and for a new profile. While the bill
 * view model holds bills, a backup row pushes the import screen; its menu or swipe asks for
 * confirmation before emptying both legacy collections. A stored list that cannot be read gets its
 * own row with no actions. Selecting a card, the close button and the add sheet's callback all
 * flip the `dismiss` binding. Profiles are fetched again on every build, so the cards, the badge
 * and the animation follow the store.
 */
#include "Brivel/profiles/profiles_list_screen.h"

#include <memory>
#include <string>
#include <vector>

#include "Brivel/collections/toolbar_buttons.h"
#include "Brivel/model/bill_view_model.h"
#include "Brivel/model/profile_manager.h"
#include "Brivel/model/ring_view_model.h"
#include "Brivel/profiles/profile_actions.h"
#include "Brivel/profiles/profile_ordering.h"
#include "Brivel/profiles/profiles_add_screen.h"
#include "Brivel/profiles/profiles_archive_screen.h"
#include "Brivel/profiles/profiles_card_view.h"
#include "Brivel/profiles/profiles_import_screen.h"
#include "Brivel/shell/entity_unavailable_view.h"
#include "Brivel/shell/localized_keys.h"
#include "Brivel/shell/model_environment.h"
#include "Brivel/shell/palette.h"
#include "Brivel/shell/review_handler.h"
#include "Brivel/shell/tips.h"
#include "Brivel/shell/toast.h"
#include "Brivel/shell/view_helpers.h"
#include "Brivel/shell/view_modifiers.h"

namespace brivel {

using namespace platform::ui;

namespace {

// White, title-sized image with a faint black shadow; both backup rows use it on their coloured
// row backgrounds.
View whiteShadowed(View image) {
  return image.font(Font::title2).foregroundStyle(Color::system("white")).shadow(Color::system("black").withOpacity(0.33), 0.6, 0, 0);
}

}  // namespace

View ProfilesListScreen::body(Context& ctx) const {
  auto container = modelContainer(ctx);
  auto profileManager = ctx.environmentObject<ProfileManager>();
  auto billVM = ctx.environmentObject<BillViewModel>();
  auto ringVM = ctx.environmentObject<RingViewModel>();
  // Both queries run on every build. The unarchived profiles drive the cards, the badge and the
  // animation; the archived ones only feed the archive toolbar button.
  const auto unarchivedProfiles = container->mainContext().fetch(profilesQuery(false));
  const auto archivedProfiles = container->mainContext().fetch(profilesQuery(true));
  auto showCreateProfileScreen = ctx.state<bool>("showCreateProfileScreen", false);
  auto showArchiveScreen = ctx.state<bool>("showArchiveScreen", false);
  auto profileArchivedHaptic = ctx.state<bool>("profileArchivedHaptic", false);
  auto showDeleteBackupDialog = ctx.state<bool>("showDeleteBackupDialog", false);
  auto deleteDialogHaptic = ctx.state<bool>("deleteDialogHaptic", false);
  auto profileActionsTip = std::make_shared<ProfileActionsTip>();
  // Every way of closing below flips this binding rather than setting it to a fixed value.
  const Binding<bool> close = dismiss;

  // Selecting makes the profile current and then closes the list.
  auto select = [profileManager, close](const std::shared_ptr<ProfileEntity>& profile) {
    profileManager->select(profile);
    close.set(!close.get());
  };
  // forgetSelectionOf runs before the archived flag is toggled. The haptic flip fires the success
  // feedback attached to the list.
  auto archive = [profileManager, profileArchivedHaptic](const std::shared_ptr<ProfileEntity>& profile) {
    forgetSelectionOf(*profileManager, profile);
    toggleArchived(profile);
    profileArchivedHaptic.toggle();
  };
  // Deletion runs the same selection step as archiving, then hands the profile and the container
  // to deleteProfileSoon.
  auto remove = [profileManager, container](const std::shared_ptr<ProfileEntity>& profile) {
    forgetSelectionOf(*profileManager, profile);
    deleteProfileSoon(container, profile);
  };
  auto openAddScreen = [showCreateProfileScreen] { showCreateProfileScreen.toggle(); };
  auto openArchive = [showArchiveScreen] { showArchiveScreen.toggle(); };
  // Flips the warning haptic on the backup row and opens the delete-backup confirmation.
  auto askToDeleteBackup = [deleteDialogHaptic, showDeleteBackupDialog] {
    deleteDialogHaptic.toggle();
    showDeleteBackupDialog.toggle();
  };
  // Empties both legacy collections together inside one animation. It runs only from the
  // destructive button of the confirmation dialog.
  auto deleteBackup = [billVM, ringVM] {
    withAnimation([&] {
      billVM->setBillsCollection({});
      ringVM->setRingCollection({});
    });
  };

  // The import row depends on the bill view model alone; rings held without bills do not show it.
  View backup = when(billVM->holdsBills(), [&] {
    Frame minHeight;
    minHeight.minHeight = 44;
    View link = NavigationLink(
                    LabeledContent(whiteShadowed(AssetImage("externaldrive.connected.to.line.below.fill.badge.person.crop")),
                                   LocalizedText(localizable_backupAvailable) |
                                       TitleFontStyleModifier{Font::headline, Color::system("white"), true, TextAlignment::leading}),
                    [] {
                      // Each push builds a new import view model, so the form starts with an empty
                      // name. The import's completion asks for a review.
                      return View(ProfilesImportScreen{std::make_shared<ProfilesImportScreenViewModel>(),
                                                       [] { ReviewHandler::requestReviewIfAppropriate(); }});
                    })
                    .listRowBackground(assetColor("sonicBlue"))
                    .frame(minHeight)
                    .sensoryFeedback(SensoryFeedback::warning, deleteDialogHaptic.get())
                    .contextMenu({Button(Label(keyText(localizable_delete), std::string(rawValue(SFSymbols::trash))),
                                         askToDeleteBackup, ButtonRole::destructive)})
                    .swipeActions(Edge::trailing, false,
                                  {Button(Label(keyText(localizable_delete), std::string(rawValue(SFSymbols::trash))),
                                          askToDeleteBackup)
                                       .tint(assetColor("sonicRed"))})
                    .accessibilityIdentifier("backup");
    return Section({link});
  });

  // A backup that is stored but does not read is named, never passed over as no backup; it
  // offers no import and no delete, and stays as it is.
  View unreadableBackup = when(billVM->storedListUnreadable() || ringVM->storedListUnreadable(), [&] {
    // This row does not depend on the import row: with readable bills and an unreadable ring list,
    // both rows are shown.
    Frame minHeight;
    minHeight.minHeight = 44;
    View row = LabeledContent(whiteShadowed(AssetImage("externaldrive.connected.to.line.below.fill.badge.person.crop")),
                              VStack({LocalizedText(localizable_backupUnreadable) |
                                          TitleFontStyleModifier{Font::headline, Color::system("white"), true,
                                                                 TextAlignment::leading},
                                      LocalizedText(localizable_backupUnreadableDetail)
                                          .font(Font::footnote)
                                          .foregroundStyle(Color::system("white"))}))
                   .listRowBackground(assetColor("sonicRed"))
                   .frame(minHeight)
                   .accessibilityIdentifier("backupUnreadable");
    return Section({row});
  });

  // With no unarchived profiles, the list shows an unavailable view whose button opens the add
  // sheet. Otherwise each profile gets its own section, keyed by its UUID string.
  View cards =
      unarchivedProfiles.empty()
          ? Section({View(EntityUnavailableView{keyText(localizable_noProfilesAvailable),
                                                AssetImage("person.2.circle.fill.badge.questionmark"),
                                                keyText(localizable_noProfilesAvailableDescription),
                                                keyText(localizable_add), openAddScreen})
                         .frame([] {
                           Frame f;
                           f.maxWidth = infinity;
                           f.alignment = Alignment::center;
                           return f;
                         }())
                         .listRowBackground(Color::system("clear"))})
          : ForEach(unarchivedProfiles, [](const auto& profile) { return profile->id().uuidString(); },
                    [&](const std::shared_ptr<ProfileEntity>& profile) {
                      // Tapping a card selects its profile and closes the list; archive and remove
                      // are handed to the card unchanged.
                      return Section({View(ProfilesCardView{profile, [select, profile] { select(profile); }, archive,
                                                            remove})});
                    });

  // The count badge is hidden while there are no profiles and while the add sheet is open.
  View badge = when(!unarchivedProfiles.empty() && !showCreateProfileScreen.get(), [&] {
    return Label(SymbolImage(SFSymbols::person2).symbolVariant(SymbolVariant::fill).foregroundStyle(Color::system("white")),
                 Text(localized("%lld", {std::to_string(unarchivedProfiles.size())})) |
                     TitleFontStyleModifier{Font::headline, Color::system("white"), true, TextAlignment::leading})
               .contentTransition(ContentTransition::numericTextCountingUp)
               .padding(12)
               .background(assetColor("sonicBlue").withGradient(), Shape::roundedRectangle(22, true))
               .opacity(0.8)
               .popoverTip(profileActionsTip, Edge::bottom, [] {})
               .accessibilityIdentifier("profileCount") |
           CorneredRadiusModifier{26};
  });

  View list = List({backup, unreadableBackup, cards}).listSectionSpacing(ListSectionSpacing::compact).safeAreaInset(Edge::bottom, badge.padding(9),
                                                                                             Alignment::trailing) |
              NavigationBarTitleDisplayModifier{TitleDisplayMode::inline_, std::string(localizable_profiles)};
  // Animations are keyed to the number of unarchived profiles, so adding, archiving or deleting a
  // profile animates the list.
  list = list.animation(Animation::default_, static_cast<std::int64_t>(unarchivedProfiles.size()))
             .sensoryFeedback(SensoryFeedback::success, profileArchivedHaptic.get(), savesSucceed())
             .navigationDestination(showArchiveScreen.binding(), [] { return View(ProfilesArchiveScreen{}); })
             .sheet(showCreateProfileScreen.binding(),
                    [showCreateProfileScreen, close] {
                      // The add screen gets the sheet's binding, and its callback also flips
                      // close, so the list closes together with the sheet.
                      return View(ProfilesAddScreen{showCreateProfileScreen.binding(), [close] { close.set(!close.get()); }})
                          .presentationSizing(PresentationSizing::form);
                    })
             .toolbar({ToolbarItem(ToolbarPlacement::topBarLeading, xmarkCloseButton(close)),
                       ToolbarItem(ToolbarPlacement::topBarTrailing,
                                   toolbarTipImageButton(openArchive, AssetImage("archivebox"), archivedProfiles.empty(),
                                                         false, nullptr)
                                       .accessibilityIdentifier("openArchive")),
                       ToolbarItem(ToolbarPlacement::primaryAction,
                                   toolbarTipImageButton(openAddScreen, SymbolImage(SFSymbols::plus), false, false, nullptr)
                                       .accessibilityLabel(keyText(localizable_newProfile))
                                       .accessibilityIdentifier("addProfile"))})
             .confirmationDialog(keyText(localizable_deleteBackup), showDeleteBackupDialog.binding(), Visibility::visible,
                                 {Button(keyText(localizable_cancel), [] {}, ButtonRole::cancel),
                                  Button(keyText(localizable_delete), deleteBackup, ButtonRole::destructive)},
                                 LocalizedText(localizable_deleteBackupMessage));
  // The list brings its own navigation stack, and the import and archive screens are pushed onto
  // it.
  return NavigationStack(list);
}

}  // namespace brivel
