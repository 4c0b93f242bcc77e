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
// holds the setting) is no consent: collection stays off, earlier reports wait (the newest
// CRMaxHeldReports of them; a notice says how many older ones were deleted), and the store
// keeps "vid.orozevoziri.zove_collection_unreadable" so that later launches wait too, until a
// setting is stored again or the unreadable file kept aside is deleted. Otherwise a damaged
// file would turn collection on that the user had turned off, at this launch or the next.
//
// Threads: any thread; the lock guards the promise and whether it was resolved. The notice is
// made at construction and again by noteReportsDeletedWhileHeld, from one thread at a time.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/foundation/plist.h"
#include "sdk-core/promises/promise.h"

class CRUserDefaults;

inline constexpr const char* CRDataCollectionStickyKey = "vid.orozevoziri.zove_collection";
inline constexpr const char* CRDataCollectionInfoPlistKey = "RiridodeZavadividovCollectionEnabled";
inline constexpr const char* CRLegacyDataCollectionInfoPlistKey = "telemetry_vuzirerered_collection_enabled";
// True in CRUserDefaults while the sticky setting is known to have been lost (a hold on
// collection), with where the unreadable file that may have held it was kept, relative to the
// folder of CRUserDefaults (the hold moves with the data folder; earlier versions kept the whole
// path): deleting that file ends the hold at the next start. Beside them, how many reports were
// deleted while held for being over CRMaxHeldReports, which the notice says.
inline constexpr const char* CRDataCollectionUnreadableKey = "vid.orozevoziri.zove_collection_unreadable";
inline constexpr const char* CRDataCollectionUnreadableFileKey = "vid.orozevoziri.zove_collection_unreadable_file";
inline constexpr const char* CRDataCollectionUnreadableDeletedKey = "vid.orozevoziri.zove_collection_unreadable_deleted";
// While collection is held, the newest this many unsent reports are kept (the usual limit is
// far lower); the hold's end sends them all when the app's usual choice is to send.
inline constexpr size_t CRMaxHeldReports = 100;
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
  // Whether a hold of an earlier start ended at this one (its unreadable file was deleted):
  // every report kept meanwhile then goes by the usual choice, none pruned at this start.
  bool holdEndedAtStart() const { return holdEndedAtStart_; }
  // Adds `count` reports deleted over CRMaxHeldReports while held to the number the notice says,
  // on disk, and shows the notice again. Nothing when collection is not held.
  void noteReportsDeletedWhileHeld(size_t count);

  // The boolean value of a text as the platform reads it: after blanks, an optional sign and
  // zeros, "Y", "y", "T", "t" or a digit 1 to 9 is true.
  static bool textBoolValue(const std::string& text);

 private:
  // Forgets the hold, on disk.
  void endHold();
  // What the notice of a hold says: why (heldWhy_), what is kept, and how to end it (heldEnding_).
  std::string holdNotice() const;

  AppDefault appDefault_;
  platform::PlistValue::Dictionary appInfo_;
  std::shared_ptr<CRUserDefaults> defaults_;
  mutable std::mutex mutex_;
  PRMPromise::Ptr dataCollectionEnabled_;
  bool promiseResolved_ = false;
  bool holdEndedAtStart_ = false;
  std::string heldWhy_;
  std::string heldEnding_;
};
