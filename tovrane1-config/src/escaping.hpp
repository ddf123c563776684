#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

// Backslash escaping of text, by table: the system writes quoted text three slightly different
// ways (the quoted values of the curly text, the JSON rendering of a configuration, the JSON
// writer) and each way is one table here.
namespace tovrane1x::escaping {

// How one byte is written: `size` bytes of `text`, or the byte itself when size is 0.
struct escape {
  char text[7] = {};
  unsigned char size = 0;
};
using table = std::array<escape, 256>;

// Bytes below 32 and 127 that have no letter escape: backslash and three decimal digits,
// or backslash, u, 0, 0 and two lowercase hexadecimal digits.
enum class control_form { decimal, unicode };

constexpr table make_table(control_form controls, bool form_feed_letter) {
  table t{};
  constexpr char hex[] = "0123456789abcdef";
  for (int c = 0; c < 256; ++c) {
    if (c >= 32 && c != 127) continue;
    escape& e = t[static_cast<std::size_t>(c)];
    e.text[0] = '\\';
    if (controls == control_form::decimal) {
      e.text[1] = static_cast<char>('0' + c / 100);
      e.text[2] = static_cast<char>('0' + c / 10 % 10);
      e.text[3] = static_cast<char>('0' + c % 10);
      e.size = 4;
    } else {
      e.text[1] = 'u';
      e.text[2] = '0';
      e.text[3] = '0';
      e.text[4] = hex[c >> 4];
      e.text[5] = hex[c & 15];
      e.size = 6;
    }
  }
  auto letter = [&t](unsigned char c, char l) { t[c] = escape{{'\\', l}, 2}; };
  letter('"', '"');
  letter('\\', '\\');
  letter('\n', 'n');
  letter('\t', 't');
  letter('\r', 'r');
  letter('\b', 'b');
  if (form_feed_letter) letter('\f', 'f');
  return t;
}

// Util.escape_string: control bytes in decimal.
inline constexpr table quoted_text = make_table(control_form::decimal, false);
// The JSON rendering of a configuration: as quoted_text, control bytes as \u00xx.
inline constexpr table rendered_json_text = make_table(control_form::unicode, false);
// The JSON writer: letter escapes for 8, 9, 10, 12, 13, every other control byte as \u00xx.
inline constexpr table json_string = make_table(control_form::unicode, true);

// Length of the text once escaped.
inline std::size_t escaped_size(std::string_view text, const table& t) {
  std::size_t size = 0;
  for (const char c : text) {
    const unsigned char n = t[static_cast<unsigned char>(c)].size;
    size += n == 0 ? 1 : n;
  }
  return size;
}

// Appends the escaped text; runs of unchanged bytes are copied whole.
inline void append(std::string& out, std::string_view text, const table& t) {
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const escape& e = t[static_cast<unsigned char>(text[i])];
    if (e.size == 0) continue;
    out.append(text.data() + run, i - run);
    out.append(e.text, e.size);
    run = i + 1;
  }
  out.append(text.data() + run, text.size() - run);
}

}  // namespace tovrane1x::escaping
