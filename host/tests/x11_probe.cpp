// A small X11 helper for the desktop smoke tests: lists the visible top-level windows with their titles
// and sizes, saves a window's picture as PNG, and tells how alike two pictures are.
//   x11_probe list                      one line per visible titled window: "<title>\t<width>x<height>"
//   x11_probe shot <title> <file.png>   saves that window's picture; prints the number of distinct colours
//   x11_probe likeness <a> <b>          both pictures as grey levels at 160 pixels wide (b stretched to a's
//                                       shape), correlated: prints -1..1, 0 when either is one colour
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

// Prefers the UTF-8 title that desktop programs set and falls back to the older WM_NAME. The
// property length is counted in 32-bit units, so 1024 reads at most 4096 bytes of title. Answers
// "" for a window without a name, which visibleWindows leaves out.
std::string titleOf(Display* display, Window window) {
  Atom netName = XInternAtom(display, "_NET_WM_NAME", False);
  Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, netName, 0, 1024, False, utf8, &type, &format, &count, &after, &data) ==
          Success &&
      data) {
    std::string title(reinterpret_cast<char*>(data), count);
    XFree(data);
    return title;
  }
  char* name = nullptr;
  if (XFetchName(display, window, &name) && name) {
    std::string title = name;
    XFree(name);
    return title;
  }
  return "";
}

struct Found {
  Window window;
  std::string title;
  XWindowAttributes attributes;
};

// Looks at the direct children of the root window, which XQueryTree lists from the bottom of the
// stack to the top; with two windows of the same title, shot therefore takes the lower one.
std::vector<Found> visibleWindows(Display* display) {
  Window root = DefaultRootWindow(display), parent, *children = nullptr;
  unsigned int count = 0;
  std::vector<Found> found;
  if (!XQueryTree(display, root, &root, &parent, &children, &count)) return found;
  for (unsigned int i = 0; i < count; ++i) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable) continue;
    std::string title = titleOf(display, children[i]);
    if (!title.empty()) found.push_back({children[i], title, attributes});
  }
  if (children) XFree(children);
  return found;
}

int shot(Display* display, const std::string& title, const char* file) {
  for (const Found& f : visibleWindows(display)) {
    if (f.title != title) continue;
    int width = f.attributes.width, height = f.attributes.height;
    // Xlib demands a viewable window that lies wholly within the screen here; visibleWindows has
    // checked the first condition.
    XImage* image = XGetImage(display, f.window, 0, 0, width, height, AllPlanes, ZPixmap);
    if (!image) break;
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
    guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
    int stride = gdk_pixbuf_get_rowstride(pixbuf);
    std::set<unsigned long> colours;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        unsigned long p = XGetPixel(image, x, y);
        // Bits above the 24 colour bits are cut off, so pixels that differ only there count as one
        // colour.
        colours.insert(p & 0xffffff);
        // Rows can be padded, so a row starts at y * stride and not at y * width * 3.
        guchar* out = pixels + y * stride + x * 3;
        // The shifts assume eight bits per channel with red on top: 0x336699 becomes 51, 102, 153.
        out[0] = (p & image->red_mask) >> 16;
        out[1] = (p & image->green_mask) >> 8;
        out[2] = p & image->blue_mask;
      }
    }
    XDestroyImage(image);
    bool saved = gdk_pixbuf_save(pixbuf, file, "png", nullptr, nullptr);
    g_object_unref(pixbuf);
    if (!saved) break;
    std::printf("%zu\n", colours.size());
    return 0;
  }
  std::fprintf(stderr, "No picture of a window titled \"%s\"\n", title.c_str());
  return 1;
}

// Grey levels of a picture scaled to width × height, on white where it is transparent.
std::vector<double> greyLevels(const char* file, int width, int height) {
  GdkPixbuf* loaded = gdk_pixbuf_new_from_file(file, nullptr);
  // An empty result tells likeness that the file could not be read.
  if (!loaded) return {};
  GdkPixbuf* scaled = gdk_pixbuf_scale_simple(loaded, width, height, GDK_INTERP_HYPER);
  g_object_unref(loaded);
  std::vector<double> grey;
  const int channels = gdk_pixbuf_get_n_channels(scaled), stride = gdk_pixbuf_get_rowstride(scaled);
  const bool alpha = gdk_pixbuf_get_has_alpha(scaled);
  const guchar* pixels = gdk_pixbuf_get_pixels(scaled);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const guchar* p = pixels + y * stride + x * channels;
      double a = alpha ? p[3] / 255.0 : 1.0;
      // The weights add up to 1, so white stays 255. Transparent parts are blended with white: a
      // black pixel with alpha 51 has a = 0.2 and gives 0 * 0.2 + 255 * 0.8 = 204.
      grey.push_back((0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2]) * a + 255 * (1 - a));
    }
  }
  g_object_unref(scaled);
  return grey;
}

int likeness(const char* first, const char* second) {
  int width = 0, height = 0;
  if (!gdk_pixbuf_get_file_info(first, &width, &height) || width <= 0 || height <= 0) {
    std::fprintf(stderr, "Cannot read %s\n", first);
    return 1;
  }
  // The height follows the first picture's shape in whole numbers: 800 × 600 gives 600 * 160 / 800
  // = 120. A very flat picture, such as 2000 × 10, would give 0, so one row is the least.
  const int w = 160, h = std::max(1, height * w / width);
  // Both are scaled to the same w and h, so the loops below can use one index for both.
  std::vector<double> a = greyLevels(first, w, h), b = greyLevels(second, w, h);
  if (a.empty() || b.empty()) {
    std::fprintf(stderr, "Cannot read %s\n", a.empty() ? first : second);
    return 1;
  }
  double ma = 0, mb = 0;
  for (size_t i = 0; i < a.size(); ++i) ma += a[i], mb += b[i];
  ma /= a.size();
  mb /= b.size();
  double ab = 0, aa = 0, bb = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    ab += (a[i] - ma) * (b[i] - mb);
    aa += (a[i] - ma) * (a[i] - ma);
    bb += (b[i] - mb) * (b[i] - mb);
  }
  // Subtracting the means and dividing by the spread makes the result ignore overall brightness
  // and contrast. Levels {0, 255} and {100, 150} have means 127.5 and 125, so ab is 6375 and
  // sqrt(32512.5 * 1250) is 6375 too: 1.000. A picture without spread would divide by zero, hence
  // the test.
  std::printf("%.3f\n", aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0.0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Handled before the display is opened, so two pictures can be compared without an X server.
  if (argc == 4 && std::strcmp(argv[1], "likeness") == 0) return likeness(argv[2], argv[3]);
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "No X display\n");
    return 1;
  }
  // 2 stands for wrong usage, which keeps it apart from 1, a failed command.
  int status = 2;
  if (argc == 2 && std::strcmp(argv[1], "list") == 0) {
    for (const Found& f : visibleWindows(display)) {
      std::printf("%s\t%dx%d\n", f.title.c_str(), f.attributes.width, f.attributes.height);
    }
    status = 0;
  } else if (argc == 4 && std::strcmp(argv[1], "shot") == 0) {
    status = shot(display, argv[2], argv[3]);
  } else {
    std::fprintf(stderr, "usage: x11_probe list | x11_probe shot <title> <file.png> | x11_probe likeness <a> <b>\n");
  }
  XCloseDisplay(display);
  return status;
}
