// Reading a book file whole. The size comes from the opened file and every byte of it must arrive: a
// short read, a read error, a file that changes while it is read or too little memory is an error, never
// a shorter book. Only regular files are read; a named pipe, socket or device is refused at once.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

namespace tomelin::library {

// what() is a short text fit to stand in "couldn't be read (…)".
class BookFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The read call of the loop (the system's read by default); tests hand in one that fails.
using ReadCall = std::function<ssize_t(int fd, void* buffer, std::size_t size)>;

std::string readBookFile(const std::filesystem::path& path, const ReadCall& read = nullptr);

}  // namespace tomelin::library
