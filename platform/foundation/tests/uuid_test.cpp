#include "platform/foundation/uuid.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <unordered_set>

namespace platform {
namespace {

TEST(UUIDTest, RandomIsVersion4AndUpperCaseText) {
  UUID uuid = UUID::random();
  std::string text = uuid.uuidString();
  ASSERT_EQ(text.size(), 36u);
  for (size_t i : {8u, 13u, 18u, 23u}) EXPECT_EQ(text[i], '-');
  for (char c : text) EXPECT_TRUE(c == '-' || isdigit(c) || (c >= 'A' && c <= 'F')) << text;
  EXPECT_EQ(text[14], '4');
  EXPECT_NE(uuid, UUID::random());
  EXPECT_EQ(UUID::fromString(text), uuid);
}

// Identifiers come from a block of random bytes per thread: across many blocks every one is
// version 4 with the standard variant and none repeats, and a forked child never makes the one
// its parent makes next from the same block.
TEST(UUIDTest, RandomNeverRepeatsAcrossBlocksOrAFork) {
  std::unordered_set<UUID> seen;
  for (int i = 0; i < 5000; ++i) {
    UUID uuid = UUID::random();
    ASSERT_EQ(uuid.bytes()[6] >> 4, 4);
    ASSERT_EQ(uuid.bytes()[8] >> 6, 2);
    ASSERT_TRUE(seen.insert(uuid).second) << uuid;
  }

  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    UUID::Bytes bytes = UUID::random().bytes();
    _exit(write(pipeEnds[1], bytes.data(), bytes.size()) == 16 ? 0 : 1);
  }
  close(pipeEnds[1]);
  UUID::Bytes childBytes{};
  ASSERT_EQ(read(pipeEnds[0], childBytes.data(), childBytes.size()), 16);
  close(pipeEnds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_NE(UUID(childBytes), UUID::random());
}

TEST(UUIDTest, ParsesEitherCaseAndRejectsOtherText) {
  auto upper = UUID::fromString("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
  auto lower = UUID::fromString("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
  ASSERT_TRUE(upper.has_value());
  EXPECT_EQ(upper, lower);
  EXPECT_EQ(lower->uuidString(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
  EXPECT_EQ(upper->lowercaseString(), "e621e1f8-c36c-495a-93fc-0c247a3e6e5f");

  for (const char* bad : {"", "E621E1F8C36C495A93FC0C247A3E6E5F",
                          "E621E1F8-C36C-495A-93FC-0C247A3E6E5",
                          "E621E1F8-C36C-495A-93FC-0C247A3E6E5FF",
                          "G621E1F8-C36C-495A-93FC-0C247A3E6E5F",
                          "{E621E1F8-C36C-495A-93FC-0C247A3E6E}"}) {
    EXPECT_FALSE(UUID::fromString(bad).has_value()) << bad;
  }
  // Text with an embedded NUL is not a UUID even if its prefix would be.
  EXPECT_FALSE(UUID::fromString(std::string_view("E621E1F8-C36C-495A-93FC-0C247A3E6E5\0", 36))
                   .has_value());
}

TEST(UUIDTest, OrdersAndHashesByValue) {
  auto a = *UUID::fromString("00000000-0000-0000-0000-000000000001");
  auto b = *UUID::fromString("00000000-0000-0000-0000-000000000002");
  EXPECT_LT(a, b);
  EXPECT_EQ(UUID().uuidString(), "00000000-0000-0000-0000-000000000000");
  std::unordered_set<UUID> set{a, b, a};
  EXPECT_EQ(set.size(), 2u);
}

}  // namespace
}  // namespace platform
