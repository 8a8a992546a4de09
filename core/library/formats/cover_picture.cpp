/*
 * Turns the bytes of a picture into a small JPEG data URL for use as a cover. coverFromPicture
 * hands the bytes to decodePicture, which picks a decoder by signature; the resulting Picture goes
 * through fitOnWhite, encodeJpeg and toDataUrl. Each decoder checks the size with sizeAllowed
 * before it allocates the pixel buffer. Decoders report failure as none, encodeJpeg throws, and
 * coverFromDecoded turns that exception into none. libjpeg errors travel by long jump, so the
 * functions that call it keep their vectors in the caller.
 */
#include "core/library/formats/cover_picture.h"

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <sodium.h>
#include <webp/decode.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace tomelin::library {
namespace {

// Serves both as the decode hint and as the final width, so a JPEG is never decoded narrower than
// the cover needs.
constexpr int kCoverWidth = 360;
constexpr int kCoverQuality = 82;
// Larger pictures are refused rather than decoded: a cover never needs more.
constexpr std::int64_t kMaxPixels = 50'000'000;
constexpr int kMaxSide = 30000;
// A progressive JPEG keeps all of its coefficients while it decodes, and may be cut into any number of
// scans; past these it is refused.
constexpr long kMaxJpegMemory = 128l << 20;
constexpr int kMaxJpegScans = 100;

// The sides are checked before the product, and in 64 bits, so neither a huge unsigned size nor
// the multiplication can wrap. A side of 30000 allows 1666 on the other (49,980,000 pixels) but
// not 1667. Later casts to int and strides of width * 4 rely on these limits.
bool sizeAllowed(std::int64_t width, std::int64_t height) {
  return width > 0 && height > 0 && width <= kMaxSide && height <= kMaxSide && width * height <= kMaxPixels;
}

std::optional<Picture> decodePng(std::string_view bytes) {
  png_image image;
  // The simplified libpng interface needs the structure zeroed and its version set before the
  // first call.
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return std::nullopt;
  if (!sizeAllowed(image.width, image.height)) {
    png_image_free(&image);
    return std::nullopt;
  }
  // Set after the header is read, because reading it fills in the file's own format.
  // PNG_IMAGE_SIZE depends on this value, so it must come before the resize; libpng then converts
  // whatever the file holds to 8-bit RGBA.
  image.format = PNG_FORMAT_RGBA;
  Picture picture{static_cast<int>(image.width), static_cast<int>(image.height), {}};
  picture.rgba.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, picture.rgba.data(), 0, nullptr)) {
    png_image_free(&image);
    return std::nullopt;
  }
  return picture;
}

// manager must stay the first member: libjpeg only knows a pointer to it, and the handlers cast
// that pointer back to JpegError to reach jump.
struct JpegError {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

// libjpeg requires that this handler does not return, and its default one ends the process. The
// jump lands in whichever of decodeJpegInto or encodeJpegInto set it.
void onJpegError(j_common_ptr info) {
  std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1);
}
// Drops the warnings that libjpeg would otherwise print to stderr.
void onJpegMessage(j_common_ptr) {}

// libjpeg calls this repeatedly while it works, so a file with too many scans is stopped part way,
// through the same jump as an error.
void onJpegProgress(j_common_ptr info) {
  if (info->is_decompressor && reinterpret_cast<j_decompress_ptr>(info)->input_scan_number > kMaxJpegScans)
    std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1);
}

// Everything with a destructor lives outside the setjmp frame, so a long jump skips nothing.
bool decodeJpegInto(std::string_view bytes, int maxWidthHint, Picture& picture, std::vector<std::uint8_t>& row) {
  jpeg_decompress_struct info;
  JpegError error;
  // jpeg_std_error fills in every handler, so the two replacements have to come after it.
  info.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = onJpegError;
  error.manager.output_message = onJpegMessage;
  // setjmp gives 0 the first time and decoding goes on. An error in a later call comes back here
  // with 1, and the decoder is released before failure is returned.
  if (setjmp(error.jump)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_create_decompress(&info);
  // The memory manager exists only once the decompressor has been created, so the limit cannot be
  // set earlier.
  info.mem->max_memory_to_use = kMaxJpegMemory;
  jpeg_progress_mgr progress{};
  progress.progress_monitor = onJpegProgress;
  info.progress = &progress;
  jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  jpeg_read_header(&info, TRUE);
  if (!sizeAllowed(info.image_width, info.image_height)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  // libjpeg turns YCCK into CMYK but does not turn CMYK into RGB, so these files are read as four
  // channels and converted by hand below.
  bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
  info.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
  // The loop stops before the width would fall below the hint. For a hint of 360, a width of 1200
  // gives 1/2 (600, as 300 would be too narrow) and 3000 gives 1/8 (375). A hint of 0 keeps the
  // full size.
  if (maxWidthHint > 0) {
    // Decoding at 1/2, 1/4 or 1/8 is much quicker and loses nothing when the cover is smaller anyway.
    unsigned denom = 1;
    while (denom < 8 && info.image_width / (denom * 2) >= static_cast<unsigned>(maxWidthHint)) denom *= 2;
    info.scale_num = 1;
    info.scale_denom = denom;
  }
  jpeg_start_decompress(&info);
  // The scaled output size is read only after the start call, which works it out.
  int width = static_cast<int>(info.output_width), height = static_cast<int>(info.output_height);
  int channels = info.output_components;
  picture.width = width;
  picture.height = height;
  // fitOnWhite computes the cover's size from these, so rounding in the reduced decode does not
  // change it.
  picture.sourceWidth = static_cast<int>(info.image_width);
  picture.sourceHeight = static_cast<int>(info.image_height);
  // Filling with 255 also sets the alpha, which the loop below never writes.
  picture.rgba.assign(static_cast<std::size_t>(width) * height * 4, 255);
  row.resize(static_cast<std::size_t>(width) * channels);
  while (info.output_scanline < info.output_height) {
    // Taken before the read, because jpeg_read_scanlines moves output_scanline on.
    int y = static_cast<int>(info.output_scanline);
    JSAMPROW rows[1] = {row.data()};
    jpeg_read_scanlines(&info, rows, 1);
    std::uint8_t* out = picture.rgba.data() + static_cast<std::size_t>(y) * width * 4;
    for (int x = 0; x < width; ++x) {
      const std::uint8_t* in = row.data() + static_cast<std::size_t>(x) * channels;
      if (channels == 4) {
        // Adobe writes CMYK inverted, which is what nearly every CMYK JPEG in the wild is.
        int k = in[3];
        // In inverted CMYK 255 means no ink, so colour times black over 255 is already the RGB
        // value: 200 with k = 128 gives 25600 / 255 = 100.
        out[4 * x] = static_cast<std::uint8_t>(in[0] * k / 255);
        out[4 * x + 1] = static_cast<std::uint8_t>(in[1] * k / 255);
        out[4 * x + 2] = static_cast<std::uint8_t>(in[2] * k / 255);
      } else if (channels == 3) {
        out[4 * x] = in[0], out[4 * x + 1] = in[1], out[4 * x + 2] = in[2];
      } else {
        out[4 * x] = out[4 * x + 1] = out[4 * x + 2] = in[0];
      }
    }
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return true;
}

std::optional<Picture> decodeJpeg(std::string_view bytes, int maxWidthHint) {
  Picture picture;
  std::vector<std::uint8_t> row;
  if (!decodeJpegInto(bytes, maxWidthHint, picture, row)) return std::nullopt;
  return picture;
}

struct GifSource {
  std::string_view bytes;
  std::size_t pos = 0;
};

// Copies at most what is left, so pos never passes the end and the subtraction cannot wrap. With
// 10 bytes, pos 8 and 5 wanted, it copies 2 and returns 2; giflib takes the short count as a read
// error.
int readGif(GifFileType* gif, GifByteType* into, int wanted) {
  auto* source = static_cast<GifSource*>(gif->UserData);
  std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(std::max(wanted, 0)), source->bytes.size() - source->pos);
  std::memcpy(into, source->bytes.data() + source->pos, n);
  source->pos += n;
  return static_cast<int>(n);
}

// Only the first frame is decoded, and only once its own size is known to be allowed: a frame may be far
// larger than the screen the file claims, and a file may hold any number of frames.
std::optional<Picture> decodeGif(std::string_view bytes) {
  GifSource source{bytes};
  int error = 0;
  GifFileType* gif = DGifOpen(&source, readGif, &error);
  if (!gif) return std::nullopt;
  // Closes the file on each of the many returns below. It is declared after source, so it is
  // destroyed first, while the data giflib points to still exists.
  struct Closer {
    GifFileType* gif;
    ~Closer() {
      int e = 0;
      DGifCloseFile(gif, &e);
    }
  } closer{gif};
  if (!sizeAllowed(gif->SWidth, gif->SHeight)) return std::nullopt;
  int transparent = NO_TRANSPARENT_COLOR;
  GifRecordType type = UNDEFINED_RECORD_TYPE;
  // Walks the records up to the first image. Extensions before it are read for their transparent
  // colour, and a file that ends without an image gives none.
  while (type != IMAGE_DESC_RECORD_TYPE) {
    if (DGifGetRecordType(gif, &type) != GIF_OK || type == TERMINATE_RECORD_TYPE) return std::nullopt;
    if (type != EXTENSION_RECORD_TYPE) continue;
    int code = 0;
    GifByteType* block = nullptr;
    if (DGifGetExtension(gif, &code, &block) != GIF_OK) return std::nullopt;
    // All sub-blocks of an extension have to be taken before the next record can be read; a null
    // block marks the end. block[0] is the length, so the data starts at block + 1.
    while (block) {
      GraphicsControlBlock control;
      if (code == GRAPHICS_EXT_FUNC_CODE && DGifExtensionToGCB(block[0], block + 1, &control) == GIF_OK)
        transparent = control.TransparentColor;
      if (DGifGetExtensionNext(gif, &block) != GIF_OK) return std::nullopt;
    }
  }
  if (DGifGetImageDesc(gif) != GIF_OK) return std::nullopt;
  const GifImageDesc d = gif->Image;
  if (!sizeAllowed(d.Width, d.Height)) return std::nullopt;
  std::vector<GifPixelType> raster(static_cast<std::size_t>(d.Width) * d.Height);
  auto readRow = [&](int y) { return DGifGetLine(gif, raster.data() + static_cast<std::size_t>(y) * d.Width, d.Width) == GIF_OK; };
  // Interlaced rows arrive in four passes. For 11 rows the order is 0, 8, then 4, then 2, 6, 10,
  // then 1, 3, 5, 7, 9. Each is stored at its real row, so raster ends up top to bottom either
  // way.
  if (d.Interlace) {
    const int start[] = {0, 4, 2, 1}, step[] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass)
      for (int y = start[pass]; y < d.Height; y += step[pass])
        if (!readRow(y)) return std::nullopt;
  } else {
    for (int y = 0; y < d.Height; ++y)
      if (!readRow(y)) return std::nullopt;
  }
  // The frame's own colours take precedence over the file's shared ones.
  const ColorMapObject* colors = d.ColorMap ? d.ColorMap : gif->SColorMap;
  if (!colors) return std::nullopt;

  // The result has the size of the screen, not of the frame, and starts fully transparent. The
  // frame is laid at its offset and cut at the edges: 4 columns at Left 8 on a screen 10 wide keep
  // only the first 2.
  Picture picture{gif->SWidth, gif->SHeight, {}};
  picture.rgba.assign(static_cast<std::size_t>(picture.width) * picture.height * 4, 0);
  for (int y = 0; y < d.Height; ++y) {
    int cy = d.Top + y;
    if (cy < 0 || cy >= picture.height) continue;
    for (int x = 0; x < d.Width; ++x) {
      int cx = d.Left + x;
      if (cx < 0 || cx >= picture.width) continue;
      int index = raster[static_cast<std::size_t>(y) * d.Width + x];
      // Skipped pixels stay transparent and so turn white in fitOnWhite. The range test also keeps
      // an index beyond the palette from reading past it.
      if (index == transparent || index >= colors->ColorCount) continue;
      std::uint8_t* out = picture.rgba.data() + (static_cast<std::size_t>(cy) * picture.width + cx) * 4;
      out[0] = colors->Colors[index].Red, out[1] = colors->Colors[index].Green, out[2] = colors->Colors[index].Blue;
      out[3] = 255;
    }
  }
  return picture;
}

std::optional<Picture> decodeWebp(std::string_view bytes) {
  int width = 0, height = 0;
  auto data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  // Only the header is read here, so the size is judged before the pixel buffer is allocated.
  if (!WebPGetInfo(data, bytes.size(), &width, &height) || !sizeAllowed(width, height)) return std::nullopt;
  Picture picture{width, height, {}};
  picture.rgba.resize(static_cast<std::size_t>(width) * height * 4);
  if (!WebPDecodeRGBAInto(data, bytes.size(), picture.rgba.data(), picture.rgba.size(), width * 4))
    return std::nullopt;
  return picture;
}

// The casts to unsigned char stop bytes of 0x80 and above from extending their sign into the
// higher bits. There is no range check, so callers must make sure that at + 3 is inside the data.
std::uint32_t le32(std::string_view b, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}
std::uint16_t le16(std::string_view b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
}

// The value of a bit-field channel scaled to 0..255.
std::uint8_t channel(std::uint32_t pixel, std::uint32_t mask) {
  // Must come first: with no bit set, the loop below would never find one to stop at.
  if (!mask) return 0;
  int shift = 0;
  while (!((mask >> shift) & 1)) ++shift;
  // For mask 0x7C00 the shift is 10 and max is 31, so a pixel of 0x4000 holds 16 and gives 16 *
  // 255 / 31 = 131. The product is 64-bit because a wide mask times 255 does not fit in 32.
  std::uint64_t max = mask >> shift;
  return static_cast<std::uint8_t>(static_cast<std::uint64_t>((pixel & mask) >> shift) * 255 / max);
}

// Uncompressed BMP: 1, 4, 8 bits with a palette, 16, 24 and 32 bits (with bit fields).
std::optional<Picture> decodeBmp(std::string_view b) {
  // 26 bytes are the 14-byte file header plus the smallest, 12-byte picture header, enough for
  // every read in the first branch.
  if (b.size() < 26 || b.substr(0, 2) != "BM") return std::nullopt;
  std::uint32_t dataOffset = le32(b, 10), headerSize = le32(b, 14);
  std::int64_t width, height;
  int bits;
  std::uint32_t compression = 0, paletteCount = 0;
  // The short header has 16-bit sizes and neither a compression field nor a palette count, so both
  // keep their 0.
  if (headerSize == 12) {
    width = le16(b, 18), height = static_cast<std::int16_t>(le16(b, 20)), bits = le16(b, 24);
  } else if (headerSize >= 40 && b.size() >= 14 + 40) {
    width = static_cast<std::int32_t>(le32(b, 18)), height = static_cast<std::int32_t>(le32(b, 22));
    bits = le16(b, 28), compression = le32(b, 30), paletteCount = le32(b, 46);
  } else {
    return std::nullopt;
  }
  // A negative height means the rows are stored top first. It is held in 64 bits, so even the
  // lowest 32-bit value can be negated.
  bool topDown = height < 0;
  if (topDown) height = -height;
  if (!sizeAllowed(width, height)) return std::nullopt;
  std::uint32_t masks[4] = {0, 0, 0, 0};
  if (compression == 3 || compression == 6) {
    // The masks follow the 40-byte header, or sit inside the larger headers at the same place.
    std::size_t at = 14 + 40;
    if (b.size() < at + 12) return std::nullopt;
    masks[0] = le32(b, at), masks[1] = le32(b, at + 4), masks[2] = le32(b, at + 8);
    if ((headerSize >= 56 || compression == 6) && b.size() >= at + 16) masks[3] = le32(b, at + 12);
  } else if (compression != 0) {
    return std::nullopt;
  } else if (bits == 16) {
    masks[0] = 0x7C00, masks[1] = 0x03E0, masks[2] = 0x001F;
  } else if (bits == 32) {
    // The fourth byte is left out: masks[3] stays 0, and the pixel loop then writes an alpha of
    // 255.
    masks[0] = 0xFF0000, masks[1] = 0x00FF00, masks[2] = 0x0000FF;
  }
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) return std::nullopt;

  std::vector<std::uint32_t> palette;
  if (bits <= 8) {
    // A count of 0 means the full palette, and a larger count is cut to what the index can
    // address, for example 16 entries at 4 bits.
    std::size_t entries = paletteCount ? std::min<std::uint32_t>(paletteCount, 1u << bits) : (1u << bits);
    std::size_t entrySize = headerSize == 12 ? 3 : 4;
    std::size_t at = 14 + headerSize;
    // A palette cut off by the end of the data is kept as far as it goes. Only three bytes per
    // entry are needed, even when entries are four bytes apart.
    for (std::size_t k = 0; k < entries && at + k * entrySize + 3 <= b.size(); ++k) {
      std::size_t e = at + k * entrySize;
      palette.push_back(static_cast<unsigned char>(b[e + 2]) << 16 | static_cast<unsigned char>(b[e + 1]) << 8 |
                        static_cast<unsigned char>(b[e]));
    }
    if (palette.empty()) return std::nullopt;
  }
  // Rows are padded to whole groups of 4 bytes: 5 pixels of 24 bits take 15 bytes, and (120 + 31)
  // / 32 * 4 gives 16.
  std::size_t stride = ((static_cast<std::size_t>(width) * bits + 31) / 32) * 4;
  // The offset is compared first so that the subtraction cannot wrap, and dividing by the stride
  // avoids a product that might. After this, every row the loop reads lies inside the data.
  if (dataOffset > b.size() || (b.size() - dataOffset) / stride < static_cast<std::size_t>(height)) return std::nullopt;

  Picture picture{static_cast<int>(width), static_cast<int>(height), {}};
  picture.rgba.resize(static_cast<std::size_t>(width) * height * 4);
  for (std::int64_t y = 0; y < height; ++y) {
    // Rows are normally stored bottom first, so with a height of 3 the output row 0 comes from
    // stored row 2.
    std::size_t rowAt = dataOffset + static_cast<std::size_t>(topDown ? y : height - 1 - y) * stride;
    std::uint8_t* out = picture.rgba.data() + static_cast<std::size_t>(y) * width * 4;
    for (std::int64_t x = 0; x < width; ++x, out += 4) {
      if (bits <= 8) {
        std::size_t bit = static_cast<std::size_t>(x) * bits;
        unsigned byte = static_cast<unsigned char>(b[rowAt + bit / 8]);
        // The leftmost pixel sits in the highest bits. At 4 bits, x = 2 starts at bit 8 and takes
        // the upper half of byte 1 (shift 4), and x = 3 the lower half (shift 0).
        unsigned index = (byte >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
        // An index past the palette becomes black instead of reading beyond it.
        std::uint32_t color = index < palette.size() ? palette[index] : 0;
        out[0] = color >> 16 & 0xFF, out[1] = color >> 8 & 0xFF, out[2] = color & 0xFF, out[3] = 255;
      } else if (bits == 24) {
        std::size_t at = rowAt + static_cast<std::size_t>(x) * 3;
        out[0] = b[at + 2], out[1] = b[at + 1], out[2] = b[at], out[3] = 255;
      } else {
        std::uint32_t pixel = bits == 16 ? le16(b, rowAt + static_cast<std::size_t>(x) * 2)
                                         : le32(b, rowAt + static_cast<std::size_t>(x) * 4);
        out[0] = channel(pixel, masks[0]), out[1] = channel(pixel, masks[1]), out[2] = channel(pixel, masks[2]);
        out[3] = masks[3] ? channel(pixel, masks[3]) : 255;
      }
    }
  }
  return picture;
}

// Copies only the colours and ignores alpha, so transparency must already be blended away, as
// fitOnWhite does. jpeg_write_scanlines moves next_scanline on, which ends the loop.
void writeJpegRows(jpeg_compress_struct& info, const Picture& picture, std::vector<std::uint8_t>& row) {
  row.resize(static_cast<std::size_t>(picture.width) * 3);
  while (info.next_scanline < info.image_height) {
    const std::uint8_t* in = picture.rgba.data() + static_cast<std::size_t>(info.next_scanline) * picture.width * 4;
    for (int x = 0; x < picture.width; ++x) row[3 * x] = in[4 * x], row[3 * x + 1] = in[4 * x + 1], row[3 * x + 2] = in[4 * x + 2];
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
}

// buffer and size belong to the caller. With a null buffer libjpeg allocates the output itself,
// and the caller must free it whether or not encoding succeeds.
bool encodeJpegInto(const Picture& picture, int quality, unsigned char*& buffer, unsigned long& size,
                    std::vector<std::uint8_t>& row) {
  jpeg_compress_struct info;
  JpegError error;
  info.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = onJpegError;
  error.manager.output_message = onJpegMessage;
  if (setjmp(error.jump)) {
    jpeg_destroy_compress(&info);
    return false;
  }
  jpeg_create_compress(&info);
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = static_cast<JDIMENSION>(picture.width);
  info.image_height = static_cast<JDIMENSION>(picture.height);
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  // The defaults depend on in_color_space, which must be set before, and they include a quality,
  // so the wanted one must be set after.
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  jpeg_start_compress(&info, TRUE);
  writeJpegRows(info, picture, row);
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  return true;
}

}  // namespace

std::optional<Picture> decodePicture(std::string_view bytes, int maxWidthHint) {
  // Running out of memory while a decoder sizes its vectors ends up as none, like any unreadable
  // picture.
  try {
    if (bytes.size() >= 8 && bytes.substr(0, 8) == "\x89PNG\r\n\x1a\n") return decodePng(bytes);
    if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xFF\xD8\xFF") return decodeJpeg(bytes, maxWidthHint);
    if (bytes.size() >= 6 && (bytes.substr(0, 6) == "GIF87a" || bytes.substr(0, 6) == "GIF89a")) return decodeGif(bytes);
    // RIFF is a container used by other formats too, so the name at offset 8 is checked as well.
    if (bytes.size() >= 12 && bytes.substr(0, 4) == "RIFF" && bytes.substr(8, 4) == "WEBP") return decodeWebp(bytes);
    if (bytes.size() >= 2 && bytes.substr(0, 2) == "BM") return decodeBmp(bytes);
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

Picture fitOnWhite(const Picture& picture, int maxWidth) {
  // A picture decoded at a reduced size still gets the size its full form would have had.
  int naturalWidth = picture.sourceWidth ? picture.sourceWidth : picture.width;
  int naturalHeight = picture.sourceHeight ? picture.sourceHeight : picture.height;
  // A source of 1200 x 1800 for a width of 360 gives 0.3 and so 360 x 540, even if it was decoded
  // at 600 x 900. The 1.0 prevents enlarging, and the max below keeps a 3000 x 1 line from
  // rounding to height 0.
  double f = std::min(1.0, static_cast<double>(maxWidth) / naturalWidth);
  int width = std::max(1, static_cast<int>(std::lround(naturalWidth * f)));
  int height = std::max(1, static_cast<int>(std::lround(naturalHeight * f)));
  Picture out{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4, 255)};
  // Each output pixel is the average of the source pixels it covers, each first laid on white.
  double sx = static_cast<double>(picture.width) / width, sy = static_cast<double>(picture.height) / height;
  // Holds the left edge of each output column plus one closing edge, so x0[x + 1] exists for the
  // last column too. From 600 to 360 it starts 0, 1, 3: column 0 averages source column 0, and
  // column 1 averages 1 and 2.
  std::vector<int> x0(width + 1);
  for (int x = 0; x <= width; ++x) x0[x] = std::min(picture.width, static_cast<int>(x * sx));
  for (int y = 0; y < height; ++y) {
    int ya = std::min(picture.height - 1, static_cast<int>(y * sy));
    int yb = std::max(ya + 1, std::min(picture.height, static_cast<int>((y + 1) * sy)));
    for (int x = 0; x < width; ++x) {
      int xa = std::min(picture.width - 1, x0[x]);
      // At least one source pixel is always covered, which keeps count from being 0 in the
      // division below.
      int xb = std::max(xa + 1, x0[x + 1]);
      std::uint64_t sum[3] = {0, 0, 0};
      for (int yy = ya; yy < yb; ++yy) {
        const std::uint8_t* p = picture.rgba.data() + (static_cast<std::size_t>(yy) * picture.width + xa) * 4;
        for (int xx = xa; xx < xb; ++xx, p += 4) {
          unsigned a = p[3];
          // Blends with white and rounds: black at alpha 128 gives (0 + 255 * 127 + 127) / 255 =
          // 127, and at alpha 0 it gives 255.
          for (int c = 0; c < 3; ++c) sum[c] += (p[c] * a + 255 * (255 - a) + 127) / 255;
        }
      }
      std::uint64_t count = static_cast<std::uint64_t>(yb - ya) * (xb - xa);
      std::uint8_t* o = out.rgba.data() + (static_cast<std::size_t>(y) * width + x) * 4;
      for (int c = 0; c < 3; ++c) o[c] = static_cast<std::uint8_t>((sum[c] + count / 2) / count);
    }
  }
  return out;
}

std::string encodeJpeg(const Picture& picture, int quality) {
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  std::vector<std::uint8_t> row;
  bool ok = encodeJpegInto(picture, quality, buffer, size, row);
  // The bytes are copied out before the buffer is freed, and the buffer is freed before the throw,
  // so neither path leaks it.
  std::string out = ok && buffer ? std::string(reinterpret_cast<char*>(buffer), size) : std::string();
  std::free(buffer);
  if (!ok) throw std::runtime_error("Could not encode the picture");
  return out;
}

std::string toDataUrl(std::string_view mediaType, std::string_view bytes) {
  const int variant = sodium_base64_VARIANT_ORIGINAL;
  std::string encoded(sodium_base64_encoded_len(bytes.size(), variant), '\0');
  sodium_bin2base64(encoded.data(), encoded.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), variant);
  // The computed length counts a closing zero byte, which must not end up in the URL: 3 bytes need
  // 5, of which 4 are text.
  encoded.resize(std::strlen(encoded.c_str()));
  return "data:" + std::string(mediaType) + ";base64," + encoded;
}

std::optional<std::string> decodeBase64(std::string_view text) {
  // Four characters give three bytes; the extra 3 leave room for an incomplete last group. Ignored
  // white space only makes the buffer larger than needed.
  std::string bytes(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(), text.size(),
                        " \r\n\t", &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  bytes.resize(length);
  return bytes;
}

std::optional<std::string> fromDataUrl(std::string_view url) {
  std::size_t comma = url.find(',');
  // The base64 mark counts only before the first comma, since everything after it is data.
  if (url.substr(0, 5) != "data:" || comma == std::string_view::npos ||
      url.substr(0, comma).find(";base64") == std::string_view::npos)
    return std::nullopt;
  return decodeBase64(url.substr(comma + 1));
}

std::optional<std::string> coverFromDecoded(const Picture& picture) {
  try {
    // fitOnWhite indexes rgba by width and height without checks and divides by them, so a Picture
    // from any caller has to agree with its own size first.
    if (picture.width <= 0 || picture.height <= 0 ||
        picture.rgba.size() != static_cast<std::size_t>(picture.width) * picture.height * 4)
      return std::nullopt;
    return toDataUrl("image/jpeg", encodeJpeg(fitOnWhite(picture, kCoverWidth), kCoverQuality));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<std::string> coverFromPicture(std::string_view bytes) {
  if (bytes.empty()) return std::nullopt;
  auto picture = decodePicture(bytes, kCoverWidth);
  if (!picture) return std::nullopt;
  return coverFromDecoded(*picture);
}

}  // namespace tomelin::library
