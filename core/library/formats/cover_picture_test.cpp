#include "core/library/formats/cover_picture.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/library/formats/testing/book_fixtures.h"

namespace tomelin::library {
namespace {

Picture decodedCover(const std::optional<std::string>& dataUrl) {
  EXPECT_TRUE(dataUrl.has_value());
  if (!dataUrl) return {};
  EXPECT_EQ(dataUrl->rfind("data:image/jpeg;base64,", 0), 0u);
  auto bytes = fromDataUrl(*dataUrl);
  EXPECT_TRUE(bytes.has_value());
  auto picture = decodePicture(bytes.value_or(""));
  EXPECT_TRUE(picture.has_value());
  return picture.value_or(Picture{});
}

TEST(CoverFromPicture, ScalesEveryFormatTo360WideWithoutEnlarging) {
  struct Encoder {
    const char* name;
    std::function<std::string(const Picture&)> encode;
  };
  const Encoder encoders[] = {{"png", fixtures::pngBytes}, {"jpeg", fixtures::jpegBytes}, {"gif", fixtures::gifBytes},
                              {"bmp", fixtures::bmpBytes}, {"webp", fixtures::webpBytes}};
  for (const auto& encoder : encoders) {
    Picture large = decodedCover(coverFromPicture(encoder.encode(fixtures::solidPicture(1200, 1800, 200, 40, 40))));
    EXPECT_EQ(large.width, 360) << encoder.name;
    EXPECT_EQ(large.height, 540) << encoder.name;
    EXPECT_NEAR(large.rgba[0], 200, 8) << encoder.name;
    EXPECT_NEAR(large.rgba[1], 40, 8) << encoder.name;
    Picture small = decodedCover(coverFromPicture(encoder.encode(fixtures::solidPicture(300, 450, 10, 120, 250))));
    EXPECT_EQ(small.width, 300) << encoder.name;
    EXPECT_EQ(small.height, 450) << encoder.name;
    EXPECT_NEAR(small.rgba[2], 250, 8) << encoder.name;
  }
}

TEST(CoverFromPicture, TransparencyLiesOnWhite) {
  Picture clear = decodedCover(coverFromPicture(fixtures::pngBytes(fixtures::solidPicture(40, 60, 0, 0, 0, 0))));
  Picture half = decodedCover(coverFromPicture(fixtures::pngBytes(fixtures::solidPicture(40, 60, 0, 0, 0, 128))));
  for (int c = 0; c < 3; ++c) {
    EXPECT_GE(clear.rgba[c], 250);
    EXPECT_NEAR(half.rgba[c], 127, 6);
  }
}

TEST(CoverFromPicture, ThinPicturesKeepAtLeastOnePixel) {
  Picture line = decodedCover(coverFromPicture(fixtures::pngBytes(fixtures::solidPicture(3000, 1, 9, 9, 9))));
  EXPECT_EQ(line.width, 360);
  EXPECT_EQ(line.height, 1);
}

TEST(CoverFromPicture, AnythingUnreadableGivesNone) {
  std::string png = fixtures::pngBytes(fixtures::solidPicture(20, 20, 1, 2, 3));
  for (const std::string& bytes : {std::string(), std::string("not a picture"), png.substr(0, png.size() / 2),
                                   std::string("\xFF\xD8\xFF\xE0garbage"), std::string("GIF89a\x01"), std::string("BM\x01\x02")})
    EXPECT_FALSE(coverFromPicture(bytes).has_value()) << bytes.size();
}

}  // namespace
}  // namespace tomelin::library
