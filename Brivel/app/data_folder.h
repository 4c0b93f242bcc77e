// The brivel program's hold on its data folder: the lock that keeps a second program off it,
// and the changes a stop could not save, kept elsewhere until the next start.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/data/model_container.h"
#include "platform/foundation/data_folder_lock.h"

namespace brivel::app {

// Takes the data folder's lock before anything in it is read. False, after saying on standard
// error which process holds the folder (and its page's address when it is known), when another
// program runs on it; also false, after saying why, when no lock can be taken there at all (a
// program running unlocked could be joined by a second one that overwrites its saves). The
// caller then exits with status 1.
bool lockDataFolder(const std::filesystem::path& folder, const char* program,
                    std::unique_ptr<platform::DataFolderLock>& lock);

// The store file in the data folder.
std::filesystem::path storeFile(const std::filesystem::path& folder);

// At a stop whose save failed for good (`reason` says why): keeps the unsaved changes in the
// recovery journal (platform/data/recovery_journal.h) and says on standard error where they
// went and that the next start on this data folder puts them back (nothing saves them in the
// store after that); or, when that fails too, says plainly that they are lost and why.
void keepUnsavedChanges(platform::ModelContainer& container, const std::string& reason);

// At a stop: saves what the main context holds unsaved. A save that fails is said on standard
// error and tried again once a second for `retrying`; when it still fails, the changes go to
// the recovery journal (keepUnsavedChanges). False when the store does not hold them.
bool saveAtStop(platform::ModelContainer& container, std::chrono::seconds retrying = std::chrono::seconds(10));

}  // namespace brivel::app
