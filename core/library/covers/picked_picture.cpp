/*
 * Turns the bytes of a chosen picture into JPEG data URLs: a reduced copy for the editor, a book
 * cover or a square profile picture. Each of the three decodes first, has drawArea scale the
 * wanted part onto a new canvas and encodes the result; unreadable bytes, an empty area and a
 * failed encoding all end in UnreadablePictureError. Areas are measured in the original picture's
 * pixels, never in those of the editor's copy.
 */
#include "core/library/covers/picked_picture.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace tomelin::library {
namespace {

constexpr int kCoverWidth = 360;
constexpr int kEditorCoverQuality = 85;
constexpr int kProfileSide = 256;
constexpr int kProfileQuality = 88;
// The editor's copy: a frame shows at most 280 px of it at up to five times the smallest scale, so this
// keeps every zoom sharp on a high-density screen.
constexpr int kEditorLongSide = 1600;
constexpr int kEditorQuality = 90;

// Refuses empty pictures here because the code after it divides by the picture's size and clamps
// positions to width - 1 and height - 1.
Picture decodeOrThrow(std::string_view bytes) {
  auto picture = bytes.empty() ? std::nullopt : decodePicture(bytes);
  if (!picture || picture->width <= 0 || picture->height <= 0) throw UnreadablePictureError();
  return std::move(*picture);
}

std::string jpegDataUrl(const Picture& picture, int quality) {
  try {
    return toDataUrl("image/jpeg", encodeJpeg(picture, quality));
  } catch (const std::exception&) {
    throw UnreadablePictureError();
  }
}

// A pixel laid on white.
inline void addOnWhite(const std::uint8_t* p, double weight, double sum[3]) {
  // A value of 100 with alpha 51 has a = 0.2 and counts as 100 * 0.2 + 255 * 0.8 = 224.
  double a = p[3] / 255.0;
  for (int c = 0; c < 3; ++c) sum[c] += weight * (p[c] * a + 255.0 * (1 - a));
}

}  // namespace

Picture drawArea(const Picture& picture, PictureArea area, int width, int height) {
  // Starts as opaque white. Only the three colour values are written later, so alpha stays 255.
  Picture out{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4, 255)};
  // Left and top are limited first, because the room left for width and height depends on them. An
  // area wholly outside the picture shrinks to nothing and gives the white canvas.
  area.left = std::clamp(area.left, 0.0, static_cast<double>(picture.width));
  area.top = std::clamp(area.top, 0.0, static_cast<double>(picture.height));
  area.width = std::clamp(area.width, 0.0, picture.width - area.left);
  area.height = std::clamp(area.height, 0.0, picture.height - area.top);
  if (area.width <= 0 || area.height <= 0) return out;
  // Source pixels for each output pixel: 1200 pixels drawn 360 wide give sx = 3.33.
  const double sx = area.width / width, sy = area.height / height;
  const auto at = [&](int x, int y) {
    // Positions beyond the border take the nearest edge pixel, which the bilinear branch needs for
    // its outer neighbours.
    x = std::clamp(x, 0, picture.width - 1);
    y = std::clamp(y, 0, picture.height - 1);
    return picture.rgba.data() + (static_cast<std::size_t>(y) * picture.width + x) * 4;
  };
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      double sum[3] = {0, 0, 0};
      if (sx >= 1 && sy >= 1) {
        // Shrinking: the average of the source pixels under the output pixel.
        int xa = static_cast<int>(area.left + x * sx), xb = static_cast<int>(std::ceil(area.left + (x + 1) * sx));
        int ya = static_cast<int>(area.top + y * sy), yb = static_cast<int>(std::ceil(area.top + (y + 1) * sy));
        // At least one column and one row remain, so the weight never divides by zero. With sx =
        // 3.33 and left 0, output column 1 covers source columns 3 to 6; a column on the boundary
        // counts in full for both neighbours.
        xb = std::max(xa + 1, std::min(xb, picture.width));
        yb = std::max(ya + 1, std::min(yb, picture.height));
        double weight = 1.0 / ((xb - xa) * static_cast<double>(yb - ya));
        for (int yy = ya; yy < yb; ++yy)
          for (int xx = xa; xx < xb; ++xx) addOnWhite(at(xx, yy), weight, sum);
      } else {
        // Growing (a small picture zoomed in): bilinear between the four nearest pixels.
        double fx = area.left + (x + 0.5) * sx - 0.5, fy = area.top + (y + 0.5) * sy - 0.5;
        // floor and not a plain cast, because fx can be negative: with left 0 and sx = 0.5, column
        // 0 gives -0.25, so x0 = -1 and tx = 0.75. A cast would give 0 and a negative weight.
        int x0 = static_cast<int>(std::floor(fx)), y0 = static_cast<int>(std::floor(fy));
        double tx = fx - x0, ty = fy - y0;
        addOnWhite(at(x0, y0), (1 - tx) * (1 - ty), sum);
        addOnWhite(at(x0 + 1, y0), tx * (1 - ty), sum);
        addOnWhite(at(x0, y0 + 1), (1 - tx) * ty, sum);
        addOnWhite(at(x0 + 1, y0 + 1), tx * ty, sum);
      }
      std::uint8_t* o = out.rgba.data() + (static_cast<std::size_t>(y) * width + x) * 4;
      for (int c = 0; c < 3; ++c) o[c] = static_cast<std::uint8_t>(std::clamp(std::lround(sum[c]), 0l, 255l));
    }
  }
  return out;
}

EditorPicture pictureForEditor(std::string_view bytes) {
  Picture picture = decodeOrThrow(bytes);
  // Capped at 1, so a small picture is never enlarged. 1200 by 1800 gives 0.889 and a copy of 1067
  // by 1600.
  double f = std::min(1.0, static_cast<double>(kEditorLongSide) / std::max(picture.width, picture.height));
  // A very narrow picture would round to nothing: 1 by 5000 scales to 0.32, which becomes 1.
  int width = std::max(1, static_cast<int>(std::lround(picture.width * f)));
  int height = std::max(1, static_cast<int>(std::lround(picture.height * f)));
  Picture shown = drawArea(picture, {0, 0, static_cast<double>(picture.width), static_cast<double>(picture.height)},
                           width, height);
  return {picture.width, picture.height, jpegDataUrl(shown, kEditorQuality)};
}

std::string coverFromArea(std::string_view bytes, const PictureArea& area) {
  Picture picture = decodeOrThrow(bytes);
  // Written as a negation so that NaN is refused as well. It must come before the division by the
  // area's width.
  if (!(area.width > 0) || !(area.height > 0)) throw UnreadablePictureError();
  int height = std::max(1, static_cast<int>(std::lround(kCoverWidth * area.height / area.width)));
  // A frame is 2:3, so this only guards against a nonsensical area asking for a huge canvas.
  height = std::min(height, kCoverWidth * 10);
  return jpegDataUrl(drawArea(picture, area, kCoverWidth, height), kEditorCoverQuality);
}

std::string profilePictureFromArea(std::string_view bytes, const PictureArea& area) {
  Picture picture = decodeOrThrow(bytes);
  if (!(area.width > 0) || !(area.height > 0)) throw UnreadablePictureError();
  // The canvas is square whatever the area's shape, so an area that isn't square comes out
  // stretched.
  return jpegDataUrl(drawArea(picture, area, kProfileSide, kProfileSide), kProfileQuality);
}

}  // namespace tomelin::library
