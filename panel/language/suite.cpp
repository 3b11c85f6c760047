/*
 * Turns the paths of a run's scripts into folder names and its results into one JUnit XML
 * document. Each path is first reduced to a plain name. The name list and the clash list both
 * build on that name and compare it in case-folded form, so both must go on using the same two
 * helpers to agree on what counts as the same. The XML side passes paths, messages and logs
 * through the escaping helpers before joining them into the text. Nothing is kept between calls.
 */
#include "panel/language/suite.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <map>
#include <set>

#include "panel/files/text.h"
#include "panel/simulator/limits.h"

namespace {

// The size test is strict, so a file called just ".panel" keeps its name instead of becoming
// empty.
std::string without_panel(const std::string& name) {
  const std::string suffix = ".panel";
  return name.size() > suffix.size() && name.ends_with(suffix)
             ? name.substr(0, name.size() - suffix.size())
             : name;
}

// Attribute and text content alike: the five specials as entities, control
// characters XML 1.0 cannot hold and malformed UTF-8 as '?'.
std::string escaped(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    // Bytes past ASCII are copied a whole sequence at a time. A length of 0 means malformed, and
    // then a single byte becomes '?' and the scan resumes at the next one.
    if (c >= 0x80) {
      const std::size_t length = utf8_sequence_length(text, i);
      out += length == 0 ? std::string("?") : text.substr(i, length);
      i += length == 0 ? 1 : length;
      continue;
    }
    if (const char* entity = markup_entity(static_cast<char>(c))) {
      out += entity;
      ++i;
      continue;
    }
    // Line breaks and tabs go out as character references because an XML parser turns literal ones
    // inside an attribute into spaces. Other control characters, carriage return included, fall to
    // the default and become '?'.
    switch (c) {
      case '\n':
        out += "&#10;";
        break;
      case '\t':
        out += "&#9;";
        break;
      default:
        out += c < 0x20 || c == 0x7F ? '?' : static_cast<char>(c);
    }
    ++i;
  }
  return out;
}

// Text content keeps its line breaks.
std::string escaped_text(const std::string& text) {
  std::string out = escaped(text);
  // A literal "&#10;" in the input cannot be mistaken for a line break here, since its '&' has
  // already been turned into an entity.
  for (std::size_t at = 0; (at = out.find("&#10;", at)) != std::string::npos;) {
    out.replace(at, 5, "\n");
    ++at;
  }
  return out;
}

std::string seconds_text(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", seconds);
  return text;
}

}  // namespace

namespace {

// The code point of the well-formed UTF-8 sequence at text[at], `length`
// bytes long.
char32_t code_point(const std::string& text, std::size_t at, std::size_t length) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
  if (length == 1) return byte(0);
  // The mask drops the length marker from the lead byte: 0x1F for two bytes, 0x0F for three, 0x07
  // for four. For C3 A9 that leaves 3, and 3 << 6 | 0x29 gives 0xE9.
  char32_t value = byte(0) & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) value = (value << 6) | (byte(i) & 0x3F);
  return value;
}

// A character past ASCII that a folder's name keeps: not a space, and none
// of the invisible ones (soft hyphen, zero-width, direction marks and
// overrides, the byte-order mark) nor a noncharacter.
bool kept_beyond_ascii(char32_t c) {
  if (c <= 0xA0 || c == 0xAD || c == 0x1680 || (c >= 0x2000 && c <= 0x200F) ||
      (c >= 0x2028 && c <= 0x202F) || (c >= 0x205F && c <= 0x206F) || c == 0x3000 || c == 0xFEFF ||
      (c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE) {
    return false;
  }
  return true;
}

// A script's folder name before it is made unique.
std::string plain_output_name(const std::string& script) {
  std::string name;
  std::string part;
  // Ends the current folder or file part. Empty, "." and ".." parts vanish, so "a/../b//c.panel"
  // becomes "a-b-c" and no part can lead out of the output directory.
  const auto add_part = [&] {
    if (!part.empty() && part != "." && part != "..") {
      name += (name.empty() ? "" : "-") + part;
    }
    part.clear();
  };
  const std::string path = without_panel(script);
  for (std::size_t i = 0; i < path.size();) {
    const char c = path[i];
    const std::size_t length = utf8_sequence_length(path, i);
    if (c == '/' || c == '\\') {
      add_part();
    } else if (length > 1) {
      // A letter past ASCII is kept whole; anything else is one '_'.
      part += kept_beyond_ascii(code_point(path, i, length)) ? path.substr(i, length) : "_";
    } else {
      // A malformed byte (length 0) also lands here. The cast matters because isalnum is undefined
      // for a negative char.
      const bool plain =
          std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.';
      part += plain ? c : '_';
    }
    i += length == 0 ? 1 : length;
  }
  add_part();
  if (name.size() > limits::OUTPUT_NAME_MAX) {
    // The last characters, cut where a character starts.
    std::size_t from = name.size() - limits::OUTPUT_NAME_MAX;
    while (from < name.size() && (static_cast<unsigned char>(name[from]) & 0xC0) == 0x80) {
      ++from;
    }
    name.erase(0, from);
    // The cut may have landed just before a separator or a dot, so leading ones go too. When
    // nothing else is left, find_first_not_of gives npos and the min turns that into erasing the
    // whole name.
    name.erase(0, std::min(name.find_first_not_of("-."), name.size()));
  }
  // True for an empty name as well as for dots alone, such as "..." which add_part lets through.
  if (name.find_first_not_of('.') == std::string::npos) {
    name = "script";
  }
  return name;
}

// A name as a file system that ignores case compares it: ASCII letters,
// and those of the Latin-1 and Latin Extended-A, Greek and Cyrillic blocks,
// in lower case.
std::string folded(const std::string& name) {
  std::string out;
  for (std::size_t i = 0; i < name.size();) {
    // A malformed byte has length 0. Taking it as 1 keeps the loop moving and folds the byte by
    // its own value.
    const std::size_t length = std::max<std::size_t>(1, utf8_sequence_length(name, i));
    char32_t c = length == 1 ? static_cast<unsigned char>(name[i]) : code_point(name, i, length);
    if (c >= 'A' && c <= 'Z') {
      c += 32;
    } else if ((c >= 0xC0 && c <= 0xDE && c != 0xD7) || (c >= 0x391 && c <= 0x3AB) ||
               (c >= 0x410 && c <= 0x42F)) {
      c += 32;
    } else if (c >= 0x400 && c <= 0x40F) {
      c += 80;
    } else if ((c >= 0x100 && c <= 0x137 && c % 2 == 0 && c != 0x130) ||
               (c >= 0x139 && c <= 0x148 && c % 2 == 1) ||
               (c >= 0x14A && c <= 0x177 && c % 2 == 0) ||
               (c >= 0x179 && c <= 0x17E && c % 2 == 1)) {
      c += 1;  // Latin Extended-A: each capital just before its small letter
    } else if (c == 0x178) {
      c = 0xFF;
    }
    // Code points are written as decimal numbers, so "Ab" folds to "97,98,". The comma keeps
    // neighbouring numbers from running together. The result is only a key for comparison, not a
    // name to show.
    out += std::to_string(static_cast<std::uint32_t>(c)) + ",";
    i += length;
  }
  return out;
}

}  // namespace

std::vector<std::string> output_names(const std::vector<std::string>& scripts) {
  std::vector<std::string> names;
  std::set<std::string> taken;
  for (const std::string& script : scripts) {
    const std::string name = plain_output_name(script);
    std::string unique = name;
    // Each numbered candidate is checked as well, since another script may already hold that name:
    // "a", "a-2" and "A" give "a", "a-2" and "A-3".
    for (int n = 2; taken.count(folded(unique)) != 0; ++n) {
      unique = name + "-" + std::to_string(n);
    }
    taken.insert(folded(unique));
    names.push_back(unique);
  }
  return names;
}

std::vector<OutputClash> output_clashes(const std::vector<std::string>& scripts) {
  std::vector<OutputClash> clashes;
  std::map<std::string, std::size_t> first;
  for (std::size_t i = 0; i < scripts.size(); ++i) {
    // try_emplace leaves an existing entry alone, so the map keeps the earliest index for each
    // folded name. Three scripts with the same name give {1, 0} and {2, 0}, both pointing at the
    // first.
    const auto [at, alone] = first.try_emplace(folded(plain_output_name(scripts[i])), i);
    if (!alone) {
      clashes.push_back({i, at->second});
    }
  }
  return clashes;
}

std::string junit_xml(const std::vector<SuiteCase>& cases, double seconds) {
  // Counted in a pass of their own because the totals are attributes of the opening tag, written
  // before any case.
  int failures = 0, errors = 0, skipped = 0;
  for (const SuiteCase& c : cases) {
    failures += c.result == SuiteCase::Result::failed ? 1 : 0;
    errors += c.result == SuiteCase::Result::error ? 1 : 0;
    skipped += c.result == SuiteCase::Result::skipped ? 1 : 0;
  }
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  xml += "<testsuite name=\"panel test\" tests=\"" + std::to_string(cases.size()) +
         "\" failures=\"" + std::to_string(failures) + "\" errors=\"" + std::to_string(errors) +
         "\" skipped=\"" + std::to_string(skipped) + "\" time=\"" + seconds_text(seconds) + "\">\n";
  for (const SuiteCase& c : cases) {
    // "a/b/c.panel" gives classname "a.b" and name "c". A path without a slash gets "." as its
    // classname.
    const auto slash = c.path.find_last_of('/');
    std::string folder = slash == std::string::npos ? "." : c.path.substr(0, slash);
    for (char& ch : folder) {
      ch = ch == '/' ? '.' : ch;
    }
    const std::string file =
        without_panel(slash == std::string::npos ? c.path : c.path.substr(slash + 1));
    xml += "  <testcase classname=\"" + escaped(folder) + "\" name=\"" + escaped(file) +
           "\" time=\"" + seconds_text(c.seconds) + "\">\n";
    // Null for passed and skipped cases. A passed one gets no result element at all, only its log,
    // while a skipped one is handled by the branch below.
    const char* element = c.result == SuiteCase::Result::failed  ? "failure"
                          : c.result == SuiteCase::Result::error ? "error"
                                                                 : nullptr;
    if (element != nullptr) {
      // The message appears twice, as an attribute with its line breaks as references and as
      // content with real ones.
      xml += "    <" + std::string(element) + " message=\"" + escaped(c.message) + "\">" +
             escaped_text(c.message) + "</" + element + ">\n";
    } else if (c.result == SuiteCase::Result::skipped) {
      xml += "    <skipped message=\"" + escaped(c.message) + "\"/>\n";
    }
    xml += "    <system-out>" + escaped_text(c.log) + "</system-out>\n";
    xml += "  </testcase>\n";
  }
  xml += "</testsuite>\n";
  return xml;
}
