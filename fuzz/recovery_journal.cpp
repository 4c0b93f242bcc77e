// The recovery journal as the next start finds it: its origin file, the copy of the store with
// the changes, and the store in the data folder. The input's parts are those three files, in
// that order (an empty or missing part: no such file); "@STORE@" in the origin stands for the
// store's path, which the journal names. The journal is put back as a start does, and the store
// is then opened as the program opens it, and a library and a book are added to it and saved
// (the keys after the stored ones, which may be anywhere in the 64-bit range).
#include <sqlite3.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_files.h"
#include "fuzz_seeds.h"
#include "platform/data/model_container.h"
#include "platform/data/recovery_journal.h"
#include "platform/data/tests/test_schema.h"
#include "platform/foundation/data_notices.h"

namespace {

namespace fs = std::filesystem;
using platform::testing::Book;
using platform::testing::Library;

constexpr const char* kStorePlaceholder = "@STORE@";

struct Layout {
  fs::path root, store;
};

// A private root and an empty data folder below `base`.
Layout makeLayout(const fs::path& base) {
  Layout layout{base / "runtime", base / "data" / "Library.store"};
  ::mkdir(layout.root.c_str(), 0700);
  fs::create_directories(layout.store.parent_path());
  return layout;
}

// This target's folder, removed when the program ends.
const fs::path& targetFolder() {
  static const fs::path& made = []() -> const fs::path& {
    const fs::path& path = fuzzFolder("recovery-journal");
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(fuzzFolder("recovery-journal"), ignored);
    });
    return path;
  }();
  return made;
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

std::shared_ptr<platform::ModelContainer> openStore(const fs::path& store) {
  platform::ModelConfiguration configuration;
  configuration.url = store;
  configuration.autosaveEnabled = false;
  auto opened = platform::ModelContainer::open(platform::testing::librarySchema(), configuration);
  return opened.ok() ? *opened : nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fs::path& base = targetFolder();
  fuzzEmptyFolder(base);
  const Layout layout = makeLayout(base);
  const fs::path folder = platform::recoveryJournalFolder(layout.root, layout.store);
  ::mkdir(folder.c_str(), 0700);

  std::vector<std::string> parts = fuzzParts(data, size);
  parts.resize(3);
  const std::string store = fs::absolute(layout.store).lexically_normal().string();
  if (!parts[0].empty()) fuzzWriteFile(folder / "origin", replaced(parts[0], kStorePlaceholder, store));
  if (!parts[1].empty()) fuzzWriteFile(folder / "changes.store", parts[1]);
  if (!parts[2].empty()) fuzzWriteFile(layout.store, parts[2]);

  platform::replayRecoveryJournal(layout.store, platform::testing::librarySchema(), layout.root);
  if (auto container = openStore(layout.store)) {
    platform::ModelContext& context = container->mainContext();
    auto libraries = context.fetch<Library>();
    auto added = std::make_shared<Library>();
    context.insert(added);
    platform::testing::makeBook("Added")->setLibrary(libraries.empty() ? added : libraries.front());
    (void)context.save();
  }
  platform::DataNotices::shared().reset();
  return 0;
}

namespace {

// A store of one library with `keys.size()` books, whose row keys are then set as given (the
// library's first, then its books' in list order), as a store that an earlier version, a copy
// from elsewhere or a hand edit may hold: SQLite's keys may be anything in the 64-bit range.
// The books' list positions are their keys, the last one's the largest.
std::string storeWithKeys(const fs::path& base, const std::vector<std::int64_t>& keys) {
  fuzzEmptyFolder(base);
  const Layout layout = makeLayout(base);
  {
    auto container = openStore(layout.store);
    if (!container) return {};
    auto library = std::make_shared<Library>();
    container->mainContext().insert(library);
    for (std::size_t i = 1; i < keys.size(); ++i) {
      platform::testing::makeBook("B" + std::to_string(i))->setLibrary(library);
    }
    if (!container->mainContext().save().ok()) return {};
    container->checkpoint();
  }
  sqlite3* db = nullptr;
  std::string edits = "UPDATE Book SET pk = 1000000 + pk;";
  for (std::size_t i = 1; i < keys.size(); ++i) {
    const std::int64_t position = i + 1 == keys.size() ? std::numeric_limits<std::int64_t>::max() : keys[i];
    edits += "UPDATE Book SET pk = " + std::to_string(keys[i]) + ", \"library$position\" = " +
             std::to_string(position) + " WHERE title = 'B" + std::to_string(i) + "';";
  }
  edits += "UPDATE Library SET pk = " + std::to_string(keys[0]) + "; UPDATE Book SET library = " +
           std::to_string(keys[0]) + ";";
  const bool edited = sqlite3_open(layout.store.c_str(), &db) == SQLITE_OK &&
                      sqlite3_exec(db, edits.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  std::string stored = edited ? fuzzReadFile(layout.store) : std::string();
  fuzzEmptyFolder(base);
  return stored;
}

}  // namespace

// Journals as a stop on a full disk leaves them: put back whole, over a store that changed
// since, and for a store that is gone. And stores without a journal whose keys and list
// positions reach the ends of the 64-bit range, so that the next key or position would not fit.
std::vector<FuzzSeed> fuzzSeeds() {
  const fs::path& base = targetFolder();
  fuzzEmptyFolder(base);
  const Layout layout = makeLayout(base);
  fs::path folder;
  {
    auto container = openStore(layout.store);
    if (!container) return {};
    auto library = std::make_shared<Library>();
    library->setName("Home");
    container->mainContext().insert(library);
    auto saved = std::make_shared<Book>();
    saved->setTitle("Saved");
    saved->setLibrary(library);
    (void)container->mainContext().save();
    auto unsaved = std::make_shared<Book>();
    unsaved->setTitle("Unsaved");
    unsaved->setLibrary(library);
    saved->setTitle("Renamed");
    container->mainContext().setSaveFaultInjection([](platform::SaveStep) { return true; });
    (void)container->mainContext().save();
    auto kept = platform::writeRecoveryJournal(*container, layout.root);
    if (!kept.ok()) return {};
    folder = *kept;
    container->checkpoint();
  }
  const std::string store = fs::absolute(layout.store).lexically_normal().string();
  const std::string origin = replaced(fuzzReadFile(folder / "origin"), store, kStorePlaceholder);
  const std::string changes = fuzzReadFile(folder / "changes.store");
  const std::string stored = fuzzReadFile(layout.store);
  fuzzEmptyFolder(base);

  const std::string otherDigest = origin.substr(0, origin.find("digest ")) + "digest 00\n";
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  return {
      {"put-back", fuzzJoinParts({origin, changes, stored})},
      {"changed-since", fuzzJoinParts({otherDigest, changes, stored})},
      {"store-gone", fuzzJoinParts({origin, changes, ""})},
      {"keys-at-the-largest", fuzzJoinParts({"", "", storeWithKeys(base, {kMax, 1, kMax})})},
      {"keys-across-zero", fuzzJoinParts({"", "", storeWithKeys(base, {kMin, kMin, -1, 0, kMax - 1})})},
  };
}
