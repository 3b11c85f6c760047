// A command line as parsed against the command table, and the form in which
// the supervisor hands it to the worker: the command, the count of files,
// the files, then each option and its value (empty for a switch).
#pragma once

#include <map>
#include <string>
#include <vector>

struct Arguments {
  std::string command;
  std::vector<std::string> positional;
  std::map<std::string, std::string> options;

  bool has(const std::string& option) const { return options.count(option) != 0; }
  const std::string& option(const std::string& name) const { return options.at(name); }
};

inline std::vector<std::string> to_worker_line(const Arguments& arguments) {
  std::vector<std::string> line{arguments.command, std::to_string(arguments.positional.size())};
  line.insert(line.end(), arguments.positional.begin(), arguments.positional.end());
  for (const auto& [name, value] : arguments.options) {
    line.push_back(name);
    line.push_back(value);
  }
  return line;
}

// False when the line is not one to_worker_line made.
inline bool from_worker_line(const std::vector<std::string>& line, Arguments& arguments) {
  if (line.size() < 2 || line[1].empty() || line[1].size() > 3 ||
      line[1].find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  const std::size_t files = std::stoul(line[1]);
  if (line.size() < 2 + files || (line.size() - 2 - files) % 2 != 0) {
    return false;
  }
  arguments = Arguments{};
  arguments.command = line[0];
  arguments.positional.assign(line.begin() + 2,
                              line.begin() + 2 + static_cast<std::ptrdiff_t>(files));
  for (std::size_t i = 2 + files; i < line.size(); i += 2) {
    arguments.options[line[i]] = line[i + 1];
  }
  return true;
}
