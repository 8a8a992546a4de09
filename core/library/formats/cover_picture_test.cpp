/*
 * Tests picture decoding and the making of covers with pictures built in memory. The cover tests
 * encode a plain picture, run coverFromPicture, and decode the resulting data URL again through
 * decodedCover to inspect size and colour. The GIF tests write their own files with stripedGif and
 * look at decodePicture directly, because row order and frame size would not show in a picture of
 * one colour.
 */
#include "core/library/formats/cover_picture.h"

#include <gtest/gtest.h>

#include <gif_lib.h>

#include <functional>

#include "core/library/formats/testing/book_fixtures.h"

namespace tomelin::library {
namespace {

// Undoes the cover's last steps with fromDataUrl and decodePicture, without a width hint, so the
// size seen is the one stored.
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
    // 1200 x 1800 shrinks by 0.3 to 360 x 540, while the 300 wide picture below is under the limit
    // and keeps its size. Colours are compared within 8 because the cover is always a JPEG, which
    // is lossy.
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
  // Both pictures are black, so the background alone decides the result: alpha 0 becomes white and
  // alpha 128 about 127.
  Picture clear = decodedCover(coverFromPicture(fixtures::pngBytes(fixtures::solidPicture(40, 60, 0, 0, 0, 0))));
  Picture half = decodedCover(coverFromPicture(fixtures::pngBytes(fixtures::solidPicture(40, 60, 0, 0, 0, 128))));
  for (int c = 0; c < 3; ++c) {
    EXPECT_GE(clear.rgba[c], 250);
    EXPECT_NEAR(half.rgba[c], 127, 6);
  }
}

TEST(CoverFromPicture, ThinPicturesKeepAtLeastOnePixel) {
  // The scale is 360 / 3000 = 0.12, so the height of 1 would round to 0 without the lower bound in
  // fitOnWhite.
  Picture line = decodedCover(coverFromPicture(fixtures::pngBytes(fixtures::solidPicture(3000, 1, 9, 9, 9))));
  EXPECT_EQ(line.width, 360);
  EXPECT_EQ(line.height, 1);
}

TEST(CoverFromPicture, AnythingUnreadableGivesNone) {
  std::string png = fixtures::pngBytes(fixtures::solidPicture(20, 20, 1, 2, 3));
  // Besides empty and unrecognised bytes, these are inputs that carry a valid signature and then
  // break off or turn to nonsense, so each fails inside its own decoder.
  for (const std::string& bytes : {std::string(), std::string("not a picture"), png.substr(0, png.size() / 2),
                                   std::string("\xFF\xD8\xFF\xE0garbage"), std::string("GIF89a\x01"), std::string("BM\x01\x02")})
    EXPECT_FALSE(coverFromPicture(bytes).has_value()) << bytes.size();
}

// A GIF of one frame at (0, 0) whose rows are black and white by turns, written interlaced or not.
std::string stripedGif(int width, int height, bool interlaced, int screenWidth = 0, int screenHeight = 0) {
  std::string out;
  int error = 0;
  GifFileType* gif = EGifOpen(&out, fixtures::writeGifBytes, &error);
  GifColorType colors[2] = {{0, 0, 0}, {255, 255, 255}};
  ColorMapObject* map = GifMakeMapObject(2, colors);
  EGifPutScreenDesc(gif, screenWidth ? screenWidth : width, screenHeight ? screenHeight : height, 1, 0, map);
  EGifPutImageDesc(gif, 0, 0, width, height, interlaced, nullptr);
  std::vector<int> order;
  // The library writes rows in the order they are given, so the caller has to supply them pass by
  // pass. The steps must match those in decodeGif.
  if (interlaced) {
    const int start[] = {0, 4, 2, 1}, step[] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass)
      for (int y = start[pass]; y < height; y += step[pass]) order.push_back(y);
  } else {
    for (int y = 0; y < height; ++y) order.push_back(y);
  }
  for (int y : order) {
    // The colour follows the real row number, not the order of writing, so a row put in the wrong
    // place changes the stripes.
    std::vector<GifPixelType> line(static_cast<std::size_t>(width), static_cast<GifPixelType>(y % 2));
    EGifPutLine(gif, line.data(), width);
  }
  // Closing writes the end of the file, so out is complete only after this. The colour map was
  // made separately and is freed separately.
  EGifCloseFile(gif, &error);
  GifFreeMapObject(map);
  return out;
}

TEST(DecodePicture, GifFirstFrameInterlacedOrNot) {
  // With 11 rows the four passes hold 2, 1, 3 and 5 rows, so none is empty. The index y * 5 * 4 is
  // the red value of the first pixel in row y.
  for (bool interlaced : {false, true}) {
    auto picture = decodePicture(stripedGif(5, 11, interlaced));
    ASSERT_TRUE(picture.has_value()) << interlaced;
    for (int y = 0; y < 11; ++y) EXPECT_EQ(picture->rgba[static_cast<std::size_t>(y) * 5 * 4], y % 2 ? 255 : 0) << interlaced << " row " << y;
  }
}

// The 10 x 10 screen passes the first size check, so only the check on the frame itself can
// refuse. Its 80,000 pixels are few; it is the side of 40000 that exceeds the limit of 30000.
TEST(DecodePicture, GifFrameLargerThanAnyPictureIsRefusedBeforeDecoding) {
  // A small screen holding a frame with a side past the limit.
  EXPECT_FALSE(decodePicture(stripedGif(40000, 2, false, 10, 10)).has_value());
}

}  // namespace
}  // namespace tomelin::library
