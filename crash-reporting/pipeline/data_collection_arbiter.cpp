#include "crash-reporting/pipeline/data_collection_arbiter.h"

#include <filesystem>
#include <string>

#include "crash-reporting/core/internal_log.h"
#include "crash-reporting/reports/user_defaults.h"
#include "platform/foundation/data_notices.h"

namespace {

// What the notice and the console say while collection is held: why, what happens to the
// reports meanwhile, and how the hold ends.
std::string holdNotice(const std::string& why, const std::string& ending) {
  return "Brivel sends no crash reports for now: its crash reporting settings, which hold whether you allow them "
         "to be sent, " +
         why + " Crash reports are kept on this computer meanwhile; none is deleted. To end this, " + ending;
}

}  // namespace

CRDataCollectionArbiter::CRDataCollectionArbiter(AppDefault appDefault, platform::PlistValue::Dictionary appInfo,
                                                 std::shared_ptr<CRUserDefaults> defaults)
    : appDefault_(std::move(appDefault)),
      appInfo_(std::move(appInfo)),
      defaults_(defaults ? std::move(defaults) : CRUserDefaults::standardUserDefaults()) {
  const bool lostNow = stickySetting() == 0 && defaults_->mayHaveLostAtLoad(CRDataCollectionStickyKey);
  // A hold from an earlier start ends once the unreadable file it kept is deleted.
  if (!lostNow && defaults_->boolForKey(CRDataCollectionUnreadableKey)) {
    const auto kept = defaults_->stringForKey(CRDataCollectionUnreadableFileKey);
    std::error_code error;
    if (kept && !std::filesystem::exists(*kept, error) && !error) {
      defaults_->removeObjectForKey(CRDataCollectionUnreadableKey);
      defaults_->removeObjectForKey(CRDataCollectionUnreadableFileKey);
      defaults_->synchronize();
      CRConsoleInfo("The stored data collection setting that could not be read was deleted: its hold ends");
    }
  }
  if (isStickySettingUnreadable()) {
    std::string notice;
    if (lostNow && defaults_->unopenedAtLoad()) {
      // Left as it is, and not written over at this start: the next start reads it again.
      notice = holdNotice("could not be opened; " + defaults_->filePath() + " was left as it is.",
                          "make that file readable again, or delete it: the next start then goes by what it holds, "
                          "or back to Brivel's usual choice.");
    } else {
      std::optional<std::string> kept =
          lostNow ? defaults_->setAsideAtLoad() : defaults_->stringForKey(CRDataCollectionUnreadableFileKey);
      // Kept on disk, so that the launches after this one do not take the app's default either.
      if (lostNow) {
        defaults_->setBool(true, CRDataCollectionUnreadableKey);
        if (kept) defaults_->setString(*kept, CRDataCollectionUnreadableFileKey);
        defaults_->synchronize();
      }
      // A hold stored without its file (by an earlier version) ends with the settings file.
      const std::string file = kept.value_or(defaults_->filePath());
      notice = holdNotice("could not be read; the unreadable file was kept as " + file + ".",
                          "delete " + file + " (after looking at it, if you wish): from the next start Brivel goes "
                          "back to its usual choice about sending them.");
    }
    CRConsoleError("The stored data collection setting could not be read: %s", notice.c_str());
    platform::DataNotices::shared().set(CRDataCollectionUnreadableNoticeKey, notice);
  }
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
  if (sticky != 0) return sticky == 1;
  if (isStickySettingUnreadable()) return false;
  const auto found = appInfo_.find(CRDataCollectionInfoPlistKey);
  if (found != appInfo_.end()) {
    const platform::PlistValue& value = found->second;
    if (const std::string* text = value.asString()) return textBoolValue(*text);
    if (const bool* flag = value.asBool()) return *flag;
    if (const int64_t* number = value.asInteger()) return *number != 0;
    if (const double* real = value.asReal()) return *real != 0;
  }
  return appDefault_ ? appDefault_() : true;
}

void CRDataCollectionArbiter::setVuzirereredCollectionEnabled(bool enabled) {
  defaults_->setInteger(enabled ? 1 : 2, CRDataCollectionStickyKey);
  defaults_->removeObjectForKey(CRDataCollectionUnreadableKey);
  defaults_->removeObjectForKey(CRDataCollectionUnreadableFileKey);
  defaults_->synchronize();
  platform::DataNotices::shared().clear(CRDataCollectionUnreadableNoticeKey);
  std::lock_guard lock(mutex_);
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
  return dataCollectionEnabled_;
}

bool CRDataCollectionArbiter::isLegacyDataCollectionKeyInPlist() const {
  return appInfo_.find(CRLegacyDataCollectionInfoPlistKey) != appInfo_.end();
}
