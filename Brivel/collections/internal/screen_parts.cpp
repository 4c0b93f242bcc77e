/*
 * Implements the shared pieces of the side-collection screens: rows with context menus, swipe
 * actions and a delete dialog, the item and list screen frames, the uncategorized row and the
 * uncategorized screen. A row's three boolean view states drive its haptics and its dialog through
 * toggles. The uncategorized screen filters the profile's bills with isLinked, shows each
 * remaining bill as a menu of link buttons, and finds the bill again by id text before linking it.
 */
#include "Brivel/collections/internal/screen_parts.h"

#include <utility>

#include "Brivel/collections/bill_entity_small_list_view.h"
#include "Brivel/collections/collection_ordering.h"
#include "Brivel/collections/collection_views.h"
#include "Brivel/collections/toolbar_buttons.h"
#include "Brivel/shell/localized_keys.h"
#include "Brivel/shell/palette.h"
#include "Brivel/shell/toast.h"
#include "Brivel/shell/view_helpers.h"
#include "Brivel/shell/view_modifiers.h"

namespace brivel::collections_internal {

using namespace platform::ui;

// Cancel only closes the dialog; delete runs confirm, which callers use to schedule the deletion.
View withDeleteDialog(const View& content, std::string_view titleKey, std::string_view messageKey,
                      Binding<bool> isPresented, std::function<void()> confirm) {
  return content.confirmationDialog(keyText(titleKey), std::move(isPresented), Visibility::visible,
                                    {Button(keyText(localizable_cancel), [] {}, ButtonRole::cancel),
                                     Button(keyText(localizable_delete), std::move(confirm), ButtonRole::destructive)
                                         .accessibilityIdentifier("confirmDelete")},
                                    LocalizedText(messageKey));
}

// All three flags start false and are keyed per row.
RowState::RowState(Context& ctx)
    : copyHaptic(ctx.state<bool>("copyNumberHaptic", false)),
      showDeleteDialog(ctx.state<bool>("showDeleteDialog", false)),
      deleteDialogHaptic(ctx.state<bool>("deleteDialogHaptic", false)) {}

// The state handles are captured by value, so the action stays usable after body returns; the
// haptic toggles before the dialog flag.
std::function<void()> RowState::requestDelete() const {
  return [show = showDeleteDialog, haptic = deleteDialogHaptic] {
    haptic.toggle();
    show.toggle();
  };
}

View collectionRow(const RowSpec& spec, const RowState& state) {
  // An empty copy key removes the copy button from both the context menu and the swipe actions.
  const bool copies = !spec.copyKey.empty();
  const auto requestDelete = state.requestDelete();
  View copyLabel = when(copies, [&] { return Label(keyText(spec.copyKey), "doc.on.doc"); });
  auto swipeLabel = [&](View label, std::string_view symbol) {
    // With symbolOnlySwipe the delete swipe shows only "trash" and the edit swipe only "pencil".
    return spec.symbolOnlySwipe ? SystemImage(std::string(symbol)) : label;
  };
  View link = NavigationLink(spec.label, spec.detail);
  // A background is applied only when the spec sets one; otherwise the list's own row background
  // stands.
  if (spec.background) link = link.listRowBackground(*spec.background);
  link = link.sensoryFeedback(SensoryFeedback::success, state.copyHaptic.get())
             .sensoryFeedback(SensoryFeedback::warning, state.deleteDialogHaptic.get())
             .contextMenu({NavigationLink(editMenuLabel(), spec.detail),
                           when(copies, [&] { return Button(copyLabel, spec.copy).accessibilityIdentifier(spec.copyId); }),
                           Divider(),
                           Button(deleteMenuLabel(), requestDelete, ButtonRole::destructive)
                               .accessibilityIdentifier(spec.deleteId)})
             .swipeActions(Edge::trailing, true,
                           {NavigationLink(swipeLabel(editMenuLabel(), "pencil"), spec.detail).tint(assetColor("sonicBlue")),
                            when(copies, [&] { return Button(copyLabel, spec.copy).tint(assetColor("tailsOrange")); }),
                            Button(swipeLabel(deleteMenuLabel(), "trash"), requestDelete).tint(assetColor("sonicRed"))});
  // The dialog wraps the whole link, so the menu delete and the swipe delete both present it
  // through the shared flag.
  return withDeleteDialog(link, spec.deleteTitleKey, spec.deleteMessageKey, state.showDeleteDialog.binding(),
                          spec.confirmDelete)
      .accessibilityIdentifier(spec.rowId);
}

View itemScreenFrame(const View& form, const ItemFrame& frame) {
  // An item screen gets its own navigation stack; the warning haptic follows the delete request
  // toggle.
  View stack = NavigationStack(form)
                   .interactiveDismissDisabled(true)
                   .sensoryFeedback(SensoryFeedback::success, frame.savedHaptic, savesSucceed())
                   .sensoryFeedback(SensoryFeedback::warning, frame.deleteDialogHaptic)
                   .accentColor(frame.accent);
  return withDeleteDialog(stack, frame.deleteTitleKey, frame.deleteMessageKey, frame.showDeleteDialog,
                          frame.confirmDelete);
}

View deleteRowSection(std::function<void()> requestDelete) {
  return Section({Button(deleteRowLabel(), std::move(requestDelete))
                      .listRowBackground(Color::system("red"))
                      .accessibilityIdentifier("deleteRow")});
}

View listScreenFrame(std::vector<View> sections, const ListFrame& frame) {
  View list = List(std::move(sections)).listSectionSpacing(ListSectionSpacing::compact).safeAreaInset(Edge::bottom, frame.badge, Alignment::trailing) |
              NavigationBarTitleDisplayModifier{TitleDisplayMode::inline_, std::string(frame.titleKey)};
  // The sheet builds the add screen on demand and sizes it as a form.
  list = list.sheet(frame.showAddScreen, [make = frame.addScreen] { return make().presentationSizing(PresentationSizing::form); });
  // The plus button flips the same flag the sheet is bound to.
  auto toggleAdd = [flag = frame.showAddScreen] { flag.set(!flag.get()); };
  list = list.toolbar(
      {when(frame.presentedInSheet,
            [&] { return ToolbarItem(ToolbarPlacement::topBarLeading, xmarkDismissButton(frame.dismiss)); }),
       ToolbarItem(ToolbarPlacement::primaryAction,
                   Menu(sortMenuLabel(), frame.sortEntries).tint(frame.accent).accessibilityIdentifier("sortMenu")),
       ToolbarItem(ToolbarPlacement::primaryAction,
                   toolbarTipImageButton(toggleAdd, SystemImage("plus"), false, false, nullptr)
                       .accessibilityLabel(keyText(frame.addTitleKey))
                       .accessibilityIdentifier("add"))});
  // Only a list shown in a sheet gets its own stack, matching the close button added for that
  // case.
  View content = frame.presentedInSheet ? NavigationStack(list) : list;
  return content.accentColor(frame.accent);
}

View uncategorizedRow(std::string_view symbol, std::string_view colorName, std::function<View()> destination,
                      std::size_t count) {
  // The animation is keyed on count, so a change in the number of unlinked bills animates the row.
  return Section({NavigationLink(rowTitleLabel(LocalizedText(localizable_uncategorized), symbol), std::move(destination))
                      .listRowSeparator(Visibility::hidden)
                      .listRowBackground(assetColor(colorName))
                      .animation(Animation::default_, count)
                      .accessibilityIdentifier("uncategorized")});
}

View uncategorizedScreen(Context& ctx, const UncategorizedSpec& spec) {
  const DismissAction dismiss = ctx.dismiss();
  auto linkedBillHaptic = ctx.state<bool>("linkedBillHaptic", false);
  // Recomputed on every body, so a bill just linked drops out of the list on the next render.
  BillList unlinked;
  for (const auto& bill : spec.profile->bills().value_or(BillList{})) {
    if (!spec.isLinked(*bill)) unlinked.push_back(bill);
  }
  // listed is captured in each action: with exactly one bill, linking it empties the list, so the
  // screen closes.
  const std::size_t listed = unlinked.size();
  auto row = [&](const std::shared_ptr<BillEntity>& bill) {
    std::vector<View> items;
    for (std::size_t i = 0; i < spec.entryLabels.size(); ++i) {
      auto link = [profile = spec.profile, link = spec.link, bill, i, linkedBillHaptic, dismiss, listed] {
        auto bills = profile->bills();
        if (!bills) return;
        // The bill is looked up again in the profile's current list by id text; if it is gone, the
        // tap does nothing.
        const std::string idText = bill->id().uuidString();
        for (const auto& candidate : *bills) {
          if (candidate->id().uuidString() != idText) continue;
          withAnimation([&] {
            link(*candidate, i);
            linkedBillHaptic.toggle();
            // The dismissal happens in the same animation as the link and the haptic toggle.
            if (listed == 1) dismiss();
          });
          return;
        }
      };
      // Each entry button takes the record's id as its view identity.
      items.push_back(Button(spec.entryLabels[i], link).id(spec.entryIds[i]));
    }
    return Menu(spec.billLabel(*bill), std::move(items)).accessibilityIdentifier("linkBill");
  };
  View list = List({Section({ForEach(billsByName(unlinked), [](const auto& bill) { return bill->id().uuidString(); }, row)},
                            billsCountSectionHeader(listed))}) |
              NavigationBarTitleDisplayModifier{TitleDisplayMode::inline_, std::string(localizable_uncategorized)};
  // The success haptic follows each link toggle, gated by savesSucceed(); swipe-down dismissal is
  // off.
  return NavigationStack(list.sensoryFeedback(SensoryFeedback::success, linkedBillHaptic.get(), savesSucceed()))
      .interactiveDismissDisabled(true);
}

}  // namespace brivel::collections_internal
