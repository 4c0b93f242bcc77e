/*
 * Builds the category screens of a profile: an add form, a detail form that edits one category and
 * lists its bills, a screen that links uncategorized bills to a category, the list row and the
 * list screen. The add and detail screens keep the typed name and colour in a view-model held in
 * view state under "vm". Saves write the normalized name through the entity's setters, then hand
 * the haptic, toast and dismissal to finishAddSave or finishItemUpdate. Deletion goes through
 * confirmCategoryDelete, and the row, frames and uncategorized screen are the shared screen parts
 * filled with category texts, symbols and colours.
 */
#include "Brivel/collections/category_screens.h"

#include <optional>
#include <string>
#include <utility>

#include "Brivel/collections/bill_entity_small_list_view.h"
#include "Brivel/collections/collection_actions.h"
#include "Brivel/collections/collection_ordering.h"
#include "Brivel/collections/collection_views.h"
#include "Brivel/collections/internal/screen_parts.h"
#include "Brivel/collections/toolbar_buttons.h"
#include "Brivel/model/bill_entity.h"
#include "Brivel/model/user_defaults_manager.h"
#include "Brivel/shell/color_picker_view.h"
#include "Brivel/shell/entity_unavailable_view.h"
#include "Brivel/shell/localized_keys.h"
#include "Brivel/shell/model_environment.h"
#include "Brivel/shell/tips.h"
#include "Brivel/shell/toast.h"
#include "Brivel/shell/view_modifiers.h"
#include "platform/foundation/date.h"
#include "platform/foundation/text.h"
#include "platform/foundation/uuid.h"

namespace brivel {

using namespace platform::ui;
using namespace collections_internal;

namespace {

using Model = CategoriesAddScreenViewModel;

// Trims surrounding whitespace and newlines, then lowercases, so "  Food\n" becomes "food". Saved
// names, the blank check and the edited check all compare in this form.
std::string normalizedName(const std::string& text) {
  return platform::lowercased(platform::trimmingWhitespaceAndNewlines(text));
}

// The name field and colour picker shared by the add and detail screens. Both bind into the
// view-model, so typing writes straight into vm->name and picking writes vm->selectedColor.
View nameSection(const std::shared_ptr<Model>& vm, const State<bool>& nameIsFocused) {
  const Binding<std::string> name = bind(vm, &Model::name);
  // The limiter modifier holds the bound name to 30 characters. Autocapitalization is off because
  // the name is stored lowercased on save anyway.
  View field = TextField(keyText(localizable_enter), name)
                   .textInputAutocapitalization(TextInputAutocapitalization::never)
                   .focused(nameIsFocused.binding())
                   .submitLabel(SubmitLabel::return_)
                   .multilineTextAlignment(TextAlignment::trailing)
                   .accessibilityIdentifier("categoryName") |
               TextFieldLimiterModifier{name, 30};
  return Section({LabeledContent(nameLabel(), field), View(ColorPickerView{bind(vm, &Model::selectedColor)})});
}

}  // namespace

// ----- Add -----

View CategoriesAddScreen::body(Context& ctx) const {
  auto settings = ctx.environmentObject<UserDefaultsManager>();
  // The factory runs only when nothing is stored under "vm"; later bodies get the stored
  // view-model, so typed text survives re-renders.
  auto vm = *ctx.stateWith<std::shared_ptr<Model>>("vm", [] { return std::make_shared<Model>(); });
  auto nameIsFocused = ctx.focusState<bool>("nameIsFocused");
  // A copy of this screen's fields, so the save closure does not depend on this call of body.
  const auto self = *this;

  // Save builds the category from the current form values, appends it to the profile's list,
  // reports it to the completion if one is set, then leaves dismissal, haptic, toast and focus to
  // finishAddSave.
  auto save = [self, vm, nameIsFocused, settings] {
    auto category = CategoryEntity::make({.name = normalizedName(vm->name.get()),
                                          .color = assetNameFromColor(vm->selectedColor.get()),
                                          .profile = self.profile});
    // The whole list is written back through setCategories, with appendingCreatingList building it
    // from the current value.
    self.profile->setCategories(appendingCreatingList(self.profile->categories(), category));
    if (self.completion) self.completion(category);
    // The reset passed last clears only the name, so the picked colour carries over to the next
    // category while the screen stays open.
    finishAddSave(self.dismissAfterSave, *settings, self.dismiss, bind(vm, &Model::savedHaptic),
                  bind(vm, &Model::savedToastMessage), nameIsFocused.binding(), [vm] { vm->name = std::string(); });
  };
  // A name of only spaces, such as "   ", normalizes to "" and counts as blank; the flag goes to
  // the save button.
  const bool blank = normalizedName(vm->name.get()).empty();
  View form = Form({nameSection(vm, nameIsFocused)}).scrollDismissesKeyboard(ScrollDismissesKeyboard::interactively) |
              NavigationBarTitleDisplayModifier{TitleDisplayMode::inline_, std::string(localizable_newCategory)};
  // The close button uses this screen's dismiss; the toast reads the view-model's message on each
  // render.
  form = form.toolbar({ToolbarItem(ToolbarPlacement::topBarLeading, xmarkCloseButton(dismiss)),
                       ToolbarItem(ToolbarPlacement::primaryAction,
                                   toolbarTipImageButton(save, SystemImage("checkmark"), blank, true, nullptr)
                                       .accessibilityIdentifier("saveCategory"))}) |
         ToastMessageModifier{vm->savedToastMessage.get(), ToastMessageType::added, SFSymbols::personalhotspot};
  // Swipe-down dismissal is off, so the form closes only through its buttons. The success haptic
  // follows savedHaptic, gated by savesSucceed(), and focus moves to the name on appear.
  return NavigationStack(form)
      .interactiveDismissDisabled(true)
      .sensoryFeedback(SensoryFeedback::success, vm->savedHaptic.get(), savesSucceed())
      .accentColor(colorFromAssetName(profile->color()))
      .onAppear([nameIsFocused] { nameIsFocused.set(true); });
}

// ----- Detail -----

View CategoriesItemScreen::body(Context& ctx) const {
  using VM = CategoriesItemScreenViewModel;
  auto settings = ctx.environmentObject<UserDefaultsManager>();
  auto container = modelContainer(ctx);
  const DismissAction dismiss = ctx.dismiss();
  auto vm = *ctx.stateWith<std::shared_ptr<VM>>("vm", [] { return std::make_shared<VM>(); });
  // The entity is kept in view state under "category", so later bodies keep editing the same
  // object the first body received.
  const auto shown = *ctx.stateWith<std::shared_ptr<CategoryEntity>>("category", [this] { return category; });
  auto nameIsFocused = ctx.focusState<bool>("nameIsFocused");

  // Update writes the normalized name and colour straight onto the entity, drops keyboard focus,
  // then passes the view-model's haptic and toast flags to finishItemUpdate.
  auto update = [vm, shown, nameIsFocused, settings, dismiss] {
    shown->setName(normalizedName(vm->name.get()));
    shown->setColor(assetNameFromColor(vm->selectedColor.get()));
    nameIsFocused.set(false);
    // This assignment compiles only because the item view-model derives from the add view-model,
    // which lets the Model member pointers bind to it.
    const std::shared_ptr<Model> form = vm;
    finishItemUpdate(*settings, dismiss, bind(form, &Model::savedHaptic), bind(form, &Model::savedToastMessage));
  };
  // Toggling the haptic flag fires the warning feedback; toggling the dialog flag presents the
  // confirmation dialog bound to it.
  auto requestDelete = [vm] {
    vm->deleteDialogHaptic = !vm->deleteDialogHaptic.get();
    vm->showDeleteDialog = !vm->showDeleteDialog.get();
  };
  // The screen dismisses after the scheduled walk and before the save. A category without a
  // profile schedules nothing, so the screen then stays open.
  auto confirmDelete = [shown, container, dismiss] { confirmCategoryDelete(shown, container, [dismiss] { dismiss(); }); };

  // The bill list may be absent; the section shows only for at least one bill, sorted by name and
  // keyed by id text.
  const auto bills = shown->bills();
  View billsSection = when(bills && !bills->empty(), [&] {
    return Section({ForEach(billsByName(*bills), [](const auto& bill) { return bill->id().uuidString(); },
                            [](const auto& bill) {
                              return View(BillEntitySmallListView{bill->name(), bill->cost(), bill->bankAccount(), nullptr});
                            })},
                   billsCountSectionHeader(bills->size()));
  });
  View deleteSection = deleteRowSection(requestDelete);
  // Only a name change counts as a typed edit: a new colour with the same name leaves this false.
  View content = Form({nameSection(vm, nameIsFocused), billsSection, deleteSection})
                     .holdsTypedEdits(normalizedName(vm->name.get()) != shown->name())
                     .scrollDismissesKeyboard(ScrollDismissesKeyboard::interactively) |
                 NavigationBarTitleDisplayModifier{TitleDisplayMode::inline_, std::string(localizable_details)};
  const bool blank = normalizedName(vm->name.get()).empty();
  content = content.toolbar({ToolbarItem(ToolbarPlacement::primaryAction,
                                         toolbarTextButton(localizable_update, update, std::nullopt, blank, true)
                                             .accessibilityIdentifier("update"))}) |
            ToastMessageModifier{vm->savedToastMessage.get(), ToastMessageType::updated, SFSymbols::personalhotspot};
  // A category without a profile falls back to the "sonicBlue" accent.
  auto owner = shown->profile();
  // ItemFrame is filled in its declared order: saved haptic, delete haptic, accent, dialog title
  // and message, dialog flag, confirm action.
  return itemScreenFrame(content, {vm->savedHaptic.get(), vm->deleteDialogHaptic.get(),
                                   colorFromAssetName(owner ? owner->color() : "sonicBlue"), localizable_deleteCategory,
                                   localizable_deleteCategoryMessage, bind(vm, &VM::showDeleteDialog), confirmDelete})
      .onAppear([vm, shown] {
        // On appear the form is loaded from the entity, turning the stored asset name back into a
        // colour.
        vm->name = shown->name();
        vm->selectedColor = colorFromAssetName(shown->color());
      })
      .onDisappear([vm] {
        // On disappear the form resets to an empty name and the "appleRed" colour.
        vm->name = std::string();
        vm->selectedColor = assetColor("appleRed");
      });
}

// ----- Uncategorized -----

View CategoriesUncategorizedScreen::body(Context& ctx) const {
  // An absent list is treated as empty, which leaves each bill's menu without entries.
  const CategoryList categories = profile->categories().value_or(CategoryList{});
  UncategorizedSpec spec;
  spec.profile = profile;
  // A bill counts as uncategorized when its category is null.
  spec.isLinked = [](const BillEntity& bill) { return bill.category() != nullptr; };
  spec.billLabel = [](const BillEntity& bill) {
    return View(BillEntitySmallListView{bill.name(), bill.cost(), bill.bankAccount(), nullptr});
  };
  // Labels and ids are pushed in the same stored order, so menu entry i maps back to categories[i]
  // in link.
  for (const auto& category : categories) {
    spec.entryLabels.push_back(Label(Verbatim(category->name()), SystemImage("personalhotspot")));
    spec.entryIds.push_back(category->id().uuidString());
  }
  // categories is captured by value, so index i selects from the same list the menu was built
  // from.
  spec.link = [categories](BillEntity& bill, std::size_t i) { bill.setCategory(categories[i]); };
  return uncategorizedScreen(ctx, spec);
}

// ----- Row -----

View CategoriesListRowView::body(Context& ctx) const {
  auto container = modelContainer(ctx);
  const RowState state(ctx);
  const auto shown = category;
  // No background is set here; the list gives each row its category colour. With no copy key, the
  // row offers no copy action.
  RowSpec spec;
  spec.label = rowTitleLabel(Verbatim(shown->name()), "personalhotspot");
  spec.detail = [shown] { return View(CategoriesItemScreen{shown}); };
  spec.deleteId = "deleteCategory";
  spec.rowId = "categoryRow";
  spec.deleteTitleKey = localizable_deleteCategory;
  spec.deleteMessageKey = localizable_deleteCategoryMessage;
  // Unlike the detail screen, nothing runs after the walk, since the row has no screen to close.
  spec.confirmDelete = [shown, container] { confirmCategoryDelete(shown, container); };
  spec.symbolOnlySwipe = true;
  return collectionRow(spec, state);
}

// ----- List -----

View CategoriesListScreen::body(Context& ctx) const {
  const DismissAction dismiss = ctx.dismiss();
  auto showCreateCategoryScreen = ctx.state<bool>("showCreateCategoryScreen", false);
  auto tip = std::make_shared<CategoryActionsTip>();
  const auto owner = profile;

  std::size_t uncategorized = 0;
  // Counts bills without a category; an absent bill list counts as zero, and at zero the
  // uncategorized row is left out.
  for (const auto& bill : profile->bills().value_or(BillList{})) uncategorized += bill->category() ? 0 : 1;
  const auto categories = profile->categories();
  // Sorted by the sort type stored on the profile, which the sort menu entries below change.
  const CategoryList sorted = sortedCategories(categories.value_or(CategoryList{}), profile->categorySortType());
  auto toggleAdd = [showCreateCategoryScreen] { showCreateCategoryScreen.set(!showCreateCategoryScreen.get()); };

  View uncategorizedSection = when(uncategorized > 0, [&] {
    return uncategorizedRow("personalhotspot", "sonicPurple",
                            [owner] { return View(CategoriesUncategorizedScreen{owner}); }, uncategorized);
  });
  // Rows are built lazily, each with its separator hidden and its category's colour as background.
  View rows = Section({collections_internal::lazyRecordRows(sorted, [](const auto& category) {
    return View(CategoriesListRowView{category})
        .listRowSeparator(Visibility::hidden)
        .listRowBackground(colorFromAssetName(category->color()));
  })});
  // The empty state shows only for a present but empty list; an absent list shows neither it nor
  // the badge.
  View empty = when(categories && categories->empty(), [&] {
    return emptyStateSection(EntityUnavailableView{keyText(localizable_noCategoriesAvailable),
                                                   AssetImage("personalhotspot.circle.fill.badge.questionmark"),
                                                   keyText(localizable_noCategoriesAvailableDescription),
                                                   keyText(localizable_add), toggleAdd});
  });
  // The count badge hides while the add sheet is showing.
  View badge = when(categories && !categories->empty() && !showCreateCategoryScreen.get(),
                    [&] { return countBadge(categories->size(), "personalhotspot", "sonicPurple", tip, true); });

  // Each sort entry reads and writes the profile's category sort type through these member
  // pointers; the last argument is the type the entry selects.
  auto entry = [&](std::string_view key, std::string_view family, CategorySortType ascending) {
    return sortMenuEntry(owner, key, family, &ProfileEntity::categorySortType, &ProfileEntity::setCategorySortType,
                         ascending);
  };
  // The add screen closes through the same flag that presents the sheet and stays open after each
  // save, since dismissAfterSave is false.
  return listScreenFrame({uncategorizedSection, rows, empty},
                         {localizable_categories, localizable_newCategory, badge, showCreateCategoryScreen.binding(),
                          [owner, showCreateCategoryScreen] {
                            return View(CategoriesAddScreen{.dismiss = showCreateCategoryScreen.binding(),
                                                            .profile = owner, .dismissAfterSave = false,
                                                            .completion = nullptr});
                          },
                          {entry(localizable_name, "personalhotspot", CategorySortType::name),
                           entry(localizable_color, "paintbrush", CategorySortType::color),
                           entry(localizable_dateAdded, "clock", CategorySortType::timestamp)},
                          presentedInSheet, dismiss, colorFromAssetName(owner->color())});
}

}  // namespace brivel
