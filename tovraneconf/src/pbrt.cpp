/*
 * Holds the non-template half of the codec: error texts, growth of the encoder's buffer,
 * multi-byte varints and skipping of undeclared fields. The header's templates call in here for
 * the slower or rarer cases and keep the short paths inline. Each decoding failure becomes a
 * Decode_error made by one of its named factories, which composes the full text at once, so what()
 * only hands back a stored string. The encoder's written bytes sit at the end of its buffer, while
 * a decoder moves a position forward through a range it does not own.
 */
#include "pbrt.hpp"

#include <cstdio>

namespace tovconf::pbrt {

std::string_view name_of(payload_kind kind) {
  switch (kind) {
    case payload_kind::Varint:
      return "Varint";
    case payload_kind::Bits32:
      return "Bits32";
    case payload_kind::Bits64:
      return "Bits64";
    case payload_kind::Bytes:
      return "Bytes";
  }
  return "";
}

void append_quoted(std::string& out, std::string_view s) {
  out += '"';
  for (const char c : s) {
    switch (c) {
      case '"':
      case '\\':
        out += '\\';
        out += c;
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\b':
        out += "\\b";
        break;
      default: {
        // Plain char may be signed: without the cast, byte 233 would be negative and print as a
        // huge number instead of \233.
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 32 && byte <= 126) {
          out += c;
        } else {
          // A backslash, three digits and the terminating zero; the padding turns byte 7 into
          // \007.
          char digits[5];
          std::snprintf(digits, sizeof digits, "\\%03u", byte);
          out += digits;
        }
      }
    }
  }
  out += '"';
}

namespace {

// The text is quoted and escaped, with the payload kind after it when there is one, as in
// Overflow("") or Unexpected_payload("Message(M), field(3)", Varint).
std::string describe_error(decode_error_kind kind, const std::string& text,
                           std::optional<payload_kind> found) {
  const auto with_text = [&](std::string_view name) {
    std::string out(name);
    out += '(';
    append_quoted(out, text);
    if (found) {
      out += ", ";
      out += name_of(*found);
    }
    out += ')';
    return out;
  };
  switch (kind) {
    case decode_error_kind::Incomplete:
      return "Incomplete";
    case decode_error_kind::Overlong_varint:
      return "Overlong_varint";
    case decode_error_kind::Malformed_field:
      return "Malformed_field";
    case decode_error_kind::Overflow:
      return with_text("Overflow");
    case decode_error_kind::Unexpected_payload:
      return with_text("Unexpected_payload");
    case decode_error_kind::Missing_field:
      return with_text("Missing_field");
    case decode_error_kind::Malformed_variant:
      return with_text("Malformed_variant");
  }
  return "";
}

}  // namespace

// The description is built from the members, not the parameters, because text has been moved from
// by then. This relies on description_ being declared last in the class.
Decode_error::Decode_error(decode_error_kind kind, std::string text,
                           std::optional<payload_kind> found)
    : kind_(kind),
      text_(std::move(text)),
      found_(found),
      description_(describe_error(kind_, text_, found_)) {}

Decode_error Decode_error::Incomplete() {
  return {decode_error_kind::Incomplete, "", {}};
}
Decode_error Decode_error::Overlong_varint() {
  return {decode_error_kind::Overlong_varint, "", {}};
}
Decode_error Decode_error::Malformed_field() {
  return {decode_error_kind::Malformed_field, "", {}};
}
Decode_error Decode_error::Overflow(std::string text) {
  return {decode_error_kind::Overflow, std::move(text), {}};
}
Decode_error Decode_error::Unexpected_payload(std::string text, payload_kind found) {
  return {decode_error_kind::Unexpected_payload, std::move(text), found};
}
Decode_error Decode_error::Missing_field(std::string text) {
  return {decode_error_kind::Missing_field, std::move(text), {}};
}
Decode_error Decode_error::Malformed_variant(std::string text) {
  return {decode_error_kind::Malformed_variant, std::move(text), {}};
}

// Called by front() when fewer than n bytes are free before start_. With 250 of 256 bytes used and
// n = 10, the capacity becomes 512 and start_ 262, leaving room for the 10.
void encoder::grow(std::size_t n) {
  const std::size_t used = size();
  // Doubling alone may not hold one large write, hence the second bound.
  const std::size_t capacity = std::max(capacity_ * 2, used + n);
  auto heap = std::make_unique_for_overwrite<char[]>(capacity);
  // The copy must come before heap_ is replaced, since buffer_ may point into the old block. It
  // goes to the end of the new one, keeping the free room in front.
  std::memcpy(heap.get() + capacity - used, buffer_ + start_, used);
  heap_ = std::move(heap);
  buffer_ = heap_.get();
  start_ = capacity - used;
  capacity_ = capacity;
}

// Also reached from varint() at the end of the range, where it throws Incomplete. The bytes AC 02
// give 0x2C + (2 << 7) = 300.
std::uint64_t decoder::long_varint() {
  std::uint64_t value = 0;
  for (int i = 0; i < 10; ++i) {
    if (at_end()) throw Decode_error::Incomplete();
    const std::uint64_t byte = *pos_++;
    // Nine groups fill 63 bits, so the tenth byte has one bit left to give; a continuation bit
    // there is refused too.
    if (i == 9 && byte > 1) throw Decode_error::Overlong_varint();
    value |= (byte & 0x7F) << (7 * i);
    if (byte < 0x80) return value;
  }
  throw Decode_error::Overlong_varint();
}

void decoder::throw_incomplete() {
  throw Decode_error::Incomplete();
}
void decoder::throw_malformed_field() {
  throw Decode_error::Malformed_field();
}

void decoder::skip(payload_kind kind) {
  switch (kind) {
    case payload_kind::Varint:
      // Any number of bytes up to the first one without the continuation bit.
      while (true) {
        if (at_end()) throw Decode_error::Incomplete();
        if (*pos_++ < 0x80) return;
      }
    case payload_kind::Bits32:
      take(4);
      return;
    case payload_kind::Bits64:
      take(8);
      return;
    case payload_kind::Bytes:
      length_delimited();
      return;
  }
}

// Works on a copy, so the caller's position stays put. Fields numbered 3, 5, 3 after the current
// payload give 2 for number 3, whatever their wire types, and a field whose payload is cut short
// still counts.
std::size_t decoder::count_following(std::uint64_t field_number, payload_kind kind) const noexcept {
  decoder ahead = *this;
  std::size_t count = 0;
  try {
    ahead.skip(kind);
    while (const auto k = ahead.next_key()) {
      if (k->field_number == field_number) ++count;
      ahead.skip(k->kind);
    }
  } catch (const Decode_error&) {
    // The decoding proper reports it where it comes to it.
  }
  return count;
}

std::string unexpected_payload_text(std::string_view message, std::uint64_t field_number) {
  return "Message(" + std::string(message) + "), field(" + std::to_string(field_number) + ")";
}

std::string empty_message_text(std::string_view message) {
  return "Unexpected fields in empty message(" + std::string(message) + ")";
}

}  // namespace tovconf::pbrt
