#include "panel/files/gif.h"

#include <algorithm>
#include <array>

namespace {

std::uint32_t key(dib::Colour colour) {
  return (std::uint32_t{colour.red} << 16) | (std::uint32_t{colour.green} << 8) | colour.blue;
}

// A frame's colours: up to 256 kept exactly, else a 6 x 7 x 6 cube that every
// colour is taken to the nearest of.
class Palette {
 public:
  void build(const dib::Colour* pixels, int stride, int left, int top, int width, int height) {
    colours_.clear();
    exact_ = true;
    for (int y = top; y < top + height && exact_; ++y) {
      for (int x = left; x < left + width; ++x) {
        const dib::Colour colour = pixels[static_cast<std::size_t>(y) * stride + x];
        if (index_of_exact(colour) < 0) {
          if (colours_.size() == 256) {
            exact_ = false;
            break;
          }
          colours_.push_back(colour);
        }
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
    std::sort(colours_.begin(), colours_.end(),
              [](dib::Colour a, dib::Colour b) { return key(a) < key(b); });
    last_key_ = 0xFFFFFFFF;
  }

  std::uint8_t index_of(dib::Colour colour) {
    if (key(colour) == last_key_) {
      return last_index_;
    }
    int index;
    if (exact_) {
      const auto found =
          std::lower_bound(colours_.begin(), colours_.end(), colour,
                           [](dib::Colour a, dib::Colour b) { return key(a) < key(b); });
      index = static_cast<int>(found - colours_.begin());
    } else {
      index = (colour.red * 5 + 127) / 255 * 42 + (colour.green * 6 + 127) / 255 * 6 +
              (colour.blue * 5 + 127) / 255;
    }
    last_key_ = key(colour);
    last_index_ = static_cast<std::uint8_t>(index);
    return last_index_;
  }

  const std::vector<dib::Colour>& colours() const { return colours_; }

 private:
  int index_of_exact(dib::Colour colour) const {
    for (std::size_t i = 0; i < colours_.size(); ++i) {
      if (colours_[i] == colour) {
        return static_cast<int>(i);
      }
    }
    return -1;
  }

  std::vector<dib::Colour> colours_;
  bool exact_ = true;
  std::uint32_t last_key_ = 0xFFFFFFFF;
  std::uint8_t last_index_ = 0;
};

// GIF's variable-length LZW, packed into sub-blocks of up to 255 bytes.
class LzwWriter {
 public:
  LzwWriter(int minimum_code_size, const GifEncoder::Sink& sink)
      : minimum_(minimum_code_size), sink_(sink) {
    reset();
    emit(clear_code());
  }

  void add(std::uint8_t index) {
    if (prefix_ < 0) {
      prefix_ = index;
      return;
    }
    const std::uint32_t entry = (static_cast<std::uint32_t>(prefix_) << 8) | index;
    const std::size_t slot = find(entry);
    if (codes_[slot] >= 0) {
      prefix_ = codes_[slot];
      return;
    }
    emit(static_cast<unsigned>(prefix_));
    if (next_code_ < 4096) {
      keys_[slot] = entry;
      codes_[slot] = next_code_++;
      if (next_code_ > (1 << code_size_) && code_size_ < 12) {
        ++code_size_;
      }
    } else {
      emit(clear_code());
      reset();
    }
    prefix_ = index;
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

  void reset() {
    keys_.fill(0);
    codes_.fill(-1);
    next_code_ = static_cast<int>(clear_code()) + 2;
    code_size_ = minimum_ + 1;
  }

  std::size_t find(std::uint32_t entry) const {
    std::size_t slot = (entry * 2654435761u) >> 19;  // 13 bits: a table of 8192
    while (codes_[slot] >= 0 && keys_[slot] != entry) {
      slot = (slot + 1) & (keys_.size() - 1);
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
  const GifEncoder::Sink& sink_;
  std::array<std::uint32_t, 8192> keys_{};
  std::array<int, 8192> codes_{};
  int next_code_ = 0;
  int code_size_ = 0;
  int prefix_ = -1;
  std::uint32_t bits_ = 0;
  int bit_count_ = 0;
  std::array<std::uint8_t, 255> block_{};
  std::size_t block_size_ = 0;
};

}  // namespace

GifEncoder::GifEncoder(int width, int height, int delay, Sink sink)
    : width_(width), height_(height), delay_(delay), sink_(std::move(sink)) {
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
  int left = 0, top = 0, right = width_ - 1, bottom = height_ - 1;
  if (frames_ > 0) {
    // Only where this frame differs from the last; one pixel if nowhere.
    left = width_, top = height_, right = -1, bottom = -1;
    for (int y = 0; y < height_; ++y) {
      const std::size_t row = static_cast<std::size_t>(y) * width_;
      for (int x = 0; x < width_; ++x) {
        if (!(pixels[row + x] == previous_[row + x])) {
          left = std::min(left, x);
          right = std::max(right, x);
          top = std::min(top, y);
          bottom = std::max(bottom, y);
        }
      }
    }
    if (right < 0) {
      left = top = right = bottom = 0;
    }
  }
  write_image(pixels, left, top, right - left + 1, bottom - top + 1);
  previous_.assign(pixels, pixels + static_cast<std::size_t>(width_) * height_);
  ++frames_;
}

void GifEncoder::write_image(const dib::Colour* pixels, int left, int top, int width, int height) {
  Palette palette;
  palette.build(pixels, width_, left, top, width, height);
  const std::size_t count = palette.colours().size();
  int bits = 1;
  while ((std::size_t{1} << bits) < count) {
    ++bits;
  }
  // Graphic control: keep the frame under the next, show it `delay_`.
  put({0x21, 0xF9, 4, 0x04});
  put_u16(static_cast<unsigned>(delay_));
  put({0, 0});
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
  LzwWriter lzw(minimum_code_size, sink_);
  for (int y = top; y < top + height; ++y) {
    for (int x = left; x < left + width; ++x) {
      lzw.add(palette.index_of(pixels[static_cast<std::size_t>(y) * width_ + x]));
    }
  }
  lzw.finish();
}

void GifEncoder::finish() { put({0x3B}); }
