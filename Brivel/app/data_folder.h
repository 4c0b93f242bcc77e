// The brivel program's data folder: its store file, opened at start, and the changes a stop
// could not save, kept elsewhere until a start puts them back. (Its lock: lockDataFolder in
// platform/foundation/data_folder_lock.h.)
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/data/model_container.h"

namespace brivel::app {

// The store file in the data folder.
std::filesystem::path storeFile(const std::filesystem::path& folder);

// At start, once the data folder is locked and before anything uses the store: puts back the
// changes a stop kept in the recovery journal (platform/data/recovery_journal.h), opens the
// app's shared container, and has it take up a journal that could not be put back yet (the
// disk is still full), so that the next stop keeps those changes with this run's own. Answers
// the container, nullptr when it cannot be opened.
std::shared_ptr<platform::ModelContainer> openStoreAtStart();

// At a stop whose save failed for good (`reason` says why): keeps the unsaved changes in the
// recovery journal (platform/data/recovery_journal.h) and says on standard error where they
// went and that the next start on this data folder puts them back (nothing saves them in the
// store after that). When the journal cannot be written, the store is tried once more: true
// when that save holds them (nothing is said); otherwise says plainly that they are lost and
// why, and lets them go, so that no later save (the one at exit included) contradicts it.
bool keepUnsavedChanges(platform::ModelContainer& container, const std::string& reason);

// At a stop: saves what the main context holds unsaved. A save that fails is said on standard
// error and tried again once a second for `retrying`; when it still fails, the changes go to
// the recovery journal (keepUnsavedChanges). A change a read-only store refused (and undid) is
// said once, neither retried nor kept. False when the store does not hold what was kept.
bool saveAtStop(platform::ModelContainer& container, std::chrono::seconds retrying = std::chrono::seconds(10));

}  // namespace brivel::app
