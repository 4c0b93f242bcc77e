#include "Brivel/bills/bill_list_model.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory_resource>
#include <mutex>
#include <optional>
#include <span>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "Brivel/bills/bill_deletion.h"
#include "Brivel/bills/bill_ordering.h"
#include "platform/dispatch/queue.h"
#include "platform/foundation/text.h"
#include "platform/observation/observation.h"
#include "platform/process_state/process_state.h"
#include "platform/ui/observable.h"

namespace brivel {

namespace {

// A lasting observer of every property of one object.
struct Watch {
  std::weak_ptr<const platform::PersistentModel> model;
  platform::ObservationRegistrar::ObserverToken token = 0;

  void remove() const {
    if (auto m = model.lock()) m->observationRegistrar().removeObserver(token);
  }
};

// The text rules of one locale: its collator (case ignored, diacritics not) and its case folding.
struct TextRules {
  std::string locale;
  std::unique_ptr<icu::Collator> collator;
  uint32_t foldOptions = U_FOLD_CASE_DEFAULT;

  explicit TextRules(std::string id) : locale(std::move(id)) {
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale icuLocale(locale.c_str());
    collator.reset(icu::Collator::createInstance(icuLocale, status));
    if (U_FAILURE(status) || !collator) {
      status = U_ZERO_ERROR;
      collator.reset(icu::Collator::createInstance(icu::Locale::getRoot(), status));
      if (U_FAILURE(status)) collator.reset();
    }
    if (collator) collator->setStrength(icu::Collator::SECONDARY);
    const std::string language = icuLocale.getLanguage();
    if (language == "tr" || language == "az") foldOptions = U_FOLD_CASE_EXCLUDE_SPECIAL_I;
  }

  // Bytes that order as `collator` (this locale's or a clone of it) compares the names.
  static std::string sortKey(const icu::Collator& collator, const std::string& name) {
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(name);
    int32_t length = collator.getSortKey(text, nullptr, 0);
    std::string key(static_cast<std::size_t>(std::max(length, 0)), '\0');
    collator.getSortKey(text, reinterpret_cast<uint8_t*>(key.data()), length);
    if (!key.empty() && key.back() == '\0') key.pop_back();
    return key;
  }

  // The text folded and normalised as the search compares it, in UTF-8 (a match of the
  // bytes is a match of the characters). Plain ASCII folds to its lower case without ICU,
  // except a capital I where the locale folds it to a dotless i.
  std::string folded(std::string_view text) const {
    std::string utf8;
    fold(text, utf8);
    return utf8;
  }

  // Folds `text` into `into` as folded() does, reusing its storage.
  void fold(std::string_view text, std::string& into) const {
    if (!isPlain(text)) {
      into.clear();
      foldedWithIcu(text).toUTF8String(into);
      return;
    }
    into.resize(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) into[i] = asciiLower(text[i]);
  }

  // Plain ASCII with no capital I where the locale folds it to a dotless i.
  bool isPlain(std::string_view text) const {
    const bool turkic = foldOptions == U_FOLD_CASE_EXCLUDE_SPECIAL_I;
    for (char c : text) {
      if (static_cast<unsigned char>(c) >= 0x80 || (turkic && c == 'I')) return false;
    }
    return true;
  }

  static char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

  icu::UnicodeString foldedWithIcu(std::string_view text) const {
    icu::UnicodeString value =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    value.foldCase(foldOptions);
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status) || nfc == nullptr) return value;
    icu::UnicodeString normal = nfc->normalize(value, status);
    return U_FAILURE(status) ? value : normal;
  }
};

// A long array's length with room kept for the rows later adds put in: an array laid out to
// the list's exact length would be moved whole (and its new block faulted in) by the first add.
std::size_t withRoom(std::size_t count) { return count + std::max<std::size_t>(64, count / 64); }
// Makes sure `rows` has that room past its length, moving it now (while it is laid out) if not.
template <typename Rows>
void keepRoom(Rows& rows) {
  if (rows.capacity() < withRoom(rows.size())) rows.reserve(withRoom(rows.size()));
}

bool isNameOrder(BillSortType order) { return order == BillSortType::name || order == BillSortType::nameReversed; }

// The bills of a profile by when they fall due: the monthly ones, the quarterly ones of each
// month of the quarter, the yearly ones of each month. A quarterly bill without its month of
// the quarter, or a yearly one without its month, falls due in none.
constexpr int kMonthly = 0;
constexpr int kQuarterly = 1;  // + the month of the quarter (0 ... 2)
constexpr int kYearly = 4;     // + the month (0 ... 11)
constexpr std::size_t kDueGroups = 16;
constexpr int kNotDue = -1;
constexpr std::uint32_t kNoSlot = ~std::uint32_t{0};

int dueGroupOf(const BillEntity& bill) {
  switch (bill.occurring()) {
    case OccurringType::monthly:
      return kMonthly;
    case OccurringType::quarterly: {
      const std::optional<QuarterType> quarter = bill.quarterly();
      return quarter ? kQuarterly + rawValue(*quarter) : kNotDue;
    }
    case OccurringType::yearly: {
      const std::optional<YearlyType> month = bill.yearly();
      return month ? kYearly + rawValue(*month) : kNotDue;
    }
  }
  return kNotDue;
}

// A slice of the work the model makes ahead, run in a turn the main loop has nothing else for
// (platform::MainLoop::whenIdle): it ends once it has run kTime, or as soon as a block waits in
// the main queue (a page's action), so that an action never waits for more than one step of it.
class Slice {
 public:
  static constexpr std::chrono::microseconds kTime{4000};
  Slice() : end_(std::chrono::steady_clock::now() + kTime) {}
  bool over() const { return platform::MainLoop::blockWaiting() || std::chrono::steady_clock::now() >= end_; }

 private:
  std::chrono::steady_clock::time_point end_;
};

}  // namespace

struct BillListModel::Impl {
  // What changed of a bill since the model last placed it.
  enum Pending : unsigned {
    kPlaceChanged = 1,  // cost, date or a link: it may move (keepsPlace tells)
    kNameChanged = 2,   // its keys go; under a name order it may move
    kIdChanged = 4,     // its row key goes
    kDueChanged = 8,    // its occurrence, quarter or month: it may fall due in other months
  };

  // One bill of the profile's list, with what its place in the list is decided by, read when
  // it was last placed (so that it can be found there again after it changed).
  struct Entry {
    std::shared_ptr<BillEntity> bill;  // held, so that no other bill takes its address meanwhile
    std::uint64_t sequence = 0;  // its place in the profile's list, relative to the others
    double cost = 0.0;
    double seconds = 0.0;
    const void* category = nullptr;
    const void* bankAccount = nullptr;
    int due = kNotDue;  // dueGroupOf(*bill)
    // Its key's rank in the order while it is placed there (see rankPlaced): bills of equal
    // keys share one, a bill of a later key has a greater one.
    std::uint64_t rank = 0;
    bool sortKeyKnown = false;
    std::string sortKey;
    bool searchKeyKnown = false;
    std::string searchKey;
    platform::UUID id;                    // the bill's id, as last read
    std::optional<platform::UUID> rowId;  // its row key's id, once made
    // Its place in the due block numbered `dueBlock`, once laid there with its row id (see slotOf).
    std::uint32_t dueSlot = kNoSlot;
    std::uint32_t dueBlock = 0;
    unsigned pending = 0;
    std::uint64_t mark = 0;
  };

  // The bills of one section, in order, and the rows last made of them.
  //
  // The rows are made over a block of bills and their ids that only grows (`bills`, `ids`,
  // with room kept so that it never moves while made rows share it); `slots`, kept beside
  // `rows` by every place and unplace, names each row's place in the block. An add or a
  // removal then makes the rows again by copying places rather than bills. Without a block
  // (none made yet, out of room, or a change it does not follow) the rows are made afresh.
  struct Group {
    std::vector<Entry*> rows;
    bool changed = true;
    bool idsChanged = false;  // a row's id changed since the rows were last made
    std::optional<BillRowGroup> made;
    std::shared_ptr<BillList> bills;
    std::shared_ptr<std::vector<platform::UUID>> ids;
    std::vector<std::uint32_t> slots;  // beside rows while `bills` is set
    std::vector<std::uint32_t> freed;  // slots of rows taken out since last made, for a bill put back
    std::size_t patches = 0;           // since last made: past a few, a new block is cheaper

    void dropBlock() {
      bills.reset();
      ids.reset();
      slots.clear();
      freed.clear();
      patches = 0;
    }
  };

  std::weak_ptr<ProfileEntity> profile;
  const ProfileEntity* profileAddress = nullptr;
  Watch profileWatch;
  std::vector<Watch> sideWatches;  // the profile's accounts and categories
  bool sidesWatched = false;
  std::unique_ptr<TextRules> rules;

  // The entries, made in blocks (a long list's are made at once, not by the ten thousand) and
  // reused once dropped; an entry stays where it was made while it is in use.
  struct EntryPool {
    static constexpr std::size_t kBlock = 1024;
    std::vector<std::unique_ptr<Entry[]>> blocks;
    std::size_t usedInLast = kBlock;
    std::vector<Entry*> freed;

    Entry* take() {
      if (!freed.empty()) {
        Entry* entry = freed.back();
        freed.pop_back();
        return entry;
      }
      if (usedInLast == kBlock) {
        blocks.push_back(std::make_unique<Entry[]>(kBlock));
        usedInLast = 0;
      }
      return &blocks.back()[usedInLast++];
    }
    // Takes back an entry no longer in use, letting go of its bill.
    void give(Entry* entry) {
      *entry = Entry{};
      freed.push_back(entry);
    }
  };
  EntryPool pool;
  // The nodes of the two maps below, taken from blocks rather than one allocation each.
  std::pmr::unsynchronized_pool_resource nodes;
  std::pmr::unordered_map<const BillEntity*, Entry*> entries{&nodes};
  // The bills in the profile's list order, as last seen: their addresses as the list holds
  // them, so that a change of the list is found by one walk of two arrays.
  std::vector<const platform::PersistentModel*> members;
  Group all;                                      // every bill, in the bill order
  std::unordered_map<const void*, Group> groups;  // by account or category (null: none)
  // Every bill that falls due by when (dueGroupOf), in the bill order, each with its rank
  // beside it (so that a month is merged from the groups alone), and a count per group that
  // changes whenever its rows may have.
  struct DueRow {
    std::uint64_t rank;  // entry->rank
    Entry* entry;
  };
  std::array<std::vector<DueRow>, kDueGroups> due;
  std::array<std::uint64_t, kDueGroups> dueChanges{};
  // Each month's rows as last made, with the changes of its three groups then (or since, when
  // a change was patched into them). A month's rows name their bills by place in one block of
  // every due bill and its row id (`dueBills`, `dueIds`): each bill is laid there once, at the
  // end, with room kept so that the block never moves while rows share it, and a bill taken
  // out leaves its place unused. A month is then 4 bytes a row, not a copy of its bills.
  struct MonthMade {
    std::array<std::uint64_t, 3> changes{};
    std::optional<BillRowGroup> rows;
    bool own = false;  // its places are in the due block, to be patched (copied first while held)
  };
  std::array<MonthMade, 12> months;
  // The month being made ahead, a few rows a turn (see monthsAhead): where the merge of its
  // groups stands and the places of its rows so far, good while its groups and the due block
  // stay as they were when it began.
  struct MonthUnderWay {
    int month = -1;
    std::array<std::uint64_t, 3> changes{};
    std::uint32_t block = 0;
    std::array<std::size_t, 3> at{};
    std::shared_ptr<std::vector<std::uint32_t>> positions;
  };
  MonthUnderWay underWay;
  std::shared_ptr<BillList> dueBills;
  std::shared_ptr<std::vector<platform::UUID>> dueIds;
  std::uint32_t dueBlock = 0;  // counts the blocks started
  bool monthsPosted = false;
  bool deletionPrepared = false;
  BillSortType order = BillSortType::name;
  CollectionFilterType filter = CollectionFilterType::off;
  // How many made row ids each id has, and how many ids more than one bill has: while none
  // does, a row's key is its id.
  std::pmr::unordered_map<platform::UUID, int> idUses{&nodes};
  std::size_t sharedIds = 0;
  std::uint64_t nextSequence = 0;
  std::uint64_t generation = 0;

  bool built = false;
  bool rebuildNeeded = true;
  bool listChanged = false;
  std::vector<Entry*> dirty;

  // The search keys of the whole order side by side, so that a search reads one block of
  // memory rather than every bill's entry: made after the list is shown (see searchColumnAhead) and
  // good while `version` stays what it was made at. A bill put into the order or taken out of
  // it is patched in (see columnInsert), so that an add does not lay out every key again; a
  // change that the patches do not follow drops the column.
  struct SearchColumn {
    std::uint64_t version = 0;
    bool made = false;
    std::string text;                   // each row's key followed by a '\0', in the kept order
    std::vector<std::uint32_t> starts;  // where each row's key begins, then text.size()
    std::vector<Entry*> rows;           // all.rows as it was
    // Their row ids and bills, each held by one block: a search's results share them and name
    // their rows by place, so that a search neither copies nor counts every matching bill.
    // Patched only while no result shares them; otherwise a patch copies them first.
    std::shared_ptr<std::vector<platform::UUID>> ids;
    std::shared_ptr<BillList> bills;
  };
  SearchColumn column;
  SearchColumn columnUnderWay;  // the next column, laid out a part a turn (see searchColumnAhead); not made
  std::size_t columnPatches = 0;  // in this update: past a few, laying it out again is cheaper

  std::shared_ptr<const BillListModelContent> grouped;
  std::string lastSearch;
  std::shared_ptr<const BillListModelContent> searched;
  std::optional<CollectionListState> state;
  bool screensTold = false;
  bool searchColumnPosted = false;
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);  // expires with the model, for posted work
  LastUpdate lastUpdate = LastUpdate::none;
  std::uint64_t version = 0;  // see BillListModel::version()

  ~Impl() { forget(); }

  void forget() {
    ++version;
    profileWatch.remove();
    profileWatch = {};
    unwatchSides();
    // Their memory goes too, not only their contents (it grows with the list, an entry and a map
    // node per bill, and a cleared map or pool keeps what it grew to): the next profile's list is
    // laid out afresh.
    entries = decltype(entries)(&nodes);
    pool = EntryPool{};
    idUses = decltype(idUses)(&nodes);
    nodes.release();
    sharedIds = 0;
    ahead = BlocksAhead{};
    members = decltype(members){};
    groups.clear();
    rebuilding = Rebuild{};
    forgetDue();
    all = {};
    dirty.clear();
    built = false;
    rebuildNeeded = true;
    listChanged = false;
    grouped.reset();
    firstScreenOnly = false;
    searched.reset();
    dropColumn();
    state.reset();
    profile.reset();
    profileAddress = nullptr;
  }

  // Starts afresh when another profile is asked about.
  void select(const std::shared_ptr<ProfileEntity>& p) {
    if (profile.lock() == p && profileAddress == p.get()) return;
    forget();
    profile = p;
    profileAddress = p.get();
    profileWatch = watch(p, [this](std::size_t property) { profileChanged(property); });
  }

  // Something the list shows changed: drop the content and have the screens render again
  // (once until the model is next asked).
  void changed() {
    ++version;
    grouped.reset();
    searched.reset();
    if (screensTold) return;
    screensTold = true;
    platform::ui::notifyCacheDropped();
  }

  Watch watch(const std::shared_ptr<const platform::PersistentModel>& model,
              std::function<void(std::size_t)> callback) {
    return Watch{model, model->observationRegistrar().addObserverOfEveryProperty(std::move(callback))};
  }

  void profileChanged(std::size_t property) {
    using F = ProfileEntity::Field;
    if (property == ProfileEntity::kBillChange) {
      const ProfileEntity::BillChange change = profileAddress->lastBillChange();
      if (auto found = entries.find(change.bill); found != entries.end()) billChanged(found->second, change.property);
      return;
    }
    switch (property) {
      case F::bills:
        listChanged = true;
        state.reset();
        break;
      case F::billSortType:
      case F::collectionFilterType:
        rebuildNeeded = true;
        break;
      case F::bankAccounts:
      case F::categories:
        sidesWatched = false;
        break;
      case F::bankAccountSortType:
      case F::categorySortType:
        break;
      default:
        return;
    }
    changed();
  }

  void billChanged(Entry* entry, std::size_t property) {
    using B = BillEntity::Field;
    unsigned what = 0;
    switch (property) {
      case B::cost:
      case B::timestamp:
      case B::category:
      case B::bankAccount:
        what = kPlaceChanged;
        break;
      case B::name:
        what = kNameChanged;
        break;
      case B::id:
        what = kIdChanged;
        break;
      case B::occurring:
      case B::quarterly:
      case B::yearly:
        // Changes no row of the list itself: its content stays.
        if (entry->pending == 0) dirty.push_back(entry);
        entry->pending |= kDueChanged;
        ++version;
        return;
      default:
        return;
    }
    if (entry->pending == 0) dirty.push_back(entry);
    entry->pending |= what;
    changed();
  }

  void unwatchSides() {
    for (const Watch& w : sideWatches) w.remove();
    sideWatches.clear();
    sidesWatched = false;
  }

  // Any change of an account or category may change the sections: their order, headers or
  // whether they show.
  void watchSides(const ProfileEntity& p) {
    unwatchSides();
    auto onChange = [this](std::size_t) { changed(); };
    for (const auto& account : p.bankAccounts().value_or(BankAccountList{})) sideWatches.push_back(watch(account, onChange));
    for (const auto& category : p.categories().value_or(CategoryList{})) sideWatches.push_back(watch(category, onChange));
    sidesWatched = true;
  }

  // ----- Entries -----

  Entry& entryFor(const std::shared_ptr<platform::PersistentModel>& member) {
    auto [at, added] = entries.try_emplace(static_cast<const BillEntity*>(member.get()));
    if (added) {
      at->second = pool.take();
      at->second->bill = std::static_pointer_cast<BillEntity>(member);
    }
    return *at->second;
  }

  void dropEntry(Entry* entry) {
    dropRowId(*entry);
    entries.erase(entry->bill.get());
    pool.give(entry);
  }

  // Reads what the bill's place depends on and drops the keys its pending changes made stale.
  void refresh(Entry& entry) {
    settle(entry);
    read(entry, rules->collator.get());
  }
  // The part of refresh() that changes the model itself.
  void settle(Entry& entry) {
    if (entry.pending & kNameChanged) entry.sortKeyKnown = entry.searchKeyKnown = false;
    if (entry.pending & kIdChanged) dropRowId(entry);
    entry.pending = 0;
  }
  // The part of refresh() that reads the bill into its entry alone, so that entries can be
  // read side by side on other threads while this one waits (each with a collator of its own).
  // With `searchKeyToo`, its search key too when it is not known (a whole list read side by side
  // makes them there, rather than the search column on this thread).
  void read(Entry& entry, const icu::Collator* collator, bool searchKeyToo = false) const {
    const BillEntity& bill = *entry.bill;
    entry.id = bill.id();
    entry.cost = bill.cost();
    entry.seconds = bill.timestamp().timeIntervalSinceReferenceDate;
    entry.category = bill.category().get();
    entry.bankAccount = bill.bankAccount().get();
    entry.due = dueGroupOf(bill);
    const bool sortKey = isNameOrder(order) && collator && !entry.sortKeyKnown;
    const bool searchKey = searchKeyToo && !entry.searchKeyKnown;
    if (!sortKey && !searchKey) return;
    const std::string name = bill.name();
    if (sortKey) {
      entry.sortKey = TextRules::sortKey(*collator, name);
      entry.sortKeyKnown = true;
    }
    if (searchKey) {
      rules->fold(name, entry.searchKey);
      entry.searchKeyKnown = true;
    }
  }

  // Runs `work` for each of `runs` runs, side by side on threads of the shared pool and this
  // one, which takes every run no helper has started, so it never waits for a helper that has
  // not begun. Each thread hands `work` a collator of its own (this locale's, or a clone).
  void sideBySide(std::size_t runs, const std::function<void(std::size_t, const icu::Collator*)>& work) {
    constexpr std::size_t kMostHelpers = 3;
    struct Job {
      const std::function<void(std::size_t, const icu::Collator*)>* work = nullptr;
      std::size_t runs = 0;
      std::atomic<std::size_t> next{0};
      std::mutex mutex;
      std::condition_variable finished;
      std::size_t done = 0;

      void take(const icu::Collator* collator) {
        for (std::size_t run; (run = next++) < runs;) {
          (*work)(run, collator);
          std::lock_guard lock(mutex);
          ++done;
          finished.notify_all();
        }
      }
    };
    auto job = std::make_shared<Job>();
    job->work = &work;
    job->runs = runs;
    for (std::size_t helper = 0; helper < std::min(kMostHelpers, runs - 1); ++helper) {
      std::shared_ptr<icu::Collator> collator(rules->collator ? rules->collator->clone() : nullptr);
      platform::DispatchQueue::global(platform::QoS::UserInitiated)->async([job, collator] {
        if (job->next < job->runs) job->take(collator.get());
      });
    }
    job->take(rules->collator.get());
    std::unique_lock lock(job->mutex);
    job->finished.wait(lock, [&] { return job->done == job->runs; });
  }
  // Below this many bills a list is read and sorted on this thread alone.
  static constexpr std::size_t kSideBySide = 16384;

  // Reads every entry of `rows` as refresh() does, and its search key: in runs of `run` entries
  // side by side, from two runs on (a whole list from kSideBySide entries on, in runs of 4096).
  void refreshAll(std::span<Entry* const> rows, std::size_t run = 0) {
    for (Entry* entry : rows) settle(*entry);
    if (run == 0) run = rows.size() < kSideBySide ? rows.size() : 4096;
    if (rows.size() <= run) {
      for (Entry* entry : rows) read(*entry, rules->collator.get(), true);
      return;
    }
    sideBySide((rows.size() + run - 1) / run, [&](std::size_t at, const icu::Collator* collator) {
      const std::size_t end = std::min(rows.size(), (at + 1) * run);
      for (std::size_t i = at * run; i < end; ++i) read(*rows[i], collator, true);
    });
  }

  // Sorts `rows` in the bill order; a long list as four parts sorted side by side, then merged.
  void sortRows(std::vector<Entry*>& rows) {
    const auto before = [this](const Entry* a, const Entry* b) { return less(a, b); };
    if (rows.size() < kSideBySide) {
      std::sort(rows.begin(), rows.end(), before);
      return;
    }
    constexpr std::size_t kParts = 4;
    const std::size_t part = (rows.size() + kParts - 1) / kParts;
    auto at = [&](std::size_t i) { return rows.begin() + static_cast<long>(std::min(rows.size(), i * part)); };
    sideBySide(kParts, [&](std::size_t run, const icu::Collator*) { std::sort(at(run), at(run + 1), before); });
    std::inplace_merge(at(0), at(1), at(2), before);
    std::inplace_merge(at(2), at(3), at(4), before);
    std::inplace_merge(at(0), at(2), at(4), before);
  }

  const std::string& searchKey(Entry& entry) {
    if (!entry.searchKeyKnown) {
      rules->fold(entry.bill->name(), entry.searchKey);
      entry.searchKeyKnown = true;
    }
    return entry.searchKey;
  }

  const platform::UUID& rowId(Entry& entry) {
    if (!entry.rowId) {
      if (idUses.empty()) idUses.reserve(withRoom(entries.size()));  // sized once for a whole list
      entry.rowId = entry.id;
      if (++idUses[*entry.rowId] == 2) ++sharedIds;
    }
    return *entry.rowId;
  }
  void dropRowId(Entry& entry) {
    if (!entry.rowId) return;
    if (auto uses = idUses.find(*entry.rowId); uses != idUses.end()) {
      if (--uses->second == 1) --sharedIds;
      if (uses->second == 0) idUses.erase(uses);
    }
    entry.rowId.reset();
    entry.dueSlot = kNoSlot;  // its id there is no longer its row id
  }

  // ----- The order -----

  // The bill order (sortedBills) without the list order: below 0, 0 (equal keys) or above 0.
  int compareKeys(const Entry* a, const Entry* b) const {
    auto compare = [](double x, double y) { return ordering::totalLess(x, y) ? -1 : ordering::totalLess(y, x) ? 1 : 0; };
    int compared = 0;
    switch (order) {
      case BillSortType::name:
      case BillSortType::nameReversed:
        if (rules->collator) {
          compared = a->sortKey.compare(b->sortKey);
        } else {
          const std::string x = a->bill->name();
          const std::string y = b->bill->name();
          compared = ordering::nameAscending(x, y) ? -1 : ordering::nameAscending(y, x) ? 1 : 0;
        }
        break;
      case BillSortType::cost:
      case BillSortType::costReversed:
        compared = compare(a->cost, b->cost);
        break;
      case BillSortType::timestamp:
      case BillSortType::timestampReversed:
        compared = compare(a->seconds, b->seconds);
        break;
    }
    const bool reversed = order == BillSortType::nameReversed || order == BillSortType::costReversed ||
                          order == BillSortType::timestampReversed;
    return reversed ? -compared : compared;
  }

  // The bill order (sortedBills), with the profile's list order deciding between equals.
  bool less(const Entry* a, const Entry* b) const {
    const int compared = compareKeys(a, b);
    return compared != 0 ? compared < 0 : a->sequence < b->sequence;
  }

  bool grouping() const { return filter != CollectionFilterType::off; }
  const void* linkOf(const Entry& entry) const {
    return filter == CollectionFilterType::bankAccount ? entry.bankAccount : entry.category;
  }

  // Both answer the row the entry went to or came from (rows.size() when it was not there).
  std::size_t insertSorted(std::vector<Entry*>& rows, Entry* entry) {
    auto at = rows.insert(std::lower_bound(rows.begin(), rows.end(), entry, [this](const Entry* a, const Entry* b) {
                            return less(a, b);
                          }),
                          entry);
    return static_cast<std::size_t>(at - rows.begin());
  }
  std::size_t eraseSorted(std::vector<Entry*>& rows, Entry* entry) {
    auto at = std::lower_bound(rows.begin(), rows.end(), entry, [this](const Entry* a, const Entry* b) {
      return less(a, b);
    });
    if (at == rows.end() || *at != entry) at = std::find(rows.begin(), rows.end(), entry);
    if (at == rows.end()) return rows.size();
    const auto row = static_cast<std::size_t>(at - rows.begin());
    rows.erase(at);
    return row;
  }

  // Calls `f` with each group the entry is in, by what it held when last refreshed: every
  // bill's and, when the list is grouped, its section's.
  template <typename F>
  void eachGroupOf(const Entry& entry, F&& f) {
    f(all);
    if (grouping()) f(groups[linkOf(entry)]);
  }

  // Puts an entry into the order, its section and its due group, or takes it out.
  void place(Entry* entry) {
    eachGroupOf(*entry, [&](Group& group) {
      const std::size_t row = insertSorted(group.rows, entry);
      group.changed = true;
      slotInsert(group, row, *entry);
      if (&group == &all) {
        rankPlaced(row);
        columnInsert(row, *entry);
      }
    });
    placeDue(entry);
  }
  void unplace(Entry* entry) {
    eachGroupOf(*entry, [&](Group& group) {
      const std::size_t row = eraseSorted(group.rows, entry);
      group.changed = true;
      slotErase(group, row);
      if (&group == &all) columnErase(row, *entry);
    });
    unplaceDue(entry);
  }

  // Follows an entry put into a group's rows at `row`, or taken out from `row`, in its slots: a
  // bill put back where its slot was freed keeps it; another goes to the end of the block.
  static constexpr std::size_t kSlotPatches = 64;
  void slotInsert(Group& group, std::size_t row, Entry& entry) {
    if (!group.bills) return;
    const platform::UUID& id = rowId(entry);
    if (++group.patches > kSlotPatches || group.slots.size() + 1 != group.rows.size() || row > group.slots.size() ||
        sharedIds != 0) {
      group.dropBlock();
      return;
    }
    std::optional<std::uint32_t> slot;
    for (auto at = group.freed.begin(); at != group.freed.end(); ++at) {
      if ((*group.bills)[*at] == entry.bill && (*group.ids)[*at] == id) {
        slot = *at;
        group.freed.erase(at);
        break;
      }
    }
    if (!slot) {
      if (group.bills->size() == group.bills->capacity()) {  // out of room: made afresh
        group.dropBlock();
        return;
      }
      slot = static_cast<std::uint32_t>(group.bills->size());
      group.bills->push_back(entry.bill);
      group.ids->push_back(id);
    }
    group.slots.insert(group.slots.begin() + static_cast<long>(row), *slot);
  }
  static void slotErase(Group& group, std::size_t row) {
    if (!group.bills) return;
    if (++group.patches > kSlotPatches || group.slots.size() != group.rows.size() + 1 || row >= group.slots.size()) {
      group.dropBlock();
      return;
    }
    group.freed.push_back(group.slots[row]);
    group.slots.erase(group.slots.begin() + static_cast<long>(row));
  }

  // ----- Ranks -----

  // The ranks leave room between keys, so that a bill put into the order takes a rank between
  // its neighbours' and no other bill's changes; only when a gap is used up are all ranked again.
  static constexpr std::uint64_t kRankGap = std::uint64_t{1} << 32;

  // Ranks the bills of the order from `from` to `to` from their neighbours' keys (the first
  // above 0, so that a bill put before it finds room), going on from `rank`, the rank of the
  // bill before `from`, and calling `then` with each bill once it is ranked. Answers the last
  // rank given.
  template <typename F>
  std::uint64_t rankRows(std::size_t from, std::size_t to, std::uint64_t rank, F&& then) {
    for (std::size_t i = from; i < to; ++i) {
      if (i == 0) {
        rank = kRankGap;
      } else if (compareKeys(all.rows[i - 1], all.rows[i]) != 0) {
        rank += kRankGap;
      }
      all.rows[i]->rank = rank;
      then(all.rows[i]);
    }
    return rank;
  }
  // Ranks every bill of the order, with the due groups' copies of the ranks (which keep their
  // order).
  void rankAll() {
    rankRows(0, all.rows.size(), 0, [](Entry*) {});
    for (std::vector<DueRow>& group : due) {
      for (DueRow& row : group) row.rank = row.entry->rank;
    }
  }
  // Ranks the bill just put into the order at `row`: its neighbour's rank when their keys are
  // equal, else the middle of the gap between theirs.
  void rankPlaced(std::size_t row) {
    Entry* entry = all.rows[row];
    const Entry* before = row > 0 ? all.rows[row - 1] : nullptr;
    const Entry* after = row + 1 < all.rows.size() ? all.rows[row + 1] : nullptr;
    if (before && compareKeys(before, entry) == 0) {
      entry->rank = before->rank;
    } else if (after && compareKeys(entry, after) == 0) {
      entry->rank = after->rank;
    } else {
      constexpr std::uint64_t kHighest = ~std::uint64_t{0} - 2 * kRankGap;
      const std::uint64_t low = before ? before->rank : 0;
      const std::uint64_t high = after ? after->rank : low + 2 * kRankGap;
      if (low >= kHighest || high - low < 2) {
        rankAll();
      } else {
        entry->rank = low + (high - low) / 2;
      }
    }
  }

  // ----- The due groups -----

  // The order of a due group: by rank, then by the list order (as `less` orders them).
  static bool dueBefore(const DueRow& a, const DueRow& b) {
    return a.rank != b.rank ? a.rank < b.rank : a.entry->sequence < b.entry->sequence;
  }
  void placeDue(Entry* entry) {
    if (entry->due == kNotDue) return;
    const auto k = static_cast<std::size_t>(entry->due);
    std::vector<DueRow>& rows = due[k];
    const DueRow row{entry->rank, entry};
    const auto at = rows.insert(std::upper_bound(rows.begin(), rows.end(), row, dueBefore), row);
    patchMonths(k, static_cast<std::size_t>(at - rows.begin()), *entry, true);
  }
  void unplaceDue(Entry* entry) {
    if (entry->due == kNotDue) return;
    const auto k = static_cast<std::size_t>(entry->due);
    std::vector<DueRow>& rows = due[k];
    auto at = std::lower_bound(rows.begin(), rows.end(), DueRow{entry->rank, entry}, dueBefore);
    if (at == rows.end() || at->entry != entry) {
      at = std::find_if(rows.begin(), rows.end(), [&](const DueRow& row) { return row.entry == entry; });
    }
    if (at == rows.end()) {
      ++dueChanges[k];
      return;
    }
    patchMonths(k, static_cast<std::size_t>(at - rows.begin()), *entry, false);
    rows.erase(at);
  }
  // Follows a bill put into due group `k` at `index` (or about to be taken out from there) in
  // the rows made of each month of that group that no one else holds and that were current
  // until now: the bill goes in at (or comes out of) its place among them, worked out from the
  // groups' ranks, so that a month made before stays good without its rows being read again
  // (a long month's bills lie all over memory). Then counts the change; other months made
  // before are made again when next asked for.
  void patchMonths(std::size_t k, std::size_t index, Entry& entry, bool put) {
    std::array<int, 12> patched{};
    std::size_t count = 0;
    std::optional<std::uint32_t> slot;
    for (int month = 0; month < 12 && sharedIds == 0; ++month) {
      const std::array<std::size_t, 3> parts = dueGroupsOf(month);
      const auto part = static_cast<std::size_t>(std::find(parts.begin(), parts.end(), k) - parts.begin());
      MonthMade& made = months[static_cast<std::size_t>(month)];
      if (part == 3 || !made.own || !monthCurrent(made, parts)) continue;
      if (put && !slot) {
        slot = slotOf(entry);
        if (sharedIds != 0) break;  // the rows need keys now
        if (!slot) {                // out of room: a new block, the months made again
          startDueBlock();
          break;
        }
      }
      // Before it: its own group's rows before it, an earlier part's of a key not after its
      // own, a later part's of a key before its own.
      std::size_t at = index;
      for (std::size_t other = 0; other < 3; ++other) {
        if (other == part) continue;
        const std::vector<DueRow>& rows = due[parts[other]];
        at += static_cast<std::size_t>(
            std::partition_point(rows.begin(), rows.end(), [&](const DueRow& row) {
              return other < part ? row.rank <= entry.rank : row.rank < entry.rank;
            }) - rows.begin());
      }
      std::shared_ptr<const std::vector<std::uint32_t>>& places = made.rows->positions;
      const bool fits = put ? at <= places->size() : at < places->size() && (*dueBills)[(*places)[at]] == entry.bill;
      if (!fits) continue;  // not where it should be: made again when asked for
      // Rows handed out keep the places they were given.
      auto& mine = unshared(places);
      const auto offset = static_cast<long>(at);
      if (put) {
        mine.insert(mine.begin() + offset, *slot);
      } else {
        mine.erase(mine.begin() + offset);
      }
      patched[count++] = month;
    }
    ++dueChanges[k];
    for (std::size_t i = 0; i < count; ++i) {
      MonthMade& made = months[static_cast<std::size_t>(patched[i])];
      const std::array<std::size_t, 3> parts = dueGroupsOf(patched[i]);
      for (std::size_t part = 0; part < 3; ++part) made.changes[part] = dueChanges[parts[part]];
    }
  }
  // The entry's place in the due block: where it was laid in this block (a changed row id
  // forgets it, see dropRowId), else a new place at the end; none when the block is out of room.
  std::optional<std::uint32_t> slotOf(Entry& entry) {
    if (!dueBills) return std::nullopt;
    if (entry.dueBlock == dueBlock && entry.dueSlot != kNoSlot) return entry.dueSlot;
    const platform::UUID& id = rowId(entry);
    if (dueBills->size() == dueBills->capacity()) return std::nullopt;
    entry.dueSlot = static_cast<std::uint32_t>(dueBills->size());
    entry.dueBlock = dueBlock;
    dueBills->push_back(entry.bill);
    dueIds->push_back(id);
    return entry.dueSlot;
  }
  std::size_t dueCount() const {
    std::size_t count = 0;
    for (const std::vector<DueRow>& group : due) count += group.size();
    return count;
  }
  // Starts a new due block, with room for every due bill and for the bills later adds put in
  // (each is laid there as the first month of it is made), and forgets the months (made again
  // over it: the rows handed out keep the old block).
  void startDueBlock() {
    const std::size_t count = dueCount();
    const std::size_t room = count + std::max<std::size_t>(64, count / 8);
    // Room only: their pages are taken as the months fill them, a slice at a time, rather than
    // all at once here (megabytes at 50,000 bills, each page a fault).
    dueBills = std::make_shared<BillList>();
    dueBills->reserve(room);
    dueIds = std::make_shared<std::vector<platform::UUID>>();
    dueIds->reserve(room);
    ++dueBlock;
    for (MonthMade& made : months) {
      made.rows.reset();
      made.own = false;
    }
  }
  // True when the block holds many more places than there are due bills (taken out since).
  bool dueBlockSparse() const { return dueBills && dueBills->size() > dueCount() * 5 / 4 + 64; }
  // True when the month's rows were made since the last change of its groups `parts`.
  bool monthCurrent(const MonthMade& made, const std::array<std::size_t, 3>& parts) const {
    if (!made.rows) return false;
    for (std::size_t part = 0; part < 3; ++part) {
      if (made.changes[part] != dueChanges[parts[part]]) return false;
    }
    return true;
  }
  // Ranks the sorted rows from `from` to `to` (going on from `rank`, as rankRows) and puts
  // each due bill at the end of its due group; the groups are emptied first when `from` is 0.
  std::uint64_t rankAndGroupDue(std::size_t from, std::size_t to, std::uint64_t rank) {
    if (from == 0) {
      for (std::size_t k = 0; k < kDueGroups; ++k) {
        due[k].clear();
        ++dueChanges[k];
      }
    }
    rank = rankRows(from, to, rank, [this](Entry* entry) {
      if (entry->due != kNotDue) due[static_cast<std::size_t>(entry->due)].push_back(DueRow{entry->rank, entry});
    });
    if (to == all.rows.size()) {
      for (std::vector<DueRow>& group : due) keepRoom(group);
    }
    return rank;
  }
  void forgetDue() {
    for (std::size_t k = 0; k < kDueGroups; ++k) {
      due[k] = {};
      ++dueChanges[k];
    }
    months = {};
    underWay = {};
    dueBills.reset();
    dueIds.reset();
    ++dueBlock;
  }

  // Month m's groups: its monthly bills, its quarterly ones, its yearly ones.
  static std::array<std::size_t, 3> dueGroupsOf(int month) {
    return {kMonthly, static_cast<std::size_t>(kQuarterly + month % 3), static_cast<std::size_t>(kYearly + month)};
  }

  // Calls `f` with month m's bills in the bill order, a run of equal keys ordered by part
  // (monthly, quarterly, yearly), then by the list order: its three groups merged by their
  // ranks, no key compared.
  template <typename F>
  void eachMonthRow(int month, F&& f) const {
    std::array<std::size_t, 3> at{};
    mergeMonth(month, at, ~std::size_t{0}, f);
  }
  // The same, from where `at` (each group's next row) stands, for at most `most` rows: true
  // when the month's last row was reached. Stopped anywhere, it goes on as if it had not.
  template <typename F>
  bool mergeMonth(int month, std::array<std::size_t, 3>& at, std::size_t most, F&& f) const {
    constexpr std::size_t kAhead = 8;
    const std::array<std::size_t, 3> groups = dueGroupsOf(month);
    const std::array<const std::vector<DueRow>*, 3> parts{&due[groups[0]], &due[groups[1]], &due[groups[2]]};
    for (;;) {
      // The part whose next bill goes first: the least rank, on equal ranks the earliest part.
      std::size_t first = 3;
      for (std::size_t k = 0; k < 3; ++k) {
        if (at[k] == parts[k]->size()) continue;
        if (first == 3 || (*parts[k])[at[k]].rank < (*parts[first])[at[first]].rank) first = k;
      }
      if (first == 3) return true;
      if (most == 0) return false;
      // Its bills up to the next bill of another part: one of an equal rank goes after them
      // when its part is a later one (an earlier part's has a greater rank, being not first).
      std::uint64_t end = ~std::uint64_t{0};
      for (std::size_t k = 0; k < 3; ++k) {
        if (k == first || at[k] == parts[k]->size()) continue;
        const std::uint64_t rank = (*parts[k])[at[k]].rank;
        end = std::min(end, k < first ? rank : rank + 1);
      }
      const std::vector<DueRow>& from = *parts[first];
      std::size_t i = at[first];
      for (; i < from.size() && from[i].rank < end && most > 0; ++i, --most) {
        // The entries lie wherever they were made, not in this order: the ones a few rows on
        // are asked for ahead, so that waiting for them overlaps.
        if (i + kAhead < from.size()) __builtin_prefetch(from[i + kAhead].entry);
        f(from[i].entry);
      }
      at[first] = i;
    }
  }

  // Month m's rows, made again only when one of its groups changed since (or finished, when
  // they were being made ahead).
  BillRowGroup monthRows(int month) {
    MonthMade& made = months[static_cast<std::size_t>(month)];
    if (monthCurrent(made, dueGroupsOf(month))) return *made.rows;
    // A block out of room is started again with room for every due bill: the second try fits.
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (makeMonth(month, ~std::size_t{0})) return *made.rows;
    }
    return keyedMonth(month);
  }

  // Makes `most` more of month m's rows (every one that is left, with no bound), going on
  // with the month under way when it is this one and still good: true once they are made
  // (then months[m] holds them). False with none made when the due block ran out of room (a
  // new one is started, and the month is begun again over it).
  bool makeMonth(int month, std::size_t most) {
    MonthMade& made = months[static_cast<std::size_t>(month)];
    const std::array<std::size_t, 3> parts = dueGroupsOf(month);
    const std::array<std::uint64_t, 3> changes{dueChanges[parts[0]], dueChanges[parts[1]], dueChanges[parts[2]]};
    const std::size_t count = due[parts[0]].size() + due[parts[1]].size() + due[parts[2]].size();
    if (sharedIds == 0 && columnCurrent() && count == column.rows.size() &&
        std::any_of(parts.begin(), parts.end(), [&](std::size_t k) { return due[k].size() == count; })) {
      // Every bill, in one part: the month is the whole order, whose blocks it shares.
      underWay = {};
      made.changes = changes;
      made.rows = BillRowGroup{column.bills, nullptr, column.ids};
      made.own = false;
      return true;
    }
    if (!dueBills) startDueBlock();
    MonthUnderWay& way = underWay;
    if (way.month != month || way.changes != changes || way.block != dueBlock || !way.positions) {
      way = MonthUnderWay{month, changes, dueBlock, {}, std::make_shared<std::vector<std::uint32_t>>()};
      way.positions->reserve(withRoom(count));
    }
    bool full = false;
    const bool done = mergeMonth(month, way.at, most, [&](Entry* entry) {
      if (full) return;
      const std::optional<std::uint32_t> slot = slotOf(*entry);
      if (slot) way.positions->push_back(*slot);
      full = !slot;
    });
    if (sharedIds != 0) {  // made with keys instead
      keyedMonth(month);
      return true;
    }
    if (full) {
      underWay = {};
      startDueBlock();  // the new block has room for every due bill
      return false;
    }
    if (!done) return false;
    made.changes = changes;
    made.rows = BillRowGroup{dueBills, nullptr, dueIds, std::move(way.positions)};
    made.own = true;
    underWay = {};
    return true;
  }
  // Month m's rows with billRowKeys of them, made in full: for when two of the list's bills
  // share an id.
  BillRowGroup keyedMonth(int month) {
    MonthMade& made = months[static_cast<std::size_t>(month)];
    const std::array<std::size_t, 3> parts = dueGroupsOf(month);
    underWay = {};
    made.changes = {dueChanges[parts[0]], dueChanges[parts[1]], dueChanges[parts[2]]};
    std::vector<Entry*> rows;
    rows.reserve(due[parts[0]].size() + due[parts[1]].size() + due[parts[2]].size());
    eachMonthRow(month, [&](Entry* entry) { rows.push_back(entry); });
    made.rows = rowsOf(rows);
    made.own = false;
    return *made.rows;
  }

  // Runs `work` in a later turn that the main loop has nothing else to run (MainLoop::whenIdle),
  // unless the model is gone by then: once, however often asked before it runs (`posted` says
  // it was asked).
  template <typename F>
  void later(bool& posted, F work) {
    if (posted) return;
    posted = true;
    platform::MainLoop::whenIdle([&posted, work = std::move(work), alive = std::weak_ptr<bool>(alive)] {
      if (alive.expired()) return;
      posted = false;
      work();
    });
  }

  // What the model makes ahead once the list is shown, each in idle slices of its own: the search
  // column, the profile's year figures, the store's index of bill ids and the months' rows.
  void scheduleWorkAhead() {
    searchColumnAhead();
    yearFiguresAndIdCheckAhead();
    deletionIndexAhead();
    monthsAhead();
  }

  // Makes the profile's year figures (for the Forecast tab) and whether its bills' ids differ
  // (for a month's checklist) once the list is shown, a slice at a time: made once (one walk
  // over every bill), they take in each later change at its own cost.
  static constexpr std::size_t kFigureBills = 1024;  // bills walked between looks at the slice
  bool yearFiguresPosted = false;
  void yearFiguresAndIdCheckAhead() {
    later(yearFiguresPosted, [this] {
      const auto p = profile.lock();
      if (!p) return;
      Slice slice;
      while (!p->makeFiguresAhead(kFigureBills)) {
        if (slice.over()) return yearFiguresAndIdCheckAhead();
      }
      if (slice.over()) return yearFiguresAndIdCheckAhead();  // the ids in a slice of their own
      p->billIdsDiffer();
    });
  }

  // Makes the store's index of bill ids once the list is shown, in a slice of its own: the
  // first delete then reads no bill but those it removes.
  bool deletionPosted = false;
  void deletionIndexAhead() {
    if (deletionPrepared) return;
    later(deletionPosted, [this] {
      if (deletionPrepared) return;
      deletionPrepared = true;
      if (const auto p = profile.lock()) prepareBillDeletion(*p);
    });
  }

  // Makes the months whose rows are not current once the list is shown, a slice at a time: the
  // first push of a month then hands out rows made before, and an add or a removal is patched
  // into them (see patchMonths) rather than the month's bills being read again. A push that
  // comes meanwhile makes its own month, if it is not made yet, going on from where the slices
  // left it.
  static constexpr std::size_t kAheadRows = 1024;  // rows made between looks at the slice
  void monthsAhead() {
    later(monthsPosted, [this] {
      if (!current() || sharedIds != 0) return;  // made when asked for
      Slice slice;
      if (!dueBills || dueBlockSparse()) {  // none yet, or many bills taken out since
        startDueBlock();
        if (slice.over()) return monthsAhead();
      }
      for (int month = 0; month < 12; ++month) {
        while (!monthCurrent(months[static_cast<std::size_t>(month)], dueGroupsOf(month))) {
          makeMonth(month, kAheadRows);
          if (slice.over()) return monthsAhead();
        }
      }
    });
  }

  // ----- Bringing the order up to date -----

  // More patches of the search column than this in one update lay it out again.
  static constexpr std::size_t kColumnPatches = 8;

  // More changes than this sort everything again.
  std::size_t bulk() const { return std::max<std::size_t>(64, members.size() / 8); }

  // The whole order made again from the profile's list (see rebuild), a step at a time: its
  // entries read (side by side, kReadRun bills a step), sorted in runs of kSortRun (a few side
  // by side a step) that are then merged a pair a step, ranked and put in their due groups,
  // and put in their sections. It holds while nothing it reads changed since it began (see
  // rebuildCurrent); the model is not built until it is done.
  struct Rebuild {
    enum class Step { entries, runs, merge, rank, sections, done };
    bool active = false;
    Step step = Step::entries;
    std::uint64_t version = 0;  // the model's when it began
    std::size_t at = 0;         // the next row of the step
    std::size_t width = 0;      // merge: the length of the runs sorted so far
    // merge: the pair of runs being merged, when one is (a long pair takes several steps):
    // the next row of each and where the next merged row goes.
    bool pairOpen = false;
    std::size_t left = 0, leftEnd = 0, right = 0, rightEnd = 0, out = 0;
    std::vector<Entry*> merged;
    std::uint64_t rank = 0;  // rank: the rank of the row before `at`
    bool idsChanged = false;
    // The sections as made before, for reuse when their rows come out the same.
    std::unordered_map<const void*, Group> previous;
  };
  Rebuild rebuilding;
  static constexpr std::size_t kReadRun = 8192;
  static constexpr std::size_t kSliceReadRun = 2048;  // a step's read in a slice: well within a frame
  static constexpr std::size_t kMergeRun = 8192;      // rows merged in a step in a slice
  static constexpr std::size_t kSortRun = 4096;
  static constexpr std::size_t kPlaceRun = 8192;

  static const platform::PersistentModel::ModelList& listOf(const ProfileEntity& p) {
    static const platform::PersistentModel::ModelList none;
    const platform::PersistentModel::ModelList* list = p.billsWithoutCopy();
    return list ? *list : none;
  }

  // Reads the profile's whole list, sorts and groups it. Entries of bills still in the list
  // keep their keys. Goes on with the rebuild under way when it still holds.
  void rebuild(const ProfileEntity& p) {
    if (!rebuildCurrent()) beginRebuild(p);
    continueRebuild(p, nullptr);
  }
  bool rebuildCurrent() const {
    return rebuilding.active && rebuilding.version == version && !rebuildNeeded && !listChanged && dirty.empty();
  }
  void beginRebuild(const ProfileEntity& p) {
    order = p.billSortType();
    filter = p.collectionFilterType();
    const std::size_t count = listOf(p).size();
    ++generation;
    members.clear();
    members.reserve(withRoom(count));
    all.rows.clear();
    all.rows.reserve(withRoom(count));
    all.slots.clear();
    entries.reserve(withRoom(count));
    // Changes from here on are noticed as they come, and start it again.
    dirty.clear();
    listChanged = false;
    rebuildNeeded = false;
    built = false;
    dropColumn();
    // The sections made last: those of a rebuild begun before, if one was under way (its own
    // sections made nothing yet).
    auto previous = rebuilding.active ? std::move(rebuilding.previous) : std::move(groups);
    rebuilding = Rebuild{};
    rebuilding.active = true;
    rebuilding.version = version;
    rebuilding.previous = std::move(previous);
    groups.clear();
  }
  // Takes the rebuild on until it is done (true), or, with a `slice`, until that is over.
  bool continueRebuild(const ProfileEntity& p, const Slice* slice) {
    using Step = Rebuild::Step;
    Rebuild& b = rebuilding;
    const platform::PersistentModel::ModelList& list = listOf(p);
    const std::size_t count = list.size();
    const auto before = [this](const Entry* x, const Entry* y) { return less(x, y); };
    while (b.step != Step::done && (slice == nullptr || !slice->over())) {
      switch (b.step) {
        case Step::entries: {
          const std::size_t end = slice ? std::min(count, b.at + kSliceReadRun) : count;
          const std::size_t from = all.rows.size();
          for (std::size_t i = b.at; i < end; ++i) {
            Entry& entry = entryFor(list[i]);
            entry.sequence = members.size();
            entry.mark = generation;
            b.idsChanged = b.idsChanged || (entry.pending & kIdChanged);
            members.push_back(list[i].get());
            all.rows.push_back(&entry);
          }
          refreshAll(std::span<Entry* const>(all.rows).subspan(from), slice ? kSliceReadRun / 4 : 0);
          b.at = end;
          if (b.at < count) break;
          std::vector<Entry*> gone;
          for (const auto& [address, entry] : entries) {
            if (entry->mark != generation) gone.push_back(entry);
          }
          for (Entry* entry : gone) dropEntry(entry);
          b.at = 0;
          b.step = Step::runs;
          if (slice == nullptr || count < kSideBySide) {
            sortRows(all.rows);
            b.step = Step::rank;
          }
          break;
        }
        case Step::runs: {
          constexpr std::size_t kRunsAtOnce = 4;
          const std::size_t runs = std::min(kRunsAtOnce, (count - b.at + kSortRun - 1) / kSortRun);
          const auto at = [&](std::size_t i) { return all.rows.begin() + static_cast<long>(std::min(count, i)); };
          sideBySide(runs, [&](std::size_t run, const icu::Collator*) {
            std::sort(at(b.at + run * kSortRun), at(b.at + (run + 1) * kSortRun), before);
          });
          b.at += runs * kSortRun;
          if (b.at < count) break;
          b.at = 0;
          b.width = kSortRun;
          b.merged.reserve(withRoom(count));
          b.merged.resize(count);
          b.step = Step::merge;
          break;
        }
        case Step::merge: {
          if (b.width >= count) {
            b.merged = {};
            b.at = 0;
            b.step = Step::rank;
            break;
          }
          if (!b.pairOpen) {
            b.pairOpen = true;
            b.left = b.out = b.at;
            b.leftEnd = b.right = std::min(count, b.at + b.width);
            b.rightEnd = std::min(count, b.at + 2 * b.width);
          }
          // As std::merge does (of equal rows, the left run's first), kMergeRun rows a step.
          Entry* const* const rows = all.rows.data();
          Entry** const out = b.merged.data();
          for (std::size_t n = slice ? kMergeRun : count; n > 0 && b.left < b.leftEnd && b.right < b.rightEnd; --n) {
            out[b.out++] = before(rows[b.right], rows[b.left]) ? rows[b.right++] : rows[b.left++];
          }
          if (b.left < b.leftEnd && b.right < b.rightEnd) break;
          std::copy(rows + b.left, rows + b.leftEnd, out + b.out);
          std::copy(rows + b.right, rows + b.rightEnd, out + b.out + (b.leftEnd - b.left));
          b.pairOpen = false;
          b.at = b.rightEnd;
          if (b.at < count) break;
          std::swap(all.rows, b.merged);
          b.at = 0;
          b.width *= 2;
          break;
        }
        case Step::rank: {
          const std::size_t end = slice ? std::min(count, b.at + kPlaceRun) : count;
          b.rank = rankAndGroupDue(b.at, end, b.rank);
          b.at = end;
          if (b.at < count) break;
          b.at = 0;
          b.step = grouping() ? Step::sections : Step::done;
          break;
        }
        case Step::sections: {
          const std::size_t end = slice ? std::min(count, b.at + kPlaceRun) : count;
          for (std::size_t i = b.at; i < end; ++i) groups[linkOf(*all.rows[i])].rows.push_back(all.rows[i]);
          b.at = end;
          if (b.at < count) break;
          for (auto& [link, group] : groups) {
            keepRoom(group.rows);
            if (auto found = b.previous.find(link); found != b.previous.end()) {
              group.made = std::move(found->second.made);
              group.bills = std::move(found->second.bills);
              group.ids = std::move(found->second.ids);
              group.idsChanged = b.idsChanged || found->second.idsChanged;
            }
          }
          b.step = Step::done;
          break;
        }
        case Step::done:
          break;
      }
    }
    if (b.step != Step::done) return false;
    nextSequence = members.size();
    built = true;
    all.changed = true;
    all.idsChanged = all.idsChanged || b.idsChanged;
    rebuilding = Rebuild{};
    return true;
  }

  // How many of the first `both` bills of `list` are the members at the same places: the start
  // both share (all of the old list, when bills were added). Every member is compared, so the
  // walk goes a block of bills at a time with one test per block rather than one per bill.
  std::size_t sharedStart(const platform::PersistentModel::ModelList& list, std::size_t both) const {
    constexpr std::size_t kBlock = 16;
    std::size_t kept = 0;
    for (; kept + kBlock <= both; kept += kBlock) {
      std::uintptr_t differ = 0;
      for (std::size_t i = kept; i < kept + kBlock; ++i) {
        differ |= reinterpret_cast<std::uintptr_t>(list[i].get()) ^ reinterpret_cast<std::uintptr_t>(members[i]);
      }
      if (differ != 0) break;
    }
    while (kept < both && list[kept].get() == members[kept]) ++kept;
    return kept;
  }

  // Applies the changes of the profile's list as bills removed and bills added: the longest
  // start of the new list that keeps the old order stays, the bills left out of it go, and
  // the rest of the new list comes in as new (a bill that moved in the list goes and comes
  // back). False when that is too much to apply one by one; then everything is built again.
  bool applyListChange(const ProfileEntity& p) {
    const platform::PersistentModel::ModelList* list = p.billsWithoutCopy();
    const std::size_t count = list ? list->size() : 0;
    std::vector<std::size_t> removed;  // places in members, in order
    std::size_t kept = sharedStart(*list, std::min(count, members.size()));
    std::size_t old = kept;
    for (; kept < count; ++kept) {
      const platform::PersistentModel* bill = (*list)[kept].get();
      while (old < members.size() && members[old] != bill) removed.push_back(old++);
      if (old == members.size()) break;
      ++old;
    }
    while (old < members.size()) removed.push_back(old++);
    if (removed.size() + (count - kept) > bulk()) return false;

    if (!removed.empty()) {
      std::vector<Entry*> gone;
      gone.reserve(removed.size());
      for (std::size_t at : removed) {
        Entry* entry = entries.at(static_cast<const BillEntity*>(members[at]));
        unplace(entry);
        gone.push_back(entry);
      }
      // The members left, in order, closed up over the removed ones.
      std::size_t to = removed.front();
      for (std::size_t from = removed.front(), r = 0; from < members.size(); ++from) {
        if (r < removed.size() && removed[r] == from) {
          ++r;
        } else {
          members[to++] = members[from];
        }
      }
      members.resize(to);
      for (Entry* entry : gone) dropEntry(entry);
    }
    for (std::size_t i = kept; i < count; ++i) {
      Entry& entry = entryFor((*list)[i]);
      entry.sequence = nextSequence++;
      entry.mark = generation;
      refresh(entry);
      members.push_back((*list)[i].get());
      place(&entry);
    }
    listChanged = false;
    return true;
  }

  // Whether the bill as it is now keeps the entry's place: what the order goes by, and the
  // section where the list is grouped, are what they were when it was placed (a new name comes
  // with kNameChanged). The bill itself is read, not the notices: the changes of a bill are
  // told through its profile, so those made while it was out of the profile's list (before it
  // left, as the list's change is applied) are not heard. A cost edited under the name order
  // moves nothing: taking the bill out and back in would move every later row of each block it
  // is in.
  bool keepsPlace(const Entry& entry) const {
    const BillEntity& bill = *entry.bill;
    const auto same = [](double x, double y) { return std::memcmp(&x, &y, sizeof x) == 0; };
    switch (order) {
      case BillSortType::cost:
      case BillSortType::costReversed:
        if (!same(bill.cost(), entry.cost)) return false;
        break;
      case BillSortType::timestamp:
      case BillSortType::timestampReversed:
        if (!same(bill.timestamp().timeIntervalSinceReferenceDate, entry.seconds)) return false;
        break;
      case BillSortType::name:
      case BillSortType::nameReversed:
        break;
    }
    if (!grouping()) return true;
    const void* link = filter == CollectionFilterType::bankAccount ? static_cast<const void*>(bill.bankAccount().get())
                                                                   : static_cast<const void*>(bill.category().get());
    return link == linkOf(entry);
  }

  // Whether the bill's name, set again, left the entry's keys as they were: under a name order
  // its sort key (what its place goes by), and its search key (what a search matches) where it
  // was made. A save of the whole form sets the name it had. A key that cannot be compared
  // counts as changed, and so does a name neither key tells of.
  bool nameKeysKept(const Entry& entry) const {
    const std::string name = entry.bill->name();
    const bool sorted = isNameOrder(order);
    if (sorted && !(rules->collator && entry.sortKeyKnown && TextRules::sortKey(*rules->collator, name) == entry.sortKey)) {
      return false;
    }
    if (!entry.searchKeyKnown) return sorted && !column.made;
    std::string folded;
    rules->fold(name, folded);
    return folded == entry.searchKey;
  }

  // Moves each changed bill to where it now belongs.
  void applyBillChanges() {
    for (Entry* entry : dirty) {
      if ((entry->pending & kNameChanged) && nameKeysKept(*entry)) entry->pending &= ~kNameChanged;
      const unsigned what = entry->pending;
      if (what & kIdChanged) {
        dropRowId(*entry);
        eachGroupOf(*entry, [](Group& group) { group.changed = group.idsChanged = true; });
        if (entry->due != kNotDue) ++dueChanges[static_cast<std::size_t>(entry->due)];
        dropColumn();
      }
      const bool renamedInOrder = (what & kNameChanged) && isNameOrder(order);
      if (renamedInOrder || !keepsPlace(*entry)) {
        unplace(entry);
        refresh(*entry);
        place(entry);
      } else {
        if (what & kNameChanged) dropColumn();  // its search key changes in place
        // It stays in its place; it may fall due in other months (not when its occurrence, quarter
        // and month were only set again: its due group tells the months).
        const bool retimed = dueGroupOf(*entry->bill) != entry->due;
        if (retimed) unplaceDue(entry);
        refresh(*entry);
        if (retimed) placeDue(entry);
      }
    }
    dirty.clear();
  }

  // Brings the order and the sections up to date with the profile, and the search column
  // with them where it followed the changes; answers how.
  LastUpdate update(const ProfileEntity& p) {
    columnPatches = 0;
    const LastUpdate how = updateOrder(p);
    if (column.made) column.version = version;
    return how;
  }
  LastUpdate updateOrder(const ProfileEntity& p) {
    if (!sidesWatched) watchSides(p);
    if (!built || rebuildNeeded || dirty.size() > bulk()) {
      rebuild(p);
      return LastUpdate::full;
    }
    if (dirty.empty() && !listChanged) return LastUpdate::kept;
    applyBillChanges();
    if (listChanged && !applyListChange(p)) {
      rebuild(p);
      return LastUpdate::full;
    }
    return LastUpdate::incremental;
  }

  // ----- The content -----

  // The rows with billRowKeys of them, from the ids kept per bill: the ids alone while no two
  // bills share one.
  BillRowGroup rowsOf(const std::vector<Entry*>& rows) {
    BillList bills;
    bills.reserve(rows.size());
    std::vector<platform::UUID> ids;
    ids.reserve(rows.size());
    for (Entry* entry : rows) {
      bills.push_back(entry->bill);
      ids.push_back(rowId(*entry));
    }
    BillRowGroup group{std::make_shared<const BillList>(std::move(bills)), nullptr, nullptr};
    if (sharedIds == 0) {
      group.ids = std::make_shared<const std::vector<platform::UUID>>(std::move(ids));
      return group;
    }
    std::vector<std::string> keys;
    keys.reserve(ids.size());
    std::unordered_map<platform::UUID, int> seen;
    seen.reserve(ids.size());
    for (const platform::UUID& id : ids) {
      const int count = ++seen[id];
      keys.push_back(count == 1 ? id.uuidString() : id.uuidString() + "#" + std::to_string(count));
    }
    group.keys = std::make_shared<const std::vector<std::string>>(std::move(keys));
    return group;
  }

  // The group's rows, made again only when they changed (and then kept when they came out as
  // before: the same bills, none of them with another id).
  const BillRowGroup& made(Group& group) {
    if (group.changed || !group.made) {
      if (group.idsChanged || sharedIds != 0) group.dropBlock();
      if (group.bills && group.slots.size() == group.rows.size()) {
        // Followed since: the rows are the places they now hold in the block.
        const bool same = group.made && group.made->bills == group.bills && group.made->positions &&
                          *group.made->positions == group.slots;
        if (!same) group.made = slotRows(group);
      } else {
        bool same = group.made && !group.idsChanged && group.made->size() == group.rows.size();
        for (std::size_t i = 0; same && i < group.rows.size(); ++i) same = group.made->bill(i) == group.rows[i]->bill;
        if (!same) {
          group.made = sharedIds == 0 ? blockRows(group) : rowsOf(group.rows);
        } else if (group.bills && group.made->bills == group.bills && group.made->positions) {
          group.slots = *group.made->positions;  // the block still holds them where they were
        } else {
          group.dropBlock();
        }
      }
    }
    group.freed.clear();
    group.patches = 0;
    group.changed = group.idsChanged = false;
    return *group.made;
  }
  // A group's block being laid out: its bills, their ids and their places, rows [0, at) so far.
  struct BlockUnderWay {
    std::shared_ptr<BillList> bills;
    std::shared_ptr<std::vector<platform::UUID>> ids;
    std::vector<std::uint32_t> slots;
    std::size_t at = 0;
  };
  // A block begun for `count` rows, with room for the rows later adds put in.
  static BlockUnderWay startBlock(std::size_t count) {
    const std::size_t room = count + std::max<std::size_t>(64, count / 8);
    BlockUnderWay block;
    block.bills = std::make_shared<BillList>();
    block.ids = std::make_shared<std::vector<platform::UUID>>();
    block.bills->reserve(room);
    block.ids->reserve(room);
    block.slots.reserve(withRoom(count));
    return block;
  }
  // Lays the group's rows up to `end` into `block`.
  void layBlock(BlockUnderWay& block, const Group& group, std::size_t end) {
    for (; block.at < end; ++block.at) {
      block.bills->push_back(group.rows[block.at]->bill);
      block.ids->push_back(rowId(*group.rows[block.at]));
      block.slots.push_back(static_cast<std::uint32_t>(block.at));
    }
  }
  // Puts a block laid whole in its group, as the one every place and unplace follows from now.
  static void takeBlock(Group& group, BlockUnderWay&& block) {
    group.bills = std::move(block.bills);
    group.ids = std::move(block.ids);
    group.slots = std::move(block.slots);
  }
  // Lays the group's rows out in a new block.
  BillRowGroup blockRows(Group& group) {
    BlockUnderWay block = startBlock(group.rows.size());
    layBlock(block, group, group.rows.size());
    if (sharedIds != 0) {  // two of its bills share an id: the rows need keys
      group.dropBlock();
      return rowsOf(group.rows);
    }
    takeBlock(group, std::move(block));
    return slotRows(group);
  }
  static BillRowGroup slotRows(const Group& group) {
    return BillRowGroup{group.bills, nullptr, group.ids, std::make_shared<const std::vector<std::uint32_t>>(group.slots)};
  }

  // Takes up `p` and the current locale's rules before the order is read.
  void prepare(const std::shared_ptr<ProfileEntity>& p) {
    select(p);
    screensTold = false;
    const std::string locale = platform::Locale::currentIdentifier();
    if (!rules || rules->locale != locale) {
      rules = std::make_unique<TextRules>(locale);
      for (auto& [address, entry] : entries) entry->sortKeyKnown = entry->searchKeyKnown = false;
      rebuildNeeded = true;
      grouped.reset();
      searched.reset();
      ++version;
    }
  }

  // True when the order holds every change noticed so far.
  bool current() const { return built && !rebuildNeeded && dirty.empty() && !listChanged; }
  bool columnCurrent() const { return column.made && column.version == version; }

  // Lays the search keys of the kept order side by side (folding those not made yet), going
  // on from the rows laid ahead when the order is still the one they were laid from.
  void makeColumn() {
    if (!columnUnderWayCurrent()) startColumn();
    layColumn(all.rows.size());
    finishColumn();
  }

  bool columnUnderWayCurrent() const { return columnUnderWay.ids && columnUnderWay.version == version; }
  void startColumn() {
    columnUnderWay = {};
    const std::size_t count = all.rows.size();
    // Room for the rows later adds patch in, so that the first of them does not move every row.
    const std::size_t room = withRoom(count);
    columnUnderWay.starts.reserve(room + 1);
    columnUnderWay.rows.reserve(room);
    columnUnderWay.ids = std::make_shared<std::vector<platform::UUID>>();
    columnUnderWay.ids->reserve(room);
    columnUnderWay.bills = std::make_shared<BillList>();
    columnUnderWay.bills->reserve(room);
    // The keys' bytes, as the first rows' keys run.
    std::size_t sample = 0;
    const std::size_t sampled = std::min<std::size_t>(count, 64);
    for (std::size_t i = 0; i < sampled; ++i) sample += searchKey(*all.rows[i]).size() + 1;
    if (sampled > 0) columnUnderWay.text.reserve(sample * room / sampled + 1024);
    columnUnderWay.version = version;
  }
  // Lays up to `most` more rows of the order; true once every row is laid.
  bool layColumn(std::size_t most) {
    const std::size_t from = columnUnderWay.rows.size();
    const std::size_t to = std::min(all.rows.size(), from + most);
    for (std::size_t i = from; i < to; ++i) {
      Entry* entry = all.rows[i];
      columnUnderWay.starts.push_back(static_cast<std::uint32_t>(columnUnderWay.text.size()));
      columnUnderWay.text += searchKey(*entry);
      columnUnderWay.text.push_back('\0');
      columnUnderWay.rows.push_back(entry);
      columnUnderWay.ids->push_back(rowId(*entry));
      columnUnderWay.bills->push_back(entry->bill);
    }
    return to == all.rows.size();
  }
  void finishColumn() {
    columnUnderWay.starts.push_back(static_cast<std::uint32_t>(columnUnderWay.text.size()));
    columnUnderWay.text.reserve(columnUnderWay.text.size() + columnUnderWay.text.size() / 64 + 1024);  // and the keys' bytes
    columnUnderWay.made = true;
    column = std::move(columnUnderWay);
    columnUnderWay = {};
  }

  void dropColumn() {
    column = {};
    columnUnderWay = {};
  }

  // Follows an entry put into the order at `row`, or taken out of it from `row`, in the column
  // (when it is laid out): its key, row id and bill go in or come out there, and the keys
  // after it move along.
  void columnInsert(std::size_t row, Entry& entry) {
    if (!column.made) return;
    if (++columnPatches > kColumnPatches || column.rows.size() + 1 != all.rows.size() || row > column.rows.size()) {
      dropColumn();
      return;
    }
    const std::string& key = searchKey(entry);
    const auto length = static_cast<std::uint32_t>(key.size() + 1);
    const std::uint32_t at = column.starts[row];
    column.text.insert(at, key.c_str(), length);  // with its '\0'
    const auto offset = static_cast<long>(row);
    column.starts.insert(column.starts.begin() + offset, at);
    for (std::size_t i = row + 1; i < column.starts.size(); ++i) column.starts[i] += length;
    column.rows.insert(column.rows.begin() + offset, &entry);
    auto& ids = unshared(column.ids);
    ids.insert(ids.begin() + offset, rowId(entry));
    auto& bills = unshared(column.bills);
    bills.insert(bills.begin() + offset, entry.bill);
  }
  void columnErase(std::size_t row, const Entry& entry) {
    if (!column.made) return;
    if (++columnPatches > kColumnPatches || column.rows.size() != all.rows.size() + 1 || row >= column.rows.size() ||
        column.rows[row] != &entry) {
      dropColumn();
      return;
    }
    const std::uint32_t at = column.starts[row];
    const std::uint32_t length = column.starts[row + 1] - at;
    column.text.erase(at, length);
    const auto offset = static_cast<long>(row);
    column.starts.erase(column.starts.begin() + offset);
    for (std::size_t i = row; i < column.starts.size(); ++i) column.starts[i] -= length;
    column.rows.erase(column.rows.begin() + offset);
    auto& ids = unshared(column.ids);
    ids.erase(ids.begin() + offset);
    auto& bills = unshared(column.bills);
    bills.erase(bills.begin() + offset);
  }
  // A block of the column or of a month's places, copied first (with room to grow) when rows
  // handed out share it. Every block is made unconst and only handed out as const.
  template <typename T>
  static std::remove_const_t<T>& unshared(std::shared_ptr<T>& held) {
    using Block = std::remove_const_t<T>;
    if (held.use_count() > 1) {
      auto copy = std::make_shared<Block>();
      copy->reserve(withRoom(held->size()));
      copy->assign(held->begin(), held->end());
      held = std::move(copy);
    }
    return const_cast<Block&>(*held);
  }

  // Lays the column out a slice at a time once the list is shown, folding the search keys not
  // made yet: the first letter typed then finds it ready, however long the list. A change to
  // the order meanwhile starts it again when the list is next shown; a search that comes first
  // finishes it.
  void searchColumnAhead() {
    if (columnCurrent()) return;  // the column holds every key
    later(searchColumnPosted, [this] {
      if (!rules || !current() || columnCurrent()) return;
      Slice slice;
      platform::withoutObservationTracking([&] {
        if (!columnUnderWayCurrent()) startColumn();
        while (!layColumn(kAheadRows)) {
          if (slice.over()) return searchColumnAhead();
        }
        finishColumn();
      });
    });
  }

  // Calls `f` with each row whose search key holds `needle` (not empty), in the kept order: each
  // place of its first byte is tried in turn, a match must end inside the row, and a row is
  // left at its first match.
  template <typename F>
  void eachMatch(std::string_view needle, F&& f) const {
    const char* const text = column.text.data();
    const std::size_t size = column.text.size();
    const std::uint32_t* const starts = column.starts.data();
    std::size_t row = 0;
    for (std::size_t from = 0; from < size;) {
      const void* hit = std::memchr(text + from, needle[0], size - from);
      if (hit == nullptr) return;
      const auto at = static_cast<std::size_t>(static_cast<const char*>(hit) - text);
      while (starts[row + 1] <= at) ++row;  // the places come in order: walk on to the row
      const std::size_t next = starts[row + 1];
      if (at + needle.size() < next &&
          (needle.size() == 1 || std::memcmp(text + at + 1, needle.data() + 1, needle.size() - 1) == 0)) {
        f(row);
        from = next;
      } else {
        from = at + 1;
      }
    }
  }

  std::shared_ptr<const BillListModelContent> search(std::string_view searchText) {
    auto model = std::make_shared<BillListModelContent>();
    model->content.layout = BillListLayout::searchResults;
    const std::string needle = rules->folded(searchText);
    if (searchText.empty() || needle.empty()) {
      model->groups.push_back(rowsOf({}));
      return model;
    }
    if (!columnCurrent()) makeColumn();
    if (sharedIds != 0) {
      std::vector<Entry*> rows;
      eachMatch(needle, [&](std::size_t row) { rows.push_back(column.rows[row]); });
      model->groups.push_back(rowsOf(rows));
      return model;
    }
    // The matches as places in the column's rows, whose bills and ids the results share.
    std::vector<std::uint32_t> positions;
    eachMatch(needle, [&](std::size_t row) { positions.push_back(static_cast<std::uint32_t>(row)); });
    model->groups.push_back(BillRowGroup{column.bills, nullptr, column.ids,
                                         std::make_shared<const std::vector<std::uint32_t>>(std::move(positions))});
    return model;
  }

  // ----- The first screen -----

  // A long list's first render shows its sections' sizes and the rows of one screen, not the
  // whole order: those are made first (firstScreen), and the order is built whole in idle
  // turns (completeLater), which then has the screens render again. A row past the first
  // screen read before then finishes the order (BillRowsPending).
  static constexpr std::size_t kFirstScreenFrom = 4096;  // bills; a shorter list is built whole at once
  static constexpr std::size_t kFirstScreenRows = 64;    // a screen's rows and more
  bool firstScreenOnly = false;  // `grouped` is a first screen
  bool completePosted = false;

  // The blocks of the rows the render that shows the whole list reads (blockRows), laid out
  // ahead by completeLater a slice at a time: a group's is put in place once it is whole, and
  // only while nothing changed since it was begun (version), so that a block in a group is
  // always one that every place and unplace follows.
  struct BlocksAhead {
    std::uint64_t version = 0;
    std::size_t group = 0;  // the groups done so far (`all` alone when not grouping)
    std::optional<BlockUnderWay> block;  // the next group's, begun
  };
  BlocksAhead ahead;
  // Takes the blocks on until they are done (true) or the slice is over.
  bool blocksAhead(const Slice& slice) {
    if (ahead.version != version) {
      ahead = BlocksAhead{};
      ahead.version = version;
    }
    std::vector<Group*> targets;
    if (grouping()) {
      for (auto& [link, group] : groups) targets.push_back(&group);
    } else {
      targets.push_back(&all);
    }
    for (; ahead.group < targets.size(); ++ahead.group) {
      if (sharedIds != 0) break;  // the rows need keys instead
      Group& group = *targets[ahead.group];
      const std::size_t count = group.rows.size();
      if ((!group.changed && group.made) || (group.bills && group.slots.size() == count)) continue;
      if (!ahead.block) ahead.block = startBlock(count);
      while (ahead.block->at < count) {
        layBlock(*ahead.block, group, std::min(count, ahead.block->at + kAheadRows));
        if (ahead.block->at < count && slice.over()) return false;
      }
      if (sharedIds != 0) break;
      takeBlock(group, std::move(*ahead.block));
      ahead.block.reset();
      group.freed.clear();
      group.patches = 0;
      if (slice.over()) {
        ++ahead.group;
        return ahead.group >= targets.size();
      }
    }
    ahead = BlocksAhead{};
    return true;
  }

  // The content with every section's size and the first kFirstScreenRows rows in order; null
  // when that would not save much (no sections, or the first ones hold most bills).
  std::shared_ptr<const BillListModelContent> firstScreen(const ProfileEntity& p) {
    const platform::PersistentModel::ModelList* list = p.billsWithoutCopy();
    if (list == nullptr || list->size() < kFirstScreenFrom) return nullptr;
    auto model = std::make_shared<BillListModelContent>();
    BillListContent& content = model->content;
    content.layout = billListLayout(p, "");
    if (content.layout != BillListLayout::bankAccountSections && content.layout != BillListLayout::categorySections) {
      return nullptr;
    }
    order = p.billSortType();
    filter = p.collectionFilterType();
    content.sections = sectionsWithoutBills(p, content.layout);
    const bool byAccount = content.layout == BillListLayout::bankAccountSections;
    std::vector<const void*> links;
    for (const BillSection& section : content.sections) {
      links.push_back(byAccount ? static_cast<const void*>(section.bankAccount.get()) : section.category.get());
    }
    // Each bill's place in the list, bucketed by its section in one pass: a section's size is
    // its bucket's, and its bills are found without another look at the others'.
    std::unordered_map<const void*, std::vector<std::uint32_t>> placesByLink;
    for (std::size_t i = 0; i < list->size(); ++i) {
      const auto& bill = static_cast<const BillEntity&>(*(*list)[i]);
      const void* link = byAccount ? static_cast<const void*>(bill.bankAccount().get()) : bill.category().get();
      placesByLink[link].push_back(static_cast<std::uint32_t>(i));
    }
    static const std::vector<std::uint32_t> kNoPlaces;
    auto placesOf = [&placesByLink](const void* link) -> const std::vector<std::uint32_t>& {
      const auto found = placesByLink.find(link);
      return found == placesByLink.end() ? kNoPlaces : found->second;
    };
    if (!placesOf(nullptr).empty()) {
      BillSection section;
      section.isUncategorized = true;
      content.sections.push_back(std::move(section));
      links.push_back(nullptr);
    }
    std::size_t need = kFirstScreenRows;
    std::size_t gathered = 0;
    for (const void* link : links) {
      const std::vector<std::uint32_t>& places = placesOf(link);
      const std::size_t count = places.size();
      if (count == 0) {
        model->groups.push_back(rowsOf({}));
        continue;
      }
      // The section's bills, each with what orders it, as a full build reads them; past the
      // first screen only its first bill, which stands in for its rows.
      std::vector<Entry> candidates;
      candidates.reserve(need > 0 ? count : 1);
      for (std::size_t k = 0; k < (need > 0 ? count : 1); ++k) {
        Entry& entry = candidates.emplace_back();
        entry.bill = std::static_pointer_cast<BillEntity>((*list)[places[k]]);
        entry.sequence = places[k];
        if (need > 0) read(entry, rules->collator.get());
      }
      gathered += need > 0 ? candidates.size() : 0;
      if (gathered > list->size() / 2) return nullptr;  // the first sections hold most bills
      std::vector<Entry*> rows;
      for (Entry& entry : candidates) rows.push_back(&entry);
      const std::size_t first = std::min(need, rows.size());
      std::partial_sort(rows.begin(), rows.begin() + static_cast<long>(first), rows.end(),
                        [this](const Entry* a, const Entry* b) { return less(a, b); });
      need -= first;
      // The section's first rows in order; the rows after them stand in (the first row again)
      // until the order is built whole.
      auto bills = std::make_shared<BillList>();
      auto ids = std::make_shared<std::vector<platform::UUID>>();
      for (std::size_t i = 0; i < std::max<std::size_t>(first, 1); ++i) {
        bills->push_back(rows[i]->bill);
        ids->push_back(rows[i]->bill->id());
      }
      std::vector<std::uint32_t> positions(count, 0);
      for (std::size_t i = 0; i < first; ++i) positions[i] = static_cast<std::uint32_t>(i);
      auto pending = std::make_shared<BillRowsPending>();
      pending->inOrder = first;
      pending->finish = [this, alive = std::weak_ptr<bool>(alive), weak = std::weak_ptr<ProfileEntity>(profile), link] {
        return alive.expired() ? std::nullopt : sectionRows(weak.lock(), link);
      };
      model->groups.push_back(BillRowGroup{std::move(bills), nullptr, std::move(ids),
                                           std::make_shared<const std::vector<std::uint32_t>>(std::move(positions)),
                                           std::move(pending)});
    }
    return model;
  }

  // Builds the whole order a slice at a time in idle turns, then has the screens render again.
  void completeLater(const std::shared_ptr<ProfileEntity>& p) {
    later(completePosted, [this, weak = std::weak_ptr<ProfileEntity>(p)] {
      const std::shared_ptr<ProfileEntity> shown = weak.lock();
      if (!firstScreenOnly || !shown || profileAddress != shown.get()) return;
      Slice slice;
      if (!built || rebuildNeeded) {
        bool done = false;
        platform::withoutObservationTracking([&] {
          if (!rebuildCurrent()) beginRebuild(*shown);
          done = continueRebuild(*shown, &slice);
        });
        if (!done || slice.over()) return completeLater(shown);
      }
      platform::withoutObservationTracking([&] { update(*shown); });
      if (!blocksAhead(slice)) return completeLater(shown);
      firstScreenOnly = false;
      grouped.reset();
      changed();
    });
  }

  // The rows of the section of `link` (the list's, when it has no sections) in the whole
  // order, for a first screen's rows past its first ones: the order is finished first. None
  // once the model shows another profile.
  std::optional<BillRowGroup> sectionRows(const std::shared_ptr<ProfileEntity>& p, const void* link) {
    if (!p || profileAddress != p.get()) return std::nullopt;
    std::optional<BillRowGroup> rows;
    platform::withoutObservationTracking([&] {
      update(*p);
      if (!grouping()) {
        rows = made(all);
      } else if (auto found = groups.find(link); found != groups.end()) {
        rows = made(found->second);
      }
    });
    return rows;
  }

  std::shared_ptr<const BillListModelContent> group(const ProfileEntity& p) {
    auto model = std::make_shared<BillListModelContent>();
    BillListContent& content = model->content;
    content.layout = billListLayout(p, "");
    if (content.layout == BillListLayout::allBills) {
      model->groups.push_back(made(all));
      return model;
    }
    content.sections = sectionsWithoutBills(p, content.layout);
    const bool byAccount = content.layout == BillListLayout::bankAccountSections;
    for (const BillSection& section : content.sections) {
      const void* link = byAccount ? static_cast<const void*>(section.bankAccount.get()) : section.category.get();
      auto found = groups.find(link);
      model->groups.push_back(found != groups.end() ? made(found->second) : rowsOf({}));
    }
    if (auto none = groups.find(nullptr); none != groups.end() && !none->second.rows.empty()) {
      BillSection section;
      section.isUncategorized = true;
      content.sections.push_back(std::move(section));
      model->groups.push_back(made(none->second));
    }
    return model;
  }
};

const BillRowGroup& BillRowGroup::whole() const {
  if (!pending->made) {
    std::optional<BillRowGroup> finished = pending->finish ? pending->finish() : std::nullopt;
    if (!finished || finished->size() != size()) {
      // Changed since: the rows stand in until the screens render again.
      finished = *this;
      finished->pending.reset();
    }
    pending->made = std::make_shared<const BillRowGroup>(std::move(*finished));
  }
  return *pending->made;
}

BillList BillRowGroup::allBills() const {
  if (!positions && !pending) return *bills;
  BillList rows;
  rows.reserve(size());
  for (std::size_t row = 0; row < size(); ++row) rows.push_back(bill(row));
  return rows;
}

std::vector<std::string> BillRowGroup::allKeys() const {
  if (keys && !positions) return *keys;
  std::vector<std::string> made;
  made.reserve(size());
  for (std::size_t row = 0; row < size(); ++row) made.push_back(key(row));
  return made;
}

BillListModel& BillListModel::shared() {
  static BillListModel model;
  static const bool resettable = [] {
    platform::addProcessStateReset(+[] { BillListModel::shared().reset(); });
    return true;
  }();
  (void)resettable;
  return model;
}

BillListModel::BillListModel() : impl_(std::make_unique<Impl>()) {}
BillListModel::~BillListModel() = default;

void BillListModel::reset() { impl_->forget(); }

BillListModel::LastUpdate BillListModel::lastUpdate() const { return impl_->lastUpdate; }

std::uint64_t BillListModel::version() const { return impl_->version; }

BillRowGroup BillListModel::monthRows(const std::shared_ptr<ProfileEntity>& profile, int month) {
  Impl& m = *impl_;
  if (!profile || month < 0 || month >= 12) {
    return BillRowGroup{std::make_shared<const BillList>(), std::make_shared<const std::vector<std::string>>(), nullptr};
  }
  m.prepare(profile);
  BillRowGroup rows;
  platform::withoutObservationTracking([&] {
    m.update(*profile);
    rows = m.monthRows(month);
  });
  return rows;
}

CollectionListState BillListModel::listState(const std::shared_ptr<ProfileEntity>& profile) {
  Impl& m = *impl_;
  if (!profile) {
    m.forget();  // lets go of the bills of a profile no longer shown
    return collectionListState(profile);
  }
  m.select(profile);
  m.screensTold = false;
  // Observed by the model rather than tracked by the render that asked.
  if (!m.state) platform::withoutObservationTracking([&] { m.state = collectionListState(profile); });
  return *m.state;
}

std::shared_ptr<const BillListModelContent> BillListModel::content(const std::shared_ptr<ProfileEntity>& profile,
                                                                   std::string_view searchText) {
  Impl& m = *impl_;
  m.lastUpdate = LastUpdate::none;
  if (!profile) return std::make_shared<const BillListModelContent>();
  m.prepare(profile);
  const bool searching = isSearching(searchText);
  if (!searching && m.grouped && m.firstScreenOnly && m.built) m.grouped.reset();  // built whole meanwhile
  if (!searching && m.grouped) {
    m.lastUpdate = LastUpdate::kept;
    return m.grouped;
  }
  if (searching && m.searched && m.lastSearch == searchText) {
    m.lastUpdate = LastUpdate::kept;
    return m.searched;
  }

  // What the list reads here is observed by the model; the render that asked need not track it.
  std::shared_ptr<const BillListModelContent> result;
  if (!searching && !m.built) {
    platform::withoutObservationTracking([&] { result = m.firstScreen(*profile); });
    if (result) {
      m.lastUpdate = LastUpdate::full;
      m.grouped = result;
      m.firstScreenOnly = true;
      m.completeLater(profile);
      return result;
    }
  }
  platform::withoutObservationTracking([&] {
    m.lastUpdate = m.update(*profile);
    result = searching ? m.search(searchText) : m.group(*profile);
  });
  if (searching) {
    m.searched = result;
    m.lastSearch = std::string(searchText);
  } else {
    m.grouped = result;
    m.firstScreenOnly = false;
    m.scheduleWorkAhead();
  }
  return result;
}

}  // namespace brivel
