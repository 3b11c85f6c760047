// A command's report: lines for a person and the same facts as JSON for a
// machine, with the problems found on the way. `check` builds one section
// at a time and prints it either way at the end.
#pragma once

#include <functional>
#include <string>
#include <tuple>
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
  Json* member(const std::string& key);           // an object's member, if it has one

  std::string dump(int indent = 0) const;
  // An object's members in order; none for any other value.
  const std::vector<std::pair<std::string, Json>>& members() const { return members_; }

  // Its fields in order, for the channel's codec: check's findings cross
  // from the worker as a value of this kind.
  static constexpr auto fields = [](auto& self) {
    return std::tie(self.kind_, self.boolean_, self.number_, self.negative_, self.magnitude_,
                    self.text_, self.items_, self.members_);
  };
  // The value as a line of text shows it: a string as it is, else as dumped.
  std::string text() const { return kind_ == Kind::string ? text_ : dump(); }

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

// Facts said once and rendered both ways: each goes into a line of the
// text report and under its key into a JSON object, from one call, so the
// two forms cannot drift apart.
class Facts {
 public:
  // Starts a line of the text: "kind: ".
  Facts& line(const std::string& heading) {
    lines_.push_back(heading);
    return *this;
  }
  // `value` under `key`, and in the line as `label` and the value's text:
  // ", machine " and "i386" make ", machine i386".
  Facts& labelled(const std::string& key, Json value, const std::string& label) {
    return fact(key, value, label + value.text());
  }
  // `value` under `key`, and in the line as `text` (words for a truth, a
  // quoted name, or nothing where the line leaves it out).
  Facts& fact(const std::string& key, Json value, const std::string& text) {
    object_.set(key, std::move(value));
    return words(text);
  }
  // An empty list under `key`, for `listed` to fill.
  Facts& list(const std::string& key) {
    object_.set(key, Json::array());
    return *this;
  }
  // `value` as the next item of the list under `key`, and in the line as
  // `text`.
  Facts& listed(const std::string& key, Json value, const std::string& text) {
    Json* items = object_.member(key);
    if (items == nullptr) items = &object_.set(key, Json::array());
    items->push(std::move(value));
    return words(text);
  }
  // Words of the line that are no fact of their own.
  Facts& words(const std::string& text) {
    if (lines_.empty()) lines_.emplace_back();
    lines_.back() += text;
    return *this;
  }
  // The object, for a fact the line shows in a form of its own (a nested
  // list or object) or not at all.
  Json& json() { return object_; }

  const std::vector<std::string>& lines() const { return lines_; }
  const Json& object() const { return object_; }

 private:
  std::vector<std::string> lines_;
  Json object_ = Json::object();
};

class Report {
 public:
  // Every member of `object`, in order, as sections of the JSON report.
  void json_members(const Json& object) {
    for (const auto& [section, value] : object.members()) root_.set(section, value);
  }
  // The problems, in the order found.
  void problems_from(const std::vector<std::string>& found) {
    problems_.insert(problems_.end(), found.begin(), found.end());
  }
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
  // A section's facts: its lines in the text, its object in the JSON.
  void facts(const std::string& section, const Facts& facts) {
    for (const std::string& text : facts.lines()) line(text);
    json(section, facts.object());
  }
  void problem(const std::string& text) { problems_.push_back(text); }

  bool sound() const { return problems_.empty(); }
  const std::vector<std::string>& problems() const { return problems_; }
  const std::vector<std::string>& lines() const { return lines_; }
  // The sections as the JSON report has them, without the result.
  const Json& sections() const { return root_; }

  // The whole report, ending with its result; and the result alone.
  std::string text() const;
  std::string result_text() const;
  std::string json_text() const;

 private:
  std::vector<std::string> lines_;
  Json root_ = Json::object();
  std::vector<std::string> problems_;
};
