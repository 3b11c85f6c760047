// Number and text formatting shared by the panel's reports and logs.
#pragma once

#include <cstdio>
#include <sstream>
#include <string>
#include <string_view>

inline std::string hex(unsigned long long value) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%llX", value);
  return text;
}

// The length of the well-formed UTF-8 sequence at text[at], or 0 when the
// byte there starts none (a stray continuation, an overlong form, a
// surrogate, past U+10FFFF or cut short).
inline std::size_t utf8_sequence_length(const std::string& text, std::size_t at) {
  const auto octet = [&](std::size_t i) {
    return at + i < text.size() ? static_cast<unsigned char>(text[at + i]) : 0u;
  };
  const unsigned lead = octet(0);
  if (lead < 0x80) {
    return 1;
  }
  std::size_t length = 0;
  unsigned low = 0x80, high = 0xBF;  // the second byte's range
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    low = lead == 0xE0 ? 0xA0 : 0x80;
    high = lead == 0xED ? 0x9F : 0xBF;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    low = lead == 0xF0 ? 0x90 : 0x80;
    high = lead == 0xF4 ? 0x8F : 0xBF;
  } else {
    return 0;
  }
  if (octet(1) < low || octet(1) > high) {
    return 0;
  }
  for (std::size_t i = 2; i < length; ++i) {
    if (octet(i) < 0x80 || octet(i) > 0xBF) {
      return 0;
    }
  }
  return length;
}

// Whether the character at `at`, a UTF-8 sequence of `length` bytes, is
// one of the C1 controls (U+0080 to U+009F), which a terminal obeys.
inline bool is_c1_control(const std::string& text, std::size_t at, std::size_t length) {
  return length == 2 && static_cast<unsigned char>(text[at]) == 0xC2 &&
         static_cast<unsigned char>(text[at + 1]) < 0xA0;
}

namespace text_detail {

// Text with every control byte (the line feed too, unless `keep_line_feeds`),
// the C1 controls and bytes of no UTF-8 character escaped as \xNN, up to
// `limit` bytes printed; `at` ends where the text was cut.
inline std::string escaped(const std::string& text, std::size_t limit, bool keep_line_feeds,
                           std::size_t& at) {
  std::string out;
  at = 0;
  while (at < text.size()) {
    const auto c = static_cast<unsigned char>(text[at]);
    const std::size_t length = utf8_sequence_length(text, at);
    const bool escape = length == 0 || is_c1_control(text, at, length) ||
                        (c < 0x20 && !(keep_line_feeds && c == '\n')) || c == 0x7F;
    if (out.size() + (escape ? 4 : length) > limit) {
      break;
    }
    if (escape) {
      char byte[8];
      std::snprintf(byte, sizeof byte, "\\x%02X", c);
      out += byte;
      ++at;
    } else {
      out.append(text, at, length);
      at += length;
    }
  }
  return out;
}

}  // namespace text_detail

// Text from a file, a module or the command line as a message quotes it:
// control bytes and bytes of no UTF-8 character escaped as \xNN, and at
// most `limit` bytes of it printed, then how many more there are, so one
// line stays one short line that a terminal or a decoder takes whole.
inline std::string quoted_text(const std::string& text, std::size_t limit = 120) {
  std::size_t at = 0;
  std::string out = text_detail::escaped(text, limit, false, at);
  if (text.size() > at) {
    out += "... (" + std::to_string(text.size() - at) + " more bytes)";
  }
  return out;
}

// Text a worker sent, as the terminal is given it: every control byte but
// the line feed, the C1 controls and bytes of no UTF-8 character escaped as
// \xNN, so that nothing it says can move the cursor, retitle the terminal
// or pass as another line's start.
inline std::string terminal_text(const std::string& text) {
  std::size_t at = 0;
  return text_detail::escaped(text, std::string::npos, true, at);
}

// The same for what must stay one line (a note, a problem's message): its
// line feeds escaped too.
inline std::string terminal_line(const std::string& text) {
  std::string out;
  for (const char c : terminal_text(text)) {
    out += c == '\n' ? std::string("\\x0A") : std::string(1, c);
  }
  return out;
}

// A double to six significant digits, as a person writes it: 8076, -49.26.
inline std::string number(double value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

// The entity a markup character stands as, in XML and HTML alike, text
// and attribute; nothing for any other character.
inline const char* markup_entity(char c) {
  switch (c) {
    case '&':
      return "&amp;";
    case '<':
      return "&lt;";
    case '>':
      return "&gt;";
    case '"':
      return "&quot;";
    case '\'':
      return "&#39;";
    default:
      return nullptr;
  }
}

// The panel's one line about a problem: "panel: WHERE: WHAT", or
// "panel: WHAT" when it names nothing.
inline constexpr std::string_view PANEL_PREFIX = "panel: ";
inline std::string panel_line(const std::string& where, const std::string& what) {
  return std::string(PANEL_PREFIX) + (where.empty() ? what : where + ": " + what);
}
inline std::string panel_line(const std::string& what) { return panel_line("", what); }

// A number with a fixed count of decimals: 49.26, 1.0.
inline std::string fixed(double value, int decimals) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// One of the panel's lines without its "panel: ", for another line that
// names what it says.
inline std::string without_panel_prefix(const std::string& line) {
  return line.starts_with(PANEL_PREFIX) ? line.substr(PANEL_PREFIX.size()) : line;
}
