#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <rapidjson/document.h>
#include <rapidjson/reader.h>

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
  // The string, or null when absent.
  writer& string_or_null(const std::optional<std::string>& s);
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

namespace detail {

// Why an event reading of the text stopped at `offset`, worded as parse_bounded words it.
std::string bounded_reading_error(std::string_view text, std::size_t max_depth,
                                  rapidjson::ParseErrorCode code, std::size_t offset);

// Passes the events on, refusing to open a level below max_depth.
template <class Handler>
struct depth_bound {
  Handler& to;
  std::size_t max_depth;
  std::size_t depth = 0;

  bool Null() { return to.Null(); }
  bool Bool(bool b) { return to.Bool(b); }
  bool Int(int i) { return to.Int(i); }
  bool Uint(unsigned u) { return to.Uint(u); }
  bool Int64(std::int64_t i) { return to.Int64(i); }
  bool Uint64(std::uint64_t u) { return to.Uint64(u); }
  bool Double(double d) { return to.Double(d); }
  bool RawNumber(const char* s, rapidjson::SizeType n, bool copy) {
    return to.RawNumber(s, n, copy);
  }
  bool String(const char* s, rapidjson::SizeType n, bool copy) { return to.String(s, n, copy); }
  bool Key(const char* s, rapidjson::SizeType n, bool copy) { return to.Key(s, n, copy); }
  bool StartObject() { return ++depth <= max_depth && to.StartObject(); }
  bool EndObject(rapidjson::SizeType members) {
    --depth;
    return to.EndObject(members);
  }
  bool StartArray() { return ++depth <= max_depth && to.StartArray(); }
  bool EndArray(rapidjson::SizeType elements) {
    --depth;
    return to.EndArray(elements);
  }
};

}  // namespace detail

// Reads the text event by event into the handler (RapidJSON's reader interface) instead of
// building a document: the same outcome and error texts as parse_bounded, with the depth
// bound checked as each level opens. The error text, if any.
//
// The reader decodes a copy of the text in place and hands each string on from there, which
// costs less than copying every string once more; the error texts need the text as it was.
template <class Handler>
std::optional<std::string> read_bounded(std::string_view text, std::size_t max_depth,
                                        Handler& handler) {
  detail::depth_bound<Handler> bounded{handler, max_depth};
  rapidjson::Reader reader;
  std::string decoded(text);
  rapidjson::InsituStringStream in(decoded.data());
  const rapidjson::ParseResult r = reader.Parse<rapidjson::kParseInsituFlag>(in, bounded);
  if (r.IsError()) return detail::bounded_reading_error(text, max_depth, r.Code(), r.Offset());
  // The reader takes a NUL byte for the end of its input.
  if (in.Tell() != text.size())
    return detail::bounded_reading_error(text, max_depth,
                                         rapidjson::kParseErrorDocumentRootNotSingular, in.Tell());
  return std::nullopt;
}

// Builds one value from the events of a text read event by event, for the part of it that a
// reader wants as a document. Reused from value to value.
class value_builder {
 public:
  value_builder();

  // Whether a value is being built: after its first event, until its last.
  bool building() const noexcept { return open_ > 0; }
  // Whether the last event completed the value, which is then the result.
  bool complete() const noexcept { return open_ == 0 && values_.size() == 1; }
  const value& result() const noexcept { return values_.front(); }
  // Forgets the value and frees what it held.
  void clear() noexcept;

  void Null() { values_.emplace_back(); }
  void Bool(bool b) { values_.emplace_back(b); }
  void Int(int i) { values_.emplace_back(i); }
  void Uint(unsigned u) { values_.emplace_back(u); }
  void Int64(std::int64_t i) { values_.emplace_back(i); }
  void Uint64(std::uint64_t u) { values_.emplace_back(u); }
  void Double(double d) { values_.emplace_back(d); }
  void String(const char* s, rapidjson::SizeType n) { values_.emplace_back(s, n, allocator_); }
  void Key(const char* s, rapidjson::SizeType n) { String(s, n); }
  void StartObject() { ++open_; }
  void EndObject(rapidjson::SizeType members);
  void StartArray() { ++open_; }
  void EndArray(rapidjson::SizeType elements);

 private:
  // Small values fit here and cost no allocation. The allocator keeps its own records at the
  // front of the chunk, so the chunk is aligned for them.
  alignas(std::max_align_t) char first_chunk_[4096];
  rapidjson::MemoryPoolAllocator<> allocator_;
  // The finished values and keys of the open containers, innermost last.
  std::vector<value> values_;
  std::size_t open_ = 0;
};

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
