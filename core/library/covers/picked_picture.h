// Pictures the reader picks for a book's cover or for their profile: the copy the editor shows while the
// picture is framed, and the framed area drawn into the stored JPEG. The view maths of the editor (scale,
// offset, clamping) is the page's; this side decodes and encodes.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "core/library/formats/cover_picture.h"

namespace tomelin::library {

// A file that is not a picture this program can decode, or one that could not be encoded.
class UnreadablePictureError : public std::runtime_error {
 public:
  UnreadablePictureError() : std::runtime_error("That file couldn't be opened as a picture.") {}
};

// The framed area of the original picture, in its own pixels.
struct PictureArea {
  double left = 0, top = 0, width = 0, height = 0;
};

// What the editor shows: the picture's own size (the area is given in it) and a copy small enough for a
// page, on white.
struct EditorPicture {
  int width = 0;
  int height = 0;
  std::string dataUrl;
};

EditorPicture pictureForEditor(std::string_view bytes);

// The area drawn onto a 360 px wide canvas, height round(360 × area height / area width), as JPEG 0.85.
std::string coverFromArea(std::string_view bytes, const PictureArea& area);
// The area drawn onto 256 × 256, as JPEG 0.88.
std::string profilePictureFromArea(std::string_view bytes, const PictureArea& area);

// The area (clamped to the picture) drawn onto a width × height canvas filled white first: averaged where
// it shrinks, interpolated where it grows.
Picture drawArea(const Picture& picture, PictureArea area, int width, int height);

}  // namespace tomelin::library
