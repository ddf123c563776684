#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

// The protocol-buffer codec shared by both wire protocols: varints, keys, an encoder that fills
// its buffer from the end, a bounded decoder, and the generic encoding, decoding and printing
// of messages described once by a schema (see "Describing messages" below).
namespace tovconf::pbrt {

// What a key announces to follow it, in declaration order.
enum class payload_kind { Varint, Bits32, Bits64, Bytes };

// "Varint", "Bits32", "Bits64" or "Bytes".
std::string_view name_of(payload_kind kind);

enum class decode_error_kind {
  Incomplete,
  Overlong_varint,
  Malformed_field,
  Overflow,
  Unexpected_payload,
  Missing_field,
  Malformed_variant,
};

// The one error of every decoder: a kind with its arguments (a text for Overflow,
// Unexpected_payload, Missing_field and Malformed_variant; the payload kind found for
// Unexpected_payload). what() is the error's text, as Missing_field("client_pid").
class Decode_error : public std::exception {
 public:
  static Decode_error Incomplete();
  static Decode_error Overlong_varint();
  static Decode_error Malformed_field();
  static Decode_error Overflow(std::string text);
  static Decode_error Unexpected_payload(std::string text, payload_kind found);
  static Decode_error Missing_field(std::string text);
  static Decode_error Malformed_variant(std::string text);

  decode_error_kind kind() const noexcept { return kind_; }
  const std::string& text() const noexcept { return text_; }
  std::optional<payload_kind> found() const noexcept { return found_; }
  const char* what() const noexcept override { return description_.c_str(); }

  bool operator==(const Decode_error& other) const {
    return kind_ == other.kind_ && text_ == other.text_ && found_ == other.found_;
  }

 private:
  Decode_error(decode_error_kind kind, std::string text, std::optional<payload_kind> found);

  decode_error_kind kind_;
  std::string text_;
  std::optional<payload_kind> found_;
  std::string description_;
};

// Appends s between double quotes, with a backslash before '"' and '\\', newline, tab,
// carriage return and backspace as \n \t \r \b, and any other byte outside 32..126 as a
// backslash and three decimal digits.
void append_quoted(std::string& out, std::string_view s);

constexpr std::uint32_t wire_type(payload_kind kind) {
  switch (kind) {
    case payload_kind::Varint:
      return 0;
    case payload_kind::Bits64:
      return 1;
    case payload_kind::Bytes:
      return 2;
    case payload_kind::Bits32:
      return 5;
  }
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Encoder

// Collects one message. Every write lands in front of what was written before, so a nested
// message's length is known as soon as its content is complete: one pass, no size pass.
// The first bytes go to a buffer inside the encoder itself: a message of the usual size costs
// no allocation before its contents are taken. A larger one moves to the heap, doubling.
class encoder {
 public:
  static constexpr std::size_t inline_capacity = 256;

  // Room for at least initial_capacity bytes before the first growth.
  explicit encoder(std::size_t initial_capacity = inline_capacity)
      : capacity_(std::max(initial_capacity, inline_capacity)), start_(capacity_) {
    if (capacity_ > inline_capacity) {
      heap_ = std::make_unique_for_overwrite<char[]>(capacity_);
      buffer_ = heap_.get();
    }
  }
  // The buffer may be inside the object.
  encoder(const encoder&) = delete;
  encoder& operator=(const encoder&) = delete;

  void put_varint(std::uint64_t value) {
    if (value < 0x80) {
      *front(1) = static_cast<char>(value);
      return;
    }
    char bytes[10];
    std::size_t n = 0;
    while (value >= 0x80) {
      bytes[n++] = static_cast<char>((value & 0x7F) | 0x80);
      value >>= 7;
    }
    bytes[n++] = static_cast<char>(value);
    std::memcpy(front(n), bytes, n);
  }

  void put_bytes(std::string_view bytes) {
    if (!bytes.empty()) std::memcpy(front(bytes.size()), bytes.data(), bytes.size());
  }

  void put_key(std::uint64_t field_number, payload_kind kind) {
    put_varint(field_number << 3 | wire_type(kind));
  }

  std::size_t size() const noexcept { return capacity_ - start_; }

  // The bytes in wire order, as a copy or in place (valid until the next write).
  std::string contents() const { return std::string(view()); }
  std::string_view view() const noexcept { return {buffer_ + start_, size()}; }

 private:
  // Room for n more bytes in front of the written ones.
  char* front(std::size_t n) {
    if (start_ < n) grow(n);
    start_ -= n;
    return buffer_ + start_;
  }
  void grow(std::size_t n);

  std::size_t capacity_;
  std::size_t start_;
  std::unique_ptr<char[]> heap_;
  char* buffer_ = inline_;
  char inline_[inline_capacity];
};

// ---------------------------------------------------------------------------------------------
// Decoder

struct key {
  std::uint64_t field_number;
  payload_kind kind;
};

// A read-only view of a byte range that is read forward once. Nothing it does reads outside
// its range: every length beyond what remains is Incomplete, whatever its size.
class decoder {
 public:
  explicit decoder(std::string_view bytes)
      : pos_(reinterpret_cast<const unsigned char*>(bytes.data())), end_(pos_ + bytes.size()) {}
  // The bytes must outlive the decoder.
  explicit decoder(std::string&&) = delete;

  bool at_end() const noexcept { return pos_ == end_; }
  std::size_t remaining() const noexcept { return static_cast<std::size_t>(end_ - pos_); }

  // 1 to 10 bytes, least significant group first; the tenth must be 0 or 1.
  std::uint64_t varint() {
    if (pos_ != end_ && *pos_ < 0x80) return *pos_++;
    return long_varint();
  }

  // None at the end of the range: the message is over.
  std::optional<key> next_key() {
    if (at_end()) return std::nullopt;
    const std::uint64_t k = varint();
    return key{k >> 3, kind_of_wire_type(k & 7)};
  }

  // A varint length and the range it announces; the position moves past the range.
  std::string_view length_delimited() { return take(varint()); }

  // Passes over the payload of an undeclared field.
  void skip(payload_kind kind);

  // How many more fields of this number follow the current one (whose payload of this kind
  // is next), counted up to the end of the range or to the first malformed part: a hint for
  // reserving room, never an error.
  std::size_t count_following(std::uint64_t field_number, payload_kind kind) const noexcept;

 private:
  // Out of line: most varints are one byte.
  std::uint64_t long_varint();
  static payload_kind kind_of_wire_type(std::uint64_t wire_type) {
    switch (wire_type) {
      case 0:
        return payload_kind::Varint;
      case 1:
        return payload_kind::Bits64;
      case 2:
        return payload_kind::Bytes;
      case 5:
        return payload_kind::Bits32;
      default:
        throw_malformed_field();
    }
  }
  // Out of line, so that the paths of valid input stay small enough to inline.
  [[noreturn]] static void throw_incomplete();
  [[noreturn]] static void throw_malformed_field();

  std::string_view take(std::uint64_t n) {
    if (n > remaining()) throw_incomplete();
    const auto* start = pos_;
    pos_ += n;
    return {reinterpret_cast<const char*>(start), static_cast<std::size_t>(n)};
  }

  const unsigned char* pos_;
  const unsigned char* end_;
};

// ---------------------------------------------------------------------------------------------
// Describing messages
//
// A message is a plain aggregate whose members hold the field values (the member types give
// the field kinds: std::int32_t, bool, std::string, a described enum, a described message or
// variant; std::optional<...> for an optional field, std::vector<...> for a repeated one,
// anything else is required) and whose static `schema()` gives the name and, in declaration
// order, the number and name of each field. Default member initializers are the defaults.
// An enum is described by an ADL-found `describe(std::type_identity<E>)` giving its name and
// value names (values numbered from 0); a variant of messages likewise, its alternative
// numbered by position from 1.

// Field labels, from the member type.

template <class T>
struct label {
  using value_type = T;
  static constexpr bool required = true;
};
template <class T>
struct label<std::optional<T>> {
  using value_type = T;
  static constexpr bool required = false;
};
template <class T>
struct label<std::vector<T>> {
  using value_type = T;
  static constexpr bool required = false;
};

template <class M, class T>
struct field {
  using member_type = T;
  using value_type = typename label<T>::value_type;
  static constexpr bool required = label<T>::required;

  std::uint64_t number;
  std::string_view name;
  T M::*member;
};
// Spelled out for compilers that deduce no aggregate's arguments (clang before 17).
template <class M, class T>
field(std::uint64_t, std::string_view, T M::*) -> field<M, T>;

template <class... Fields>
struct message_schema {
  std::string_view name;
  std::tuple<Fields...> fields;
};

template <std::size_t N>
struct enum_schema {
  std::string_view name;
  std::array<std::string_view, N> values;
};

template <std::size_t N>
struct variant_schema {
  std::string_view name;
  std::array<std::string_view, N> alternatives;
};

// Builds a message's schema; refuses at compile time fields out of ascending number order,
// and more fields than the decoder's seen-marks hold.
template <class... Fields>
consteval message_schema<Fields...> message(std::string_view name, Fields... fields) {
  if (sizeof...(fields) > 32) throw "at most 32 fields";
  const std::uint64_t numbers[] = {0, fields.number...};
  for (std::size_t i = 1; i < std::size(numbers); ++i)
    if (numbers[i] <= numbers[i - 1]) throw "field numbers must ascend from 1";
  return {name, {fields...}};
}

// A string usable as a template argument, so that messages sharing a layout can be distinct
// types of one template.
template <std::size_t N>
struct fixed_string {
  char chars[N];
  constexpr fixed_string(const char (&s)[N]) { std::copy_n(s, N, chars); }
  constexpr std::string_view view() const { return {chars, N - 1}; }
};

template <class M>
concept described_message = requires {
  M::schema().fields;
};

template <class E>
concept described_enum = std::is_enum_v<E> && requires {
  describe(std::type_identity<E>{});
};

template <class V>
struct is_variant : std::false_type {};
template <class... A>
struct is_variant<std::variant<A...>> : std::true_type {};

template <class V>
concept described_variant = is_variant<V>::value && requires {
  describe(std::type_identity<V>{}).alternatives;
};

template <class M>
constexpr std::size_t field_count = std::tuple_size_v<decltype(M::schema().fields)>;

template <class T>
void encode_value(const T& value, encoder& e);
template <class T>
T decode_value(decoder& d);
template <class T>
void print_value(const T& value, std::string& out);

template <class T>
void encode_field(const T& value, std::uint64_t number, encoder& e);
template <class T>
void encode_field(const std::optional<T>& value, std::uint64_t number, encoder& e);
template <class T>
void encode_field(const std::vector<T>& values, std::uint64_t number, encoder& e);

// ---------------------------------------------------------------------------------------------
// Value kinds

template <class T>
constexpr payload_kind expected_kind() {
  if constexpr (std::is_same_v<T, std::int32_t> || std::is_same_v<T, bool> || std::is_enum_v<T>)
    return payload_kind::Varint;
  else
    return payload_kind::Bytes;
}

std::string unexpected_payload_text(std::string_view message, std::uint64_t field_number);
std::string empty_message_text(std::string_view message);

// A message's fields, appended without a key or length of its own.
template <described_message M>
void encode_message(const M& value, encoder& e) {
  std::apply([&](const auto&... f) { (encode_field(value.*(f.member), f.number, e), ...); },
             M::schema().fields);
}

template <class Fields, class F>
void for_each_field(const Fields& fields, F&& f) {
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (f(I, std::get<I>(fields)), ...);
  }
  (std::make_index_sequence<std::tuple_size_v<Fields>>());
}

template <described_message M>
void decode_fields(M& value, decoder& d);

// A new last element holding the defaults. emplace_back() would value-initialize it, filling
// it with zeros before building its members; initializing it from its first member's default
// value instead (parenthesized aggregate initialization) builds the members only. Compilers
// without that initialization (clang 14, for the fuzz targets) move a braced one in.
template <described_message M>
M& new_element(std::vector<M>& elements) {
  using first = typename std::tuple_element_t<0, decltype(M::schema().fields)>::member_type;
#if defined(__cpp_aggregate_paren_init)
  static_assert(M(first{}) == M{}, "the first member must be the first field, defaulting to {}");
  return elements.emplace_back(first{});
#else
  return elements.emplace_back(M{first{}});
#endif
}

// Room for a repeated field's elements, from the first one on, so that the vector never
// regrows. Only a hint: where forged input announces more than memory can hold, the vector
// grows as the elements come, and the decoding fails as it would have. Kept out of the
// flattened decoders: inlined, its handler slows down every field.
template <class T>
[[gnu::noinline]] void reserve_for_following(std::vector<T>& elements, const decoder& d,
                                             std::uint64_t field_number) {
  try {
    elements.reserve(1 + d.count_following(field_number, expected_kind<T>()));
  } catch (const std::bad_alloc&) {
  }
}

// A field's value replaces what the member held; a repeated field's is appended. Strings and
// the elements of repeated messages are decoded where they are kept, not moved there.
template <class T>
void store(T& member, decoder& d, std::uint64_t) {
  // Built afresh rather than assigned: a new string is the quicker of the two.
  if constexpr (std::is_same_v<T, std::string>)
    member = std::string(d.length_delimited());
  else
    member = decode_value<T>(d);
}
template <class T>
void store(std::optional<T>& member, decoder& d, std::uint64_t) {
  if constexpr (std::is_same_v<T, std::string>) {
    member.emplace(d.length_delimited());
  } else if constexpr (described_message<T>) {
    decoder nested(d.length_delimited());
    decode_fields(member.emplace(), nested);
  } else {
    member = decode_value<T>(d);
  }
}
template <class T>
void store(std::vector<T>& member, decoder& d, std::uint64_t field_number) {
  if (member.empty()) reserve_for_following(member, d, field_number);
  if constexpr (std::is_same_v<T, std::string>) {
    member.emplace_back(d.length_delimited());
  } else if constexpr (described_message<T>) {
    decoder nested(d.length_delimited());
    decode_fields(new_element(member), nested);
  } else {
    member.push_back(decode_value<T>(d));
  }
}

template <class F, class T>
void decode_field(const F& f, T& member, key k, decoder& d, std::string_view message) {
  if (k.kind != expected_kind<typename F::value_type>())
    throw Decode_error::Unexpected_payload(unexpected_payload_text(message, f.number), k.kind);
  store(member, d, f.number);
}

// Reads fields into a value holding the defaults until the decoder's end, then checks the
// required ones, last declared first. Flattened: with the decoding of every field and nested
// message inlined, the decoder's position stays in registers.
template <described_message M>
[[gnu::flatten]] void decode_fields(M& value, decoder& d) {
  static constexpr auto schema = M::schema();
  if constexpr (field_count<M> == 0) {
    if (auto k = d.next_key())
      throw Decode_error::Unexpected_payload(empty_message_text(schema.name), k->kind);
  } else {
    std::uint32_t seen = 0;
    while (auto k = d.next_key()) {
      bool declared = false;
      for_each_field(schema.fields, [&](std::size_t i, const auto& f) {
        if (f.number != k->field_number) return;
        declared = true;
        decode_field(f, value.*(f.member), *k, d, schema.name);
        seen |= 1u << i;
      });
      if (!declared) d.skip(k->kind);
    }
    const std::string_view* missing = nullptr;
    for_each_field(schema.fields, [&](std::size_t i, const auto& f) {
      if (f.required && !(seen >> i & 1)) missing = &f.name;
    });
    if (missing) throw Decode_error::Missing_field(std::string(*missing));
  }
}

template <described_message M>
M decode_message(decoder& d) {
  M value{};
  decode_fields(value, d);
  return value;
}

template <described_variant V>
void encode_variant(const V& value, encoder& e) {
  std::visit(
      [&](const auto& alternative) {
        const std::size_t before = e.size();
        encode_message(alternative, e);
        e.put_varint(e.size() - before);
        e.put_key(value.index() + 1, payload_kind::Bytes);
      },
      value);
}

template <class V, std::size_t I>
V decode_alternative(decoder& d) {
  using A = std::variant_alternative_t<I, V>;
  if constexpr (field_count<A> == 0) {
    // An alternative without payload is its key and a zero length.
    if (d.varint() != 0) throw Decode_error::Incomplete();
    return V(std::in_place_index<I>);
  } else {
    decoder nested(d.length_delimited());
    return V(std::in_place_index<I>, decode_message<A>(nested));
  }
}

template <class V, std::size_t... I>
constexpr auto alternative_decoders(std::index_sequence<I...>) {
  return std::array<V (*)(decoder&), sizeof...(I)>{&decode_alternative<V, I>...};
}

// The first alternative found is the value; undeclared fields before it are skipped and the
// wire type of its key is not looked at.
template <described_variant V>
V decode_variant(decoder& d) {
  static constexpr auto decoders =
      alternative_decoders<V>(std::make_index_sequence<std::variant_size_v<V>>());
  while (auto k = d.next_key()) {
    if (k->field_number >= 1 && k->field_number <= decoders.size())
      return decoders[k->field_number - 1](d);
    d.skip(k->kind);
  }
  throw Decode_error::Malformed_variant(std::string(describe(std::type_identity<V>{}).name));
}

template <described_enum E>
E decode_enum(decoder& d) {
  static constexpr auto schema = describe(std::type_identity<E>{});
  const std::uint64_t number = d.varint();
  if (number >= schema.values.size())
    throw Decode_error::Malformed_variant(std::string(schema.name));
  return static_cast<E>(number);
}

template <class T>
void encode_value(const T& value, encoder& e) {
  if constexpr (std::is_same_v<T, std::int32_t>) {
    e.put_varint(static_cast<std::uint64_t>(static_cast<std::int64_t>(value)));
  } else if constexpr (std::is_same_v<T, bool>) {
    e.put_varint(value ? 1 : 0);
  } else if constexpr (std::is_enum_v<T>) {
    e.put_varint(static_cast<std::uint64_t>(value));
  } else if constexpr (std::is_same_v<T, std::string>) {
    e.put_bytes(value);
    e.put_varint(value.size());
  } else {
    const std::size_t before = e.size();
    if constexpr (described_variant<T>)
      encode_variant(value, e);
    else
      encode_message(value, e);
    e.put_varint(e.size() - before);
  }
}

template <class T>
T decode_value(decoder& d) {
  if constexpr (std::is_same_v<T, std::int32_t>) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(d.varint()));
  } else if constexpr (std::is_same_v<T, bool>) {
    switch (d.varint()) {
      case 0:
        return false;
      case 1:
        return true;
      default:
        throw Decode_error::Overflow("");
    }
  } else if constexpr (std::is_enum_v<T>) {
    return decode_enum<T>(d);
  } else if constexpr (std::is_same_v<T, std::string>) {
    return std::string(d.length_delimited());
  } else {
    decoder nested(d.length_delimited());
    if constexpr (described_variant<T>)
      return decode_variant<T>(nested);
    else
      return decode_message<T>(nested);
  }
}

template <class T>
void encode_field(const T& value, std::uint64_t number, encoder& e) {
  encode_value(value, e);
  e.put_key(number, expected_kind<T>());
}
template <class T>
void encode_field(const std::optional<T>& value, std::uint64_t number, encoder& e) {
  if (value) encode_field(*value, number, e);
}
// Last element first, so that the elements reach the wire in sequence order.
template <class T>
void encode_field(const std::vector<T>& values, std::uint64_t number, encoder& e) {
  for (auto it = values.rbegin(); it != values.rend(); ++it) encode_field(*it, number, e);
}

// ---------------------------------------------------------------------------------------------
// Diagnostic printing

template <class T>
void print_field(const T& value, std::string& out);
template <class T>
void print_field(const std::optional<T>& value, std::string& out);
template <class T>
void print_field(const std::vector<T>& values, std::string& out);

template <class T>
void print_value(const T& value, std::string& out) {
  if constexpr (std::is_same_v<T, std::int32_t>) {
    out += std::to_string(value);
  } else if constexpr (std::is_same_v<T, bool>) {
    out += value ? "true" : "false";
  } else if constexpr (std::is_enum_v<T>) {
    out += describe(std::type_identity<T>{}).values[static_cast<std::size_t>(value)];
  } else if constexpr (std::is_same_v<T, std::string>) {
    append_quoted(out, value);
  } else if constexpr (described_variant<T>) {
    std::visit(
        [&](const auto& alternative) {
          out += describe(std::type_identity<T>{}).alternatives[value.index()];
          if constexpr (field_count < std::remove_cvref_t < decltype(alternative) >>> 0) {
            out += '(';
            print_value(alternative, out);
            out += ')';
          }
        },
        value);
  } else {
    static constexpr auto schema = T::schema();
    out += schema.name;
    out += '{';
    for_each_field(schema.fields, [&](std::size_t i, const auto& f) {
      if (i > 0) out += ", ";
      out += f.name;
      out += ": ";
      print_field(value.*(f.member), out);
    });
    out += '}';
  }
}

template <class T>
void print_field(const T& value, std::string& out) {
  print_value(value, out);
}
template <class T>
void print_field(const std::optional<T>& value, std::string& out) {
  if (value)
    print_value(*value, out);
  else
    out += "absent";
}
template <class T>
void print_field(const std::vector<T>& values, std::string& out) {
  out += '[';
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ", ";
    print_value(values[i], out);
  }
  out += ']';
}

// ---------------------------------------------------------------------------------------------
// Entry points for any described type: enums as a bare varint, messages as their fields,
// variants as their one alternative.

template <class T>
void encode(const T& value, encoder& e) {
  if constexpr (std::is_enum_v<T>)
    encode_value(value, e);
  else if constexpr (described_variant<T>)
    encode_variant(value, e);
  else
    encode_message(value, e);
}

template <class T>
T decode(decoder& d) {
  if constexpr (std::is_enum_v<T>)
    return decode_enum<T>(d);
  else if constexpr (described_variant<T>)
    return decode_variant<T>(d);
  else
    return decode_message<T>(d);
}

template <class T>
std::string print(const T& value) {
  std::string out;
  print_value(value, out);
  return out;
}

}  // namespace tovconf::pbrt

// The named functions of one type, forwarding to the generic ones: default_<type> (a builder
// taking any subset of the fields), encode_pb_<type>, decode_pb_<type> and pp_<type>.
#define TOVCONF_PB_DECLARE_CODEC(type)                                   \
  void encode_pb_##type(const type& value, ::tovconf::pbrt::encoder& e); \
  type decode_pb_##type(::tovconf::pbrt::decoder& d);                    \
  std::string pp_##type(const type& value)

#define TOVCONF_PB_DECLARE_MESSAGE(type) \
  type default_##type(type fields = {}); \
  TOVCONF_PB_DECLARE_CODEC(type)

// Enums and variants: the builder gives the default value.
#define TOVCONF_PB_DECLARE_VALUE(type) \
  type default_##type();               \
  TOVCONF_PB_DECLARE_CODEC(type)

#define TOVCONF_PB_DEFINE_CODEC(type)                                     \
  void encode_pb_##type(const type& value, ::tovconf::pbrt::encoder& e) { \
    ::tovconf::pbrt::encode(value, e);                                    \
  }                                                                       \
  type decode_pb_##type(::tovconf::pbrt::decoder& d) {                    \
    return ::tovconf::pbrt::decode<type>(d);                              \
  }                                                                       \
  std::string pp_##type(const type& value) {                              \
    return ::tovconf::pbrt::print(value);                                 \
  }

#define TOVCONF_PB_DEFINE_MESSAGE(type) \
  type default_##type(type fields) {    \
    return fields;                      \
  }                                     \
  TOVCONF_PB_DEFINE_CODEC(type)

#define TOVCONF_PB_DEFINE_VALUE(type) \
  type default_##type() {             \
    return {};                        \
  }                                   \
  TOVCONF_PB_DEFINE_CODEC(type)
