#include "block_pool.hpp"

#include <sys/mman.h>
#include <sys/single_threaded.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <new>
#include <utility>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace tovrane1x::block_pool {

namespace {

// Chunks are aligned to their size, so a block's address gives its chunk.
constexpr std::size_t chunk_bytes = std::size_t{256} << 10;
// Where the chunk's first block starts: any alignment up to this one is met.
constexpr std::size_t first_block_alignment = alignof(std::max_align_t);

constexpr std::size_t rounded_up(std::size_t n, std::size_t to) {
  return (n + to - 1) / to * to;
}

// Free blocks are closed to the address sanitizer, so that a use after drop is still caught.
void close_to_use([[maybe_unused]] void* p, [[maybe_unused]] std::size_t n) noexcept {
#if defined(__SANITIZE_ADDRESS__)
  ASAN_POISON_MEMORY_REGION(p, n);
#endif
}

void open_to_use([[maybe_unused]] void* p, [[maybe_unused]] std::size_t n) noexcept {
#if defined(__SANITIZE_ADDRESS__)
  ASAN_UNPOISON_MEMORY_REGION(p, n);
#endif
}

// Holds the pool's mutex while it lives, when the process has more than one thread.
class hold {
 public:
  explicit hold(std::mutex& m) : mutex_(__libc_single_threaded ? nullptr : &m) {
    if (mutex_) mutex_->lock();
  }
  ~hold() {
    if (mutex_) mutex_->unlock();
  }
  hold(const hold&) = delete;
  hold& operator=(const hold&) = delete;

 private:
  std::mutex* mutex_;
};

}  // namespace

struct pool::chunk {
  chunk* previous = nullptr;
  chunk* next = nullptr;
  // Blocks given back, then the blocks never handed out, from `carved` on.
  free_block* free = nullptr;
  std::size_t carved = 0;
  std::size_t in_use = 0;

  char* blocks() noexcept {
    return reinterpret_cast<char*>(this) + rounded_up(sizeof(chunk), first_block_alignment);
  }
};

pool::pool(std::size_t block_size, std::size_t alignment) noexcept
    : block_size_(rounded_up(std::max(block_size, sizeof(free_block)),
                             std::max(alignment, alignof(free_block)))),
      blocks_per_chunk_((chunk_bytes - rounded_up(sizeof(chunk), first_block_alignment)) /
                        block_size_) {}

pool::~pool() {
  while (empty_)
    ::operator delete(std::exchange(empty_, empty_->next), std::align_val_t(chunk_bytes));
}

pool::chunk* pool::chunk_of(void* block) const noexcept {
  return reinterpret_cast<chunk*>(reinterpret_cast<std::uintptr_t>(block) & ~(chunk_bytes - 1));
}

pool::chunk* pool::fresh_chunk() {
  if (empty_) {
    chunk* c = std::exchange(empty_, empty_->next);
    *c = chunk{};
    return c;
  }
  chunk* c = new (::operator new(chunk_bytes, std::align_val_t(chunk_bytes))) chunk{};
  close_to_use(c->blocks(), blocks_per_chunk_ * block_size_);
  return c;
}

void pool::link(chunk* c) noexcept {
  c->previous = nullptr;
  c->next = partial_;
  if (partial_) partial_->previous = c;
  partial_ = c;
}

void pool::unlink(chunk* c) noexcept {
  if (c->previous) {
    c->previous->next = c->next;
  } else {
    partial_ = c->next;
  }
  if (c->next) c->next->previous = c->previous;
  c->previous = c->next = nullptr;
}

void* pool::take() {
  const hold lock(mutex_);
  if (!partial_) link(fresh_chunk());
  chunk* c = partial_;
  void* block;
  if (c->free) {
    block = c->free;
    open_to_use(block, block_size_);
    c->free = c->free->next;
  } else {
    block = c->blocks() + c->carved++ * block_size_;
    open_to_use(block, block_size_);
  }
  if (++c->in_use == blocks_per_chunk_) unlink(c);
  return block;
}

void pool::give_back(void* block) noexcept {
  const hold lock(mutex_);
  chunk* c = chunk_of(block);
  if (c->in_use == blocks_per_chunk_) link(c);
  auto* freed = static_cast<free_block*>(block);
  freed->next = c->free;
  c->free = freed;
  close_to_use(block, block_size_);
  if (--c->in_use > 0) return;
  unlink(c);
  // The system may take the pages back whenever it needs them, and until then a tree built
  // again finds them in place, without a fault for each page.
  // The first page holds the chunk's own record. Only advice: a failure changes nothing.
  static const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  if (page < chunk_bytes)
    ::madvise(reinterpret_cast<char*>(c) + page, chunk_bytes - page, MADV_FREE);
  c->next = empty_;
  empty_ = c;
}

}  // namespace tovrane1x::block_pool
