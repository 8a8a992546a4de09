/*
 * Paints flat or quartered pictures in memory, encodes them with the fixtures, hands the bytes to
 * the cover, profile and editor functions, and decodes the returned data URL to look at its size
 * and a few pixels. Colours are compared within a tolerance because JPEG shifts them slightly. The
 * tests share no state, so they can run in any order.
 */
#include "core/library/covers/picked_picture.h"

#include <gtest/gtest.h>

#include "core/library/formats/testing/book_fixtures.h"

namespace tomelin::library {
namespace {

// The checks are EXPECT and not ASSERT because an ASSERT needs a function returning void; a URL
// that fails to decode is recorded and an empty Picture comes back.
Picture decodedUrl(const std::string& dataUrl) {
  EXPECT_EQ(dataUrl.rfind("data:image/jpeg;base64,", 0), 0u);
  auto picture = decodePicture(fromDataUrl(dataUrl).value_or(""));
  EXPECT_TRUE(picture.has_value());
  return picture.value_or(Picture{});
}

// Rows lie one after another at four bytes a pixel, with no bounds check: in a picture 360 wide,
// (180, 270) starts at byte (270 × 360 + 180) × 4 = 389,520.
const std::uint8_t* pixel(const Picture& p, int x, int y) { return p.rgba.data() + (std::size_t(y) * p.width + x) * 4; }

// Left half red, right half blue; the top quarter of the blue half green.
Picture quarters(int width, int height) {
  Picture p = fixtures::solidPicture(width, height, 220, 20, 20);
  for (int y = 0; y < height; ++y)
    for (int x = width / 2; x < width; ++x) {
      std::uint8_t* o = p.rgba.data() + (std::size_t(y) * width + x) * 4;
      // Integer division sets the border: at height 1800 rows 0 to 449 are green.
      bool top = y < height / 4;
      o[0] = 20, o[1] = top ? 200 : 20, o[2] = top ? 20 : 220;
    }
  return p;
}

TEST(PickedPicture, CoverIs360WideWithTheAreasShape) {
  struct Case {
    const char* name;
    int width, height;
    PictureArea area;
    // By round(360 × height / width): 800 × 400 gives 180, and 333.33 × 500 gives 540.
    int storedHeight;
  };
  const Case cases[] = {
      {"large 2:3 picture, whole", 1200, 1800, {0, 0, 1200, 1800}, 540},
      {"small picture is enlarged to the frame", 300, 450, {0, 0, 300, 450}, 540},
      {"very wide picture framed by its height", 3000, 500, {1250, 0, 500.0 / 1.5, 500}, 540},
      {"zoomed far into a small picture", 90, 90, {10, 10, 20, 30}, 540},
      {"an area that is not 2:3", 800, 800, {0, 0, 800, 400}, 180},
  };
  for (const auto& c : cases) {
    std::string bytes = fixtures::pngBytes(fixtures::solidPicture(c.width, c.height, 30, 90, 160));
    Picture stored = decodedUrl(coverFromArea(bytes, c.area));
    EXPECT_EQ(stored.width, 360) << c.name;
    EXPECT_EQ(stored.height, c.storedHeight) << c.name;
    EXPECT_NEAR(pixel(stored, 180, stored.height / 2)[2], 160, 8) << c.name;
  }
}

// The areas are 2:3, so the cover is 360 × 540 and (180, 270) is its centre. In the original that
// is (300, 450), (900, 1350) and (800, 150), well away from the colour borders.
TEST(PickedPicture, OnlyTheFramedAreaIsKept) {
  std::string bytes = fixtures::jpegBytes(quarters(1200, 1800));
  struct Case {
    const char* name;
    PictureArea area;
    int r, g, b;  // the colour at the stored cover's centre
  };
  const Case cases[] = {
      {"left half", {0, 0, 600, 900}, 220, 20, 20},
      {"right half below the green", {600, 900, 600, 900}, 20, 20, 220},
      {"top of the right half", {700, 0, 200, 300}, 20, 200, 20},
  };
  for (const auto& c : cases) {
    Picture stored = decodedUrl(coverFromArea(bytes, c.area));
    const std::uint8_t* centre = pixel(stored, 180, 270);
    EXPECT_NEAR(centre[0], c.r, 12) << c.name;
    EXPECT_NEAR(centre[1], c.g, 12) << c.name;
    EXPECT_NEAR(centre[2], c.b, 12) << c.name;
  }
}

// The pixels are black under their alpha, so dropping the alpha would show as black. Black at
// alpha 128 over white gives 255 × 127 / 255 = 127.
TEST(PickedPicture, TransparencyLiesOnWhite) {
  std::string clear = fixtures::pngBytes(fixtures::solidPicture(400, 600, 0, 0, 0, 0));
  std::string half = fixtures::pngBytes(fixtures::solidPicture(400, 600, 0, 0, 0, 128));
  Picture cover = decodedUrl(coverFromArea(clear, {0, 0, 400, 600}));
  Picture profile = decodedUrl(profilePictureFromArea(half, {50, 50, 300, 300}));
  Picture shown = decodedUrl(pictureForEditor(clear).dataUrl);
  for (int c = 0; c < 3; ++c) {
    EXPECT_GE(pixel(cover, 100, 100)[c], 250);
    EXPECT_GE(pixel(shown, 10, 10)[c], 250);
    EXPECT_NEAR(pixel(profile, 128, 128)[c], 127, 6);
  }
}

TEST(PickedPicture, ProfilePictureIs256Square) {
  // Green covers x from 500 and y below 150 here, so the area lies wholly inside it.
  Picture profile = decodedUrl(profilePictureFromArea(fixtures::pngBytes(quarters(1000, 600)), {500, 0, 150, 150}));
  EXPECT_EQ(profile.width, 256);
  EXPECT_EQ(profile.height, 256);
  EXPECT_NEAR(pixel(profile, 128, 128)[1], 200, 12);
}

TEST(PickedPicture, EditorCopyKeepsTheOriginalSizeForTheArea) {
  struct Case {
    int width, height, shownWidth, shownHeight;
  };
  // The longer side is held to 1600: 1200 × 1600 / 1800 = 1066.67, stored as 1067. A picture
  // already within that is not enlarged.
  for (const Case& c : {Case{1200, 1800, 1067, 1600}, Case{300, 450, 300, 450}, Case{4000, 500, 1600, 200}}) {
    EditorPicture editor = pictureForEditor(fixtures::pngBytes(fixtures::solidPicture(c.width, c.height, 9, 9, 9)));
    EXPECT_EQ(editor.width, c.width);
    EXPECT_EQ(editor.height, c.height);
    Picture shown = decodedUrl(editor.dataUrl);
    EXPECT_EQ(shown.width, c.shownWidth) << c.width;
    EXPECT_EQ(shown.height, c.shownHeight) << c.width;
  }
}

TEST(PickedPicture, UnreadableFilesAndEmptyAreasAreRefused) {
  std::string png = fixtures::pngBytes(fixtures::solidPicture(20, 20, 1, 2, 3));
  // The last input is a PNG cut in half, whose signature is intact but whose data ends early.
  for (const std::string& bytes : {std::string(), std::string("not a picture"), png.substr(0, png.size() / 2)}) {
    EXPECT_THROW(pictureForEditor(bytes), UnreadablePictureError) << bytes.size();
    EXPECT_THROW(coverFromArea(bytes, {0, 0, 20, 30}), UnreadablePictureError) << bytes.size();
  }
  EXPECT_THROW(coverFromArea(png, {0, 0, 0, 30}), UnreadablePictureError);
  EXPECT_THROW(profilePictureFromArea(png, {0, 0, 10, -1}), UnreadablePictureError);
}

}  // namespace
}  // namespace tomelin::library
