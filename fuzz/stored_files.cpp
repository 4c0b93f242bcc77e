// The files the SDK reads back from the data folder: a defaults (preferences) file, the
// keychain file, and the stored installation archived in it. The first byte picks which;
// the rest is the file.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz_files.h"
#include "fuzz_seeds.h"
#include "platform/foundation/data_notices.h"
#include "platform/foundation/defaults.h"
#include "platform/foundation/error.h"
#include "platform/foundation/keyed_archiver.h"
#include "platform/foundation/plist.h"
#include "platform/keychain/keychain.h"
#include "sdk-core/installations/installations.h"
#include "sdk-core/installations/installations_item.h"

namespace {

// A folder per process for the files, rewritten for each input.
const std::filesystem::path& folder() { return fuzzFolder("stored"); }

std::filesystem::path write(const char* name, const std::vector<uint8_t>& bytes) {
  const auto path = folder() / name;
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return path;
}

enum Kind : uint8_t { kDefaults = 0, kKeychain = 1, kStoredInstallation = 2 };

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const bool registered = (TELInstallationsRegisterArchiveClasses(), true);
  (void)registered;
  const std::vector<uint8_t> file(data + 1, data + size);
  switch (data[0] % 3) {
    case kDefaults: {
      if (auto values = platform::loadPreferencesFile(write("defaults.plist", file))) {
        (void)platform::encodePlist(platform::PlistValue(*values), platform::PlistFormat::Binary);
      }
      break;
    }
    case kKeychain: {
      platform::Keychain keychain(write("keychain", file));
      platform::PlistValue found;
      (void)keychain.copyMatching({{platform::kSecClass, platform::PlistValue(platform::kSecClassGenericPassword)},
                                   {platform::kSecMatchLimit, platform::PlistValue(platform::kSecMatchLimitAll)},
                                   {platform::kSecReturnData, platform::PlistValue(true)}},
                                  &found);
      // A damaged file was set aside, and said so; neither may pile up over the runs.
      std::error_code error;
      for (const auto& entry : std::filesystem::directory_iterator(folder(), error)) {
        if (entry.path().filename() != "defaults.plist") std::filesystem::remove(entry.path(), error);
      }
      platform::DataNotices::shared().reset();
      break;
    }
    case kStoredInstallation: {
      platform::Error error;
      if (auto item = platform::KeyedUnarchiver::unarchivedObjectOfClass<TELInstallationsStoredItem>(file, &error)) {
        (void)platform::KeyedArchiver::archivedData(item, &error);
      }
      break;
    }
  }
  return 0;
}

std::vector<FuzzSeed> fuzzSeeds() {
  TELInstallationsRegisterArchiveClasses();
  auto withKind = [](uint8_t kind, const std::vector<uint8_t>& bytes) {
    std::vector<uint8_t> out{kind};
    out.insert(out.end(), bytes.begin(), bytes.end());
    return out;
  };
  using platform::PlistValue;
  const PlistValue::Dictionary preferences = {
      {"name", PlistValue("Brivel")}, {"count", PlistValue(int64_t{3})}, {"ratio", PlistValue(0.5)},
      {"on", PlistValue(true)}, {"blob", PlistValue(PlistValue::Data{1, 2, 3})},
      {"list", PlistValue(PlistValue::Array{PlistValue("a"), PlistValue(int64_t{-1})})}};
  std::vector<FuzzSeed> seeds;
  if (auto binary = platform::encodePlist(PlistValue(preferences), platform::PlistFormat::Binary)) {
    seeds.push_back({"defaults-binary", withKind(kDefaults, *binary)});
  }
  if (auto xml = platform::encodePlist(PlistValue(preferences), platform::PlistFormat::Xml)) {
    seeds.push_back({"defaults-xml", withKind(kDefaults, *xml)});
  }

  // Arrays that each refer twice to the next, 64 deep: a few hundred bytes that would read
  // into 2^64 copies of the string at the bottom, refused at once.
  std::vector<uint8_t> doubling = fuzzBytes("bplist00");
  std::vector<uint8_t> offsets;
  for (uint8_t i = 0; i < 64; ++i) {
    offsets.push_back(static_cast<uint8_t>(doubling.size()));
    doubling.insert(doubling.end(), {0xA2, static_cast<uint8_t>(i + 1), static_cast<uint8_t>(i + 1)});
  }
  offsets.push_back(static_cast<uint8_t>(doubling.size()));
  doubling.insert(doubling.end(), {0x51, 'x'});
  const auto table = static_cast<uint8_t>(doubling.size());
  doubling.insert(doubling.end(), offsets.begin(), offsets.end());
  // Trailer: offsets and references one byte wide, 65 objects, the top one first.
  doubling.insert(doubling.end(), {0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 65, 0, 0, 0, 0, 0, 0, 0, 0,
                                   0, 0, 0, 0, 0, 0, 0, table});
  seeds.push_back({"defaults-shared-arrays", withKind(kDefaults, doubling)});

  // The keychain file as the keychain writes it, holding one stored installation.
  auto item = std::make_shared<TELInstallationsStoredItem>();
  item->telemetryInstallationID = "cQ7VpZlTQ1Kx-7gjfR1Pj_";
  item->refreshToken = "2_Yq6sJd0";
  item->registrationStatus = TELInstallationStatusRegistered;
  auto archived = platform::KeyedArchiver::archivedData(item);
  if (archived) seeds.push_back({"installation", withKind(kStoredInstallation, *archived)});
  // The same archive as an XML property list, which the unarchiver reads through decodePlist.
  if (auto tree = archived ? platform::decodePlist(*archived) : std::nullopt) {
    if (auto xml = platform::encodePlist(*tree, platform::PlistFormat::Xml)) {
      seeds.push_back({"installation-xml", withKind(kStoredInstallation, *xml)});
    }
  }
  const auto keychainFile = folder() / "seed-keychain";
  {
    platform::Keychain keychain(keychainFile);
    (void)keychain.add({{platform::kSecClass, PlistValue(platform::kSecClassGenericPassword)},
                        {platform::kSecAttrService, PlistValue("com.brivel.installations")},
                        {platform::kSecAttrAccount, PlistValue("1:123:linux:abc")},
                        {platform::kSecValueData, PlistValue(archived.value_or(PlistValue::Data{}))}});
  }
  std::ifstream stream(keychainFile, std::ios::binary);
  const std::vector<uint8_t> keychainBytes{std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
  if (!keychainBytes.empty()) seeds.push_back({"keychain", withKind(kKeychain, keychainBytes)});
  if (auto tree = platform::decodePlist(keychainBytes)) {
    if (auto xml = platform::encodePlist(*tree, platform::PlistFormat::Xml)) {
      seeds.push_back({"keychain-xml", withKind(kKeychain, *xml)});
    }
  }
  return seeds;
}
