#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <rapidjson/document.h>

#include "result.hpp"

// The system's one JSON writer (compact, with its own exact string escaping) and its reader
// (RapidJSON: strings are byte strings, NUL allowed, no UTF-8 check).
namespace tovrane1x::json {

// Appends s as a JSON string: backslash before '"' and '\\'; bytes 8, 9, 10, 12, 13 as
// letter escapes; other bytes below 32 and 127 as \u00xx; every other byte unchanged.
void append_string(std::string& out, std::string_view s);

// Compact writer; commas are placed by the writer.
class writer {
 public:
  writer& begin_object();
  writer& end_object();
  writer& begin_array();
  writer& end_array();
  writer& key(std::string_view k);
  writer& string(std::string_view s);
  writer& boolean(bool b);
  writer& null();
  writer& integer(std::int64_t i);
  // A value already rendered as JSON text.
  writer& raw(std::string_view json_text);

  const std::string& str() const& noexcept { return out_; }
  std::string str() && noexcept { return std::move(out_); }

 private:
  void before_value();
  std::string out_;
  bool need_comma_ = false;
};

using value = rapidjson::Value;

// A parsed document; owns every value reachable from root().
class document {
 public:
  const value& root() const noexcept { return doc_; }

 private:
  friend result<document> parse(std::string_view text);
  friend result<document> parse_bounded(std::string_view text, std::size_t max_depth);
  rapidjson::Document doc_;
};

// Any parsed value written back as compact JSON text by the system's writer.
std::string compact_text(const value& v);

// The whole text must be one JSON value (surrounding whitespace allowed).
result<document> parse(std::string_view text);

// As parse, but text nesting arrays and objects deeper than max_depth is refused; within
// that bound the faster recursive parser is safe to use.
result<document> parse_bounded(std::string_view text, std::size_t max_depth);

// Collects the members of a record object into `found`, by the position of their key in
// `keys`; a key given twice counts with its later value and a missing one stays nullptr.
// False when v is not an object or holds a key that is not in `keys`.
template <std::size_t N>
bool record_members(const value& v, const std::array<std::string_view, N>& keys,
                    std::array<const value*, N>& found) {
  found.fill(nullptr);
  if (!v.IsObject()) return false;
  for (auto it = v.MemberBegin(); it != v.MemberEnd(); ++it) {
    const std::string_view name(it->name.GetString(), it->name.GetStringLength());
    std::size_t i = 0;
    while (i < N && keys[i] != name) ++i;
    if (i == N) return false;
    found[i] = &it->value;
  }
  return true;
}

inline std::string_view string_of(const value& v) {
  return std::string_view(v.GetString(), v.GetStringLength());
}

}  // namespace tovrane1x::json
