/*
 * Turns text that may hold any bytes into forms a page can carry: element content, attribute
 * values, plain text, link targets and file names. All but the link encoding run over one scanner,
 * which splits the input into well-formed characters and stray or control bytes and hands them to
 * two callbacks, so the forms differ mainly in what those callbacks append. The functions share no
 * state. Escaping twice is not harmless, since the & of an entity would be escaped again, so a
 * text goes through once, where it is written.
 */
#include "panel/report/page_text.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <string_view>

#include "panel/files/text.h"

namespace report {

namespace {

std::string byte_escape(unsigned char byte) {
  char text[8];
  std::snprintf(text, sizeof text, "\\x%02X", byte);
  return text;
}

// Calls `character` with each well-formed UTF-8 character that is no
// control character, and `byte` with each byte of anything else.
template <class Character, class Byte>
void for_each_character(const std::string& text, Character character, Byte byte) {
  for (std::size_t at = 0; at < text.size();) {
    const auto lead = static_cast<unsigned char>(text[at]);
    const std::size_t length = utf8_sequence_length(text, at);
    // C1 controls, U+0080 to U+009F, are the well-formed pairs C2 80 to C2 9F, so the length alone
    // would let them pass as characters. C2 A0, the no-break space, is the first pair let through.
    const bool c1_control =
        length == 2 && lead == 0xC2 && static_cast<unsigned char>(text[at + 1]) < 0xA0;
    if (length == 0 || lead < 0x20 || lead == 0x7F || c1_control) {
      // A C1 pair goes out as two bytes; anything malformed advances by one byte, so a good
      // character right after a broken lead is still found.
      const std::size_t bytes = c1_control ? 2 : 1;
      for (std::size_t i = 0; i < bytes; ++i) byte(static_cast<unsigned char>(text[at + i]));
      at += bytes;
    } else {
      character(std::string_view(text).substr(at, length));
      at += length;
    }
  }
}

void append_entity_escaped(std::string& out, std::string_view character) {
  if (character.size() != 1) {
    out += character;
    return;
  }
  const char* entity = markup_entity(character[0]);
  out += entity != nullptr ? std::string_view(entity) : character;
}

}  // namespace

std::string html_text(const std::string& text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for_each_character(
      text, [&](std::string_view character) { append_entity_escaped(out, character); },
      [&](unsigned char byte) {
        if (byte == '\n' || byte == '\t') {
          out += static_cast<char>(byte);
        } else {
          out += "<span class=\"byte\">" + byte_escape(byte) + "</span>";
        }
      });
  return out;
}

std::string html_attribute(const std::string& text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for_each_character(
      text, [&](std::string_view character) { append_entity_escaped(out, character); },
      [&](unsigned char byte) { out += byte_escape(byte); });
  return out;
}

std::string plain_text(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for_each_character(
      text, [&](std::string_view character) { out += character; },
      [&](unsigned char byte) { out += byte_escape(byte); });
  return out;
}

std::string percent_encoded(const std::string& name) {
  std::string out;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) != 0 || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
      out += c;
    } else {
      // Room for the percent sign, two hex digits and the closing null; é in UTF-8 becomes %C3%A9.
      char encoded[4];
      std::snprintf(encoded, sizeof encoded, "%%%02X", byte);
      out += encoded;
    }
  }
  return out;
}

std::string file_name(const std::string& text, std::size_t limit) {
  std::string name;
  for_each_character(
      text,
      [&](std::string_view character) {
        const bool refused =
            character.size() == 1 &&
            std::string_view("<>:\"/\\|?*").find(character[0]) != std::string_view::npos;
        if (refused) {
          name += '_';
        } else {
          name += character;
        }
      },
      [&](unsigned char) { name += '_'; });
  if (name.size() > limit) {
    // Cut at a character's start, so what stays is still UTF-8.
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
    name.resize(end);
  }
  // An empty name passes this test too and becomes one _, while .. becomes __, so no result can
  // mean the current or the parent folder.
  if (name.find_first_not_of('.') == std::string::npos) {
    name = std::string(std::max<std::size_t>(name.size(), 1), '_');
  }
  // Done after the cut, which can itself leave a dot or space at the end.
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) {
    name.back() = '_';
  }
  // Windows opens a device for these names, with any extension.
  std::string base = name.substr(0, name.find('.'));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  // The copy is upper-cased to compare without case, and the name keeps its own: con .txt has the
  // base CON and becomes _con .txt.
  for (char& c : base) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  static const std::array<std::string_view, 4> devices{"CON", "PRN", "AUX", "NUL"};
  const bool numbered_device = base.size() == 4 &&
                               (base.starts_with("COM") || base.starts_with("LPT")) &&
                               base[3] >= '0' && base[3] <= '9';
  for (const std::string_view device : devices) {
    if (base == device) {
      return "_" + name;
    }
  }
  return numbered_device ? "_" + name : name;
}

}  // namespace report
