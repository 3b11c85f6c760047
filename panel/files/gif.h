// An animated GIF written one frame at a time, so a session of any length
// needs the memory of two frames: each frame after the first is stored as
// the rectangle where it differs from the one before, its unchanged pixels
// transparent, with a colour table of its own (the colours that changed,
// exact up to 255 of them, and the transparent entry).
// Plain C++: the bytes go to a sink the caller writes to its file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "panel/files/dib.h"

// A GIF's logical screen, when its bytes are a whole GIF: the signature, the
// screen, the colour table, blocks of images and extensions each whole, and
// the trailer. Read through `read`, which fills up to `size` bytes and gives
// how many (0 at the end), so a file of any length is checked in pieces.
struct GifScreen {
  int width = 0;
  int height = 0;
  int images = 0;
};
using GifRead = std::function<std::size_t(std::uint8_t* bytes, std::size_t size)>;
std::optional<GifScreen> read_gif_structure(const GifRead& read);

class GifEncoder {
 public:
  using Sink = std::function<void(const std::uint8_t* bytes, std::size_t size)>;

  // `delay` is each frame's time on screen in hundredths of a second.
  GifEncoder(int width, int height, int delay, Sink sink);
  ~GifEncoder();
  GifEncoder(const GifEncoder&) = delete;
  GifEncoder& operator=(const GifEncoder&) = delete;

  // A frame of width x height colours, rows from the top.
  void add_frame(const dib::Colour* pixels);
  // A frame that differs from the one before only inside `changed`, as
  // the compositor reports it: nothing outside it is compared. An empty
  // `changed` is a frame left as it was, written as one transparent pixel.
  void add_frame(const dib::Colour* pixels, dib::Area changed);
  // Ends the file; nothing may be added after.
  void finish();

  int frames() const { return frames_; }

 private:
  void put(std::initializer_list<std::uint8_t> bytes);
  void put_u16(unsigned value);
  void write_image(const dib::Colour* pixels, int left, int top, int width, int height);

  struct Tables;

  int width_;
  int height_;
  int delay_;
  Sink sink_;
  std::vector<dib::Colour> previous_;
  std::unique_ptr<Tables> tables_;
  int frames_ = 0;
};
