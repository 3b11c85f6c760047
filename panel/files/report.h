// A command's report: lines for a person and the same facts as JSON for a
// machine, with the problems found on the way. `check` builds one section
// at a time and prints it either way at the end.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

// A JSON value: null, true/false, a number, a string, an array or an object
// whose members keep the order they were added in.
class Json {
 public:
  enum class Kind { null, truth, number, integer, string, array, object };

  Json() = default;
  Json(bool value) : kind_(Kind::truth), boolean_(value) {}
  Json(double value) : kind_(Kind::number), number_(value) {}
  // Whole numbers kept whole, not through a double, so every 64-bit value
  // is written exactly and a typed decoder reads an integer.
  Json(long long value)
      : kind_(Kind::integer),
        negative_(value < 0),
        magnitude_(value < 0 ? 0 - static_cast<unsigned long long>(value)
                             : static_cast<unsigned long long>(value)) {}
  Json(unsigned long long value) : kind_(Kind::integer), magnitude_(value) {}
  Json(int value) : Json(static_cast<long long>(value)) {}
  Json(long value) : Json(static_cast<long long>(value)) {}
  Json(unsigned value) : Json(static_cast<unsigned long long>(value)) {}
  Json(unsigned long value) : Json(static_cast<unsigned long long>(value)) {}
  Json(std::string value) : kind_(Kind::string), text_(std::move(value)) {}
  Json(const char* value) : Json(std::string(value)) {}

  static Json array() { return Json(Kind::array); }
  static Json object() { return Json(Kind::object); }

  Json& set(const std::string& key, Json value);  // an object's member
  Json& push(Json value);                         // an array's item; returns it

  std::string dump(int indent = 0) const;

 private:
  explicit Json(Kind kind) : kind_(kind) {}

  Kind kind_ = Kind::null;
  bool boolean_ = false;
  double number_ = 0;
  bool negative_ = false;
  unsigned long long magnitude_ = 0;
  std::string text_;
  std::vector<Json> items_;
  std::vector<std::pair<std::string, Json>> members_;
};

class Report {
 public:
  // A line of the text report; handed on at once to `on_line` if set, so a
  // report can be shown as it is made.
  void line(const std::string& text) {
    lines_.push_back(text);
    if (on_line) on_line(text);
  }
  std::function<void(const std::string&)> on_line;
  // A section's facts in the JSON report.
  Json& json(const std::string& section, Json value) {
    return root_.set(section, std::move(value));
  }
  void problem(const std::string& text) { problems_.push_back(text); }

  bool sound() const { return problems_.empty(); }
  const std::vector<std::string>& problems() const { return problems_; }

  // The whole report, ending with its result; and the result alone.
  std::string text() const;
  std::string result_text() const;
  std::string json_text() const;

 private:
  std::vector<std::string> lines_;
  Json root_ = Json::object();
  std::vector<std::string> problems_;
};
