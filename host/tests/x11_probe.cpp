// A small X11 helper for the desktop smoke tests: lists the visible top-level windows with their titles
// and sizes, and saves a window's picture as PNG.
//   x11_probe list                      one line per visible titled window: "<title>\t<width>x<height>"
//   x11_probe shot <title> <file.png>   saves that window's picture; prints the number of distinct colours
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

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
    XImage* image = XGetImage(display, f.window, 0, 0, width, height, AllPlanes, ZPixmap);
    if (!image) break;
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
    guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
    int stride = gdk_pixbuf_get_rowstride(pixbuf);
    std::set<unsigned long> colours;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        unsigned long p = XGetPixel(image, x, y);
        colours.insert(p & 0xffffff);
        guchar* out = pixels + y * stride + x * 3;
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

}  // namespace

int main(int argc, char** argv) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "No X display\n");
    return 1;
  }
  int status = 2;
  if (argc == 2 && std::strcmp(argv[1], "list") == 0) {
    for (const Found& f : visibleWindows(display)) {
      std::printf("%s\t%dx%d\n", f.title.c_str(), f.attributes.width, f.attributes.height);
    }
    status = 0;
  } else if (argc == 4 && std::strcmp(argv[1], "shot") == 0) {
    status = shot(display, argv[2], argv[3]);
  } else {
    std::fprintf(stderr, "usage: x11_probe list | x11_probe shot <title> <file.png>\n");
  }
  XCloseDisplay(display);
  return status;
}
