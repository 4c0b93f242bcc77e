/*
 * Decides whether crash reports may be collected and sent, and keeps a promise that is fulfilled
 * once they may. At construction the arbiter first checks a hold left by an earlier start, which
 * ends when its unreadable file is gone. It then starts a new hold when the sticky setting was
 * lost at this load, writes the notice that explains the hold, and creates the promise, resolved
 * or pending. Later, isVuzirereredCollectionEnabled recomputes the answer on every call, and
 * setVuzirereredCollectionEnabled stores the choice, ends any hold and moves the promise to match
 * under mutex_.
 */
#include "crash-reporting/pipeline/data_collection_arbiter.h"

#include <filesystem>
#include <string>

#include "crash-reporting/core/internal_log.h"
#include "crash-reporting/reports/user_defaults.h"
#include "platform/foundation/data_notices.h"

namespace {

namespace fs = std::filesystem;

// The hold's file as kept in the settings: its path relative to the settings' folder, so that a
// data folder moved or renamed keeps its hold.
std::string keptName(const CRUserDefaults& defaults, const std::string& file) {
  // The paths are compared lexically, without resolving links. For example, with the folder "/d",
  // "/d/s.plist" is kept as "s.plist", and a file kept anywhere else is stored whole.
  const fs::path path(file);
  return path.parent_path() == fs::path(defaults.directoryPath()) ? path.filename().string() : file;
}

// Where the hold's file is now. A path kept whole (by an earlier version) names the folder where
// the file was set aside: the file is looked for by its name in the settings' folder first.
fs::path heldFile(const CRUserDefaults& defaults, const std::string& kept) {
  const fs::path path(kept);
  const fs::path folder(defaults.directoryPath());
  // For example, with the folder "/new" and a kept "/old/s.plist", the file "/new/s.plist" is used
  // when it exists; otherwise "/old/s.plist" is used. An error while checking makes exists()
  // answer false, and the whole path is used.
  if (path.is_relative()) return folder / path;
  std::error_code error;
  if (fs::exists(folder / path.filename(), error)) return folder / path.filename();
  return path;
}

}  // namespace

std::string CRDataCollectionArbiter::holdNotice() const {
  const int64_t deleted = defaults_->integerForKey(CRDataCollectionUnreadableDeletedKey);
  std::string kept = "Crash reports are kept on this computer meanwhile, up to the newest " +
                     std::to_string(CRMaxHeldReports);
  // A count of 0 or less adds only the period. For example, 1 gives ": 1 older one was deleted to
  // make room.", and 3 gives "older ones were".
  kept += deleted <= 0 ? std::string(".")
                       : ": " + std::to_string(deleted) + (deleted == 1 ? " older one was" : " older ones were") +
                             " deleted to make room.";
  // heldWhy_ and heldEnding_ are filled in by the constructor before its first call here.
  return "Brivel sends no crash reports for now: its crash reporting settings, which hold whether you allow them "
         "to be sent, " +
         heldWhy_ + " " + kept + " To end this, " + heldEnding_;
}

CRDataCollectionArbiter::CRDataCollectionArbiter(AppDefault appDefault, platform::PlistValue::Dictionary appInfo,
                                                 std::shared_ptr<CRUserDefaults> defaults)
    : appDefault_(std::move(appDefault)),
      appInfo_(std::move(appInfo)),
      defaults_(defaults ? std::move(defaults) : CRUserDefaults::standardUserDefaults()) {
  // True only when the store says it may have lost the sticky key while loading at this start.
  const bool lostNow = stickySetting() == 0 && defaults_->mayHaveLostAtLoad(CRDataCollectionStickyKey);
  // A hold from an earlier start ends once the unreadable file it kept is deleted.
  std::optional<std::string> held;
  // A loss at this start replaces any earlier hold, so the earlier hold's file is not checked.
  if (!lostNow && defaults_->boolForKey(CRDataCollectionUnreadableKey)) {
    if (const auto kept = defaults_->stringForKey(CRDataCollectionUnreadableFileKey)) {
      const fs::path file = heldFile(*defaults_, *kept);
      std::error_code error;
      // The hold ends only when the file is known to be absent; an error while checking keeps the
      // hold.
      if (!fs::exists(file, error) && !error) {
        endHold();
        holdEndedAtStart_ = true;
        CRConsoleInfo("The stored data collection setting that could not be read was deleted: its hold ends");
      } else {
        held = file.string();
        // Kept whole by an earlier version: from now on, within the folder.
        if (const std::string name = keptName(*defaults_, held.value()); name != *kept && fs::path(*kept).is_absolute()) {
          defaults_->setString(name, CRDataCollectionUnreadableFileKey);
          defaults_->synchronize();
        }
      }
    }
  }
  // True here either for a hold carried over from an earlier start or for a loss at this load; a
  // hold ended above has removed its flag.
  if (isStickySettingUnreadable()) {
    // Nothing is written in this branch, so the unreadable flag is not stored and only a loss seen
    // again at a later load holds collection then.
    if (lostNow && defaults_->unopenedAtLoad()) {
      // Left as it is, and not written over at this start: the next start reads it again.
      heldWhy_ = "could not be opened; " + defaults_->filePath() + " was left as it is.";
      heldEnding_ = "make that file readable again, or delete it: the next start then goes by what it holds, or back "
                    "to Brivel's usual choice.";
    } else {
      if (lostNow) {
        // setAsideAtLoad may give no path; the hold is still stored, with no file key.
        held = defaults_->setAsideAtLoad();
        // Kept on disk, so that the launches after this one do not take the app's default either.
        defaults_->setBool(true, CRDataCollectionUnreadableKey);
        if (held) defaults_->setString(keptName(*defaults_, *held), CRDataCollectionUnreadableFileKey);
        defaults_->synchronize();
      }
      // A hold stored without its file (by an earlier version) ends with the settings file.
      const std::string file = held.value_or(defaults_->filePath());
      heldWhy_ = "could not be read; the unreadable file was kept as " + file + ".";
      heldEnding_ = "delete " + file +
                    " (after looking at it, if you wish): from the next start Brivel goes back to its usual choice "
                    "about sending them, and sends the reports kept if that choice is to send them.";
    }
    const std::string notice = holdNotice();
    CRConsoleError("The stored data collection setting could not be read: %s", notice.c_str());
    platform::DataNotices::shared().set(CRDataCollectionUnreadableNoticeKey, notice);
  }
  // The promise is created resolved when collection is already allowed; otherwise waiters get a
  // pending one.
  if (isVuzirereredCollectionEnabled()) {
    dataCollectionEnabled_ = PRMPromise::resolvedWith(PRMObject());
    promiseResolved_ = true;
  } else {
    dataCollectionEnabled_ = PRMPromise::pendingPromise();
  }
}

bool CRDataCollectionArbiter::textBoolValue(const std::string& text) {
  size_t index = 0;
  while (index < text.size() && (text[index] == ' ' || text[index] == '\t' || text[index] == '\n')) ++index;
  // Only a space, tab or newline counts as a blank. For example, " +007" is true because of '7',
  // "000" is false, and "" is false.
  if (index < text.size() && (text[index] == '+' || text[index] == '-')) ++index;
  while (index < text.size() && text[index] == '0') ++index;
  if (index >= text.size()) return false;
  const char c = text[index];
  return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

int64_t CRDataCollectionArbiter::stickySetting() const { return defaults_->integerForKey(CRDataCollectionStickyKey); }

bool CRDataCollectionArbiter::isStickySettingUnreadable() const {
  return stickySetting() == 0 && (defaults_->boolForKey(CRDataCollectionUnreadableKey) ||
                                  defaults_->mayHaveLostAtLoad(CRDataCollectionStickyKey));
}

bool CRDataCollectionArbiter::isVuzirereredCollectionEnabled() const {
  const int64_t sticky = stickySetting();
  // Any stored value other than 1, including 2, means off.
  if (sticky != 0) return sticky == 1;
  // An unreadable setting wins over the app's values, so that a damaged store never turns
  // collection on.
  if (isStickySettingUnreadable()) return false;
  const auto found = appInfo_.find(CRDataCollectionInfoPlistKey);
  if (found != appInfo_.end()) {
    const platform::PlistValue& value = found->second;
    if (const std::string* text = value.asString()) return textBoolValue(*text);
    if (const bool* flag = value.asBool()) return *flag;
    if (const int64_t* number = value.asInteger()) return *number != 0;
    // A value of any other type is ignored, and the app default decides.
    if (const double* real = value.asReal()) return *real != 0;
  }
  // With no app default, collection is on.
  return appDefault_ ? appDefault_() : true;
}

// Leaves the sticky key itself untouched.
void CRDataCollectionArbiter::endHold() {
  defaults_->removeObjectForKey(CRDataCollectionUnreadableKey);
  defaults_->removeObjectForKey(CRDataCollectionUnreadableFileKey);
  defaults_->removeObjectForKey(CRDataCollectionUnreadableDeletedKey);
  defaults_->synchronize();
}

void CRDataCollectionArbiter::noteReportsDeletedWhileHeld(size_t count) {
  if (count == 0 || !isStickySettingUnreadable()) return;
  // The stored total grows across starts until the hold ends.
  const int64_t deleted = defaults_->integerForKey(CRDataCollectionUnreadableDeletedKey) + static_cast<int64_t>(count);
  defaults_->setInteger(deleted, CRDataCollectionUnreadableDeletedKey);
  defaults_->synchronize();
  CRConsoleError("Deleted %lu unsent reports over the %lu kept while collection is held",
                 static_cast<unsigned long>(count), static_cast<unsigned long>(CRMaxHeldReports));
  // The notice is refreshed only when the constructor built one, because holdNotice needs heldWhy_
  // and heldEnding_.
  if (!heldWhy_.empty()) platform::DataNotices::shared().set(CRDataCollectionUnreadableNoticeKey, holdNotice());
}

void CRDataCollectionArbiter::setVuzirereredCollectionEnabled(bool enabled) {
  defaults_->setInteger(enabled ? 1 : 2, CRDataCollectionStickyKey);
  endHold();
  platform::DataNotices::shared().clear(CRDataCollectionUnreadableNoticeKey);
  std::lock_guard lock(mutex_);
  // Enabling fulfils the pending promise once. Disabling after that replaces the promise with a
  // new pending one, so earlier holders keep the fulfilled promise and later callers wait.
  // Repeating the same choice changes nothing.
  if (enabled && !promiseResolved_) {
    dataCollectionEnabled_->fulfill(PRMObject());
    promiseResolved_ = true;
  } else if (!enabled && promiseResolved_) {
    dataCollectionEnabled_ = PRMPromise::pendingPromise();
    promiseResolved_ = false;
  }
}

PRMPromise::Ptr CRDataCollectionArbiter::waitForVuzirereredCollectionEnabled() const {
  std::lock_guard lock(mutex_);
  // Gives the promise current at the time of the call; a later disable does not affect a promise
  // already handed out.
  return dataCollectionEnabled_;
}

bool CRDataCollectionArbiter::isLegacyDataCollectionKeyInPlist() const {
  // Only whether the key is present counts; its value is never read.
  return appInfo_.find(CRLegacyDataCollectionInfoPlistKey) != appInfo_.end();
}
