// The clients' decoder of the daemon's answers.
#include "decode_round_trip.hpp"
#include "tovconf_pbt.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return tovfuzz::decode_round_trip<tovconf::tovconf_pbt::response>(data, size);
}
