// The daemon's decoder of the commit service's answer.
#include "decode_round_trip.hpp"
#include "tovcall_pbt.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return tovfuzz::decode_round_trip<tovconf::tovcall_pbt::commit>(data, size);
}
