// The one encoding of every record that crosses the worker's channel. A
// record lists its fields once, in a static `fields` that ties them; the
// writer and the reader both walk that list, so the two sides cannot
// drift. Numbers as i686 holds them (little-endian), a text or a list as a
// 32-bit count and its items, an optional as a byte and its value. A
// reader takes only what the bytes hold: a short or overlong message, or a
// count its bytes cannot hold, reads as nothing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace protocol {

// A record of the project's own: `T::fields(value)` ties its fields.
template <typename T>
concept Record = requires(T& value) {
  T::fields(value);
};

// A record of the host's (PIXBOX, PIXPOINT), which carries no list of its
// own: a specialisation gives `fields` for it.
template <typename T>
struct ForeignFields;
template <typename T>
concept ForeignRecord = requires(T& value) {
  ForeignFields<T>::fields(value);
};

namespace codec_detail {

// Whether T is Template<...> for a template of types only (a vector, a
// map, an optional, a pair).
template <typename T, template <typename...> class Template>
struct IsInstance : std::false_type {};
template <template <typename...> class Template, typename... Args>
struct IsInstance<Template<Args...>, Template> : std::true_type {};
template <typename T, template <typename...> class Template>
constexpr bool is_instance = IsInstance<T, Template>::value;
// std::array's size is no type: it takes its own.
template <typename T>
struct IsStdArray : std::false_type {};
template <typename T, std::size_t N>
struct IsStdArray<std::array<T, N>> : std::true_type {};

template <typename T>
constexpr bool plain_number = std::is_arithmetic_v<T> || std::is_enum_v<T>;

template <typename T>
auto tie_fields(T& value) {
  if constexpr (Record<std::remove_const_t<T>>) {
    return std::remove_const_t<T>::fields(value);
  } else {
    return ForeignFields<std::remove_const_t<T>>::fields(value);
  }
}

template <typename T>
constexpr std::size_t least_size();

template <typename Tuple, std::size_t... I>
constexpr std::size_t least_size_of_fields(std::index_sequence<I...>) {
  return (std::size_t{0} + ... + least_size<std::remove_cvref_t<std::tuple_element_t<I, Tuple>>>());
}

// The fewest bytes a value of T takes: what bounds a list's count by the
// bytes that hold it.
template <typename T>
constexpr std::size_t least_size() {
  if constexpr (std::is_same_v<T, bool>) {
    return 1;
  } else if constexpr (plain_number<T>) {
    return sizeof(T);
  } else if constexpr (std::is_same_v<T, std::string> || is_instance<T, std::vector> ||
                       is_instance<T, std::map>) {
    return 4;
  } else if constexpr (is_instance<T, std::optional>) {
    return 1;
  } else if constexpr (is_instance<T, std::pair>) {
    return least_size<typename T::first_type>() + least_size<typename T::second_type>();
  } else if constexpr (IsStdArray<T>::value) {
    return std::tuple_size_v<T> * least_size<typename T::value_type>();
  } else if constexpr (std::is_array_v<T>) {
    return std::extent_v<T> * least_size<std::remove_extent_t<T>>();
  } else {
    using Tied = decltype(tie_fields(std::declval<T&>()));
    return least_size_of_fields<Tied>(std::make_index_sequence<std::tuple_size_v<Tied>>{});
  }
}

}  // namespace codec_detail

class Writer {
 public:
  template <typename T>
  void put(const T& value) {
    using namespace codec_detail;
    if constexpr (std::is_same_v<T, bool>) {
      bytes.push_back(value ? 1 : 0);
    } else if constexpr (plain_number<T>) {
      const auto* at = reinterpret_cast<const unsigned char*>(&value);
      bytes.insert(bytes.end(), at, at + sizeof value);
    } else if constexpr (std::is_same_v<T, std::string>) {
      put_count(value.size());
      bytes.insert(bytes.end(), value.begin(), value.end());
    } else if constexpr (is_instance<T, std::vector>) {
      put_count(value.size());
      if constexpr (std::is_same_v<typename T::value_type, unsigned char>) {
        bytes.insert(bytes.end(), value.begin(), value.end());
      } else {
        for (const auto& item : value) put(item);
      }
    } else if constexpr (is_instance<T, std::map>) {
      put_count(value.size());
      for (const auto& [key, item] : value) {
        put(key);
        put(item);
      }
    } else if constexpr (is_instance<T, std::pair>) {
      put(value.first);
      put(value.second);
    } else if constexpr (is_instance<T, std::optional>) {
      put(value.has_value());
      if (value) put(*value);
    } else if constexpr (IsStdArray<T>::value || std::is_array_v<T>) {
      for (const auto& item : value) put(item);
    } else {
      std::apply([this](const auto&... field) { (put(field), ...); }, tie_fields(value));
    }
  }

  std::vector<unsigned char> bytes;

 private:
  void put_count(std::size_t count) { put(static_cast<std::uint32_t>(count)); }
};

class Reader {
 public:
  explicit Reader(std::span<const unsigned char> bytes) : bytes_(bytes) {}

  template <typename T>
  bool get(T& value) {
    using namespace codec_detail;
    if constexpr (std::is_same_v<T, bool>) {
      std::uint8_t byte = 0;
      if (!get(byte) || byte > 1) return false;
      value = byte != 0;
      return true;
    } else if constexpr (plain_number<T>) {
      if (left() < sizeof value) return false;
      std::memcpy(&value, bytes_.data() + at_, sizeof value);
      at_ += sizeof value;
      return true;
    } else if constexpr (std::is_same_v<T, std::string>) {
      std::uint32_t count = 0;
      if (!get_count<char>(count)) return false;
      value.assign(reinterpret_cast<const char*>(bytes_.data() + at_), count);
      at_ += count;
      return true;
    } else if constexpr (is_instance<T, std::vector>) {
      using Item = typename T::value_type;
      std::uint32_t count = 0;
      if (!get_count<Item>(count)) return false;
      value.clear();
      value.resize(count);
      for (auto& item : value) {
        if (!get(item)) return false;
      }
      return true;
    } else if constexpr (is_instance<T, std::map>) {
      std::uint32_t count = 0;
      if (!get_count<std::pair<typename T::key_type, typename T::mapped_type>>(count)) {
        return false;
      }
      value.clear();
      for (std::uint32_t i = 0; i < count; ++i) {
        typename T::key_type key{};
        typename T::mapped_type item{};
        if (!get(key) || !get(item) || !value.emplace(std::move(key), std::move(item)).second) {
          return false;
        }
      }
      return true;
    } else if constexpr (is_instance<T, std::pair>) {
      return get(value.first) && get(value.second);
    } else if constexpr (is_instance<T, std::optional>) {
      bool present = false;
      if (!get(present)) return false;
      value.reset();
      if (!present) return true;
      value.emplace();
      return get(*value);
    } else if constexpr (IsStdArray<T>::value || std::is_array_v<T>) {
      for (auto& item : value) {
        if (!get(item)) return false;
      }
      return true;
    } else {
      // A record within records (check's findings nest) only so deep: a
      // reader's stack is not the worker's to spend.
      if (++depth_ > MAX_DEPTH) return false;
      const bool read =
          std::apply([this](auto&... field) { return (get(field) && ...); }, tie_fields(value));
      --depth_;
      return read;
    }
  }

  bool done() const { return at_ == bytes_.size(); }

 private:
  std::size_t left() const { return bytes_.size() - at_; }

  // A count of items whose least sizes the rest of the bytes can hold.
  template <typename Item>
  bool get_count(std::uint32_t& count) {
    constexpr std::size_t each = codec_detail::least_size<Item>();
    return get(count) && count <= left() / (each > 0 ? each : 1);
  }

  static constexpr int MAX_DEPTH = 64;
  std::span<const unsigned char> bytes_;
  std::size_t at_ = 0;
  int depth_ = 0;
};

// A value's bytes, and the value back from them: nothing unless the bytes
// are one whole value and nothing more.
template <typename T>
std::vector<unsigned char> encode(const T& value) {
  Writer writer;
  writer.put(value);
  return std::move(writer.bytes);
}

template <typename T>
std::optional<T> decode(std::span<const unsigned char> bytes) {
  Reader reader(bytes);
  T value{};
  if (!reader.get(value) || !reader.done()) {
    return std::nullopt;
  }
  return value;
}

}  // namespace protocol
