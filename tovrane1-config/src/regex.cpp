/*
 * Compiles and runs PCRE2 patterns and keeps compiled ones for reuse. A pattern owns its PCRE2
 * code, and first_match runs it with match data of its own per call, turning PCRE2's return codes
 * into a result or an exception. compiled() goes through one process-wide pattern_cache, whose
 * list orders entries by use and whose index finds them by key, both guarded by one mutex.
 */
#include "regex.hpp"

// Must come before the include: it maps the generic PCRE2 names to the 8-bit library, matching the
// type the header declares.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <memory>
#include <utility>

namespace tovrane1x::regex {

namespace {

std::string error_message(int error_code) {
  PCRE2_UCHAR buffer[256];
  const int n = pcre2_get_error_message(error_code, buffer, sizeof buffer);
  // A negative count means an unknown code or a message too long for the buffer; the number then
  // stands in for it.
  if (n < 0) return "PCRE2 error " + std::to_string(error_code);
  return std::string(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
}

// Never null, even for an empty view: PCRE2 refuses a null subject.
PCRE2_SPTR bytes(std::string_view s) {
  return reinterpret_cast<PCRE2_SPTR>(s.empty() ? "" : s.data());
}

bool is_limit(int rc) {
  return rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT ||
         rc == PCRE2_ERROR_HEAPLIMIT || rc == PCRE2_ERROR_JIT_STACKLIMIT;
}

struct match_data_free {
  void operator()(pcre2_match_data* md) const noexcept { pcre2_match_data_free(md); }
};

// The options in one leading byte, then the text.
std::string cache_key(std::string_view text, options opts) {
  // Multiline with jit gives 1 | 4 = 5. The prefix has a fixed length, so equal texts with
  // different options get different keys.
  std::string key(
      1, static_cast<char>((opts.multiline ? 1 : 0) | (opts.dot_all ? 2 : 0) | (opts.jit ? 4 : 0)));
  key.append(text);
  return key;
}

constexpr std::size_t shared_cache_capacity = 1024;

}  // namespace

pattern::pattern(std::string_view text, options opts) : code_(nullptr) {
  int error_code = 0;
  PCRE2_SIZE error_offset = 0;
  const uint32_t flags =
      (opts.multiline ? PCRE2_MULTILINE : 0u) | (opts.dot_all ? PCRE2_DOTALL : 0u);
  code_ = pcre2_compile(bytes(text), text.size(), flags, &error_code, &error_offset, nullptr);
  if (!code_) throw Error(error_message(error_code) + " at offset " + std::to_string(error_offset));
  // Without JIT support matching simply stays interpreted.
  if (opts.jit) pcre2_jit_compile(code_, PCRE2_JIT_COMPLETE);
}

// The source is left null, which pcre2_code_free accepts.
pattern::pattern(pattern&& other) noexcept : code_(std::exchange(other.code_, nullptr)) {}

pattern& pattern::operator=(pattern&& other) noexcept {
  // The previous code passes to other and is freed by its destructor.
  std::swap(code_, other.code_);
  return *this;
}

pattern::~pattern() {
  pcre2_code_free(code_);
}

std::optional<pattern::match> pattern::first_match(std::string_view subject) const {
  const std::unique_ptr<pcre2_match_data, match_data_free> md(
      pcre2_match_data_create_from_pattern(code_, nullptr));
  if (!md) throw std::bad_alloc();
  const int rc = pcre2_match(code_, bytes(subject), subject.size(), 0, 0, md.get(), nullptr);
  // No match is a negative code too, so it has to be told apart before the general error test.
  if (rc == PCRE2_ERROR_NOMATCH) return std::nullopt;
  if (is_limit(rc)) throw Match_limit(error_message(rc));
  if (rc < 0) throw Error(error_message(rc));
  const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(md.get());
  // The vector holds start and end: "abc" found in "xxabc" gives 2 and 5, so offset 2 and length
  // 3.
  return match{ovector[0], ovector[1] - ovector[0]};
}

std::shared_ptr<const pattern> pattern_cache::get(std::string_view text, options opts) {
  std::string key = cache_key(text, opts);
  // Held during compilation too, so threads asking for the same new pattern compile it once.
  const std::lock_guard<std::mutex> hold(lock_);
  if (const auto found = index_.find(key); found != index_.end()) {
    // Splicing relinks the entry without invalidating its iterator, so the index needs no update.
    recent_.splice(recent_.begin(), recent_, found->second);
    return found->second->compiled;
  }
  // Compiled before anything is evicted, so a throw leaves the cache unchanged.
  auto fresh = std::make_shared<const pattern>(text, opts);
  if (capacity_ == 0) return fresh;
  if (recent_.size() == capacity_) {
    // The index goes first, since its key is a view into the entry that pop_back destroys.
    index_.erase(recent_.back().key);
    recent_.pop_back();
  }
  recent_.push_front(entry{std::move(key), fresh});
  // The view is taken from the stored entry, not from the local key, which has been moved from and
  // is about to end.
  index_.emplace(recent_.front().key, recent_.begin());
  return fresh;
}

std::size_t pattern_cache::size() const {
  const std::lock_guard<std::mutex> hold(lock_);
  return recent_.size();
}

std::shared_ptr<const pattern> compiled(std::string_view text, options opts) {
  static pattern_cache shared(shared_cache_capacity);
  return shared.get(text, opts);
}

}  // namespace tovrane1x::regex
