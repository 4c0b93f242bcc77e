#include "data_folder.h"

#include <iostream>
#include <optional>
#include <thread>

#include "Brivel/model/brivel_model_container.h"
#include "platform/data/recovery_journal.h"
#include "platform/dispatch/out_of_memory.h"
#include "platform/foundation/paths.h"

namespace brivel::app {

std::filesystem::path storeFile(const std::filesystem::path& folder) { return folder / "Brivel.store"; }

std::shared_ptr<platform::ModelContainer> openStoreAtStart() {
  const std::vector<std::filesystem::path> roots = platform::recoveryJournalRoots();
  const std::filesystem::path store = storeFile(platform::FileLocations::dataDirectory());
  platform::replayRecoveryJournal(store, brivel::BrivelModelContainer::schema(), roots);
  auto container = brivel::BrivelModelContainer::sharedContainer();
  if (container) platform::takeUpRecoveryJournal(*container, roots);
  return container;
}

bool keepUnsavedChanges(platform::ModelContainer& container, const std::string& reason) {
  const std::vector<std::filesystem::path> roots = platform::recoveryJournalRoots();
  // Memory running out while the journal is written fails the journal as a full disk would.
  std::optional<platform::Expected<std::filesystem::path>> written;
  if (!platform::OutOfMemory::failAlone([&] { written.emplace(platform::writeRecoveryJournal(container, roots)); })) {
    written.emplace(platform::Error::described("brivel.app", 1, "memory ran out"));
  }
  const platform::Expected<std::filesystem::path>& kept = *written;
  if (kept.ok()) {
    std::cerr << "brivel: your latest changes could not be saved in the data folder: " << reason
              << " They were kept in " << kept->string();
    if (platform::inMemoryFolder(*kept)) {
      // No disk kept by a restart had room for them.
      std::cerr << " instead, a folder in the computer's memory: they last only until the computer restarts. "
                   "Before you restart or shut down the computer, free some space on a disk and start Brivel again "
                   "with this data folder, so that it puts them back.\n";
    } else {
      std::cerr << " instead, and Brivel puts them back when it next starts with this data folder.\n";
    }
    return false;
  }
  // Nothing else holds them now: the store gets one last try here rather than at exit, so that
  // what is said next is what happened; once they are said to be lost, nothing saves them.
  platform::ModelContext& context = container.mainContext();
  if (context.save().ok()) return true;
  context.abandonUnsavedChanges();
  std::cerr << "brivel: your latest changes could not be saved and are lost: " << reason
            << " Keeping them elsewhere failed too: " << kept.error().localizedDescription() << "\n";
  return false;
}

namespace {

// Saved, but where: the store, or the journal of this run's own that the saves went to.
bool saidWhereSaved(platform::ModelContainer& container, bool retried) {
  if (const auto& diverted = container.savesDivertedTo()) {
    std::cerr << "brivel: your changes are kept in " << diverted->parent_path().string()
              << ", not yet in the data folder, with the changes an earlier stop kept; Brivel puts all of them back "
                 "when it next starts and can.\n";
    return false;
  }
  if (retried) std::cerr << "brivel: your changes are saved now.\n";
  return true;
}

}  // namespace

bool saveAtStop(platform::ModelContainer& container, std::chrono::seconds retrying) {
  platform::ModelContext& context = container.mainContext();
  platform::Status saved = context.save();
  if (saved.ok()) return saidWhereSaved(container, false);
  if (saved.error().domain == platform::kModelStoreErrorDomain &&
      saved.error().code == static_cast<long>(platform::ModelStoreError::ReadOnly)) {
    // Refused and undone: nothing was said to be kept, and nothing is kept anywhere.
    std::cerr << "brivel: your latest change was not kept: " << saved.error().localizedDescription() << "\n";
    return true;
  }
  auto reason = [&] {
    std::string text = saved.error().localizedDescription();
    return text.empty() || text.back() == '.' ? text : text + ".";
  };
  std::cerr << "brivel: your latest changes are not saved yet: " << reason() << " Trying again for "
            << retrying.count() << " seconds...\n";
  for (auto waited = std::chrono::seconds(0); waited < retrying && !saved.ok(); waited += std::chrono::seconds(1)) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    saved = context.save();
  }
  if (!saved.ok() && !keepUnsavedChanges(container, reason())) return false;
  return saidWhereSaved(container, true);
}

}  // namespace brivel::app
