#include "browser/TagMap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <vector>

namespace pelmora {
namespace {

struct Row {
  int tag;
};

std::vector<const Row*> rowsOf(const TagMap<Row>& map, int tag) {
  std::vector<const Row*> found;
  map.forEach(tag, [&](const Row* row) { found.push_back(row); });
  std::sort(found.begin(), found.end());
  return found;
}

// Random inserts and removals, with tags that repeat (a row listed twice) and tags that crowd into the
// same slots, against a plain map of what must be there: removals that move later entries back into the
// hole must never lose one.
TEST(TagMapTest, FindsExactlyTheRowsOfATagThroughInsertsAndRemovals) {
  std::mt19937 random(11);
  std::vector<Row> rows(4000);
  for (size_t i = 0; i < rows.size(); ++i) rows[i].tag = static_cast<int>(i % 1500) * 64;  // some twice
  TagMap<Row> map;
  std::multimap<int, const Row*> expected;
  std::vector<bool> in(rows.size(), false);
  for (int step = 0; step < 20000; ++step) {
    const size_t i = random() % rows.size();
    Row* row = &rows[i];
    if (in[i]) {
      map.remove(row->tag, row);
      const auto [from, to] = expected.equal_range(row->tag);
      expected.erase(std::find_if(from, to, [&](const auto& entry) { return entry.second == row; }));
    } else {
      map.insert(row->tag, row);
      expected.emplace(row->tag, row);
    }
    in[i] = !in[i];
    if (step % 997 != 0) continue;
    ASSERT_EQ(map.size(), expected.size());
    for (int tag = 0; tag < 1500 * 64; tag += 64) {
      std::vector<const Row*> want;
      const auto [from, to] = expected.equal_range(tag);
      for (auto it = from; it != to; ++it) want.push_back(it->second);
      std::sort(want.begin(), want.end());
      ASSERT_EQ(rowsOf(map, tag), want) << "tag " << tag << " at step " << step;
    }
  }
  EXPECT_FALSE(map.contains(1, &rows[0])) << "a tag never inserted has no rows";
}

}  // namespace
}  // namespace pelmora
