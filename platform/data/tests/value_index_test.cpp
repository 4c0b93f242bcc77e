// The value index against a reference multimap: under seeded runs of random adds, removes,
// value changes and rebuilds, every value finds exactly the objects the reference holds for it.
// A few values shared by many objects make twins; small tables and hand-made ids (counted,
// mostly zero bytes) make long runs, wrap-arounds and backward shifts.
#include "platform/data/internal/value_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <unordered_map>
#include <vector>

#include "platform/data/tests/test_schema.h"

namespace platform::testing {
namespace {

using data_internal::ValueIndex;

// The objects the reference holds for `value`, sorted.
std::vector<PersistentModel*> expected(const std::unordered_multimap<UUID, PersistentModel*>& reference,
                                       const UUID& value) {
  std::vector<PersistentModel*> found;
  const auto [first, last] = reference.equal_range(value);
  for (auto it = first; it != last; ++it) found.push_back(it->second);
  std::sort(found.begin(), found.end());
  return found;
}

std::size_t distinctValues(const std::unordered_multimap<UUID, PersistentModel*>& reference) {
  std::size_t count = 0;
  for (auto it = reference.begin(); it != reference.end(); it = reference.equal_range(it->first).second) ++count;
  return count;
}

TEST(ValueIndexTest, FindsWhatAReferenceMultimapHoldsUnderRandomChanges) {
  struct Run {
    unsigned seed;
    std::size_t objects;  // made up front, held or not
    std::size_t values;   // the values they draw from
    int operations;
  };
  const Run runs[] = {
      {1, 64, 8, 3000},      // many twins
      {2, 300, 250, 4000},   // mostly one object per value: long probe runs, grows
      {7, 40, 40, 3000},     // a small table, emptied and filled again
      {42, 500, 60, 4000},
      {20240611, 200, 400, 4000},  // values never held are looked for too
  };
  for (const Run& run : runs) {
    SCOPED_TRACE("seed " + std::to_string(run.seed));
    std::mt19937 random(run.seed);
    std::vector<UUID> values;
    for (std::size_t i = 0; i < run.values; ++i) {
      if (i % 2 == 0) {
        values.push_back(UUID::random());
      } else {
        UUID::Bytes bytes{};
        bytes[15] = static_cast<std::uint8_t>(i);
        bytes[14] = static_cast<std::uint8_t>(i >> 8);
        values.emplace_back(bytes);
      }
    }
    std::vector<std::shared_ptr<Book>> books;
    for (std::size_t i = 0; i < run.objects; ++i) books.push_back(std::make_shared<Book>());
    std::vector<bool> held(books.size(), false);
    std::unordered_multimap<UUID, PersistentModel*> reference;
    ValueIndex index(Book::entityDescription(), Book::kUid);
    const auto pick = [&](std::size_t size) { return std::uniform_int_distribution<std::size_t>(0, size - 1)(random); };
    const auto forget = [&](Book& book) {
      const auto [first, last] = reference.equal_range(book.uid());
      for (auto it = first; it != last; ++it) {
        if (it->second == &book) {
          reference.erase(it);
          return;
        }
      }
    };

    for (int step = 0; step < run.operations; ++step) {
      const std::size_t b = pick(books.size());
      Book& book = *books[b];
      switch (pick(10)) {
        case 0:
        case 1:
        case 2:
        case 3:  // add one not held, under a value drawn now
          if (held[b]) break;
          book.setUid(values[pick(values.size())]);
          index.add(&book);
          reference.emplace(book.uid(), &book);
          held[b] = true;
          break;
        case 4:
        case 5:
        case 6:  // remove one, held or not
          index.remove(&book);
          if (held[b]) forget(book);
          held[b] = false;
          break;
        case 7:
        case 8:  // change a held one's value as the context does: out, changed, in
          if (!held[b]) break;
          index.remove(&book);
          forget(book);
          book.setUid(values[pick(values.size())]);
          index.add(&book);
          reference.emplace(book.uid(), &book);
          break;
        default:  // now and then, made again from the objects held
          if (pick(20) != 0) break;
          std::vector<std::shared_ptr<PersistentModel>> holding;
          for (std::size_t i = 0; i < books.size(); ++i) {
            if (held[i]) holding.push_back(books[i]);
          }
          index.rebuild(holding, /*mayHoldDeleted=*/false);
          break;
      }
      ASSERT_EQ(index.values(), distinctValues(reference)) << "step " << step;
      for (const UUID& value : values) {
        std::vector<PersistentModel*> found;
        index.find(value, found);
        std::sort(found.begin(), found.end());
        ASSERT_EQ(found, expected(reference, value)) << "step " << step << ", value " << value.uuidString();
      }
    }
  }
}

// An object whose attribute is absent is never held, and removing it changes nothing; an
// object added twice as the one object of its value is held once.
TEST(ValueIndexTest, AnAbsentValueIsNotHeldAndTheOneObjectOfAValueIsNotHeldTwice) {
  ValueIndex index(Book::entityDescription(), Book::kUid);
  auto absent = std::make_shared<Book>();
  absent->setValue(Book::kUid, AttributeValue());
  auto one = std::make_shared<Book>();
  one->setUid(UUID::random());
  index.add(absent.get());
  index.add(one.get());
  index.add(one.get());
  index.remove(absent.get());
  EXPECT_EQ(index.values(), 1u);
  std::vector<PersistentModel*> found;
  index.find(one->uid(), found);
  EXPECT_EQ(found, std::vector<PersistentModel*>{one.get()});
  found.clear();
  index.find(UUID(), found);
  EXPECT_TRUE(found.empty());
}

}  // namespace
}  // namespace platform::testing
