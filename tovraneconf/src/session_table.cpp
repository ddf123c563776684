/*
 * Keeps sessions in a hash map from token to entry and applies one ownership test to each lookup
 * made for a user. A token enters the table only through add; find, remove and the listings then
 * work on that entry. Pointers handed out refer into the map and hold until their entry is erased,
 * even when the map grows.
 */
#include "session_table.hpp"

#include <sys/random.h>

#include <openssl/evp.h>

#include <array>
#include <cerrno>
#include <stdexcept>
#include <system_error>

namespace tovconf::session_table {

namespace {

std::array<unsigned char, 32> random_bytes() {
  std::array<unsigned char, 32> bytes{};
  std::size_t done = 0;
  // The kernel may deliver fewer bytes than asked: after 20, the next call asks for 12 at offset
  // 20. An interrupted call leaves done unchanged and is repeated.
  while (done < bytes.size()) {
    const ssize_t n = ::getrandom(bytes.data() + done, bytes.size() - done, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw std::system_error(errno, std::generic_category(), "getrandom");
    done += static_cast<std::size_t>(n);
  }
  return bytes;
}

std::string lower_hex(const unsigned char* bytes, std::size_t n) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * n);
  for (std::size_t i = 0; i < n; ++i) {
    // The high half goes first, so 0xA7 becomes "a7".
    text += digits[bytes[i] >> 4];
    text += digits[bytes[i] & 0xF];
  }
  return text;
}

}  // namespace

std::string new_token() {
  const auto seed = random_bytes();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(seed.data(), seed.size(), digest, &length, EVP_sha1(), nullptr) != 1)
    throw std::runtime_error("SHA-1 digest failed");
  return lower_hex(digest, length);
}

// A token already in the table gets a wholly new entry, which also puts committing back to false.
void t::add(const std::string& token, session::session_data record, uid_t owner) {
  entries_.insert_or_assign(token, entry{std::move(record), owner});
}

entry* t::find(const std::string& token, uid_t user) {
  const auto at = entries_.find(token);
  if (at == entries_.end() || !may_use(at->second, user)) return nullptr;
  return &at->second;
}

bool t::remove(const std::string& token, uid_t user) {
  const auto at = entries_.find(token);
  if (at == entries_.end() || !may_use(at->second, user)) return false;
  entries_.erase(at);
  return true;
}

// When several sessions match, the map's unspecified order decides which token is returned.
std::optional<std::string> t::token_of_pid(std::int32_t pid, uid_t user) const {
  for (const auto& [token, e] : entries_)
    if (e.record.client_pid == pid && may_use(e, user)) return token;
  return std::nullopt;
}

std::vector<std::pair<std::string, const entry*>> t::visible_to(uid_t user) const {
  std::vector<std::pair<std::string, const entry*>> visible;
  for (const auto& [token, e] : entries_)
    if (may_use(e, user)) visible.emplace_back(token, &e);
  return visible;
}

// Covers the sessions of all users, so it takes no user to check against.
bool t::any_committing() const {
  for (const auto& [token, e] : entries_)
    if (e.committing) return true;
  return false;
}

}  // namespace tovconf::session_table
