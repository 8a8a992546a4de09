/*
 * Runs readBookFile on real files, a pipe, a socket, a device and a folder, and with read calls
 * that stand for slow, failing or changing files. Cases that must fail go through errorOf, which
 * turns the exception into its text so that the exact message can be compared.
 */
#include "core/library/formats/book_file.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>

#include "core/testing/temp_folder.h"

namespace tomelin::library {
namespace {

namespace fs = std::filesystem;

std::string errorOf(const fs::path& path, const ReadCall& read = nullptr) {
  try {
    readBookFile(path, read);
  } catch (const BookFileError& e) {
    return e.what();
  }
  return "";
}

TEST(ReadBookFile, ReadsEveryByteInPieces) {
  testing::TempFolder folder;
  std::string content(300000, '\0');
  // 7 and 256 share no factor, so the content runs through all 256 byte values, and a piece put
  // 1,000 bytes out of place does not match.
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7);
  std::ofstream(folder.path() / "b.epub", std::ios::binary) << content;
  // A read call that hands out at most 1,000 bytes at a time, and is interrupted now and then.
  int calls = 0;
  ReadCall small = [&](int fd, void* buffer, size_t size) -> ssize_t {
    // With 300 pieces and the final one-byte read to get through, the interruption strikes 50
    // times.
    if (++calls % 7 == 0) {
      errno = EINTR;
      return -1;
    }
    return ::read(fd, buffer, std::min<size_t>(size, 1000));
  };
  EXPECT_EQ(readBookFile(folder.path() / "b.epub", small), content);
  EXPECT_EQ(readBookFile(folder.path() / "b.epub"), content);
}

TEST(ReadBookFile, ReadsThatComeUpShortOrFailAreErrors) {
  testing::TempFolder folder;
  fs::path file = folder.path() / "b.txt";
  struct Case {
    std::string name, message;
    std::function<ssize_t(int, void*, size_t)> read;
  };
  std::vector<Case> cases = {
      {"read error", "Could not read the file: Input/output error",
       [](int, void*, size_t) -> ssize_t {
         errno = EIO;
         return -1;
       }},
      {"shrinks while read", "The file changed while it was being read",
       [&](int fd, void* buffer, size_t size) -> ssize_t {
         // The first call cuts the file to 10 bytes and reads them; the next gets 0 while 4,990
         // are still due.
         fs::resize_file(file, 10);
         return ::read(fd, buffer, std::min<size_t>(size, 100));
       }},
      {"grows while read", "The file changed while it was being read",
       [&](int fd, void* buffer, size_t size) -> ssize_t {
         // The first read still asks for just 5,000 bytes, so the growth shows only in the
         // one-byte read after it.
         std::ofstream(file, std::ios::binary | std::ios::app) << "more";
         return ::read(fd, buffer, size);
       }},
  };
  for (const auto& c : cases) {
    // Truncating restores the 5,000 bytes, whatever the case before did to the shared file.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << std::string(5000, 'x');
    EXPECT_EQ(errorOf(file, c.read), c.message) << c.name;
  }
}

TEST(ReadBookFile, OnlyRegularFilesAreRead) {
  testing::TempFolder folder;
  // Nobody writes to the pipe: opening it for reading must not wait for a writer.
  fs::path pipe = folder.path() / "pipe.epub";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  EXPECT_EQ(errorOf(pipe), "Not a file");

  fs::path socketPath = folder.path() / "s.epub";
  int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
  // sun_path is a short fixed array. Under a long temporary path the name would be cut, so the
  // check is skipped.
  if (socketPath.string().size() < sizeof address.sun_path &&
      ::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    EXPECT_EQ(errorOf(socketPath), "Not a file");
  }
  ::close(sock);

  EXPECT_EQ(errorOf("/dev/zero"), "Not a file");
  EXPECT_EQ(errorOf(folder.path()), "This is a folder");
  EXPECT_EQ(errorOf(folder.path() / "missing.epub"), "File not found");
}

}  // namespace
}  // namespace tomelin::library
