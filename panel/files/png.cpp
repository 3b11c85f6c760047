/*
 * Writes pictures as PNG, reads them back, and finds a PNG's size from its first bytes. Encoding
 * first tries to reduce the picture to a palette, then filters and deflates it row by row, sending
 * zlib's output straight into IDAT chunks. Decoding is left to stb_image, compiled into this file
 * as static functions with only its PNG reader. Failure is an empty vector from the encoder and no
 * value from the other two.
 */
#include "panel/files/png.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>

#define STBI_ONLY_PNG
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>

namespace {

// Most significant byte first, as PNG stores its numbers: 13 becomes 0, 0, 0, 13.
void put32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  out.push_back(static_cast<std::uint8_t>(value >> 24));
  out.push_back(static_cast<std::uint8_t>(value >> 16));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
  out.push_back(static_cast<std::uint8_t>(value));
}

// A chunk's length, type and data, with the CRC over type and data.
void put_chunk(std::vector<std::uint8_t>& out, const char* type, const std::uint8_t* data,
               std::size_t size) {
  put32(out, static_cast<std::uint32_t>(size));
  // Taken after the length is written, because the CRC leaves the length out.
  const std::size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data, data + size);
  const auto crc = crc32(0, out.data() + start, static_cast<uInt>(out.size() - start));
  put32(out, static_cast<std::uint32_t>(crc));
}

// The picture's colours in the order they first appear, and each pixel's
// index among them; nothing if there are more than 256.
struct Palette {
  std::vector<dib::Colour> colours;
  // One byte per pixel is enough, since 256 colours give indexes 0 to 255.
  std::vector<std::uint8_t> indices;
};

std::optional<Palette> palette_of(const dib::Colour* pixels, std::size_t count) {
  // Open addressing over 1024 slots: four times the most colours kept.
  constexpr std::size_t slots = 1024;
  std::array<std::uint32_t, slots> keys{};
  std::array<std::uint8_t, slots> values{};
  // Marks occupied slots separately because a key of 0 can be a real colour.
  std::array<bool, slots> used{};
  Palette palette;
  palette.indices.resize(count);
  std::uint32_t last_key = 0;
  std::uint8_t last_index = 0;
  bool have_last = false;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint32_t key = pixels[i].packed();
    // Runs of one colour skip the table lookup altogether. have_last keeps the initial last_key of
    // 0 from matching a first pixel whose key is 0.
    if (have_last && key == last_key) {
      palette.indices[i] = last_index;
      continue;
    }
    // The top ten bits of the 32-bit product pick a slot from 0 to 1023.
    std::size_t slot = (key * 2654435761u >> 22) & (slots - 1);
    // Steps to the next slot, from 1023 round to 0, until it finds the key or a free slot. At most
    // 256 slots are ever used, so a free one exists and the loop ends.
    while (used[slot] && keys[slot] != key) {
      slot = (slot + 1) & (slots - 1);
    }
    if (!used[slot]) {
      // Reached only for a colour not seen before, so the 257th distinct colour gives up the
      // palette.
      if (palette.colours.size() == 256) {
        return std::nullopt;
      }
      used[slot] = true;
      keys[slot] = key;
      values[slot] = static_cast<std::uint8_t>(palette.colours.size());
      palette.colours.push_back(pixels[i]);
    }
    last_key = key;
    last_index = values[slot];
    have_last = true;
    palette.indices[i] = last_index;
  }
  return palette;
}

}  // namespace

std::vector<std::uint8_t> encode_png(int width, int height, const dib::Colour* pixels) {
  // Without a palette the pixels are read as raw bytes, so Colour must be three bytes with no
  // padding, laid out red, green, blue.
  static_assert(sizeof(dib::Colour) == 3);
  if (width <= 0 || height <= 0 || width > 0x7FFFFFFF / 3) {
    return {};
  }
  const std::size_t w = static_cast<std::size_t>(width);
  const std::size_t h = static_cast<std::size_t>(height);
  const std::optional<Palette> palette = palette_of(pixels, w * h);
  // A row 100 pixels wide takes 100 bytes as indexes or 300 as colours.
  const std::size_t row_bytes = palette ? w : 3 * w;
  const auto* image =
      palette ? palette->indices.data() : reinterpret_cast<const std::uint8_t*>(pixels);

  std::vector<std::uint8_t> out{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // The last three bytes stay 0: deflate compression, the standard filter set and no interlacing.
  std::array<std::uint8_t, 13> header{};
  for (int i = 0; i < 4; ++i) {
    // Big-endian again: a width of 300 is stored as 0, 0, 1, 44.
    header[i] = static_cast<std::uint8_t>(w >> (24 - 8 * i));
    header[4 + i] = static_cast<std::uint8_t>(h >> (24 - 8 * i));
  }
  header[8] = 8;                // bits per sample or index
  header[9] = palette ? 3 : 2;  // indexed or RGB
  put_chunk(out, "IHDR", header.data(), header.size());
  if (palette) {
    std::vector<std::uint8_t> entries;
    // Entries go out in the order the indexes were given. PNG requires this chunk before the first
    // IDAT.
    for (const dib::Colour& c : palette->colours) {
      entries.insert(entries.end(), {c.red, c.green, c.blue});
    }
    put_chunk(out, "PLTE", entries.data(), entries.size());
  }

  // Every row after the first filtered against the one above, deflated at
  // level 3: the panel's pictures repeat whole rows, which this turns into
  // runs of zeros. Measured on a 10x frame, this was as fast as level 1
  // (about 8 ms) for a file of 33 KB against 79 KB unfiltered; higher levels
  // doubled the time.
  z_stream stream{};
  if (deflateInit2(&stream, 3, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return {};
  }
  // The extra byte at the front holds the row's filter type.
  std::vector<std::uint8_t> row(row_bytes + 1);
  std::vector<std::uint8_t> idat(std::size_t{1} << 16);
  bool failed = false;
  // Runs deflate until it has nothing more to give for now, writing a chunk each time it produces
  // output. Each chunk carries at most the buffer's 65536 bytes, and the chunks together form one
  // zlib stream.
  const auto flush_idat = [&](bool last) {
    for (;;) {
      stream.next_out = idat.data();
      stream.avail_out = static_cast<uInt>(idat.size());
      const int status = deflate(&stream, last ? Z_FINISH : Z_NO_FLUSH);
      // Z_BUF_ERROR is not a failure here: it only means no progress was possible, as when the
      // previous call exactly filled the buffer.
      if (status == Z_STREAM_ERROR) {
        failed = true;
        return;
      }
      const std::size_t made = idat.size() - stream.avail_out;
      if (made > 0) {
        put_chunk(out, "IDAT", idat.data(), made);
      }
      // A full output buffer may hide pending output, so mid-picture the loop ends only with input
      // used up and room left over. That also frees `row` for the next line. The last call must go
      // on to Z_STREAM_END, or the stream would lack its end.
      if (last ? status == Z_STREAM_END : stream.avail_in == 0 && stream.avail_out != 0) {
        return;
      }
    }
  };
  for (std::size_t y = 0; y < h && !failed; ++y) {
    const std::uint8_t* line = image + y * row_bytes;
    if (y == 0) {
      row[0] = 0;
      std::copy(line, line + row_bytes, row.begin() + 1);
    } else {
      row[0] = 2;
      const std::uint8_t* above = line - row_bytes;
      for (std::size_t i = 0; i < row_bytes; ++i) {
        // The difference wraps modulo 256, and the decoder's addition undoes it: 5 under 250 is
        // stored as 11, and 250 + 11 gives 5 again. `above` is the unfiltered row in the picture,
        // not the previous contents of `row`.
        row[i + 1] = static_cast<std::uint8_t>(line[i] - above[i]);
      }
    }
    stream.next_in = row.data();
    stream.avail_in = static_cast<uInt>(row.size());
    flush_idat(false);
  }
  if (!failed) {
    flush_idat(true);
  }
  // Runs on failure too, so zlib's state is released on both paths.
  deflateEnd(&stream);
  if (failed) {
    return {};
  }
  put_chunk(out, "IEND", nullptr, 0);
  return out;
}

std::optional<DecodedPng> decode_png(const std::vector<std::uint8_t>& bytes) {
  // stb_image takes the length as an int, so a larger buffer can't be passed on.
  if (bytes.size() > static_cast<std::size_t>(INT32_MAX)) {
    return std::nullopt;
  }
  int width = 0, height = 0, channels = 0;
  // Reads the header alone, so a picture over 16384 on a side is refused before memory for its
  // pixels is allocated.
  if (stbi_info_from_memory(bytes.data(), static_cast<int>(bytes.size()), &width, &height,
                            &channels) == 0 ||
      width <= 0 || height <= 0 || width > 16384 || height > 16384) {
    return std::nullopt;
  }
  // The final 3 asks for RGB whatever the file holds: grey is expanded and alpha dropped. The
  // buffer belongs to stb_image and must go back through stbi_image_free.
  stbi_uc* rgb = stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &width,
                                       &height, &channels, 3);
  if (rgb == nullptr) {
    return std::nullopt;
  }
  DecodedPng png{width, height, {}};
  png.pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  for (std::size_t i = 0; i < png.pixels.size(); ++i) {
    png.pixels[i] = dib::Colour{rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]};
  }
  stbi_image_free(rgb);
  return png;
}

std::optional<std::pair<int, int>> png_size(const std::vector<std::uint8_t>& bytes) {
  static constexpr std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // The signature, then IHDR's length (13), its type, and its width and
  // height, big-endian.
  static constexpr std::uint8_t header[8] = {0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  // The size test has to come first: the comparisons and big_endian read up to byte 23, so
  // PNG_HEADER_SIZE must be at least 24.
  if (bytes.size() < PNG_HEADER_SIZE || !std::equal(signature, signature + 8, bytes.begin()) ||
      !std::equal(header, header + 8, bytes.begin() + 8)) {
    return std::nullopt;
  }
  const auto big_endian = [&](std::size_t at) {
    // The first byte is widened to unsigned before its shift, since a value of 0x80 or more would
    // otherwise reach an int's sign bit.
    return (static_cast<std::uint32_t>(bytes[at]) << 24) | (bytes[at + 1] << 16) |
           (bytes[at + 2] << 8) | bytes[at + 3];
  };
  const std::uint32_t width = big_endian(16), height = big_endian(20);
  // PNG limits both sides to 2^31 - 1, which also makes the casts to int fit. The 16384 limit of
  // decode_png is not applied, so a size given here doesn't promise that the picture will decode.
  if (width == 0 || height == 0 || width > 0x7FFFFFFF || height > 0x7FFFFFFF) {
    return std::nullopt;
  }
  return std::pair{static_cast<int>(width), static_cast<int>(height)};
}
