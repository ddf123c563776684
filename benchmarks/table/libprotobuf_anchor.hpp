#pragma once

#include <string>

#include "messages.hpp"
#include "table/tovcall_pbt.pb.h"
#include "table/tovconf_pbt.pb.h"
#include "tovcall_pbt.hpp"
#include "tovconf_pbt.hpp"

// Our messages as libprotobuf's generated classes for the same schema, and the proof that
// both codecs agree on a value before their speeds are compared.
namespace bench {

// The envelope of a Set request (no other alternative is benchmarked).
anchor::tovconf_pbt::request_envelope to_libprotobuf(
    const tovconf::tovconf_pbt::request_envelope& value);
anchor::tovcall_pbt::commit to_libprotobuf(const tovconf::tovcall_pbt::commit& value);

// Empty when both encodings have the same length and each codec decodes the other's bytes to
// the value; otherwise what differs. The order of the fields differs by design: ours writes
// them last declared first.
template <class T>
std::string disagreement(const T& value) {
  const auto message = to_libprotobuf(value);
  const std::string ours = encoded(value);
  const std::string theirs = message.SerializeAsString();
  if (ours.size() != theirs.size())
    return "lengths differ: " + std::to_string(ours.size()) + " and " +
           std::to_string(theirs.size()) + " bytes";
  tovconf::pbrt::decoder d(theirs);
  if (tovconf::pbrt::decode<T>(d) != value) return "libprotobuf's bytes decode to another value";
  decltype(to_libprotobuf(value)) parsed;
  if (!parsed.ParseFromString(ours) || parsed.SerializeAsString() != theirs)
    return "libprotobuf reads our bytes as another value";
  return "";
}

}  // namespace bench
