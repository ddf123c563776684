// The daemon's decoder of every client request.
#include "decode_round_trip.hpp"
#include "tovconf_pbt.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return tovfuzz::decode_round_trip<tovconf::tovconf_pbt::request_envelope>(data, size);
}
