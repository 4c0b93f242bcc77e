// SlotArena: the memory the store lays the property slots of the objects it loads in, many
// thousand at a time, and that later objects take again once those are gone.
//
// Memory comes from the system in blocks of kBlockBytes, each aligned to its size and mapped
// in one go (one huge page where the system offers them: faulting in a load of many thousand
// objects 4 KiB at a time would cost more than reading their rows). An arena fills one block
// at a time, one room after another; a block it is done with (full, or the arena gone) is
// sealed, and the pages past its last room go back to the system.
//
// The contract:
// - take(bytes) answers a room of `bytes` (rounded up to kAlignment) that no one else holds: a
//   room of that size given back earlier, in any block, when there is one, else the next room
//   of the arena's block (a new block when it is full). A room is aligned to kAlignment, and
//   its bytes are unspecified. Null when the room is larger than a block or the system has no
//   memory to map: the caller takes heap memory instead.
// - takeFreed(bytes) is take() without an arena: a room given back earlier, or null.
// - give(room, bytes, block) hands a room back (`bytes` as it was taken, `block` as take()
//   set it), from any thread. The room can be taken again by a take of the same size. A page
//   of kPageBytes that no live room overlaps any more (and that no arena lays rooms in still)
//   goes back to the system at once: the process stops holding it until a later room there is
//   written. A block goes back whole with its last room, once no arena fills it.
// - liveBlocks() is the number of blocks mapped now; residentPages() the pages of those blocks
//   not handed back (the unmapped tail of a sealed block excepted), both for tests.
//
// Threads: any thread may take with its own arena and give any room, whichever thread took it.
// An arena belongs to the thread that made it. A take from the arena's own block takes no lock
// (the store loads a table in ranges, side by side); every other take and every give take one
// lock shared by all blocks.
//
//   data_internal::SlotArena arena;
//   data_internal::SlotBlock* block = nullptr;
//   void* room = arena.take(720, block);   // null: use the heap
//   ...
//   data_internal::SlotArena::give(room, 720, block);
#pragma once

#include <cstddef>

namespace platform::data_internal {

struct SlotBlock;

class SlotArena {
 public:
  static constexpr std::size_t kBlockBytes = std::size_t{2} << 20;
  static constexpr std::size_t kPageBytes = 4096;
  static constexpr std::size_t kAlignment = 16;

  SlotArena() = default;
  SlotArena(const SlotArena&) = delete;
  SlotArena& operator=(const SlotArena&) = delete;
  // Seals the block it fills.
  ~SlotArena();

  void* take(std::size_t bytes, SlotBlock*& block);
  static void* takeFreed(std::size_t bytes, SlotBlock*& block);
  static void give(void* room, std::size_t bytes, SlotBlock* block);

  static std::size_t liveBlocks();
  static std::size_t residentPages();

 private:
  void seal();

  SlotBlock* block_ = nullptr;
  std::size_t next_ = 0;  // offset of the next room in block_
};

}  // namespace platform::data_internal
