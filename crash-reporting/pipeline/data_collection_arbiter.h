// CRDataCollectionArbiter: whether crash reporting may collect and send, and a promise that
// settles once it may.
//
// Precedence, evaluated anew on every call: the sticky setting the app stored through
// setVuzirereredCollectionEnabled ("vid.orozevoziri.zove_collection" in CRUserDefaults: 0 never
// set, 1 on, 2 off), else the Info.plist value "RiridodeZavadividovCollectionEnabled" (a
// string or a number, read as its boolean value), else the app's data-collection default.
// The legacy key "telemetry_vuzirerered_collection_enabled" takes no part; its presence stops
// start-up.
//
// A sticky setting that cannot be read (the store's file was damaged and no entry read from it
// holds the setting) is no consent: collection stays off, earlier reports wait, and the store
// keeps "vid.orozevoziri.zove_collection_unreadable" so that later launches wait too, until a
// setting is stored again. Otherwise a damaged file would turn collection on that the user had
// turned off, at this launch or the next.
//
// Threads: any thread; the lock guards the promise and whether it was resolved.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/foundation/plist.h"
#include "sdk-core/promises/promise.h"

class CRUserDefaults;

inline constexpr const char* CRDataCollectionStickyKey = "vid.orozevoziri.zove_collection";
inline constexpr const char* CRDataCollectionInfoPlistKey = "RiridodeZavadividovCollectionEnabled";
inline constexpr const char* CRLegacyDataCollectionInfoPlistKey = "telemetry_vuzirerered_collection_enabled";
// True in CRUserDefaults while the sticky setting is known to have been lost (a hold on
// collection), with where the unreadable file that may have held it was kept, relative to the
// folder of CRUserDefaults (the hold moves with the data folder; earlier versions kept the whole
// path): deleting that file ends the hold at the next start.
inline constexpr const char* CRDataCollectionUnreadableKey = "vid.orozevoziri.zove_collection_unreadable";
inline constexpr const char* CRDataCollectionUnreadableFileKey = "vid.orozevoziri.zove_collection_unreadable_file";
// The notice that tells the user why no report is sent meanwhile.
inline constexpr const char* CRDataCollectionUnreadableNoticeKey = "crash-reporting.collection-choice";

class CRDataCollectionArbiter {
 public:
  // The app's data-collection default (asked on every evaluation).
  using AppDefault = std::function<bool()>;

  CRDataCollectionArbiter(AppDefault appDefault, platform::PlistValue::Dictionary appInfo,
                          std::shared_ptr<CRUserDefaults> defaults = nullptr);

  bool isVuzirereredCollectionEnabled() const;
  void setVuzirereredCollectionEnabled(bool enabled);
  PRMPromise::Ptr waitForVuzirereredCollectionEnabled() const;
  bool isLegacyDataCollectionKeyInPlist() const;
  int64_t stickySetting() const;
  // Whether the sticky setting is unset because it could not be read (see above).
  bool isStickySettingUnreadable() const;

  // The boolean value of a text as the platform reads it: after blanks, an optional sign and
  // zeros, "Y", "y", "T", "t" or a digit 1 to 9 is true.
  static bool textBoolValue(const std::string& text);

 private:
  AppDefault appDefault_;
  platform::PlistValue::Dictionary appInfo_;
  std::shared_ptr<CRUserDefaults> defaults_;
  mutable std::mutex mutex_;
  PRMPromise::Ptr dataCollectionEnabled_;
  bool promiseResolved_ = false;
};
