/*
 * Turns the bytes of a version record into a VersionInfo. The record is a tree of length-prefixed
 * nodes: one routine reads a node's header, key and value span, another walks the nodes that
 * follow the value, and the parser goes down through them by key. A child's length is checked
 * against what is left of its parent.
 */
#include "panel/files/version_info.h"

#include <cstring>

#if defined(_WIN32)
#include <windows.h>

#include "panel/files/paths.h"
#endif

namespace {

// at and value point into the record's bytes, so a Node is good only while those live; the key is
// a copy.
struct Node {
  std::wstring key;
  const std::uint8_t* at;
  std::size_t length;
  const std::uint8_t* value;
  std::size_t value_length;  // in bytes
};

std::size_t word(const std::uint8_t* p) { return static_cast<std::size_t>(p[0] | (p[1] << 8)); }
std::size_t align4(std::size_t offset) { return (offset + 3) & ~std::size_t{3}; }

// A node of the record: length, value length, type (1 text), key, padding,
// value, padding, children; bounded by `limit` bytes.
std::optional<Node> read_node(const std::uint8_t* at, std::size_t limit) {
  // The size is tested first, as word reads the header's bytes. Refusing a length under 6 also
  // makes children move forward with each node, so its loop ends.
  if (limit < 6 || word(at) < 6 || word(at) > limit) {
    return std::nullopt;
  }
  Node node{L"", at, word(at), nullptr, 0};
  std::size_t offset = 6;
  while (offset + 1 < node.length && word(at + offset) != 0) {
    node.key += static_cast<wchar_t>(word(at + offset));
    offset += 2;
  }
  // Past the key's zero unit, then up to a multiple of four from the node's start: VarFileInfo, 11
  // units, ends at 28, so its value starts at 32.
  offset = align4(offset + 2);
  // A text value's length is counted in 16-bit units, any other's in bytes.
  node.value_length = word(at + 4) == 1 ? 2 * word(at + 2) : word(at + 2);
  node.value = at + offset;
  // A value said to run past the node is cut at the node's end, or empty if it would start there
  // or beyond.
  if (offset + node.value_length > node.length) {
    node.value_length = offset < node.length ? node.length - offset : 0;
  }
  return node;
}

std::vector<Node> children(const Node& node) {
  std::vector<Node> nodes;
  std::size_t offset = align4(static_cast<std::size_t>(node.value - node.at) + node.value_length);
  while (offset + 6 <= node.length) {
    const auto child = read_node(node.at + offset, node.length - offset);
    // A malformed child ends the list; those read before it are kept.
    if (!child) {
      break;
    }
    nodes.push_back(*child);
    offset = align4(offset + child->length);
  }
  return nodes;
}

}  // namespace

std::string narrow(const std::wstring& text) {
  std::string out;
  for (wchar_t c : text) {
    out += c < 128 ? static_cast<char>(c) : '?';
  }
  return out;
}

std::optional<VersionInfo> parse_version_info(const std::uint8_t* block, std::size_t size) {
  const auto root = read_node(block, size);
  if (!root) {
    return std::nullopt;
  }
  VersionInfo info;
  // A shorter value leaves the fixed part all zeros.
  if (root->value_length >= sizeof info.fixed) {
    std::memcpy(&info.fixed, root->value, sizeof info.fixed);
  }
  for (const Node& part : children(*root)) {
    if (part.key == L"StringFileInfo") {
      for (const Node& table : children(part)) {
        VersionInfo::StringTable strings{table.key, {}};
        for (const Node& entry : children(table)) {
          std::wstring value;
          for (std::size_t i = 0; i + 1 < entry.value_length; i += 2) {
            value += static_cast<wchar_t>(word(entry.value + i));
          }
          // Trailing zero units, the terminator among them, are dropped; zeros inside the text
          // stay.
          while (!value.empty() && value.back() == L'\0') {
            value.pop_back();
          }
          strings.strings.emplace_back(entry.key, value);
        }
        info.tables.push_back(strings);
      }
    } else if (part.key == L"VarFileInfo") {
      for (const Node& variable : children(part)) {
        // Four bytes each, language then code page: 09 04 B0 04 gives 0x0409 and 0x04B0.
        for (std::size_t i = 0; i + 4 <= variable.value_length; i += 4) {
          info.translations.emplace_back(static_cast<std::uint16_t>(word(variable.value + i)),
                                         static_cast<std::uint16_t>(word(variable.value + i + 2)));
        }
      }
    }
  }
  return info;
}

#if defined(_WIN32)
std::optional<VersionInfo> read_version_info(const std::string& path) {
  const std::wstring file = wide_path(path);
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(file.c_str(), &ignored);
  // Zero is how the call reports failure, a file with no version resource included.
  if (size == 0) {
    return std::nullopt;
  }
  std::vector<std::uint8_t> block(size);
  if (!GetFileVersionInfoW(file.c_str(), 0, size, block.data())) {
    return std::nullopt;
  }
  return parse_version_info(block.data(), block.size());
}
#endif
