/*
 * Shows the selected profile's bills as a list inside a navigation stack, with search, sorting, a
 * profile menu and a sheet for creating a bill. `body` reads the profile manager, makes the
 * screen's state (the create-sheet flag, search visibility and search text) and hands copies of
 * them to `listPage` through a closure. `listPage` asks `BillListModel` for the list state and
 * shows either the grouped bills or one of two empty states, then adds the search field, title and
 * toolbar. `groupedContent` asks the model for the content of the profile and search text, and
 * lays it out as flat rows, a no-results section, or account or category sections. The create
 * button, the empty state's Add button and the sheet all share the one `showCreateBillScreen`
 * flag.
 */
#include "Brivel/bills/collection_list_screen.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Brivel/bills/bill_entity_add_screen.h"
#include "Brivel/bills/bill_entity_item_screen.h"
#include "Brivel/bills/bill_entity_view.h"
#include "Brivel/bills/bill_list_model.h"
#include "Brivel/bills/bill_sections.h"
#include "Brivel/bills/bill_sort_menu.h"
#include "Brivel/bills/profile_sheets.h"
#include "Brivel/collections/toolbar_buttons.h"
#include "Brivel/model/profile_manager.h"
#include "Brivel/model/user_defaults_manager.h"
#include "Brivel/shell/entity_unavailable_view.h"
#include "Brivel/shell/localized_keys.h"
#include "Brivel/shell/palette.h"
#include "Brivel/shell/view_helpers.h"
#include "Brivel/shell/view_modifiers.h"
#include "platform/ui/memo.h"

namespace brivel {

using namespace platform::ui;

namespace {

// A frame that stretches to all the width it is offered and places its content at `alignment`;
// headers use the leading edge and empty states the centre.
Frame fullWidth(Alignment alignment) {
  Frame frame;
  frame.maxWidth = infinity;
  frame.alignment = alignment;
  return frame;
}

// The header of an account, category or uncategorized section: a white label on a capsule.
View sectionHeaderCapsule(TextContent title, std::string symbol, Color color) {
  View text = (Text(std::move(title)) | TitleFontStyleModifier{Font::headline, Color::system("white"), true, TextAlignment::leading})
                  .padding(Edge::trailing, 3);
  View icon = SystemImage(std::move(symbol))
                  .symbolVariant(SymbolVariant::circleFill)
                  .font(Font::title2)
                  .foregroundStyle(Color::system("white"))
                  .shadow(Color::system("black").withOpacity(0.33), 0.6);
  // The label gets vertical padding, and a capsule filled with a gradient of the section's colour
  // behind it, and then spans the full row with the label at its leading edge.
  return (Label(text, icon).padding(Edge::vertical, 6) | HorizontalPaddingModifier{Edge::horizontal, 9, 1})
      .background(View(ShapeView(Shape::capsule(true), color.withGradient())))
      .frame(fullWidth(Alignment::leading));
}

TextContent uncategorizedTitle() { return keyText(localizable_uncategorized); }

// The row of one bill: its card, leading to the detail screen. Built again only when the
// bill, the list's filter or something the card read changed.
View billRow(const std::shared_ptr<BillEntity>& bill, CollectionFilterType filter) {
  // The memo key is the same pair the closure captures, so a rebuild with an equal bill and filter
  // reuses the built row.
  return Memo(std::pair(bill, filter), [bill, filter] {
    // The detail screen is passed as a closure rather than as a built view, and it gets the same
    // bill pointer as the card.
    return NavigationLink(View(BillEntityView{.bill = bill, .collectionFilterType = filter,
                                              .compactMode = {.isOn = false, .showOccurring = false},
                                              .isDeleteable = true, .isEditable = false}),
                          [bill] { return View(BillEntityItemScreen{.bill = bill, .shownInSheet = false}); })
        .buttonStyle(ButtonStyle::plain)
        .accessibilityIdentifier("billRow")
        .listRowSeparator(Visibility::hidden)
        .listRowInsets(4, 9, 4, 9);
  });
}

// The rows of a list of bills; a long list builds only the rows around what the page shows.
// A bill's row is the same row in search results and in any section, so typing in the search
// field or regrouping repeats it rather than building it again.
View billRows(const BillRowGroup& group, CollectionFilterType filter) {
  // The count comes from `group.size()`, each row's identity from `group.key(i)` and its content
  // from `group.bill(i)`; the lambdas capture `group` by value, so they stay usable after this
  // call returns.
  return LazyForEach(
      group.size(), [group](std::size_t i) { return group.key(i); },
      [group, filter](std::size_t i) { return billRow(group.bill(i), filter); }, RowIdentity::list);
}

View noResultsState() {
  // Unlike the empty states in `listPage`, this one passes `std::nullopt` and `{}` where those
  // pass a button title and action, so it offers no button.
  return Section({View(EntityUnavailableView{keyText(localizable_noBillsFound),
                                             AssetImage("magnifyingglass.circle.fill.badge.questionmark"),
                                             keyText(localizable_changeYourSearchDescription), std::nullopt, {}})
                      .frame(fullWidth(Alignment::center))
                      .listRowSeparator(Visibility::hidden)});
}

View groupedContent(const std::shared_ptr<ProfileEntity>& profile, const std::string& searchText) {
  // The model is asked again on each call with the current search text, and the layout of what it
  // returns chooses among the cases below.
  const auto model = BillListModel::shared().content(profile, searchText);
  const BillListContent& content = model->content;
  const CollectionFilterType filter = profile->collectionFilterType();
  switch (content.layout) {
    case BillListLayout::searchResults:
      // Both flat layouts use only the first group, so they expect the model to return at least
      // one group; an empty search result shows a "no bills found" section instead of a blank
      // list.
      return model->groups.front().empty() ? noResultsState() : billRows(model->groups.front(), filter);
    case BillListLayout::allBills:
      return billRows(model->groups.front(), filter);
    case BillListLayout::bankAccountSections:
    case BillListLayout::categorySections:
      break;
  }
  // Only the two section layouts reach here; section `i` of `content.sections` is drawn from
  // `model->groups[i]`.
  const bool byAccount = content.layout == BillListLayout::bankAccountSections;
  std::vector<std::string> ids;
  for (const auto& section : content.sections) {
    // The uncategorized section gets a fixed id, and every other section gets its account's or
    // category's UUID string, depending on the layout.
    if (section.isUncategorized) {
      ids.push_back("uncategorized");
    } else {
      ids.push_back(byAccount ? section.bankAccount->id().uuidString() : section.category->id().uuidString());
    }
  }
  const auto keys = uniqueKeys(ids);
  std::vector<std::pair<std::string, std::size_t>> keyed;
  // Each key is paired with its section index, so `ForEach` identifies sections by key while the
  // builder reaches both the section and its group by index.
  for (std::size_t i = 0; i < content.sections.size(); ++i) keyed.emplace_back(keys[i], i);
  // Every header in a layout shares one symbol: a card for accounts, and the hotspot symbol for
  // categories.
  const std::string symbol = byAccount ? "creditcard" : "personalhotspot";
  return ForEach(
      keyed, [](const auto& entry) { return entry.first; },
      [&](const auto& entry) {
        const BillSection& section = content.sections[entry.second];
        View header;
        // An uncategorized header is green in the account layout and purple in the category
        // layout; any other header takes the colour named by its account or category.
        if (section.isUncategorized) {
          header = sectionHeaderCapsule(uncategorizedTitle(), symbol, assetColor(byAccount ? "sonicGreen" : "sonicPurple"));
        } else if (byAccount) {
          header = sectionHeaderCapsule(verbatim(section.bankAccount->name()), symbol,
                                        colorFromAssetName(section.bankAccount->color()));
        } else {
          header = sectionHeaderCapsule(verbatim(section.category->name()), symbol,
                                        colorFromAssetName(section.category->color()));
        }
        return Section({billRows(model->groups[entry.second], filter)}, header);
      });
}

// The bills page of the screen's navigation stack: built only when the stack builds it, so
// that a page covered by a bill's detail page costs nothing to keep.
View listPage(const std::shared_ptr<ProfileManager>& profileManager, const ProfileSheets& sheets,
              const State<bool>& showCreateBillScreen, const State<bool>& showSearchable,
              const State<std::string>& searchableText) {
  // The no-profile button's closure holds its own copy of this flag handle.
  auto showUsersListScreen = sheets.showUsersListScreen;
  const auto selected = profileManager->selectedUser();
  // `filledProfile` puts the grouped bills inside the list, while `noProfile` and `emptyProfile`
  // leave it empty and show an overlay below.
  const CollectionListState state = BillListModel::shared().listState(selected);

  // 1-7: the list, its style and the search field.
  View list = List({when(state == CollectionListState::filledProfile,
                         [&] { return groupedContent(selected, searchableText.get()); })})
                  .listStyle(ListStyle::plain)
                  .listSectionSpacing(0.0)
                  .scrollBounceBehavior(ScrollBounceBehavior::automatic)
                  .scrollIndicators(Visibility::hidden)
                  // Another profile's list is another list: the page opens it where the user
                  // left that one, or at its top, never at the offset of the one it replaces.
                  .id(selected ? selected->id().uuidString() : std::string());
  // The search field's first argument is false only for a profile with no bills, and the field
  // reads and writes the screen's search text and visibility state.
  list = list | SearchableTextFieldModifier{state != CollectionListState::emptyProfile, searchableText.binding(),
                                            showSearchable.binding(), SearchFieldPlacement::automatic, std::string(localizable_search)};

  // 8: the empty states over the list.
  View noProfile = when(state == CollectionListState::noProfile, [&] {
    return Section({View(EntityUnavailableView{keyText(localizable_noProfileSelected),
                                               SystemImage("person.crop.circle.badge.questionmark.fill"),
                                               keyText(localizable_noProfileSelectedDescription),
                                               keyText(localizable_selectProfile),
                                               [showUsersListScreen] { showUsersListScreen.toggle(); }})
                        .frame(fullWidth(Alignment::center))
                        .listRowBackground(Color::system("clear"))});
  });
  // Its Add button toggles the same flag as the toolbar's plus button, so both open the
  // create-bill sheet in `body`.
  View noBills = when(state == CollectionListState::emptyProfile, [&] {
    return Section({View(EntityUnavailableView{keyText(localizable_noBillsAvailable),
                                               AssetImage("envelope.circle.fill.badge.questionmark"),
                                               keyText(localizable_noBillsAvailableDescription),
                                               keyText(localizable_add),
                                               [showCreateBillScreen] { showCreateBillScreen.toggle(); }})
                        .frame(fullWidth(Alignment::center))
                        .listRowBackground(Color::system("clear"))});
  });
  // Each `when` tests a different state value, so at most one of the two overlays has content.
  list = list.overlay(Group({noProfile, noBills}), Alignment::center);

  // 9: the title.
  list = list.navigationBarTitleDisplayMode(TitleDisplayMode::automatic)
             .navigationTitle(selected ? verbatim(selected->name()) : keyText(localizable_collection));

  // 11: the toolbar.
  std::vector<View> profileMenu = sheets.menuEntries(selected);

  // The profile menu is always present, while the sort menu and the add button appear only while a
  // profile is selected.
  std::vector<View> toolbar{ToolbarItemGroup(ToolbarPlacement::topBarLeading,
                                             {ControlGroup(SystemImage("person.crop.circle.fill"), std::move(profileMenu))
                                                  .controlGroupStyle(ControlGroupStyle::menu)
                                                  .accessibilityLabel(keyText(spoken_profileMenu))
                                                  .accessibilityIdentifier("profileMenu")}),
                            when(selected != nullptr, [&] {
                              return ToolbarItem(ToolbarPlacement::primaryAction,
                                                 Menu(Label(keyText(localizable_sort), "arrow.up.arrow.down"),
                                                      billSortMenuItems(selected))
                                                     .accessibilityIdentifier("sortMenu"));
                            }),
                            when(selected != nullptr, [&] {
                              return ToolbarItem(ToolbarPlacement::primaryAction,
                                                 toolbarTipImageButton([showCreateBillScreen] { showCreateBillScreen.toggle(); },
                                                                       SystemImage("plus"), false, false, nullptr)
                                                     .accessibilityLabel(keyText(localizable_newBill))
                                                     .accessibilityIdentifier("addBill"));
                            })};
  list = list.toolbar(std::move(toolbar));

  return list;
}

}  // namespace

View CollectionListScreen::body(Context& ctx) const {
  auto profileManager = ctx.environmentObject<ProfileManager>();
  ctx.environmentObject<UserDefaultsManager>();  // the presented screens need it
  const ProfileSheets sheets = ProfileSheets::state(ctx);
  auto showCreateBillScreen = ctx.state<bool>("showCreateBillScreen", false);
  auto showSearchable = ctx.state<bool>("showSearchable", false);
  auto searchableText = ctx.state<std::string>("searchableText", "");
  // The closure captures handles and the profile manager by value, so the page can be built after
  // `body` returns, with the state as it is at that time.
  View page = Closure("list", [profileManager, sheets, showCreateBillScreen, showSearchable, searchableText](Context&) {
    return listPage(profileManager, sheets, showCreateBillScreen, showSearchable, searchableText);
  });

  // 10: the sheets, each built from the selection at the moment it is shown.
  return sheets.present(NavigationStack(page), [profileManager] { return profileManager->selectedUser(); })
      .sheet(showCreateBillScreen.binding(), [profileManager, showCreateBillScreen] {
        // The profile is read when the sheet is built; with none selected, the sheet shows an
        // empty view instead of the add screen.
        auto profile = profileManager->selectedUser();
        if (!profile) return View();
        return View(BillEntityAddScreen{showCreateBillScreen.binding(), profile})
            .presentationSizing(PresentationSizing::form);
      });
}

}  // namespace brivel
