#include "json.hpp"

#include <algorithm>
#include <charconv>
#include <optional>
#include <vector>

#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>

#include "escaping.hpp"

namespace tovrane1x::json {

void append_string(std::string& out, std::string_view s) {
  out += '"';
  escaping::append(out, s, escaping::json_string);
  out += '"';
}

void writer::before_value() {
  if (need_comma_) out_ += ',';
  need_comma_ = true;
}

writer& writer::begin_object() {
  before_value();
  out_ += '{';
  need_comma_ = false;
  return *this;
}

writer& writer::end_object() {
  out_ += '}';
  need_comma_ = true;
  return *this;
}

writer& writer::begin_array() {
  before_value();
  out_ += '[';
  need_comma_ = false;
  return *this;
}

writer& writer::end_array() {
  out_ += ']';
  need_comma_ = true;
  return *this;
}

writer& writer::key(std::string_view k) {
  before_value();
  append_string(out_, k);
  out_ += ':';
  need_comma_ = false;
  return *this;
}

writer& writer::string(std::string_view s) {
  before_value();
  append_string(out_, s);
  return *this;
}

writer& writer::string_or_null(const std::optional<std::string>& s) {
  return s ? string(*s) : null();
}

writer& writer::boolean(bool b) {
  before_value();
  out_ += b ? "true" : "false";
  return *this;
}

writer& writer::null() {
  before_value();
  out_ += "null";
  return *this;
}

writer& writer::integer(std::int64_t i) {
  before_value();
  out_ += std::to_string(i);
  return *this;
}

writer& writer::raw(std::string_view json_text) {
  before_value();
  out_ += json_text;
  return *this;
}

namespace {

void write_number(writer& w, const value& v) {
  if (v.IsInt64()) {
    w.integer(v.GetInt64());
  } else if (v.IsUint64()) {
    w.raw(std::to_string(v.GetUint64()));
  } else {
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, v.GetDouble()).ptr;
    w.raw(std::string_view(text, static_cast<std::size_t>(end - text)));
  }
}

void write_scalar(writer& w, const value& v) {
  if (v.IsString()) {
    w.string(string_of(v));
  } else if (v.IsBool()) {
    w.boolean(v.GetBool());
  } else if (v.IsNull()) {
    w.null();
  } else {
    write_number(w, v);
  }
}

// An object or array being written, and the index of its next member or element.
struct open_container {
  const value* container;
  rapidjson::SizeType next;
};

}  // namespace

// Iterative, like the parser: nesting depth costs heap, not stack.
std::string compact_text(const value& root) {
  writer w;
  std::vector<open_container> open;
  const value* pending = &root;
  for (;;) {
    if (pending) {
      if (pending->IsObject()) {
        w.begin_object();
        open.push_back({pending, 0});
      } else if (pending->IsArray()) {
        w.begin_array();
        open.push_back({pending, 0});
      } else {
        write_scalar(w, *pending);
      }
      pending = nullptr;
    }
    if (open.empty()) return std::move(w).str();
    open_container& top = open.back();
    const value& c = *top.container;
    if (c.IsObject() && top.next < c.MemberCount()) {
      const auto member = c.MemberBegin() + top.next++;
      w.key(string_of(member->name));
      pending = &member->value;
    } else if (c.IsArray() && top.next < c.Size()) {
      pending = &c[top.next++];
    } else {
      if (c.IsObject()) {
        w.end_object();
      } else {
        w.end_array();
      }
      open.pop_back();
    }
  }
}

namespace {

std::string parse_error_text(rapidjson::ParseErrorCode code, std::size_t offset,
                             std::string_view text) {
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return "Line " + std::to_string(line) + ", byte " + std::to_string(offset - line_start) + ": " +
         rapidjson::GetParseError_En(code);
}

// Parses the whole text into doc; the error text, if any. The parser takes a NUL byte for
// the end of its input, so it must have stopped at the real end.
template <unsigned Flags>
std::optional<std::string> parse_whole(rapidjson::Document& doc, std::string_view text) {
  rapidjson::MemoryStream in(text.data(), text.size());
  doc.ParseStream<Flags, rapidjson::UTF8<>>(in);
  if (doc.HasParseError()) return parse_error_text(doc.GetParseError(), doc.GetErrorOffset(), text);
  if (in.Tell() != text.size())
    return parse_error_text(rapidjson::kParseErrorDocumentRootNotSingular, in.Tell(), text);
  return std::nullopt;
}

// The deepest nesting of brackets and braces outside strings. Up to the first syntax error
// the parser sees the same strings, so it never nests deeper than this.
std::size_t bracket_depth(std::string_view text) {
  std::size_t depth = 0;
  std::size_t deepest = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;  // the escaped byte
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

std::string too_deep(std::size_t max_depth) {
  return "Nesting deeper than " + std::to_string(max_depth) + " levels";
}

}  // namespace

result<document> parse(std::string_view text) {
  document d;
  // Iterative parsing: nesting depth costs heap, not stack.
  if (auto error = parse_whole<rapidjson::kParseIterativeFlag>(d.doc_, text))
    return fail(std::move(*error));
  return d;
}

namespace detail {

std::string bounded_reading_error(std::string_view text, std::size_t max_depth,
                                  rapidjson::ParseErrorCode code, std::size_t offset) {
  // A text too deep is refused as such wherever it goes wrong, as the whole text was scanned
  // for depth before the document reader ran.
  if (bracket_depth(text) > max_depth) return too_deep(max_depth);
  return parse_error_text(code, offset, text);
}

}  // namespace detail

value_builder::value_builder() : allocator_(first_chunk_, sizeof first_chunk_) {}

void value_builder::clear() noexcept {
  values_.clear();
  open_ = 0;
  allocator_.Clear();
}

void value_builder::EndObject(rapidjson::SizeType members) {
  value object(rapidjson::kObjectType);
  const auto first = values_.end() - 2 * static_cast<std::ptrdiff_t>(members);
  for (auto it = first; it != values_.end(); it += 2) object.AddMember(it[0], it[1], allocator_);
  values_.erase(first, values_.end());
  values_.push_back(std::move(object));
  --open_;
}

void value_builder::EndArray(rapidjson::SizeType elements) {
  value array(rapidjson::kArrayType);
  array.Reserve(elements, allocator_);
  const auto first = values_.end() - static_cast<std::ptrdiff_t>(elements);
  for (auto it = first; it != values_.end(); ++it) array.PushBack(*it, allocator_);
  values_.erase(first, values_.end());
  values_.push_back(std::move(array));
  --open_;
}

result<document> parse_bounded(std::string_view text, std::size_t max_depth) {
  if (bracket_depth(text) > max_depth) return fail(too_deep(max_depth));
  document d;
  if (auto error = parse_whole<rapidjson::kParseDefaultFlags>(d.doc_, text))
    return fail(std::move(*error));
  return d;
}

}  // namespace tovrane1x::json
