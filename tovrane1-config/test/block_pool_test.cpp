#include "block_pool.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

namespace {

using tovrane1x::block_pool::pool;

// Enough blocks for several chunks, each filled with its own bytes: no two overlap, and what
// is given back is handed out again.
TEST(BlockPool, BlocksAreDisjointAlignedAndReused) {
  constexpr std::size_t size = 40;
  pool blocks(size, 8);
  std::vector<unsigned char*> taken;
  for (int i = 0; i < 5000; ++i) {
    auto* block = static_cast<unsigned char*>(blocks.take());
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % 8, 0u);
    std::memset(block, i % 251, size);
    taken.push_back(block);
  }
  for (std::size_t i = 0; i < taken.size(); ++i) {
    for (std::size_t k = 0; k < size; ++k) ASSERT_EQ(taken[i][k], i % 251) << i;
  }
  const std::set<unsigned char*> earlier(taken.begin(), taken.end());
  for (std::size_t i = 1; i < taken.size(); i += 2) blocks.give_back(taken[i]);
  for (std::size_t i = 1; i < taken.size(); i += 2)
    EXPECT_TRUE(earlier.contains(static_cast<unsigned char*>(blocks.take())));
  for (auto* block : earlier) blocks.give_back(block);
}

// Taken and given back from several threads at once, as trees built on one thread and
// dropped on another are: no block is handed to two threads.
TEST(BlockPool, ServesSeveralThreadsAtOnce) {
  pool blocks(24, 8);
  std::vector<std::thread> threads;
  std::vector<int> clashes(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&blocks, &clashes, t] {
      std::vector<unsigned char*> mine;
      for (int round = 0; round < 20; ++round) {
        for (int i = 0; i < 1000; ++i) {
          mine.push_back(static_cast<unsigned char*>(blocks.take()));
          std::memset(mine.back(), t, 24);
        }
        for (auto* block : mine) {
          if (block[0] != t || block[23] != t) ++clashes[t];
          blocks.give_back(block);
        }
        mine.clear();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(clashes, std::vector<int>(4, 0));
}

}  // namespace
