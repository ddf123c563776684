// Decoders fed random, truncated and mutated payloads: each either gives a value that
// re-encodes and decodes to itself, or refuses with a Decode_error. Under the sanitizers any
// read outside the payload fails the test run.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>

#include "tovcall_pbt.hpp"
#include "tovconf_pbt.hpp"

namespace {

using namespace tovconf;

// Values are compared rather than bytes, so a payload may be laid out differently from what the
// encoder writes. An exception other than Decode_error leaves the function and fails the test.
template <class T>
void decode_or_refuse(const std::string& payload) {
  // A copy of exactly the payload's size, so that the sanitizers see any read past its end.
  const auto exact = std::make_unique<char[]>(payload.size());
  // For an empty payload the array has length zero and the decoder gets an empty view.
  std::copy(payload.begin(), payload.end(), exact.get());
  try {
    pbrt::decoder d(std::string_view(exact.get(), payload.size()));
    const T value = pbrt::decode<T>(d);
    pbrt::encoder e;
    pbrt::encode(value, e);
    const std::string again = e.contents();
    pbrt::decoder d2(again);
    EXPECT_EQ(pbrt::decode<T>(d2), value);
  } catch (const pbrt::Decode_error&) {
  }
}

// Bytes encoded as one type also reach the decoders of the others: a valid commit is tried as a
// request too.
void decode_as_every_top_level_message(const std::string& payload) {
  decode_or_refuse<tovconf_pbt::request_envelope>(payload);
  decode_or_refuse<tovconf_pbt::response>(payload);
  decode_or_refuse<tovconf_pbt::request>(payload);
  decode_or_refuse<tovcall_pbt::commit>(payload);
}

std::vector<std::string> valid_payloads() {
  using namespace tovconf_pbt;
  // Between them these have a token or none, negative pids, an empty string and a request left at
  // its defaults.
  const request_envelope envelopes[] = {
      {.token = "0123456789abcdef", .request = request_set{{"interfaces", "ethernet", "eth0"}}},
      {.request = request_setup_session{.client_pid = -7, .client_user = "u"}},
      {.request = request_aux_set{{"a"}, "script", ""}},
      {.request = request_commit{true, -1, "c", false}},
      {.request = request_confirm{}},
  };
  std::vector<std::string> out;
  for (const auto& envelope : envelopes) {
    pbrt::encoder e;
    encode_pb_request_envelope(envelope, e);
    out.push_back(e.contents());
  }
  pbrt::encoder e;
  tovcall_pbt::encode_pb_commit(
      {.session_id = "s",
       .session_pid = -5,
       .init = tovcall_pbt::status{true, "o"},
       .calls = {{"x", "t", "a", tovcall_pbt::status{false, "r"}}, {.script_name = "y"}}},
      e);
  out.push_back(e.contents());
  return out;
}

TEST(DecoderRobustness, RandomPayloads) {
  // The fixed seed repeats the same payloads on every run with the same standard library, so a
  // failure can be reproduced.
  std::mt19937 random(20240601);
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<int> length(0, 48);
  for (int i = 0; i < 20000; ++i) {
    std::string payload(length(random), '\0');
    for (char& c : payload) c = static_cast<char>(byte(random));
    decode_as_every_top_level_message(payload);
  }
}

TEST(DecoderRobustness, EveryTruncationOfValidPayloads) {
  // Both ends count: a payload of 3 bytes gives 4 prefixes, from the empty one to the whole.
  for (const auto& payload : valid_payloads())
    for (std::size_t n = 0; n <= payload.size(); ++n)
      decode_as_every_top_level_message(payload.substr(0, n));
}

TEST(DecoderRobustness, MutatedValidPayloads) {
  std::mt19937 random(7);
  std::uniform_int_distribution<int> byte(0, 255);
  for (const auto& payload : valid_payloads()) {
    // The upper bound is inclusive, hence the last index. valid_payloads must give no empty
    // string, for which size() - 1 would wrap around to a huge position.
    std::uniform_int_distribution<std::size_t> position(0, payload.size() - 1);
    for (int i = 0; i < 3000; ++i) {
      std::string mutated = payload;
      // One to three writes: i = 0, 1, 2 give 1, 2, 3, then 1 again. Positions may repeat, so
      // fewer bytes may change.
      for (int k = 0; k < 1 + i % 3; ++k)
        mutated[position(random)] = static_cast<char>(byte(random));
      decode_as_every_top_level_message(mutated);
    }
  }
}

}  // namespace
