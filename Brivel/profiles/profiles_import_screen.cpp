#include "Brivel/profiles/profiles_import_screen.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Brivel/collections/bill_entity_small_list_view.h"
#include "Brivel/collections/coloured_circle_symbol_view.h"
#include "Brivel/collections/toolbar_buttons.h"
#include "Brivel/model/bill_view_model.h"
#include "Brivel/model/profile_manager.h"
#include "Brivel/model/ring_view_model.h"
#include "Brivel/model/user_defaults_manager.h"
#include "Brivel/profiles/legacy_import.h"
#include "Brivel/profiles/internal/profile_name_field.h"
#include "Brivel/profiles/profile_actions.h"
#include "Brivel/profiles/profile_ordering.h"
#include "Brivel/shell/color_picker_view.h"
#include "Brivel/shell/entity_unavailable_view.h"
#include "Brivel/shell/localized_keys.h"
#include "Brivel/shell/model_environment.h"
#include "Brivel/shell/toast.h"
#include "Brivel/shell/view_helpers.h"
#include "Brivel/shell/view_modifiers.h"
#include "platform/dispatch/queue.h"
#include "platform/observation/observation.h"

namespace brivel {

using namespace platform::ui;

namespace {

using VM = ProfilesImportScreenViewModel;

// Bills made per main-queue block while the import waits for its bill step: a few
// milliseconds each, so that the page's actions are answered in between.
constexpr std::size_t kBillsPerBlock = 2000;

// Runs `work` on the main queue after the current turn, once what the turn changed has been
// rendered for the page (the page's renderer watches the turns' ends before this does).
void afterThisTurn(std::function<void()> work) {
  auto id = std::make_shared<platform::MainLoop::ObserverId>();
  *id = platform::MainLoop::addTurnEndObserver([id, work = std::move(work)]() mutable {
    platform::MainLoop::removeTurnEndObserver(*id);
    if (work) platform::DispatchQueue::main()->async(std::move(work));
  });
}

// What the screen lists, ordered once per change of what it lists rather than at every
// render (typing the name renders the screen at every key).
struct ShownOrder {
  std::uint64_t billRevision = 0, ringRevision = 0;
  bool ordered = false;
  std::shared_ptr<const std::vector<std::size_t>> bills, rings;
  // The finished import's bills by name.
  const ProfileEntity* profile = nullptr;
  std::shared_ptr<const BillList> imported;
};

// The finished import's bills by name, taken once for the profile shown and kept, so the
// names read for it are not observed (each read would leave an observer on its bill until the
// next render); the rows read what they show themselves.
void orderImported(ShownOrder& shown, const std::shared_ptr<ProfileEntity>& imported) {
  if (shown.profile == imported.get() && shown.imported) return;
  shown.profile = imported.get();
  platform::withoutObservationTracking(
      [&] { shown.imported = std::make_shared<const BillList>(billsSortedByName(imported->bills())); });
}

// The import's steps. Each delayed step is a main-queue block holding a shared reference to
// this object, which holds everything the steps touch.
class ImportRun : public std::enable_shared_from_this<ImportRun> {
 public:
  std::shared_ptr<VM> vm;
  std::shared_ptr<platform::ModelContainer> container;
  std::shared_ptr<BillViewModel> billVM;
  std::shared_ptr<RingViewModel> ringVM;
  std::shared_ptr<UserDefaultsManager> settings;
  std::shared_ptr<ProfileManager> profileManager;
  State<bool> nameIsFocused;
  DismissAction dismiss;
  std::function<void()> completion;
  std::shared_ptr<ShownOrder> shown;

  void startImport() {
    nameIsFocused.set(false);
    withAnimation([&] { vm->importIsInProgress = !vm->importIsInProgress.get(); });
    runImportStep(makeNewProfile(vm->name.get(), assetNameFromColor(vm->selectedColor.get())));
  }

  void closeImport() const {
    const bool succeeded = !vm->importFailed.get() && vm->importedProfile.get() != nullptr;
    // A backup found damaged while the import ran (its bills read after the profiles list
    // offered it) is kept whole, as a damaged backup always is.
    const bool damaged = billVM->storedListUnreadable() || ringVM->storedListUnreadable();
    if (succeeded && !damaged && vm->deleteBackup.get()) withAnimation([&] { deleteLegacyBackup(); });
    dismiss();
    if (succeeded && completion) completion();
  }

  void resetImportForm() const {
    vm->importIsInProgress = false;
    vm->name = std::string();
    vm->selectedColor = assetColor("appleRed");
  }

 private:
  // The bills are made a block at a time while the first step's pause runs (the bill step
  // then only makes what is left), and the profile is saved during the second: work the steps
  // do anyway, done while the user waits for them.
  void runImportStep(const std::shared_ptr<ProfileEntity>& profile) {
    importRings(profile, ringVM->ringCollection());
    withAnimation([&] { vm->progress = 33.0; });
    billImport = std::make_shared<LegacyBillImport>(profile, billVM->billsCollection());
    afterThisTurn([self = shared_from_this()] { self->makeSomeBills(); });
    after([profile](ImportRun& run) { run.importBillsStep(profile); });
  }

  void makeSomeBills() {
    if (!billImport || billImport->makeSome(kBillsPerBlock)) return;
    afterThisTurn([self = shared_from_this()] { self->makeSomeBills(); });
  }

  void importBillsStep(const std::shared_ptr<ProfileEntity>& profile) {
    const auto bills = std::exchange(billImport, nullptr);
    bills->finish();
    withAnimation([&] { vm->progress = 66.0; });
    importSalary(*profile, *settings);
    afterThisTurn([self = shared_from_this(), profile] { self->saveImport(profile); });
    after([profile](ImportRun& run) { run.finishImport(profile); });
  }

  // Inserts and saves the profile, and takes the order its bills are listed in: the work of
  // the last step, done while the screen waits for it (what the user sees, the selection, the
  // 100 and the failure, comes with that step).
  void saveImport(const std::shared_ptr<ProfileEntity>& profile) {
    if (saved) return;
    saved = insertAndSaveProfile(container->mainContext(), profile).ok();
    if (*saved) orderImported(*shown, profile);
  }

  void finishImport(const std::shared_ptr<ProfileEntity>& profile) {
    saveImport(profile);
    if (!*saved) {
      vm->importFailed = true;
      return;
    }
    profileManager->select(profile);
    vm->importedProfile = profile;
    vm->importFinishedHaptic = !vm->importFinishedHaptic.get();
    showToast(bind(vm, &VM::savedToastMessage));
    withAnimation([&] { vm->progress = 100.0; });
  }

  void deleteLegacyBackup() const {
    billVM->setBillsCollection({});
    ringVM->setRingCollection({});
  }

  std::shared_ptr<LegacyBillImport> billImport;
  std::optional<bool> saved;

  void after(std::function<void(ImportRun&)> step) {
    platform::DispatchQueue::main()->asyncAfter(platform::secondsToDuration(kImportStepDelaySeconds),
                                                [self = shared_from_this(), step] { step(*self); });
  }
};

// A section's title and its count, once the count is known.
View sectionHeader(std::string_view key, std::optional<std::uint64_t> count) {
  if (!count) return HStack({LocalizedText(key), Spacer()});
  return HStack({LocalizedText(key), Spacer(), Text(localized("%lld", {std::to_string(*count)}))});
}

// Whether both legacy lists are read, so that their rows can be listed and imported.
bool legacyListsRead(const BillViewModel& billVM, const RingViewModel& ringVM) {
  return billVM.billsRead() && ringVM.ringsRead();
}

void orderLegacyLists(ShownOrder& shown, const BillViewModel& billVM, const RingViewModel& ringVM) {
  if (shown.ordered && shown.billRevision == billVM.revision() && shown.ringRevision == ringVM.revision()) return;
  shown.ordered = true;
  shown.billRevision = billVM.revision();
  shown.ringRevision = ringVM.revision();
  shown.bills = std::make_shared<const std::vector<std::size_t>>(legacyBillOrderByTitle(billVM.billsCollection()));
  shown.rings = std::make_shared<const std::vector<std::size_t>>(ringOrderByName(ringVM.ringCollection()));
}

Frame fullWidth() {
  Frame full;
  full.maxWidth = infinity;
  full.alignment = Alignment::leading;
  return full;
}

// The sections of the legacy rings and bills, each list built only around the rows the page
// shows (rows are read from the holders while the list renders, through the order taken of
// them). While the lists are still being read, each section says so under its count.
std::pair<View, View> legacySections(const std::shared_ptr<RingViewModel>& ringVM,
                                     const std::shared_ptr<BillViewModel>& billVM, const ShownOrder& shown) {
  if (!legacyListsRead(*billVM, *ringVM)) {
    return {Section({LocalizedText(localizable_backupReading)}, sectionHeader(localizable_categories, ringVM->ringCount())),
            Section({LocalizedText(localizable_backupReading)}, sectionHeader(localizable_bills, billVM->billCount()))};
  }
  const auto ringOrder = shown.rings;
  const auto billOrder = shown.bills;
  View ringRows = ringOrder->empty()
                      ? LocalizedText(localizable_noCategoriesAvailable)
                      : LazyForEach(
                            ringOrder->size(),
                            [ringVM, ringOrder](std::size_t i) { return ringVM->ringCollection()[(*ringOrder)[i]].id.uuidString(); },
                            [ringVM, ringOrder](std::size_t i) {
                              const Ring& ring = ringVM->ringCollection()[(*ringOrder)[i]];
                              return HStack({View(ColouredCircleSymbolView{.color = assetColor("sonicPurple"),
                                                                           .symbol = std::nullopt,
                                                                           .isProfileCard = false}),
                                             Verbatim(ring.name) | SubtitleFontStyleModifier{Font::subheadline,
                                                                                             Color::system("primary"),
                                                                                             true, TextAlignment::leading}})
                                  .frame(fullWidth());
                            },
                            RowIdentity::list);
  View billRows = billOrder->empty()
                      ? LocalizedText(localizable_noBillsAvailable)
                      : LazyForEach(
                            billOrder->size(),
                            [billVM, billOrder](std::size_t i) { return billVM->billsCollection()[(*billOrder)[i]].id.uuidString(); },
                            [billVM, billOrder](std::size_t i) {
                              const Bill& bill = billVM->billsCollection()[(*billOrder)[i]];
                              return View(BillEntitySmallListView{bill.title, bill.amount, nullptr, nullptr});
                            },
                            RowIdentity::list);
  return {Section({ringRows}, sectionHeader(localizable_categories, ringOrder->size())),
          Section({billRows}, sectionHeader(localizable_bills, billOrder->size()))};
}

View inputForm(const std::shared_ptr<VM>& vm, const State<bool>& nameIsFocused,
               const std::shared_ptr<RingViewModel>& ringVM, const std::shared_ptr<BillViewModel>& billVM,
               const ShownOrder& shown) {
  const Binding<std::string> name = bind(vm, &VM::name);
  View nameField = profiles_internal::profileNameField(name, nameIsFocused.binding());
  View nameSection = Section({LabeledContent(LocalizedText(localizable_name), nameField),
                              View(ColorPickerView{bind(vm, &VM::selectedColor)})});
  auto [rings, bills] = legacySections(ringVM, billVM, shown);
  return Group({nameSection, rings, bills}).onAppear([nameIsFocused] { nameIsFocused.set(true); });
}

// The finished import's bills by name, built only around the rows the page shows.
View importedRows(ShownOrder& shown, const std::shared_ptr<ProfileEntity>& imported) {
  orderImported(shown, imported);
  const auto bills = shown.imported;
  return LazyForEach(
      bills->size(), [bills](std::size_t i) { return (*bills)[i]->id().uuidString(); },
      [bills](std::size_t i) {
        const auto& bill = (*bills)[i];
        return View(BillEntitySmallListView{bill->name(), bill->cost(), nullptr, bill->category()});
      },
      RowIdentity::list);
}

View progressView(const std::shared_ptr<VM>& vm, ShownOrder& shown) {
  const bool finished = vm->progress.get() == 100.0;
  const bool failed = vm->importFailed.get();
  const TextContent title = localized("%@", {vm->name.get()});
  View status;
  if (failed) {
    status = View(EntityUnavailableView{title, SymbolImage(SFSymbols::personCropCircleBadgeQuestionmarkFill),
                                        keyText(localizable_importFailed), std::nullopt, {}})
                 .foregroundStyle(Color::system("white"))
                 .listRowBackground(assetColor("sonicRed"));
  } else {
    status = View(EntityUnavailableView{title,
                                        SymbolImage(finished ? SFSymbols::personCropCircleFillBadgeCheckmark
                                                             : SFSymbols::personCropCircleBadgeClockFill),
                                        std::nullopt, std::nullopt, {}})
                 .foregroundStyle(Color::system("white"))
                 .listRowBackground(finished ? vm->selectedColor.get() : assetColor("sonicGray"));
  }
  const auto imported = vm->importedProfile.get();
  View result = Section({status,
                         when(!finished && !failed,
                              [&] { return ProgressView(vm->progress.get(), 100.0).tint(assetColor("sonicBlue")); }),
                         when(finished && imported != nullptr, [&] { return importedRows(shown, imported); })})
                    .sensoryFeedback(SensoryFeedback::success, vm->importFinishedHaptic.get(), savesSucceed());
  View deleteSwitch = when(finished && !failed, [&] {
    return Section({Toggle(bind(vm, &VM::deleteBackup), LocalizedText(localizable_deleteBackup))
                        .tint(assetColor("sonicGreen"))
                        .foregroundStyle(Color::system("primary"))
                        .accessibilityIdentifier("deleteBackup")});
  });
  return Group({deleteSwitch, result});
}

}  // namespace

View ProfilesImportScreen::body(Context& ctx) const {
  auto model = ctx.stateWith<std::shared_ptr<VM>>("vm", [this] { return vm ? vm : std::make_shared<VM>(); }).get();
  auto run = std::make_shared<ImportRun>();
  run->vm = model;
  run->container = modelContainer(ctx);
  run->billVM = ctx.environmentObject<BillViewModel>();
  run->ringVM = ctx.environmentObject<RingViewModel>();
  run->settings = ctx.environmentObject<UserDefaultsManager>();
  run->profileManager = ctx.environmentObject<ProfileManager>();
  run->nameIsFocused = ctx.focusState<bool>("nameIsFocused");
  run->dismiss = ctx.dismiss();
  run->completion = completion;
  auto shown = ctx.stateWith<std::shared_ptr<ShownOrder>>("shownOrder", [] { return std::make_shared<ShownOrder>(); }).get();
  run->shown = shown;

  const bool inProgress = model->importIsInProgress.get();
  const bool listsRead = legacyListsRead(*run->billVM, *run->ringVM);
  if (!inProgress && listsRead) orderLegacyLists(*shown, *run->billVM, *run->ringVM);
  View content = inProgress ? progressView(model, *shown)
                            : inputForm(model, run->nameIsFocused, run->ringVM, run->billVM, *shown);

  View button =
      inProgress
          ? toolbarTextButton(localizable_close, [run] { run->closeImport(); }, std::nullopt,
                              model->progress.get() != 100.0 && !model->importFailed.get(), true)
          : toolbarTextButton(localizable_import, [run] { run->startImport(); }, std::nullopt,
                              model->name.get().empty() || !listsRead, true);

  // A list, drawn as a grouped form: its long sections are built around what the page shows.
  View form = List({content}).scrollDismissesKeyboard(ScrollDismissesKeyboard::interactively) |
              NavigationBarTitleDisplayModifier{TitleDisplayMode::inline_, std::string(localizable_backup)};
  return (form.navigationBarBackButtonHidden(inProgress)
              .toolbar({ToolbarItem(ToolbarPlacement::primaryAction, button.accessibilityIdentifier("importAction"))}) |
          ToastMessageModifier{model->savedToastMessage.get(), ToastMessageType::imported, SFSymbols::personCropCircleFill})
      .onDisappear([run] { run->resetImportForm(); })
      .interactiveDismissDisabled(true);
}

}  // namespace brivel
