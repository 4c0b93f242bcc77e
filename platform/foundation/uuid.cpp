#include "platform/foundation/uuid.h"

#include <pthread.h>
#include <sys/random.h>
#include <unistd.h>
#include <uuid/uuid.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ostream>

namespace platform {

namespace {

// Random bytes for version 4 identifiers, drawn from the kernel a block at a time: an import
// makes one identifier per bill, and asking the kernel for each (libuuid's way) cost several
// system calls apiece. The block belongs to one thread and one process; a forked child draws
// its own rather than repeat its parent's (a fork counts up the generation a block is of; no
// system call asks which process this is at each identifier).
struct RandomBlock {
  unsigned char bytes[4096];
  size_t used = sizeof(bytes);
  unsigned long generation = 0;
};

std::atomic<unsigned long> forkGeneration{1};

unsigned long currentGeneration() {
  [[maybe_unused]] static const int counted =
      pthread_atfork(nullptr, nullptr, [] { forkGeneration.fetch_add(1, std::memory_order_relaxed); });
  return forkGeneration.load(std::memory_order_relaxed);
}

bool fillFromKernel(unsigned char* out, size_t size) {
  size_t filled = 0;
  while (filled < size) {
    ssize_t got = getrandom(out + filled, size - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    filled += static_cast<size_t>(got);
  }
  return true;
}

}  // namespace

UUID UUID::random() {
  thread_local RandomBlock block;
  Bytes bytes{};
  const unsigned long generation = currentGeneration();
  if (block.generation != generation || block.used + bytes.size() > sizeof(block.bytes)) {
    if (!fillFromKernel(block.bytes, sizeof(block.bytes))) {
      uuid_generate_random(bytes.data());
      return UUID(bytes);
    }
    block.used = 0;
    block.generation = generation;
  }
  std::memcpy(bytes.data(), block.bytes + block.used, bytes.size());
  std::memset(block.bytes + block.used, 0, bytes.size());
  block.used += bytes.size();
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return UUID(bytes);
}

std::optional<UUID> UUID::fromString(std::string_view text) {
  // uuid_parse reads a NUL-terminated text of exactly 36 characters.
  if (text.size() != 36) return std::nullopt;
  char buffer[37];
  std::memcpy(buffer, text.data(), 36);
  buffer[36] = '\0';
  Bytes bytes{};
  if (uuid_parse(buffer, bytes.data()) != 0) return std::nullopt;
  return UUID(bytes);
}

std::string UUID::uuidString() const {
  char buffer[37];
  uuid_unparse_upper(bytes_.data(), buffer);
  return std::string(buffer, 36);
}

std::string UUID::lowercaseString() const {
  char buffer[37];
  uuid_unparse_lower(bytes_.data(), buffer);
  return std::string(buffer, 36);
}

std::ostream& operator<<(std::ostream& out, const UUID& uuid) { return out << uuid.uuidString(); }

}  // namespace platform

size_t std::hash<platform::UUID>::operator()(const platform::UUID& uuid) const noexcept {
  uint64_t high = 0;
  uint64_t low = 0;
  std::memcpy(&high, uuid.bytes().data(), 8);
  std::memcpy(&low, uuid.bytes().data() + 8, 8);
  return static_cast<size_t>(high ^ (low * 0x9E3779B97F4A7C15ULL));
}
