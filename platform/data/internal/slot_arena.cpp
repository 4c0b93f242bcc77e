#include "platform/data/internal/slot_arena.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

namespace platform::data_internal {

namespace {

constexpr std::size_t kPages = SlotArena::kBlockBytes / SlotArena::kPageBytes;
#ifndef MADV_POPULATE_WRITE
constexpr int MADV_POPULATE_WRITE = 23;
#endif

constexpr std::size_t roundedUp(std::size_t bytes, std::size_t unit) { return (bytes + unit - 1) / unit * unit; }

}  // namespace

// The header at the start of each block. `holders`, `live` and `laid` are also written by the
// arena that fills the block without the lock; the rest only under the lock.
struct SlotBlock {
  // Its live rooms, and one more while an arena fills it.
  std::atomic<std::size_t> holders{1};
  // How many live rooms overlap each page.
  std::array<std::atomic<std::uint16_t>, kPages> live{};
  // Rooms lie below this offset: a page wholly below it gets no room but a freed one.
  std::atomic<std::size_t> laid{0};
  std::size_t mapped = SlotArena::kBlockBytes;  // bytes, from the block's start
  // The rooms given back and not taken again, as offsets, by their size.
  std::vector<std::pair<std::size_t, std::vector<std::uint32_t>>> freed;
};

namespace {

// Where the first room of a block lies: past its header.
constexpr std::size_t kFirstRoom = roundedUp(sizeof(SlotBlock), SlotArena::kAlignment);

// What every block and arena shares. Made once and never destroyed: a room may be given back
// while the program ends.
struct Blocks {
  std::mutex mutex;
  std::vector<SlotBlock*> mapped;
  // The rooms in every block's `freed`; read without the lock to skip it when there are none.
  std::atomic<std::size_t> freedRooms{0};
};

Blocks& blocks() {
  static Blocks* made = new Blocks;
  return *made;
}

char* bytesOf(SlotBlock* block) { return reinterpret_cast<char*>(block); }

// Calls `f` with each page a room at `offset` of `bytes` overlaps.
template <typename F>
void eachPage(std::size_t offset, std::size_t bytes, F&& f) {
  for (std::size_t page = offset / SlotArena::kPageBytes; page <= (offset + bytes - 1) / SlotArena::kPageBytes; ++page) {
    f(page);
  }
}

void countIn(SlotBlock& block, std::size_t offset, std::size_t bytes) {
  eachPage(offset, bytes, [&](std::size_t page) { block.live[page].fetch_add(1, std::memory_order_relaxed); });
}

// The page goes back to the system; read again, it is zeros. Not the header's.
void handBack(SlotBlock* block, std::size_t page) {
  if (page == 0) return;
  ::madvise(bytesOf(block) + page * SlotArena::kPageBytes, SlotArena::kPageBytes, MADV_DONTNEED);
}

// A new block, aligned to its size, registered and written in at once; null when the system
// has no memory to map.
SlotBlock* mapBlock() {
  constexpr std::size_t kBytes = SlotArena::kBlockBytes;
  void* raw = ::mmap(nullptr, 2 * kBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t aligned = (start + kBytes - 1) & ~(kBytes - 1);
  if (aligned > start) ::munmap(raw, aligned - start);
  if (const std::uintptr_t end = start + 2 * kBytes; end > aligned + kBytes) {
    ::munmap(reinterpret_cast<void*>(aligned + kBytes), end - aligned - kBytes);
  }
  void* at = reinterpret_cast<void*>(aligned);
  ::madvise(at, kBytes, MADV_HUGEPAGE);        // advice: refused or ignored, it is 4 KiB pages
  ::madvise(at, kBytes, MADV_POPULATE_WRITE);  // likewise: unpopulated, they fault in as used
  SlotBlock* block;
  try {
    block = new (at) SlotBlock;
    Blocks& all = blocks();
    std::lock_guard lock(all.mutex);
    all.mapped.push_back(block);
  } catch (const std::bad_alloc&) {
    ::munmap(at, kBytes);
    return nullptr;
  }
  block->laid.store(kFirstRoom, std::memory_order_release);
  return block;
}

// Takes a block out of the shared list, with its freed rooms. Under the lock.
void forget(Blocks& all, SlotBlock* block) {
  std::size_t rooms = 0;
  for (const auto& [size, offsets] : block->freed) rooms += offsets.size();
  all.freedRooms.fetch_sub(rooms, std::memory_order_relaxed);
  all.mapped.erase(std::find(all.mapped.begin(), all.mapped.end(), block));
}

void unmap(SlotBlock* block) {
  const std::size_t mapped = block->mapped;
  block->~SlotBlock();
  ::munmap(block, mapped);
}

// Lets go of one hold on the block (a room's, or its arena's); the last takes it out of the
// shared list and answers it, to be unmapped once the lock is let go. Under the lock.
SlotBlock* letGo(Blocks& all, SlotBlock* block) {
  if (block->holders.fetch_sub(1, std::memory_order_acq_rel) != 1) return nullptr;
  forget(all, block);
  return block;
}

}  // namespace

SlotArena::~SlotArena() { seal(); }

void* SlotArena::takeFreed(std::size_t bytes, SlotBlock*& block) {
  bytes = roundedUp(bytes, kAlignment);
  Blocks& all = blocks();
  if (all.freedRooms.load(std::memory_order_relaxed) == 0) return nullptr;
  std::lock_guard lock(all.mutex);
  for (SlotBlock* candidate : all.mapped) {
    for (auto& [size, offsets] : candidate->freed) {
      if (size != bytes || offsets.empty()) continue;
      const std::size_t offset = offsets.back();
      offsets.pop_back();
      all.freedRooms.fetch_sub(1, std::memory_order_relaxed);
      candidate->holders.fetch_add(1, std::memory_order_relaxed);
      countIn(*candidate, offset, bytes);
      block = candidate;
      return bytesOf(candidate) + offset;
    }
  }
  return nullptr;
}

void* SlotArena::take(std::size_t bytes, SlotBlock*& block) {
  bytes = roundedUp(bytes, kAlignment);
  if (bytes == 0 || bytes > kBlockBytes - kFirstRoom) return nullptr;
  if (void* room = takeFreed(bytes, block)) return room;
  if (block_ == nullptr || next_ + bytes > kBlockBytes) {
    seal();
    block_ = mapBlock();
    if (block_ == nullptr) return nullptr;
    next_ = kFirstRoom;
  }
  const std::size_t offset = next_;
  countIn(*block_, offset, bytes);
  block_->holders.fetch_add(1, std::memory_order_relaxed);
  next_ += bytes;
  // After the counts: a give that sees a page wholly laid sees the rooms counted in it.
  block_->laid.store(next_, std::memory_order_release);
  block = block_;
  return bytesOf(block_) + offset;
}

void SlotArena::give(void* room, std::size_t bytes, SlotBlock* block) {
  bytes = roundedUp(bytes, kAlignment);
  const auto offset = static_cast<std::size_t>(static_cast<char*>(room) - bytesOf(block));
  Blocks& all = blocks();
  SlotBlock* gone = nullptr;
  {
    std::lock_guard lock(all.mutex);
    const std::size_t laid = block->laid.load(std::memory_order_acquire);
    eachPage(offset, bytes, [&](std::size_t page) {
      const bool last = block->live[page].fetch_sub(1, std::memory_order_acq_rel) == 1;
      if (last && (page + 1) * kPageBytes <= laid) handBack(block, page);
    });
    gone = letGo(all, block);
    if (gone == nullptr) {
      auto kept = std::find_if(block->freed.begin(), block->freed.end(), [&](const auto& each) { return each.first == bytes; });
      if (kept == block->freed.end()) kept = block->freed.insert(block->freed.end(), {bytes, {}});
      kept->second.push_back(static_cast<std::uint32_t>(offset));
      all.freedRooms.fetch_add(1, std::memory_order_relaxed);
    }
  }
  if (gone != nullptr) unmap(gone);
}

void SlotArena::seal() {
  if (block_ == nullptr) return;
  // The pages past the last room go back now: no room will be laid there.
  const std::size_t used = roundedUp(next_, kPageBytes);
  Blocks& all = blocks();
  SlotBlock* gone = nullptr;
  {
    std::lock_guard lock(all.mutex);
    if (used < kBlockBytes) ::munmap(bytesOf(block_) + used, kBlockBytes - used);
    block_->mapped = used;
    block_->laid.store(used, std::memory_order_release);
    // The last page was not wholly laid while its rooms went.
    const std::size_t last = used / kPageBytes - 1;
    if (block_->live[last].load(std::memory_order_acquire) == 0) handBack(block_, last);
    gone = letGo(all, block_);
  }
  if (gone != nullptr) unmap(gone);
  block_ = nullptr;
}

std::size_t SlotArena::liveBlocks() {
  Blocks& all = blocks();
  std::lock_guard lock(all.mutex);
  return all.mapped.size();
}

std::size_t SlotArena::residentPages() {
  Blocks& all = blocks();
  std::lock_guard lock(all.mutex);
  std::size_t resident = 0;
  std::vector<unsigned char> pages(kPages);
  for (SlotBlock* block : all.mapped) {
    if (::mincore(block, block->mapped, pages.data()) != 0) continue;
    resident += static_cast<std::size_t>(
        std::count_if(pages.begin(), pages.begin() + static_cast<long>(block->mapped / kPageBytes), [](unsigned char page) {
          return (page & 1) != 0;
        }));
  }
  return resident;
}

}  // namespace platform::data_internal
