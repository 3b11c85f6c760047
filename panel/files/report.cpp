/*
 * Renders a report as lines of text or as a JSON document. The JSON side builds a tree of Json
 * values, which dump writes by recursion, sending keys and strings through one escaping routine.
 * The text side joins the stored lines and closes with the result. Both forms take their verdict
 * from the same list of problems, so they agree on whether any were found.
 */
#include "panel/files/report.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "panel/files/text.h"

namespace {

// A JSON string. A byte of no UTF-8 character (a module's name may hold
// any) is written as the code point of the same number, so the document
// stays UTF-8 that any decoder reads; the controls, DEL and the C1
// controls as escapes, so that none reaches a terminal that shows it.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      const std::size_t length = utf8_sequence_length(text, i);
      if (is_c1_control(text, i, length)) {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned char>(text[i + 1]));
        out += escaped;
        ++i;
      } else if (length == 0) {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
        out += escaped;
      } else {
        out.append(text, i, length);
        i += length - 1;
      }
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
          out += escaped;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

}  // namespace

// A key already there gets the new value in its old place, so keys stay unique and in the order
// first added. The reference returned holds until another member is added, which may move the
// vector's storage.
Json& Json::set(const std::string& key, Json value) {
  if (Json* existing = member(key)) {
    *existing = std::move(value);
    return *existing;
  }
  members_.emplace_back(key, std::move(value));
  return members_.back().second;
}

Json* Json::member(const std::string& key) {
  for (auto& [name, value] : members_) {
    if (name == key) {
      return &value;
    }
  }
  return nullptr;
}

Json& Json::push(Json value) {
  items_.push_back(std::move(value));
  return items_.back();
}

// indent is the column of the line the value starts on. That first line is not indented here, as
// the caller has already written what precedes the value; items go two columns deeper and the
// closing bracket returns to indent.
std::string Json::dump(int indent) const {
  const std::string inner(static_cast<std::size_t>(indent + 2), ' ');
  const std::string outer(static_cast<std::size_t>(indent), ' ');
  switch (kind_) {
    case Kind::null:
      return "null";
    case Kind::truth:
      return boolean_ ? "true" : "false";
    case Kind::number: {
      // JSON has no form for NaN or an infinity.
      if (!std::isfinite(number_)) {
        return "null";
      }
      // A whole double within 64 bits is written as the integer it is
      // (8200, not 8.2e+03); -0 keeps its sign as a fraction.
      const bool whole = number_ == std::trunc(number_);
      // The bounds keep both casts defined: 2^64 does not fit unsigned long long but -2^63 does
      // fit long long, hence < here and >= below.
      if (whole && !std::signbit(number_) && number_ < 0x1p64) {
        return Json(static_cast<unsigned long long>(number_)).dump();
      }
      if (whole && number_ < 0 && number_ >= -0x1p63) {
        return Json(static_cast<long long>(number_)).dump();
      }
      // Else the shortest form that reads back the same: -0.0061, 1e+300.
      char text[32];
      // Seventeen significant digits bring back any finite double, so the loop ends with a
      // faithful text. -0.0061 fails at one digit (-0.006) and stops at two.
      for (int digits = 1; digits <= 17; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, number_);
        if (std::strtod(text, nullptr) == number_) {
          break;
        }
      }
      std::string out = text;
      if (out.find_first_of(".e") == std::string::npos) {
        out += ".0";  // -0
      }
      return out;
    }
    case Kind::integer:
      return (negative_ ? "-" : "") + std::to_string(magnitude_);
    case Kind::string:
      return quoted(text_);
    case Kind::array: {
      if (items_.empty()) {
        return "[]";
      }
      std::string out = "[\n";
      for (std::size_t i = 0; i < items_.size(); ++i) {
        out += inner + items_[i].dump(indent + 2) + (i + 1 < items_.size() ? ",\n" : "\n");
      }
      return out + outer + "]";
    }
    case Kind::object: {
      if (members_.empty()) {
        return "{}";
      }
      std::string out = "{\n";
      for (std::size_t i = 0; i < members_.size(); ++i) {
        out += inner + quoted(members_[i].first) + ": " + members_[i].second.dump(indent + 2) +
               (i + 1 < members_.size() ? ",\n" : "\n");
      }
      return out + outer + "}";
    }
  }
  return "null";
}

std::string Report::text() const {
  std::string out;
  for (const std::string& text : lines_) {
    out += text + "\n";
  }
  return out + result_text();
}

std::string Report::result_text() const {
  if (problems_.empty()) {
    return "result: no problems found\n";
  }
  std::string out = "result: " + std::to_string(problems_.size()) + " problem(s):\n";
  for (const std::string& problem : problems_) {
    out += "  " + problem + "\n";
  }
  return out;
}

std::string Report::json_text() const {
  // Works on a copy, so the report can be added to and rendered again. Set last, these two replace
  // any sections of the same names.
  Json root = root_;
  Json problems = Json::array();
  for (const std::string& problem : problems_) {
    problems.push(problem);
  }
  root.set("problems", std::move(problems));
  root.set("sound", sound());
  return root.dump() + "\n";
}
