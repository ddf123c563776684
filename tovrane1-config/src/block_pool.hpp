#pragma once

#include <cstddef>
#include <mutex>

// Storage for objects of one size made and dropped by the hundred thousand, as tree nodes
// are: a block costs no header and no search, and the pages of a chunk none of whose blocks
// is in use are offered back to the system, so a tree that is dropped gives its memory back
// when the system needs it.
namespace tovrane1x::block_pool {

class pool {
 public:
  // The alignment divides the size of every object stored, as alignof does.
  pool(std::size_t block_size, std::size_t alignment) noexcept;
  pool(const pool&) = delete;
  pool& operator=(const pool&) = delete;
  // Only once no block is in use.
  ~pool();

  // A block of at least block_size bytes at the alignment.
  void* take();
  void give_back(void* block) noexcept;

 private:
  struct chunk;
  struct free_block {
    free_block* next;
  };

  chunk* chunk_of(void* block) const noexcept;
  chunk* fresh_chunk();
  void link(chunk* c) noexcept;
  void unlink(chunk* c) noexcept;

  std::mutex mutex_;
  const std::size_t block_size_;
  const std::size_t blocks_per_chunk_;
  // The chunks with a free block, the next block taken from the first.
  chunk* partial_ = nullptr;
  // The chunks without blocks in use, for the next blocks taken.
  chunk* empty_ = nullptr;
};

}  // namespace tovrane1x::block_pool
