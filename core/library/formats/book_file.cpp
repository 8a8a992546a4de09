/*
 * Opens a path, checks on the opened descriptor that it is a regular file, and returns exactly as
 * many bytes as its size promised. Since the checks ask the descriptor and not the path, the file
 * examined is the file read. Failures are thrown as BookFileError, and the descriptor is closed on
 * every way out.
 */
#include "core/library/formats/book_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

namespace tomelin::library {
namespace {

constexpr const char* kChanged = "The file changed while it was being read";

// Copying is barred because two owners would close the same descriptor number twice.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// ENOTDIR means that a part of the path leading to the file is not a folder, so it counts as not
// found too.
[[noreturn]] void failWith(int error) {
  if (error == ENOENT || error == ENOTDIR) throw BookFileError("File not found");
  throw BookFileError(std::strerror(error));
}

}  // namespace

std::string readBookFile(const std::filesystem::path& path, const ReadCall& read) {
  // Non-blocking, so that opening a named pipe returns at once instead of waiting for a writer.
  Descriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (file.get() < 0) {
    if (errno == ENXIO) throw BookFileError("Not a file");  // a socket
    failWith(errno);
  }
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) failWith(errno);
  if (!S_ISREG(info.st_mode)) throw BookFileError(S_ISDIR(info.st_mode) ? "This is a folder" : "Not a file");
  int flags = ::fcntl(file.get(), F_GETFL);
  if (flags >= 0) ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK);

  const auto size = static_cast<std::size_t>(info.st_size);
  std::string bytes;
  try {
    bytes.resize(size);
  } catch (const std::bad_alloc&) {
    throw BookFileError("Not enough memory to read the file");
  } catch (const std::length_error&) {
    throw BookFileError("Not enough memory to read the file");
  }
  // Retries a call that a signal interrupted; other failures go back with errno still set for the
  // message.
  auto readSome = [&](void* buffer, std::size_t length) -> ssize_t {
    for (;;) {
      ssize_t n = read ? read(file.get(), buffer, length) : ::read(file.get(), buffer, length);
      if (n >= 0 || errno != EINTR) return n;
    }
  };
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = readSome(bytes.data() + done, size - done);
    if (n < 0) throw BookFileError(std::string("Could not read the file: ") + std::strerror(errno));
    if (n == 0) throw BookFileError(kChanged);  // it got shorter
    done += static_cast<std::size_t>(n);
  }
  // One byte is asked for beyond the promised size, and 0 confirms the end. For an empty file this
  // is the only read.
  char extra;
  ssize_t more = readSome(&extra, 1);
  if (more < 0) throw BookFileError(std::string("Could not read the file: ") + std::strerror(errno));
  if (more > 0) throw BookFileError(kChanged);  // it got longer
  return bytes;
}

}  // namespace tomelin::library
