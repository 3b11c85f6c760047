#include "panel/files/gif.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace {

// The first pixel in [from, to) where two rows differ, or `to`: compared
// eight bytes at a time, since most of a frame is as it was.
int first_difference(const dib::Colour* now, const dib::Colour* was, int from, int to) {
  static_assert(sizeof(dib::Colour) == 3);
  const auto* a = reinterpret_cast<const unsigned char*>(now);
  const auto* b = reinterpret_cast<const unsigned char*>(was);
  std::size_t at = static_cast<std::size_t>(from) * 3;
  const std::size_t end = static_cast<std::size_t>(to) * 3;
  for (; at + 8 <= end; at += 8) {
    std::uint64_t x, y;
    std::memcpy(&x, a + at, 8);
    std::memcpy(&y, b + at, 8);
    if (x != y) {
      // The bytes are little-endian: the lowest set bit is the first byte.
      return static_cast<int>((at + std::countr_zero(x ^ y) / 8) / 3);
    }
  }
  for (; at < end; ++at) {
    if (a[at] != b[at]) {
      return static_cast<int>(at / 3);
    }
  }
  return to;
}

// One past the last pixel in [from, to) where two rows differ, or `from`.
int last_difference(const dib::Colour* now, const dib::Colour* was, int from, int to) {
  const auto* a = reinterpret_cast<const unsigned char*>(now);
  const auto* b = reinterpret_cast<const unsigned char*>(was);
  std::size_t end = static_cast<std::size_t>(to) * 3;
  const std::size_t start = static_cast<std::size_t>(from) * 3;
  for (; end >= start + 8; end -= 8) {
    std::uint64_t x, y;
    std::memcpy(&x, a + end - 8, 8);
    std::memcpy(&y, b + end - 8, 8);
    if (x != y) {
      return static_cast<int>((end - 8 + 7 - std::countl_zero(x ^ y) / 8) / 3 + 1);
    }
  }
  for (; end > start; --end) {
    if (a[end - 1] != b[end - 1]) {
      return static_cast<int>((end - 1) / 3 + 1);
    }
  }
  return from;
}

// A frame's colours: up to `limit` kept exactly, in the order they first
// appear, else a 6 x 7 x 6 cube that every colour is taken to the nearest
// of. Looked up through a hash table of four times the most colours kept.
class Palette {
 public:
  // The palette of the area's pixels that differ from `previous` (all of
  // them without it), and each pixel's index in `indices`, row by row, those
  // as they were `UNCHANGED`; false when more than `limit` colours were met,
  // and then the cube stands and `indices` is not filled.
  bool build(const dib::Colour* pixels, const dib::Colour* previous, int stride, int left, int top,
             int width, int height, std::size_t limit, std::vector<std::uint8_t>& indices) {
    colours_.clear();
    for (const std::uint16_t slot : taken_) {
      used_[slot] = false;
    }
    taken_.clear();
    exact_ = true;
    indices.resize(static_cast<std::size_t>(width) * height);
    std::uint8_t* out = indices.data();
    std::uint32_t last_key = 0xFFFFFFFF;
    std::uint8_t last_index = 0;
    for (int y = top; y < top + height && exact_; ++y) {
      const dib::Colour* row = pixels + static_cast<std::size_t>(y) * stride;
      const dib::Colour* was =
          previous != nullptr ? previous + static_cast<std::size_t>(y) * stride : nullptr;
      for (int x = left; x < left + width; ++x) {
        if (was != nullptr && row[x] == was[x]) {
          // The pixels as they were, up to the next that is not.
          const int changed = first_difference(row, was, x + 1, left + width);
          std::memset(out, UNCHANGED, static_cast<std::size_t>(changed - x));
          out += changed - x;
          if ((x = changed) == left + width) {
            break;
          }
        }
        const std::uint32_t k = row[x].packed();
        if (k != last_key) {
          last_key = k;
          const std::size_t slot = find(k);
          if (!used_[slot]) {
            if (colours_.size() == limit) {
              exact_ = false;
              break;
            }
            used_[slot] = true;
            taken_.push_back(static_cast<std::uint16_t>(slot));
            keys_[slot] = k;
            indices_[slot] = static_cast<std::uint8_t>(colours_.size());
            colours_.push_back(row[x]);
          }
          last_index = indices_[slot];
        }
        *out++ = last_index;
      }
    }
    if (!exact_) {
      colours_.clear();
      for (int r = 0; r < 6; ++r) {
        for (int g = 0; g < 7; ++g) {
          for (int b = 0; b < 6; ++b) {
            colours_.push_back(dib::Colour{static_cast<std::uint8_t>(r * 51),
                                           static_cast<std::uint8_t>(g * 85 / 2),
                                           static_cast<std::uint8_t>(b * 51)});
          }
        }
      }
    }
    last_key_ = 0xFFFFFFFF;
    return exact_;
  }

  // An index no exact palette of a frame after the first reaches: it holds
  // at most 255 colours, indices 0 to 254, and the transparent entry after.
  static constexpr std::uint8_t UNCHANGED = 255;

  std::uint8_t index_of(dib::Colour colour) {
    const std::uint32_t k = colour.packed();
    if (k == last_key_) {
      return last_index_;
    }
    if (exact_) {
      last_index_ = indices_[find(k)];
    } else {
      last_index_ = static_cast<std::uint8_t>((colour.red * 5 + 127) / 255 * 42 +
                                              (colour.green * 6 + 127) / 255 * 6 +
                                              (colour.blue * 5 + 127) / 255);
    }
    last_key_ = k;
    return last_index_;
  }

  const std::vector<dib::Colour>& colours() const { return colours_; }
  bool exact() const { return exact_; }

 private:
  static constexpr std::size_t slots = 1024;

  std::size_t find(std::uint32_t k) const {
    std::size_t slot = (k * 2654435761u) >> 22;
    while (used_[slot] && keys_[slot] != k) {
      slot = (slot + 1) & (slots - 1);
    }
    return slot;
  }

  std::vector<dib::Colour> colours_;
  std::vector<std::uint16_t> taken_;  // the slots in use, cleared by the next build
  std::array<std::uint32_t, slots> keys_{};
  std::array<std::uint8_t, slots> indices_{};
  std::array<bool, slots> used_{};
  bool exact_ = true;
  std::uint32_t last_key_ = 0xFFFFFFFF;
  std::uint8_t last_index_ = 0;
};

// The LZW string table as a hash table; slots are freed one by one, so a
// small frame does not pay for clearing all of it.
struct LzwTable {
  LzwTable() { codes.fill(-1); }
  std::array<std::uint32_t, 8192> keys{};
  std::array<int, 8192> codes{};
  std::vector<std::uint16_t> taken;
  // The codes of one index repeated 1, 2, 3 ... times, for the writer's run.
  std::array<int, 4097> run_codes{};
};

// GIF's variable-length LZW, packed into sub-blocks of up to 255 bytes.
class LzwWriter {
 public:
  // `run_symbol`: the index most runs are of (the transparent one), whose
  // strings of one index repeated are found without the hash table.
  LzwWriter(int minimum_code_size, LzwTable& table, const GifEncoder::Sink& sink, int run_symbol)
      : minimum_(minimum_code_size), table_(table), sink_(sink), run_symbol_(run_symbol) {
    reset();
    emit(clear_code());
  }

  void add(std::uint8_t index) {
    if (prefix_ < 0) {
      start(index);
      return;
    }
    const bool runs_on = prefix_run_ > 0 && index == run_symbol_;
    if (runs_on && prefix_run_ < run_longest_) {
      prefix_ = table_.run_codes[prefix_run_ + 1];
      ++prefix_run_;
      return;
    }
    const std::uint32_t entry = (static_cast<std::uint32_t>(prefix_) << 8) | index;
    const std::size_t slot = find(entry);
    if (table_.codes[slot] >= 0) {
      prefix_ = table_.codes[slot];
      prefix_run_ = 0;
      return;
    }
    emit(static_cast<unsigned>(prefix_));
    if (next_code_ < 4096) {
      table_.keys[slot] = entry;
      table_.codes[slot] = next_code_;
      table_.taken.push_back(static_cast<std::uint16_t>(slot));
      if (runs_on) {
        // The run one longer than any before: its code, found by length.
        run_longest_ = prefix_run_ + 1;
        table_.run_codes[run_longest_] = next_code_;
      }
      ++next_code_;
      if (next_code_ > (1 << code_size_) && code_size_ < 12) {
        ++code_size_;
      }
    } else {
      emit(clear_code());
      reset();
    }
    start(index);
  }

  // `count` of the run symbol in a row: the string grows by the longest run
  // with a code at once, and only a run longer than any before is looked up.
  void add_run(std::size_t count) {
    while (count > 0) {
      if (prefix_run_ > 0 && prefix_run_ < run_longest_) {
        const std::size_t step =
            std::min(count, static_cast<std::size_t>(run_longest_ - prefix_run_));
        prefix_run_ += static_cast<int>(step);
        prefix_ = table_.run_codes[prefix_run_];
        count -= step;
      } else {
        add(static_cast<std::uint8_t>(run_symbol_));
        --count;
      }
    }
  }

  void finish() {
    if (prefix_ >= 0) {
      emit(static_cast<unsigned>(prefix_));
    }
    emit(clear_code() + 1);  // end of information
    if (bit_count_ > 0) {
      push_byte(static_cast<std::uint8_t>(bits_));
    }
    flush_block();
    const std::uint8_t terminator = 0;
    sink_(&terminator, 1);
  }

 private:
  unsigned clear_code() const { return 1u << minimum_; }

  void start(std::uint8_t index) {
    prefix_ = index;
    prefix_run_ = index == run_symbol_ ? 1 : 0;
  }

  void reset() {
    for (const std::uint16_t slot : table_.taken) {
      table_.codes[slot] = -1;
    }
    table_.taken.clear();
    run_longest_ = 1;
    table_.run_codes[1] = run_symbol_;
    next_code_ = static_cast<int>(clear_code()) + 2;
    code_size_ = minimum_ + 1;
  }

  std::size_t find(std::uint32_t entry) const {
    std::size_t slot = (entry * 2654435761u) >> 19;  // 13 bits: a table of 8192
    while (table_.codes[slot] >= 0 && table_.keys[slot] != entry) {
      slot = (slot + 1) & (table_.keys.size() - 1);
    }
    return slot;
  }

  void emit(unsigned code) {
    bits_ |= static_cast<std::uint32_t>(code) << bit_count_;
    bit_count_ += code_size_;
    while (bit_count_ >= 8) {
      push_byte(static_cast<std::uint8_t>(bits_));
      bits_ >>= 8;
      bit_count_ -= 8;
    }
  }

  void push_byte(std::uint8_t byte) {
    block_[block_size_++] = byte;
    if (block_size_ == 255) {
      flush_block();
    }
  }

  void flush_block() {
    if (block_size_ == 0) {
      return;
    }
    const auto size = static_cast<std::uint8_t>(block_size_);
    sink_(&size, 1);
    sink_(block_.data(), block_size_);
    block_size_ = 0;
  }

  int minimum_;
  LzwTable& table_;
  const GifEncoder::Sink& sink_;
  int next_code_ = 0;
  int code_size_ = 0;
  int prefix_ = -1;
  int run_symbol_;
  int prefix_run_ = 0;   // the prefix is the run symbol this many times, or not a run (0)
  int run_longest_ = 1;  // the longest run with a code: run_codes[1 ... run_longest_]
  std::uint32_t bits_ = 0;
  int bit_count_ = 0;
  std::array<std::uint8_t, 255> block_{};
  std::size_t block_size_ = 0;
};

}  // namespace

// Kept from frame to frame: made once, each cleared only where it was used.
struct GifEncoder::Tables {
  Palette palette;
  LzwTable lzw;
  std::vector<std::uint8_t> indices;  // the image's pixels as indices, row by row
};

GifEncoder::~GifEncoder() = default;

GifEncoder::GifEncoder(int width, int height, int delay, Sink sink)
    : width_(width),
      height_(height),
      delay_(delay),
      sink_(std::move(sink)),
      tables_(std::make_unique<Tables>()) {
  put({'G', 'I', 'F', '8', '9', 'a'});
  put_u16(static_cast<unsigned>(width_));
  put_u16(static_cast<unsigned>(height_));
  put({0x00, 0, 0});  // no global colour table: each frame has its own
  // Loop for ever.
  put({0x21, 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3, 1, 0, 0, 0});
}

void GifEncoder::put(std::initializer_list<std::uint8_t> bytes) {
  sink_(bytes.begin(), bytes.size());
}

void GifEncoder::put_u16(unsigned value) {
  put({static_cast<std::uint8_t>(value & 0xFF), static_cast<std::uint8_t>(value >> 8)});
}

void GifEncoder::add_frame(const dib::Colour* pixels) {
  add_frame(pixels, dib::Area{0, 0, width_, height_});
}

void GifEncoder::add_frame(const dib::Colour* pixels, dib::Area changed) {
  if (frames_ == 0) {
    write_image(pixels, 0, 0, width_, height_);
    previous_.assign(pixels, pixels + static_cast<std::size_t>(width_) * height_);
    ++frames_;
    return;
  }
  changed = changed.within(width_, height_);
  // Only where this frame differs from the last, looked for inside `changed`.
  dib::Area differs;
  for (int y = changed.top; y < changed.bottom; ++y) {
    const std::size_t row = static_cast<std::size_t>(y) * width_;
    const dib::Colour* now = pixels + row;
    const dib::Colour* was = previous_.data() + row;
    const int x = first_difference(now, was, changed.left, changed.right);
    if (x == changed.right) {
      continue;
    }
    differs.add(dib::Area{x, y, last_difference(now, was, x, changed.right), y + 1});
  }
  if (differs.empty()) {
    write_image(pixels, 0, 0, 1, 1);  // one pixel, left as it was
  } else {
    write_image(pixels, differs.left, differs.top, differs.right - differs.left,
                differs.bottom - differs.top);
  }
  for (int y = differs.top; y < differs.bottom; ++y) {
    const std::size_t row = static_cast<std::size_t>(y) * width_;
    std::copy(pixels + row + differs.left, pixels + row + differs.right,
              previous_.begin() + static_cast<std::ptrdiff_t>(row + differs.left));
  }
  ++frames_;
}

void GifEncoder::write_image(const dib::Colour* pixels, int left, int top, int width, int height) {
  // After the first frame, a pixel as it was is coded transparent: the one
  // before shows through, and long runs of it deflate to little. A frame
  // with 256 new colours has no room for the transparent entry and is coded
  // whole, exactly.
  const dib::Colour* previous = frames_ > 0 ? previous_.data() : nullptr;
  Palette& palette = tables_->palette;
  std::vector<std::uint8_t>& indices = tables_->indices;
  bool indexed = palette.build(pixels, previous, width_, left, top, width, height,
                               previous ? 255 : 256, indices);
  if (previous != nullptr && !palette.exact()) {
    previous = nullptr;
    indexed = palette.build(pixels, previous, width_, left, top, width, height, 256, indices);
  }
  if (!indexed) {
    // Past 256 colours: each pixel to the nearest of the cube's.
    std::uint8_t* out = indices.data();
    for (int y = top; y < top + height; ++y) {
      for (int x = left; x < left + width; ++x) {
        *out++ = palette.index_of(pixels[static_cast<std::size_t>(y) * width_ + x]);
      }
    }
  }
  const std::size_t count = palette.colours().size();
  const auto transparent = static_cast<std::uint8_t>(count);
  const std::size_t entries = count + (previous ? 1 : 0);
  int bits = 1;
  while ((std::size_t{1} << bits) < entries) {
    ++bits;
  }
  // Graphic control: keep the frame under the next, show it `delay_`.
  put({0x21, 0xF9, 4, static_cast<std::uint8_t>(previous ? 0x05 : 0x04)});
  put_u16(static_cast<unsigned>(delay_));
  put({static_cast<std::uint8_t>(previous ? transparent : 0), 0});
  put({0x2C});
  put_u16(static_cast<unsigned>(left));
  put_u16(static_cast<unsigned>(top));
  put_u16(static_cast<unsigned>(width));
  put_u16(static_cast<unsigned>(height));
  put({static_cast<std::uint8_t>(0x80 | (bits - 1))});
  for (std::size_t i = 0; i < (std::size_t{1} << bits); ++i) {
    const dib::Colour colour = i < count ? palette.colours()[i] : dib::Colour{0, 0, 0};
    put({colour.red, colour.green, colour.blue});
  }
  const int minimum_code_size = std::max(2, bits);
  put({static_cast<std::uint8_t>(minimum_code_size)});
  LzwWriter lzw(minimum_code_size, tables_->lzw, sink_, previous ? transparent : -1);
  const std::uint8_t* index = indices.data();
  const std::uint8_t* const end = index + indices.size();
  while (index < end) {
    if (previous == nullptr || *index != Palette::UNCHANGED) {
      lzw.add(*index++);
      continue;
    }
    // Pixels as they were: the transparent entry, which follows the colours.
    const std::uint8_t* run = index;
    while (index < end && *index == Palette::UNCHANGED) ++index;
    lzw.add_run(static_cast<std::size_t>(index - run));
  }
  lzw.finish();
}

void GifEncoder::finish() { put({0x3B}); }

namespace {

// The GIF's bytes one at a time, through a buffer of pieces.
class GifBytes {
 public:
  explicit GifBytes(const GifRead& read) : read_(read), buffer_(1u << 16) {}
  bool take(std::uint8_t& byte) {
    if (at_ == end_) {
      end_ = read_(buffer_.data(), buffer_.size());
      at_ = 0;
      if (end_ == 0) return false;
    }
    byte = buffer_[at_++];
    return true;
  }
  bool take(std::uint8_t* bytes, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
      if (!take(bytes[i])) return false;
    }
    return true;
  }
  bool skip(std::size_t size) {
    std::uint8_t byte = 0;
    for (std::size_t i = 0; i < size; ++i) {
      if (!take(byte)) return false;
    }
    return true;
  }
  // Sub-blocks to the empty one that ends them.
  bool skip_blocks() {
    for (std::uint8_t size = 0;;) {
      if (!take(size)) return false;
      if (size == 0) return true;
      if (!skip(size)) return false;
    }
  }
  bool at_end() {
    std::uint8_t byte = 0;
    return !take(byte);
  }

 private:
  const GifRead& read_;
  std::vector<std::uint8_t> buffer_;
  std::size_t at_ = 0;
  std::size_t end_ = 0;
};

unsigned u16(const std::uint8_t* bytes) { return bytes[0] | (bytes[1] << 8u); }

std::size_t table_size(std::uint8_t flags) {
  return (flags & 0x80) != 0 ? 3u * (2u << (flags & 0x07)) : 0;
}

}  // namespace

std::optional<GifScreen> read_gif_structure(const GifRead& read) {
  GifBytes bytes(read);
  std::uint8_t head[13];
  if (!bytes.take(head, sizeof head) ||
      (std::memcmp(head, "GIF89a", 6) != 0 && std::memcmp(head, "GIF87a", 6) != 0)) {
    return std::nullopt;
  }
  GifScreen screen{static_cast<int>(u16(head + 6)), static_cast<int>(u16(head + 8)), 0};
  if (!bytes.skip(table_size(head[10]))) {
    return std::nullopt;
  }
  for (std::uint8_t block = 0;;) {
    if (!bytes.take(block)) {
      return std::nullopt;
    }
    if (block == 0x3B) {
      return bytes.at_end() ? std::optional(screen) : std::nullopt;
    }
    if (block == 0x21) {
      std::uint8_t label = 0;
      if (!bytes.take(label) || !bytes.skip_blocks()) return std::nullopt;
    } else if (block == 0x2C) {
      std::uint8_t descriptor[9];
      if (!bytes.take(descriptor, sizeof descriptor)) return std::nullopt;
      const unsigned left = u16(descriptor), top = u16(descriptor + 2);
      const unsigned width = u16(descriptor + 4), height = u16(descriptor + 6);
      std::uint8_t minimum_code = 0;
      if (width == 0 || height == 0 || left + width > static_cast<unsigned>(screen.width) ||
          top + height > static_cast<unsigned>(screen.height) ||
          !bytes.skip(table_size(descriptor[8])) || !bytes.take(minimum_code) || minimum_code < 2 ||
          minimum_code > 8 || !bytes.skip_blocks()) {
        return std::nullopt;
      }
      ++screen.images;
    } else {
      return std::nullopt;
    }
  }
}
