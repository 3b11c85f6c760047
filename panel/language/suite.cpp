#include "panel/language/suite.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <set>

#include "panel/files/text.h"
#include "panel/simulator/limits.h"

namespace {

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

std::vector<std::string> output_names(const std::vector<std::string>& scripts) {
  std::vector<std::string> names;
  std::set<std::string> taken;
  for (const std::string& script : scripts) {
    std::string name;
    std::string part;
    const auto add_part = [&] {
      if (!part.empty() && part != "." && part != "..") {
        name += (name.empty() ? "" : "-") + part;
      }
      part.clear();
    };
    for (const char c : without_panel(script)) {
      if (c == '/' || c == '\\') {
        add_part();
      } else {
        const bool plain =
            std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.';
        part += plain ? c : '_';
      }
    }
    add_part();
    if (name.size() > limits::OUTPUT_NAME_MAX) {
      name.erase(0, name.size() - limits::OUTPUT_NAME_MAX);
      name.erase(0, std::min(name.find_first_not_of("-."), name.size()));
    }
    if (name.find_first_not_of('.') == std::string::npos) {
      name = "script";
    }
    std::string unique = name;
    for (int n = 2; taken.count(unique) != 0; ++n) {
      unique = name + "-" + std::to_string(n);
    }
    taken.insert(unique);
    names.push_back(unique);
  }
  return names;
}

std::string junit_xml(const std::vector<SuiteCase>& cases, double seconds) {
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
    const auto slash = c.path.find_last_of('/');
    std::string folder = slash == std::string::npos ? "." : c.path.substr(0, slash);
    for (char& ch : folder) {
      ch = ch == '/' ? '.' : ch;
    }
    const std::string file =
        without_panel(slash == std::string::npos ? c.path : c.path.substr(slash + 1));
    xml += "  <testcase classname=\"" + escaped(folder) + "\" name=\"" + escaped(file) +
           "\" time=\"" + seconds_text(c.seconds) + "\">\n";
    const char* element = c.result == SuiteCase::Result::failed  ? "failure"
                          : c.result == SuiteCase::Result::error ? "error"
                                                                 : nullptr;
    if (element != nullptr) {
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
