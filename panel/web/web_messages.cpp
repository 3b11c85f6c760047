/*
 * Translates between the program's values and the bytes and JSON exchanged with the page. A binary
 * message from the page is checked in full before it becomes an Input or a Drawn; anything
 * malformed becomes nothing. In the other direction, a frame gets a fixed binary header, and each
 * piece of state becomes a JSON object built by the same few helpers, which quote text, join a
 * name to its value and wrap the fields under a "t" name. One key table serves both directions, so
 * the page is told of exactly those keys that decoding accepts.
 */
#include "panel/web/web_messages.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "panel/simulator/limits.h"

namespace web {

using limits::POINT_MAX;
using limits::TEXT_MAX;

namespace {

// What Up and Down add and take, as their buttons say it.
const std::string step_text = std::to_string(static_cast<int>(::limits::THROTTLE_KEY_STEP));

// Must stay below step_text in this file: both are built at run time in order of definition, and
// the throttle rows read step_text. The rows' addresses are handed out by key_name, so the table
// has to stay unchanged once built.
const std::vector<KeyName> KEYS = {
    {Key::help, "F1", "help", "F1", 0x70},
    {Key::snap, "F2", "snap", "F2", 0x71},
    {Key::overlay, "F3", "rectangles", "F3", 0x72},
    {Key::reload, "F5", "reload", "F5", 0x74},
    {Key::pause, "Space", "pause", "Space", 0x20},
    {Key::step, "Right", "step", "ArrowRight", 0x27},
    {Key::faster, "+", "faster", "+ =", 0xBB},
    {Key::slower, "-", "slower", "- _", 0xBD},
    {Key::kill, "K", "kill", "k K", 'K'},
    {Key::install, "I", "install", "i I", 'I'},
    {Key::quit, "Esc", "quit", "Escape", 0x1B},
    {Key::engine_1, "1", "engine 1", "1", '1'},
    {Key::engine_2, "2", "engine 2", "2", '2'},
    {Key::engine_3, "3", "engine 3", "3", '3'},
    {Key::engine_4, "4", "engine 4", "4", '4'},
    {Key::throttle_up, "Up", "+" + step_text, "ArrowUp", 0x26},
    {Key::throttle_down, "Down", "-" + step_text, "ArrowDown", 0x28},
    {Key::throttle_max, "Home", "full", "Home", 0x24},
    {Key::throttle_min, "End", "full reverse", "End", 0x23},
};

// Puts the value together byte by byte, lowest first, so neither the buffer's alignment nor the
// machine's byte order matters: 01 02 00 00 gives 513. Each byte is widened before its shift, as a
// plain one would become a signed int and the top byte could reach its sign bit. The caller must
// have checked that four bytes are there.
std::uint32_t u32(const unsigned char* at) {
  return std::uint32_t{at[0]} | std::uint32_t{at[1]} << 8 | std::uint32_t{at[2]} << 16 |
         std::uint32_t{at[3]} << 24;
}

// The same bits read as signed: FF FF FF FF gives -1.
std::int32_t i32(const unsigned char* at) { return static_cast<std::int32_t>(u32(at)); }

// Overwrites four bytes in place; out must already reach to at + 4, since nothing here makes it
// grow.
void put_u32(std::vector<unsigned char>& out, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) {
    out[at + i] = static_cast<unsigned char>(value >> (8 * i));
  }
}

bool in_range(std::int32_t value, std::int32_t low, std::int32_t high) {
  return value >= low && value <= high;
}

// JSON has no way to write infinity or NaN, so those become null. 17 significant digits are enough
// to read back the same double, and the longest such text, 24 characters, fits the buffer.
std::string number_text(double value) {
  if (!std::isfinite(value)) {
    return "null";
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

// A field `"name":` followed by its value.
std::string field(const char* name, const std::string& value) {
  // The value goes in as it stands, so it must already be JSON: text has to pass through json_text
  // first, while numbers, arrays and objects come ready-made.
  return json_text(name) + ":" + value;
}

std::string strings(const std::vector<std::string>& texts) {
  std::string out = "[";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    out += (i ? "," : "") + json_text(texts[i]);
  }
  return out + "]";
}

// With no fields the comma is left out too, so section("crash", "") gives {"t":"crash"}.
std::string section(const char* name, const std::string& fields) {
  return "{" + field("t", json_text(name)) + (fields.empty() ? "" : "," + fields) + "}";
}

}  // namespace

const std::vector<KeyName>& key_names() { return KEYS; }

// Doubles as the test for a known key: decode_page_message refuses a number for which this returns
// null.
const KeyName* key_name(Key key) {
  for (const KeyName& known : KEYS) {
    if (known.key == key) {
      return &known;
    }
  }
  return nullptr;
}

std::optional<std::variant<Input, Drawn>> decode_page_message(const unsigned char* bytes,
                                                              std::size_t size) {
  // The size is tested first, so the header bytes are read only when they exist; bytes is not
  // touched for a shorter message.
  if (size < 4 || bytes[1] != 0 || bytes[2] != 0 || bytes[3] != 0) {
    return std::nullopt;
  }
  Input input;
  // The enum's underlying type is a byte, so any number can be held here; one without a case drops
  // out of the switch to the final nullopt.
  input.kind = static_cast<Wire>(bytes[0]);
  switch (input.kind) {
    case Wire::press:
    case Wire::drag:
    case Wire::pointer:
    case Wire::fit: {
      if (size != 12) {
        return std::nullopt;
      }
      input.x = i32(bytes + 4);
      input.y = i32(bytes + 8);
      // A point anywhere near the gauge; a size the view can show.
      const std::int32_t low = input.kind == Wire::fit ? 1 : -POINT_MAX;
      // A size starts at 1, as a frame of no width or height cannot be shown. A point may be
      // negative, because a drag can go on past the gauge's left or top edge.
      const std::int32_t high = input.kind == Wire::fit ? ::limits::DISPLAY_SIZE_MAX : POINT_MAX;
      if (!in_range(input.x, low, high) || !in_range(input.y, low, high)) {
        return std::nullopt;
      }
      return input;
    }
    case Wire::release:
    case Wire::leave:
      if (size != 4) {
        return std::nullopt;
      }
      return input;
    case Wire::set: {
      if (size != 16) {
        return std::nullopt;
      }
      input.token = u32(bytes + 4);
      std::uint64_t bits = 0;
      // Goes from the highest byte down, each step pushing the earlier ones up by eight bits, so
      // the byte at offset 8 ends lowest. The finished bits are then copied into the double, which
      // keeps the pattern where a cast would convert the number.
      for (int i = 7; i >= 0; --i) {
        bits = bits << 8 | bytes[8 + i];
      }
      std::memcpy(&input.value, &bits, sizeof bits);
      if (!std::isfinite(input.value)) {
        return std::nullopt;
      }
      return input;
    }
    case Wire::set_text:
      // The text carries no length of its own: it is whatever follows the first 8 bytes. With
      // TEXT_MAX at 64, sizes 9 to 72 pass. Its content is not checked here, neither as a number
      // nor as UTF-8.
      if (size <= 8 || size > 8 + TEXT_MAX) {
        return std::nullopt;
      }
      input.token = u32(bytes + 4);
      input.text.assign(reinterpret_cast<const char*>(bytes + 8), size - 8);
      return input;
    case Wire::key:
      // The upper three bytes must be zero because only the lowest is kept below; without this
      // test 0x101 would pass as key 1.
      if (size != 8 || u32(bytes + 4) > 0xFF) {
        return std::nullopt;
      }
      input.key = static_cast<Key>(bytes[4]);
      if (key_name(input.key) == nullptr) {
        return std::nullopt;
      }
      return input;
    case Wire::drawn:
      if (size != 8) {
        return std::nullopt;
      }
      // Returned as the variant's other alternative, so an Input from this function never has the
      // kind drawn.
      return Drawn{u32(bytes + 4)};
  }
  return std::nullopt;
}

// Checks nothing, so it can also write messages that decode_page_message must refuse, such as a
// point out of range or an empty text.
std::vector<unsigned char> encode_page_message(const Input& input) {
  std::vector<unsigned char> out{static_cast<unsigned char>(input.kind), 0, 0, 0};
  const auto put = [&](std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
      out.push_back(static_cast<unsigned char>(value >> (8 * i)));
    }
  };
  switch (input.kind) {
    case Wire::press:
    case Wire::drag:
    case Wire::pointer:
    case Wire::fit:
      put(static_cast<std::uint32_t>(input.x), 4);
      put(static_cast<std::uint32_t>(input.y), 4);
      break;
    case Wire::set: {
      put(input.token, 4);
      std::uint64_t bits = 0;
      std::memcpy(&bits, &input.value, sizeof bits);
      put(bits, 8);
      break;
    }
    case Wire::set_text:
      put(input.token, 4);
      for (const char c : input.text) {
        out.push_back(static_cast<unsigned char>(c));
      }
      break;
    case Wire::key:
      put(static_cast<std::uint32_t>(input.key), 4);
      break;
    case Wire::drawn:
      // Input has no field for a frame number, so for this kind it travels in x.
      put(static_cast<std::uint32_t>(input.x), 4);
      break;
    case Wire::release:
    case Wire::leave:
      break;
  }
  return out;
}

std::vector<unsigned char> frame_header(const FrameArea& area) {
  // Filling with zeros first leaves bytes 2 and 3 at zero and fixes the size that put_u32 relies
  // on.
  std::vector<unsigned char> out(FRAME_HEADER, 0);
  out[0] = FRAME_MESSAGE;
  out[1] = area.whole ? 1 : 0;
  put_u32(out, 4, area.number);
  put_u32(out, 8, static_cast<std::uint32_t>(area.width));
  put_u32(out, 12, static_cast<std::uint32_t>(area.height));
  put_u32(out, 16, static_cast<std::uint32_t>(area.x));
  put_u32(out, 20, static_cast<std::uint32_t>(area.y));
  return out;
}

// Escapes what JSON must, and puts U+FFFD for each byte that does not
// start a well-formed UTF-8 sequence: a browser fails a WebSocket whose
// text message is not UTF-8.
std::string json_text(const std::string& text) {
  std::string out = "\"";
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  for (std::size_t i = 0; i < size;) {
    const unsigned char c = bytes[i];
    if (c < 0x80) {
      if (c == '"' || c == '\\') {
        out += '\\';
        out += static_cast<char>(c);
      } else if (c == '\n') {
        out += "\\n";
      } else if (c == '\t') {
        out += "\\t";
      } else if (c < 0x20 || c == 0x7F) {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
        out += escaped;
      } else {
        out += static_cast<char>(c);
      }
      ++i;
      continue;
    }
    // The sequence's length, and the least and most its second byte may be
    // (which rules out overlong forms, surrogates and values past U+10FFFF).
    std::size_t length = 0;
    // Only the second byte's range depends on the first. E0 80 80, an overlong form, fails as 80
    // is below A0, and ED A0 80, a surrogate, fails as A0 is above 9F. Lead bytes outside the
    // three ranges leave length at 0.
    unsigned char low = 0x80, high = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3;
      low = c == 0xE0 ? 0xA0 : 0x80;
      high = c == 0xED ? 0x9F : 0xBF;
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4;
      low = c == 0xF0 ? 0x90 : 0x80;
      high = c == 0xF4 ? 0x8F : 0xBF;
    }
    // The order of the tests matters: the length is compared with what is left before any later
    // byte is read, so a sequence cut off at the end of the text reads nothing past it.
    bool whole = length > 0 && i + length <= size && bytes[i + 1] >= low && bytes[i + 1] <= high;
    for (std::size_t k = 2; whole && k < length; ++k) {
      whole = bytes[i + k] >= 0x80 && bytes[i + k] <= 0xBF;
    }
    if (whole) {
      out.append(text, i, length);
      i += length;
    } else {
      // Moves on by one byte only, so good text after a broken sequence survives: E2 82 41 gives
      // two replacement characters, then "A".
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out + "\"";
}

std::string hello_section(const std::string& title) {
  std::string kinds = "{";
  const std::pair<const char*, Wire> wires[] = {
      {"press", Wire::press},       {"drag", Wire::drag},   {"release", Wire::release},
      {"pointer", Wire::pointer},   {"leave", Wire::leave}, {"set", Wire::set},
      {"set_text", Wire::set_text}, {"key", Wire::key},     {"fit", Wire::fit},
      {"drawn", Wire::drawn}};
  // The comma goes before every element but the first, so an empty list needs no special case; the
  // other array builders here do the same.
  for (std::size_t i = 0; i < std::size(wires); ++i) {
    kinds +=
        (i ? "," : "") + field(wires[i].first, std::to_string(static_cast<int>(wires[i].second)));
  }
  kinds += "}";
  std::string keys = "[";
  for (std::size_t i = 0; i < KEYS.size(); ++i) {
    keys += std::string(i ? "," : "") + "{" +
            field("key", std::to_string(static_cast<int>(KEYS[i].key))) + "," +
            field("name", json_text(KEYS[i].name)) + "," + field("does", json_text(KEYS[i].does)) +
            "," + field("browser", json_text(KEYS[i].browser)) + "}";
  }
  keys += "]";
  return section("hello", field("title", json_text(title)) + "," + field("kinds", kinds) + "," +
                              field("keys", keys) + "," +
                              field("text_max", std::to_string(TEXT_MAX)) + "," +
                              field("frame_header", std::to_string(FRAME_HEADER)));
}

std::string gauge_section(const std::string& name, int design_width, int design_height) {
  return section("gauge", field("name", json_text(name)) + "," +
                              field("design", "[" + std::to_string(design_width) + "," +
                                                  std::to_string(design_height) + "]"));
}

std::string controls_section(const std::vector<Control>& controls) {
  std::string rows = "[";
  for (std::size_t i = 0; i < controls.size(); ++i) {
    const Control& c = controls[i];
    // The token is what the page sends back in set and set_text to say which control it means. A
    // value or bound that is not finite arrives as null.
    rows += std::string(i ? "," : "") + "{" + field("token", std::to_string(c.token)) + "," +
            field("label", json_text(c.label)) + "," + field("value", number_text(c.value)) + "," +
            field("low", number_text(c.low)) + "," + field("high", number_text(c.high)) + "," +
            field("selected", c.selected ? "true" : "false") + "}";
  }
  return section("controls", field("rows", rows + "]"));
}

std::string table_section(const char* name, const std::vector<std::string>& rows) {
  std::string out = "[";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    std::vector<std::string> cells;
    std::size_t from = 0;
    // Empty cells are kept, so columns stay in line: "a\t\tb" gives "a", "" and "b", and an empty
    // row gives one empty cell. The last cell has no tab after it and is added after the loop.
    for (std::size_t tab; (tab = rows[i].find('\t', from)) != std::string::npos; from = tab + 1) {
      cells.push_back(rows[i].substr(from, tab - from));
    }
    cells.push_back(rows[i].substr(from));
    out += (i ? "," : "") + strings(cells);
  }
  return section(name, field("rows", out + "]"));
}

std::string status_section(const std::vector<std::string>& lines) {
  return section("status", field("lines", strings(lines)));
}

std::string text_section(const char* name, const std::string& text) {
  return section(name, field("text", json_text(text)));
}

std::string pointer_section(const std::string& place, const std::string& rectangle) {
  return section("pointer",
                 field("place", json_text(place)) + "," + field("rectangle", json_text(rectangle)));
}

std::string overlay_section(const std::vector<protocol::MouseArea>& areas) {
  std::string out = "[";
  for (std::size_t i = 0; i < areas.size(); ++i) {
    const protocol::MouseArea& area = areas[i];
    char help[16];
    // Eight hex digits at most, with "0x" and the terminator, make 11 characters. An id of 0 is
    // sent as empty text instead of "0x0".
    std::snprintf(help, sizeof help, "0x%X", static_cast<unsigned>(area.help_id));
    out += std::string(i ? "," : "") + "{" + field("x", std::to_string(area.box.x)) + "," +
           field("y", std::to_string(area.box.y)) + "," +
           field("w", std::to_string(area.box.width)) + "," +
           field("h", std::to_string(area.box.height)) + "," +
           field("number", std::to_string(area.number)) + "," +
           field("help", json_text(area.help_id != 0 ? help : "")) + "," +
           field("child", area.child ? "true" : "false") + "}";
  }
  return section("overlay", field("areas", out + "]"));
}

std::string crash_section(const std::optional<Crash>& crash) {
  // No crash still makes a section, one holding only its "t", so the absence of a crash can be
  // told to the page as well.
  if (!crash) {
    return section("crash", "");
  }
  return section("crash", field("problem", json_text(crash->problem)) + "," +
                              field("script", json_text(crash->script)) + "," +
                              field("replay", json_text(crash->replay)) + "," +
                              field("text", json_text(crash->text)));
}

std::string log_section(std::uint64_t first, const std::vector<std::string>& lines,
                        std::uint64_t skipped) {
  return section("log", field("first", std::to_string(first)) + "," +
                            field("skipped", std::to_string(skipped)) + "," +
                            field("lines", strings(lines)));
}

}  // namespace web
