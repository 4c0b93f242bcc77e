/*
 * Turns the raw addresses in a report's crash files into symbols. CRProcessReportOperation first
 * has a CRSymbolResolver rebuild, from the image record, the list of images alive at crash time.
 * Then, for each crash file, it reads the threads into a CRThreadArray and runs three operations
 * over that one shared array in a fixed order. Symbol lookup fills symbol and rawSymbol,
 * demangling rewrites symbol from rawSymbol, and serialization writes the result. The resolver
 * maps an address to its recorded image, then to the image with the same build ID in this process,
 * and asks dladdr there, caching lookups by build ID.
 */
#include "crash-reporting/pipeline/symbolication.h"

#include <cxxabi.h>
#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "crash-reporting/core/binary_images.h"
#include "crash-reporting/core/file.h"
#include "crash-reporting/core/internal_log.h"
#include "crash-reporting/core/section_reader.h"
#include "crash-reporting/reports/internal_report.h"

namespace {

// An absent key gives nullopt; otherwise the value is whatever CRJSONUInt64 reads.
std::optional<uint64_t> unsignedOf(const nlohmann::json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end()) return std::nullopt;
  return CRJSONUInt64(*found);
}

// Both base and uuid must match; an image with no uuid matches another with none, since both sides
// fall back to JSON null.
bool sameImage(const nlohmann::json& a, const nlohmann::json& b) {
  return unsignedOf(a, "base") == unsignedOf(b, "base") && a.value("uuid", nlohmann::json()) == b.value("uuid", nlohmann::json());
}

}  // namespace

// ---- CRSymbolResolver ---------------------------------------------------------------------

bool CRSymbolResolver::loadBinaryImagesFromFile(const std::string& path) {
  // An empty path fails without a log, unlike an unreadable file.
  if (path.empty()) return false;
  const auto lines = CRFileReadSections(path.c_str(), false);
  if (!lines || lines->empty()) {
    CRConsoleError("Failed to read binary image file %s", path.c_str());
    return false;
  }
  // Replay loads and unloads in order: an image that went away before the crash must not
  // answer for addresses that a later image took over.
  std::vector<nlohmann::json> images;
  for (const auto& line : *lines) {
    if (!line.is_object()) continue;
    if (line.contains("load") && line["load"].is_object()) {
      const auto& image = line["load"];
      // A load line lacking a numeric base or size is dropped, which lets later code dereference
      // both unchecked.
      if (unsignedOf(image, "base") && unsignedOf(image, "size")) images.push_back(image);
    } else if (line.contains("unload") && line["unload"].is_object()) {
      const auto& gone = line["unload"];
      // Searching from the newest load means an image loaded twice with the same base and uuid
      // loses its latest copy; an unload with no matching load is ignored.
      const auto match = std::find_if(images.rbegin(), images.rend(),
                                      [&](const nlohmann::json& image) { return sameImage(image, gone); });
      // std::next(match).base() is the forward iterator to the matched element itself.
      if (match != images.rend()) images.erase(std::next(match).base());
    }
  }
  // Stable, so images with an equal base keep their load order.
  std::stable_sort(images.begin(), images.end(), [](const nlohmann::json& a, const nlohmann::json& b) {
    return *unsignedOf(a, "base") < *unsignedOf(b, "base");
  });
  binaryImages_ = std::move(images);
  return true;
}

std::optional<nlohmann::json> CRSymbolResolver::loadedBinaryImageForPC(uint64_t pc) const {
  for (const auto& image : binaryImages_) {
    const uint64_t base = *unsignedOf(image, "base");
    const uint64_t size = *unsignedOf(image, "size");
    // Testing pc - base < size avoids computing base + size; e.g. base 0x1000 with size 0x200
    // holds 0x11ff but not 0x1200. Where ranges overlap, the lowest base wins because the list is
    // sorted.
    if (base <= pc && pc - base < size) return image;
  }
  return std::nullopt;
}

bool CRSymbolResolver::fillInImageDetails(CRBinaryImageInfo* details, const std::optional<std::string>& uuid) {
  // Fails on a null target or a missing uuid; otherwise the search by build ID decides.
  if (details == nullptr || !uuid) return false;
  return CRBinaryImageFindImageForUUID(uuid->c_str(), details);
}

bool CRSymbolResolver::updateStackFrame(TELStackFrame& frame) const {
  if (frame.address == 0) return false;
  const auto image = loadedBinaryImageForPC(frame.address);
  if (!image) return false;
  // The image the frame lies in is known even where its symbol cannot be: a library without a
  // build ID, or one not loaded in this process.
  if (image->contains("path") && (*image)["path"].is_string()) {
    // Set before any later failure, so an unresolved frame can still carry its library.
    frame.library = std::filesystem::path((*image)["path"].get<std::string>()).filename().string();
  }
  const auto uuid = image->find("uuid");
  if (uuid == image->end() || !uuid->is_string()) return false;
  const CRBinaryImageInfo* details = loadedImageForUUID(uuid->get<std::string>());
  if (details == nullptr) return false;
  // Moves the offset within the image to where the image is loaded now; e.g. recorded base
  // 0x10000, frame 0x10450 and current base 0x7f000 give 0x7f450.
  const uint64_t runtimeAddress = frame.address - *unsignedOf(*image, "base") + details->node.baseAddress;
  Dl_info info{};
  if (dladdr(reinterpret_cast<const void*>(runtimeAddress), &info) == 0) return false;
  // The second dladdr overwrites info, so name and start come from the symbol holding
  // runtimeAddress - 2; if that lookup fails the frame stays unresolved.
  if (reinterpret_cast<uint64_t>(info.dli_saddr) == runtimeAddress &&
      dladdr(reinterpret_cast<const void*>(runtimeAddress - 2), &info) == 0) {
    return false;
  }
  // Both fields get the raw name; demangling later replaces only symbol.
  if (info.dli_sname != nullptr) {
    frame.symbol = info.dli_sname;
    frame.rawSymbol = info.dli_sname;
  }
  const uint64_t start = reinterpret_cast<uint64_t>(info.dli_saddr);
  // The offset is left as it was when the address equals the symbol start or no start is known;
  // the frame counts as resolved even without a name.
  if (info.dli_saddr != nullptr && runtimeAddress > start) frame.offset = runtimeAddress - start;
  return true;
}

const CRBinaryImageInfo* CRSymbolResolver::loadedImageForUUID(const std::string& uuid) const {
  auto found = loadedImages_.find(uuid);
  // Misses are stored as null too, so a build ID not loaded here is searched for once; the map
  // owns each entry, so the returned pointer lives as long as the resolver.
  if (found == loadedImages_.end()) {
    auto details = std::make_shared<CRBinaryImageInfo>();
    if (!fillInImageDetails(details.get(), uuid)) details = nullptr;
    found = loadedImages_.emplace(uuid, std::move(details)).first;
  }
  return found->second.get();
}

std::optional<TELStackFrame> CRSymbolResolver::frameForAddress(uint64_t address) const {
  TELStackFrame frame = TELStackFrame::stackFrameWithAddress(address);
  // Any failure gives nullopt, dropping a library name that updateStackFrame may already have
  // filled.
  if (!updateStackFrame(frame)) return std::nullopt;
  return frame;
}

// ---- Operations ---------------------------------------------------------------------------

void CRThreadArrayOperation::enumerateFramesWithBlock(const std::function<void(TELStackFrame&)>& block) {
  for (auto& thread : threadArray_) {
    for (auto& frame : thread) {
      block(frame);
      if (isCancelled()) break;
    }
  }
}

void CRSymbolicationOperation::main() {
  // Failures are ignored: an unresolved frame keeps its address and any library found.
  enumerateFramesWithBlock([this](TELStackFrame& frame) { symbolResolver_.updateStackFrame(frame); });
}

void CRDemangleOperation::main() {
  enumerateFramesWithBlock([](TELStackFrame& frame) {
    // Frames without a raw name are skipped; a name that cannot be demangled keeps the raw name in
    // symbol.
    if (!frame.rawSymbol) return;
    if (auto demangled = demangleSymbol(frame.rawSymbol->c_str())) frame.symbol = *demangled;
  });
}

std::optional<std::string> CRDemangleOperation::demangleSymbol(const char* symbol) {
  if (symbol == nullptr) return std::nullopt;
  // "__Z" fails the test above because its second character is '_', so the two prefixes reach
  // different branches; any other name yields nullopt.
  if (std::strncmp(symbol, "_Z", 2) == 0) return demangleCppSymbol(symbol);
  if (std::strncmp(symbol, "__Z", 3) == 0) return demangleBlockInvokeCppSymbol(symbol);
  return std::nullopt;
}

std::optional<std::string> CRDemangleOperation::demangleCppSymbol(const char* symbol) {
  int status = 0;
  // With a null buffer the runtime allocates the result with malloc, so it is freed on both paths;
  // status 0 is the only success.
  char* demangled = abi::__cxa_demangle(symbol, nullptr, nullptr, &status);
  if (demangled == nullptr || status != 0) {
    std::free(demangled);
    return std::nullopt;
  }
  std::string result(demangled);
  std::free(demangled);
  return result;
}

std::optional<std::string> CRDemangleOperation::demangleBlockInvokeCppSymbol(const char* symbol) {
  const std::string text(symbol);
  const size_t index = text.rfind("_block_invoke");
  // The last "_block_invoke" is used; e.g. "__Z3foov_block_invoke_2" drops the leading underscore
  // to get "_Z3foov", demangles that to "foo()" and appends the suffix, giving
  // "foo()_block_invoke_2".
  if (index == std::string::npos || index < 5) return std::nullopt;
  const auto demangled = demangleSymbol(text.substr(1, index - 1).c_str());
  if (!demangled) return std::nullopt;
  return *demangled + text.substr(index);
}

void CRSerializeSymbolicatedFramesOperation::main() {
  CRFile file;
  if (!CRFileInitWithPathMode(&file, outputPath_.c_str(), false, false)) {
    CRConsoleError("Failed to create output file");
    return;
  }
  CRFileWriteSectionStart(&file, "threads");
  CRFileWriteArrayStart(&file);
  for (const auto& thread : threadArray_) {
    CRFileWriteArrayStart(&file);
    for (const auto& frame : thread) {
      CRFileWriteHashStart(&file);
      CRFileWriteHashEntryString(&file, "symbol", frame.symbol ? frame.symbol->c_str() : nullptr);
      // raw_symbol is written when demangling changed the name or when there is no raw name at
      // all; a raw name equal to symbol is left out.
      if (frame.rawSymbol != frame.symbol || !frame.rawSymbol) {
        CRFileWriteHashEntryString(&file, "raw_symbol", frame.rawSymbol ? frame.rawSymbol->c_str() : nullptr);
      }
      CRFileWriteHashEntryUint64(&file, "offset", frame.offset);
      CRFileWriteHashEntryString(&file, "library", frame.library ? frame.library->c_str() : nullptr);
      CRFileWriteHashEnd(&file);
    }
    CRFileWriteArrayEnd(&file);
  }
  CRFileWriteArrayEnd(&file);
  CRFileWriteSectionEnd(&file);
  CRFileShut(&file);
}

void CRProcessReportOperation::main() {
  // Without a readable image record no crash file is touched and no .symbolicated file is written.
  if (!symbolResolver_->loadBinaryImagesFromFile(binaryImagePath())) return;
  for (const std::string& name : CRInternalReport::crashFileNames()) {
    symbolicateFile(report_->pathForContentFile(name), *symbolResolver_);
  }
}

std::string CRProcessReportOperation::binaryImagePath() const { return report_->binaryImagePath(); }

std::optional<CRThreadArray> CRProcessReportOperation::threadArrayFromFile(const std::string& path) {
  const auto lines = CRFileReadSections(path.c_str(), false, [](nlohmann::json line) -> std::optional<nlohmann::json> {
    // Only object lines holding "threads" pass, each reduced to that value.
    if (!line.is_object() || !line.contains("threads")) return std::nullopt;
    return line["threads"];
  });
  if (!lines || lines->empty()) return std::nullopt;
  CRThreadArray threads;
  // Only the first "threads" line is used; a value that is not an array gives an empty result
  // rather than nullopt.
  const nlohmann::json& first = lines->front();
  if (!first.is_array()) return threads;
  for (const auto& thread : first) {
    std::vector<TELStackFrame> frames;
    if (thread.is_object() && thread.contains("stacktrace") && thread["stacktrace"].is_array()) {
      for (const auto& address : thread["stacktrace"]) {
        // Entries CRJSONUInt64 cannot read are skipped; a thread without a stacktrace still gets
        // an empty entry, so thread positions are kept.
        if (const auto pc = CRJSONUInt64(address)) frames.push_back(TELStackFrame::stackFrameWithAddress(*pc));
      }
    }
    threads.push_back(std::move(frames));
  }
  return threads;
}

bool CRProcessReportOperation::symbolicateFile(const std::string& path, const CRSymbolResolver& resolver) {
  auto threads = threadArrayFromFile(path);
  if (!threads) return false;
  CRSymbolicationOperation symbolication(*threads, resolver);
  CRDemangleOperation demangle(*threads);
  CRSerializeSymbolicatedFramesOperation serialize(*threads, path + ".symbolicated");
  // The order matters: demangling reads the rawSymbol that symbolication filled, and serialization
  // writes what both left. The return value says only that threads were read, not that output was
  // written.
  symbolication.start();
  demangle.start();
  serialize.start();
  return true;
}
