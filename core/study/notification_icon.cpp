// The notification icon: the program's logo at 128 × 128, as an RGBA PNG.
#include <png.h>

#include <algorithm>
#include <string_view>

#include "core/library/formats/cover_picture.h"
#include "core/study/reminder_agent.h"

namespace tomelin::study {

std::string_view brandLogoPng();  // generated from the logo at build time

namespace {

constexpr int kIconSize = 128;

// Each icon pixel is the average of the logo pixels under it, weighted by their opacity so that the
// transparent edge does not darken the colours.
library::Picture scaleDown(const library::Picture& from, int size) {
  library::Picture to{size, size, std::vector<std::uint8_t>(static_cast<size_t>(size) * size * 4), 0, 0};
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      int x0 = x * from.width / size, x1 = std::max(x0 + 1, (x + 1) * from.width / size);
      int y0 = y * from.height / size, y1 = std::max(y0 + 1, (y + 1) * from.height / size);
      double sum[3] = {0, 0, 0}, alpha = 0;
      int count = 0;
      for (int sy = y0; sy < y1; ++sy) {
        for (int sx = x0; sx < x1; ++sx) {
          const std::uint8_t* p = &from.rgba[(static_cast<size_t>(sy) * from.width + sx) * 4];
          for (int c = 0; c < 3; ++c) sum[c] += p[c] * p[3];
          alpha += p[3];
          ++count;
        }
      }
      std::uint8_t* q = &to.rgba[(static_cast<size_t>(y) * size + x) * 4];
      for (int c = 0; c < 3; ++c) q[c] = alpha > 0 ? static_cast<std::uint8_t>(sum[c] / alpha + 0.5) : 0;
      q[3] = static_cast<std::uint8_t>(alpha / count + 0.5);
    }
  }
  return to;
}

std::string encodePng(const library::Picture& picture) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(picture.width);
  image.height = static_cast<png_uint_32>(picture.height);
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, picture.rgba.data(), 0, nullptr)) return "";
  std::string bytes(size, '\0');
  if (!png_image_write_to_memory(&image, bytes.data(), &size, 0, picture.rgba.data(), 0, nullptr)) return "";
  bytes.resize(size);
  return bytes;
}

}  // namespace

std::string notificationIconPng() {
  auto logo = library::decodePicture(brandLogoPng());
  if (!logo) return "";
  return encodePng(scaleDown(*logo, kIconSize));
}

}  // namespace tomelin::study
