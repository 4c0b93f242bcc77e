#include "platform/data/internal/slot_arena.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace platform::data_internal {
namespace {

constexpr std::size_t kPage = SlotArena::kPageBytes;

struct Room {
  void* at = nullptr;
  std::size_t bytes = 0;
  SlotBlock* block = nullptr;
  std::uint64_t mark = 0;
};

// Writes the room's mark over all of it, and checks it is still there.
void fill(const Room& room) {
  auto* words = static_cast<std::uint64_t*>(room.at);
  for (std::size_t i = 0; i < room.bytes / sizeof(std::uint64_t); ++i) words[i] = room.mark + i;
}
bool intact(const Room& room) {
  const auto* words = static_cast<const std::uint64_t*>(room.at);
  for (std::size_t i = 0; i < room.bytes / sizeof(std::uint64_t); ++i) {
    if (words[i] != room.mark + i) return false;
  }
  return true;
}

// The blocks a set of rooms lie in: what liveBlocks() must count once no arena fills one.
std::size_t blocksHolding(const std::vector<Room>& rooms) {
  std::map<SlotBlock*, int> held;
  for (const Room& room : rooms) ++held[room.block];
  return held.size();
}

// No two rooms share a byte.
bool apart(std::vector<Room> rooms) {
  std::sort(rooms.begin(), rooms.end(), [](const Room& a, const Room& b) { return a.at < b.at; });
  for (std::size_t i = 1; i < rooms.size(); ++i) {
    if (static_cast<char*>(rooms[i - 1].at) + rooms[i - 1].bytes > rooms[i].at) return false;
  }
  return true;
}

TEST(SlotArenaTest, BlocksLiveExactlyWhileARoomOrAnArenaHoldsThemUnderRandomTakesAndGivesOnThreads) {
  const std::size_t before = SlotArena::liveBlocks();
  constexpr int kThreads = 4;
  constexpr int kSteps = 20000;
  const std::size_t sizes[] = {48, 720, 1008, 4112};
  // Rooms a thread hands to the others, which give them back: a room goes on another thread
  // than the one that took it, while that one still fills the block.
  std::mutex handedMutex;
  std::vector<Room> handed;
  std::vector<std::vector<Room>> kept(kThreads);
  std::vector<int> torn(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937_64 random(1234 + t);
      SlotArena arena;
      std::vector<Room>& mine = kept[static_cast<std::size_t>(t)];
      for (int step = 0; step < kSteps; ++step) {
        const unsigned roll = random() % 100;
        if (roll < 55 || mine.empty()) {
          Room room;
          room.bytes = sizes[random() % std::size(sizes)];
          room.mark = (std::uint64_t{static_cast<unsigned>(t)} << 56) | (std::uint64_t(step) << 16);
          room.at = random() % 4 == 0 ? SlotArena::takeFreed(room.bytes, room.block) : nullptr;
          if (room.at == nullptr) room.at = arena.take(room.bytes, room.block);
          ASSERT_NE(room.at, nullptr);
          fill(room);
          mine.push_back(room);
        } else if (roll < 65) {
          const std::size_t at = random() % mine.size();
          std::lock_guard lock(handedMutex);
          handed.push_back(mine[at]);
          mine[at] = mine.back();
          mine.pop_back();
        } else if (roll < 75) {
          Room room;
          {
            std::lock_guard lock(handedMutex);
            if (handed.empty()) continue;
            room = handed.back();
            handed.pop_back();
          }
          if (!intact(room)) ++torn[static_cast<std::size_t>(t)];
          SlotArena::give(room.at, room.bytes, room.block);
        } else {
          const std::size_t at = random() % mine.size();
          if (!intact(mine[at])) ++torn[static_cast<std::size_t>(t)];
          SlotArena::give(mine[at].at, mine[at].bytes, mine[at].block);
          mine[at] = mine.back();
          mine.pop_back();
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::vector<Room> live = handed;
  for (const auto& rooms : kept) live.insert(live.end(), rooms.begin(), rooms.end());
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(torn[static_cast<std::size_t>(t)], 0) << "thread " << t;
  // Every arena is gone: a block lives exactly while one of its rooms does.
  EXPECT_EQ(SlotArena::liveBlocks(), before + blocksHolding(live));
  EXPECT_TRUE(apart(live));
  EXPECT_TRUE(std::all_of(live.begin(), live.end(), intact)) << "a live room was written over or handed back";

  // Given back in a seeded order, every block goes with its last room.
  std::shuffle(live.begin(), live.end(), std::mt19937_64(99));
  std::map<SlotBlock*, int> held;
  for (const Room& room : live) ++held[room.block];
  for (const Room& room : live) {
    SlotArena::give(room.at, room.bytes, room.block);
    if (--held[room.block] == 0) held.erase(room.block);
    ASSERT_EQ(SlotArena::liveBlocks(), before + held.size());
  }
}

TEST(SlotArenaTest, ARoomGivenBackIsTakenAgainBySameSizeOnlyAndNoNewBlockIsMapped) {
  const std::size_t before = SlotArena::liveBlocks();
  std::vector<Room> rooms(4000);
  {
    SlotArena arena;
    for (Room& room : rooms) {
      room.bytes = 720;
      room.at = arena.take(room.bytes, room.block);
      ASSERT_NE(room.at, nullptr);
    }
  }
  const std::size_t mapped = SlotArena::liveBlocks();
  EXPECT_EQ(mapped, before + blocksHolding(rooms));
  std::vector<void*> freed;
  for (std::size_t i = 0; i < rooms.size(); i += 2) {
    SlotArena::give(rooms[i].at, rooms[i].bytes, rooms[i].block);
    freed.push_back(rooms[i].at);
  }
  SlotBlock* block = nullptr;
  EXPECT_EQ(SlotArena::takeFreed(64, block), nullptr) << "no room of that size was given back";
  // Every freed room comes back once, in the blocks already mapped, also through an arena.
  std::vector<void*> again;
  SlotArena arena;
  for (std::size_t i = 0; i < freed.size(); ++i) {
    void* room = i % 2 ? SlotArena::takeFreed(720, block) : arena.take(720, block);
    ASSERT_NE(room, nullptr);
    again.push_back(room);
    rooms[2 * i].block = block;
  }
  EXPECT_EQ(SlotArena::takeFreed(720, block), nullptr);
  std::sort(freed.begin(), freed.end());
  std::sort(again.begin(), again.end());
  EXPECT_EQ(again, freed);
  EXPECT_EQ(SlotArena::liveBlocks(), mapped);
  for (const Room& room : rooms) SlotArena::give(room.at, room.bytes, room.block);
}

TEST(SlotArenaTest, PagesNoLiveRoomOverlapsGoBackToTheSystemAndAreWrittenAgainWhenTaken) {
  const std::size_t residentBefore = SlotArena::residentPages();
  // One block full of rooms, each written.
  std::vector<Room> rooms;
  SlotBlock* first = nullptr;
  {
    SlotArena arena;
    for (std::uint64_t i = 0;; ++i) {
      Room room;
      room.bytes = 720;
      room.mark = i << 20;
      room.at = arena.take(room.bytes, room.block);
      ASSERT_NE(room.at, nullptr);
      if (first == nullptr) first = room.block;
      if (room.block != first) {
        SlotArena::give(room.at, room.bytes, room.block);
        break;
      }
      fill(room);
      rooms.push_back(room);
    }
  }
  const std::size_t full = SlotArena::residentPages() - residentBefore;
  EXPECT_GE(full, SlotArena::kBlockBytes / kPage - 1);
  // All but the rooms of the block's first 16 pages go: the pages past them are not held.
  const auto* start = reinterpret_cast<const char*>(first);
  std::vector<Room> left;
  for (const Room& room : rooms) {
    if (static_cast<const char*>(room.at) + room.bytes <= start + 16 * kPage) {
      left.push_back(room);
    } else {
      SlotArena::give(room.at, room.bytes, room.block);
    }
  }
  EXPECT_LE(SlotArena::residentPages() - residentBefore, 17u);
  EXPECT_TRUE(std::all_of(left.begin(), left.end(), intact));
  // Taken again, a room of a page given back is written like any other.
  Room again;
  again.bytes = 720;
  again.mark = 7;
  again.at = SlotArena::takeFreed(again.bytes, again.block);
  ASSERT_NE(again.at, nullptr);
  EXPECT_GE(static_cast<const char*>(again.at), start + 16 * kPage);
  fill(again);
  EXPECT_TRUE(intact(again));
  left.push_back(again);
  const std::size_t blocks = SlotArena::liveBlocks();
  for (const Room& room : left) SlotArena::give(room.at, room.bytes, room.block);
  EXPECT_EQ(SlotArena::liveBlocks(), blocks - 1);
  EXPECT_EQ(SlotArena::residentPages(), residentBefore);
}

}  // namespace
}  // namespace platform::data_internal
