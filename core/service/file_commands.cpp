/*
 * Serves reads, writes, listings and removals for commands whose paths must stay inside one data
 * folder. registerFileCommands() binds the commands to the core; a call first has its relative
 * path checked by resolveInsideFolder(), then reaches the disk through openInsideFolder(), which
 * checks again where the opened descriptor leads. Changes work on the descriptor of a parent
 * folder plus a single name, so the path is not walked a second time. Failures travel as
 * CommandError or through errno, which must be read before another system call can change it.
 */
#include "core/service/file_commands.h"

#include <dirent.h>
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <system_error>
#include <vector>

#include "core/service/commands.h"
#include "core/service/core.h"

namespace tomelin::service {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void refuse(const std::string& relative) {
  throw CommandError("The path leaves the application data folder: " + relative);
}

// Compares whole names, not characters: with the folder "/d/app", "/d/app/x" is inside, while
// "/d/app2/x" fails at "app" against "app2". The folder itself counts as inside. Nothing is
// resolved here, so both paths must already be free of links and "..".
bool isInside(const fs::path& folder, const fs::path& candidate) {
  auto f = folder.begin(), c = candidate.begin();
  for (; f != folder.end(); ++f, ++c) {
    if (f->empty() && std::next(f) == folder.end()) break;  // a trailing "/" on the folder
    if (c == candidate.end() || *f != *c) return false;
  }
  return true;
}

std::string systemText(int error) { return std::strerror(error); }

// The folder part and the last name of a relative path ("a/b.txt" → "a", "b.txt"; "b.txt" → "", "b.txt").
std::pair<std::string, std::string> splitLast(const std::string& relative) {
  // Normalising first turns "a/./b.txt" into "a/b.txt". The name comes out empty for "" and "a/",
  // and as "." for ".", so callers test for both before they use it.
  fs::path normal = fs::path(relative).lexically_normal();
  std::string parent = normal.parent_path().string();
  return {parent, normal.filename().string()};
}

std::string readAll(const fs::path& folder, const std::string& relative) {
  FileHandle file = openInsideFolder(folder, relative, O_RDONLY | O_NONBLOCK);
  if (!file) {
    if (errno == ENOENT || errno == ENOTDIR) throw CommandError("No such file or folder: " + relative);
    throw CommandError("Could not read " + relative + ": " + systemText(errno));
  }
  struct stat st {};
  // A folder can be opened read-only, so it has to be turned away here, before read() fails with a
  // system text.
  if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) throw CommandError("Not a file: " + relative);
  std::string bytes;
  bytes.reserve(static_cast<size_t>(st.st_size));
  char buffer[64 * 1024];
  for (;;) {
    ssize_t got = ::read(file.get(), buffer, sizeof buffer);
    if (got == 0) break;
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw CommandError("Could not read " + relative + ": " + systemText(errno));
    bytes.append(buffer, static_cast<size_t>(got));
  }
  return bytes;
}

// Opens the folder `relative` inside `folder`, creating what is missing one name at a time, each made
// inside the folder opened just before it. Failures name `asked`, the path the caller was given.
FileHandle makeFolders(const fs::path& folder, const std::string& relative, const std::string& asked) {
  // A refusal in openInsideFolder() names the prefix it was given, so it is raised again with the
  // full path: "shelf/sub" refused at "shelf" is reported as "shelf/sub".
  auto open = [&](const std::string& prefix) {
    try {
      return openInsideFolder(folder, prefix, O_PATH | O_DIRECTORY);
    } catch (const CommandError&) {
      refuse(asked);
    }
  };
  // An empty prefix opens `folder` itself, which must exist by now. With an empty `relative` this
  // handle is the answer.
  FileHandle current = open("");
  if (!current) throw CommandError("The folder cannot be used: " + systemText(errno));
  std::string prefix;
  for (const auto& part : fs::path(relative).lexically_normal()) {
    if (part.empty() || part == ".") continue;
    prefix += (prefix.empty() ? "" : "/") + part.string();
    FileHandle next = open(prefix);
    if (!next && errno == ENOENT) {
      // EEXIST is accepted because the folder may have been created since the failed open. Opening
      // it again below repeats the check on where it leads.
      if (::mkdirat(current.get(), part.c_str(), 0755) != 0 && errno != EEXIST)
        throw CommandError("Could not create the folder " + asked + ": " + systemText(errno));
      next = open(prefix);
    }
    if (!next && errno == ENOTDIR) throw CommandError("Could not create the folder " + asked + ": a file has that name");
    if (!next) throw CommandError("Could not create the folder " + asked + ": " + systemText(errno));
    current = std::move(next);
  }
  return current;
}

// Writes to a fresh sibling file and renames it over the target, so a reader never sees half a file.
// Both happen inside the opened parent folder, so no link met on the way can send the bytes elsewhere.
void writeAll(const fs::path& folder, const std::string& relative, const std::string& bytes) {
  auto [parentPath, name] = splitLast(relative);
  if (name.empty() || name == ".") throw CommandError("Not a file: " + relative);
  FileHandle parent = makeFolders(folder, parentPath, relative);
  struct stat st {};
  // A folder in the way is reported before a temporary file is made. A link is not followed: the
  // rename replaces the link and leaves its target alone.
  if (::fstatat(parent.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
    throw CommandError("Not a file: " + relative);
  std::random_device rd;
  std::string temp = name + ".tmp-" + std::to_string(rd());
  FileHandle out(::openat(parent.get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!out) throw CommandError("Could not write " + relative + ": " + systemText(errno));
  const char* data = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    ssize_t written = ::write(out.get(), data, left);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      // Kept before unlinkat(), which may overwrite errno.
      int error = errno;
      ::unlinkat(parent.get(), temp.c_str(), 0);
      throw CommandError("Could not write " + relative + ": " + systemText(error));
    }
    data += written;
    left -= static_cast<size_t>(written);
  }
  out.reset();
  if (::renameat(parent.get(), temp.c_str(), parent.get(), name.c_str()) != 0) {
    int error = errno;
    ::unlinkat(parent.get(), temp.c_str(), 0);
    throw CommandError("Could not write " + relative + ": " + systemText(error));
  }
}

// Removes the folder `name` in `parent` with everything in it, never following a link.
bool removeTree(int parent, const char* name) {
  int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return false;
  }
  // A failed entry does not stop the walk: the others are still deleted, and the folder itself is
  // then left in place.
  bool removed = true;
  while (dirent* entry = ::readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    struct stat st {};
    if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    bool isFolder = S_ISDIR(st.st_mode);
    if (isFolder) {
      if (!removeTree(fd, entry->d_name)) removed = false;
    } else if (::unlinkat(fd, entry->d_name, 0) != 0) {
      removed = false;
    }
  }
  int error = errno;
  ::closedir(dir);
  if (!removed) errno = error;
  return removed && ::unlinkat(parent, name, AT_REMOVEDIR) == 0;
}

std::string toBase64(const std::string& bytes) {
  // The length from sodium counts the closing NUL: 4 bytes give 8 characters, so the buffer holds
  // 9 and the last is cut off below.
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

std::string fromBase64(const std::string& text) {
  // An upper bound: 4 characters give 3 bytes, and the extra 3 cover a remainder that the division
  // drops. For 8 characters that is 9, cut to the decoded length afterwards.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  size_t length = 0;
  // Spaces and line breaks are skipped. With no end pointer passed, sodium fails on text left over
  // after the base64 part instead of ignoring it.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                        " \r\n", &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
    throw CommandError("Invalid argument: data");
  }
  out.resize(length);
  return out;
}

}  // namespace

// Setting -1 lets a second call do nothing; closing the old number twice could hit a file opened
// since under the same number.
void FileHandle::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

fs::path resolveDataPath(const fs::path& dataFolder, const std::string& relative) {
  std::error_code ec;
  fs::create_directories(dataFolder, ec);
  return resolveInsideFolder(dataFolder, relative);
}

fs::path resolveInsideFolder(const fs::path& dataFolder, const std::string& relative) {
  // System calls stop at a NUL, so a name with one inside would quietly mean the shorter name
  // before it.
  if (relative.find('\0') != std::string::npos) refuse(relative);
  fs::path rel(relative);
  // Joining an absolute path replaces the folder instead of extending it, so it has to be refused
  // before the join.
  if (rel.is_absolute() || rel.has_root_name() || rel.has_root_directory()) refuse(relative);
  // Any ".." is refused, even in "a/../b": normalising would drop the pair without looking whether
  // "a" is a link.
  for (const auto& part : rel) {
    if (part == "..") refuse(relative);
  }
  std::error_code ec;
  // weakly_canonical() resolves the part that exists and keeps the rest as written, so files still
  // to be created can pass.
  fs::path folder = fs::weakly_canonical(dataFolder, ec);
  if (ec) throw CommandError("The folder cannot be used: " + ec.message());
  fs::path joined = (folder / rel).lexically_normal();
  // Links are followed here, so one that points out of the folder is caught like a "..".
  fs::path resolved = fs::weakly_canonical(joined, ec);
  if (ec) throw CommandError("Could not resolve " + relative + ": " + ec.message());
  if (!isInside(folder, resolved)) refuse(relative);
  // The unresolved path is the answer, so links inside the folder are still in it and opening has
  // to check again.
  return joined;
}

FileHandle makeFoldersInside(const fs::path& folder, const std::string& relative) {
  // Checks the whole path first, so a refused one leaves no new folder behind; makeFolders() on
  // its own would normalise a ".." away.
  resolveInsideFolder(folder, relative);
  return makeFolders(folder, relative, relative);
}

std::function<void(const fs::path&)> beforeOpenForTests;

// The flags must not hold O_CREAT, as no mode is passed, nor O_TRUNC, which would act before the
// descriptor is checked. A refusal throws, and the handle then closes the descriptor.
FileHandle openInsideFolder(const fs::path& folder, const std::string& relative, int flags) {
  fs::path path = resolveInsideFolder(folder, relative);
  std::error_code ec;
  // /proc names the real location, so the folder must be free of links as well for the comparison
  // below.
  fs::path root = fs::canonical(folder, ec);
  if (ec) throw CommandError("The folder cannot be used: " + ec.message());
  if (beforeOpenForTests) beforeOpenForTests(path);
  // Non-blocking, so that a pipe put in the folder cannot hold the caller at the open.
  FileHandle handle(::open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!handle) return handle;
  // The path was checked above, but a link may have been put in its way since: what counts is where
  // the descriptor really leads.
  fs::path real = fs::read_symlink("/proc/self/fd/" + std::to_string(handle.get()), ec);
  if (ec || !isInside(root, real)) refuse(relative);
  return handle;
}

void registerFileCommands(Core& core) {
  auto& c = core.commands();
  auto folder = [&core]() {
    std::error_code ec;
    fs::create_directories(core.dataFolder(), ec);
    return core.dataFolder();
  };
  // Every command first refuses a path that leaves the folder, then works through descriptors opened
  // inside it (openInsideFolder), never through the path again.
  auto checked = [&core](const Json& args) {
    std::string relative = arg<std::string>(args, "path");
    resolveDataPath(core.dataFolder(), relative);
    return relative;
  };

  // C++ does not fix whether folder() or checked() runs first, and it need not: both create the
  // data folder.
  c.add("plugin:fs|read_text_file", [folder, checked](const Json& args) -> Json {
    return readAll(folder(), checked(args));
  });
  c.add("plugin:fs|read_file", [folder, checked](const Json& args) -> Json {
    return toBase64(readAll(folder(), checked(args)));
  });
  c.add("plugin:fs|write_text_file", [folder, checked](const Json& args) -> Json {
    writeAll(folder(), checked(args), arg<std::string>(args, "contents"));
    return true;
  });
  c.add("plugin:fs|write_file", [folder, checked](const Json& args) -> Json {
    writeAll(folder(), checked(args), fromBase64(arg<std::string>(args, "data")));
    return true;
  });
  c.add("plugin:fs|exists", [folder, checked](const Json& args) -> Json {
    return static_cast<bool>(openInsideFolder(folder(), checked(args), O_PATH));
  });
  c.add("plugin:fs|mkdir", [folder, checked](const Json& args) -> Json {
    std::string relative = checked(args);
    makeFolders(folder(), relative, relative);
    return true;
  });
  c.add("plugin:fs|remove", [folder, checked](const Json& args) -> Json {
    std::string relative = checked(args);
    auto [parentPath, name] = splitLast(relative);
    if (name.empty() || name == ".") refuse(relative);  // the folder itself
    FileHandle parent = openInsideFolder(folder(), parentPath, O_PATH | O_DIRECTORY);
    struct stat st {};
    // The last name is not followed, so a link is removed itself and its target stays.
    if (!parent || ::fstatat(parent.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
      throw CommandError("No such file or folder: " + relative);
    bool removed = true;
    if (!S_ISDIR(st.st_mode)) {
      removed = ::unlinkat(parent.get(), name.c_str(), 0) == 0;
    } else if (argOr<bool>(args, "recursive", false)) {
      removed = removeTree(parent.get(), name.c_str());
    } else if (::unlinkat(parent.get(), name.c_str(), AT_REMOVEDIR) != 0) {
      if (errno == ENOTEMPTY || errno == EEXIST) throw CommandError("The folder is not empty: " + relative);
      removed = false;
    }
    if (!removed) throw CommandError("Could not remove " + relative + ": " + systemText(errno));
    return true;
  });
  c.add("plugin:fs|read_dir", [folder, checked](const Json& args) -> Json {
    std::string relative = checked(args);
    FileHandle handle = openInsideFolder(folder(), relative, O_RDONLY | O_DIRECTORY);
    if (!handle && errno == ENOENT) throw CommandError("No such file or folder: " + relative);
    if (!handle && errno == ENOTDIR) throw CommandError("Not a folder: " + relative);
    if (!handle) throw CommandError("Could not list " + relative + ": " + systemText(errno));
    // On success the stream owns the descriptor; release() below keeps the handle from closing it
    // a second time.
    DIR* dir = ::fdopendir(handle.get());
    if (!dir) throw CommandError("Could not list " + relative + ": " + systemText(errno));
    int fd = handle.get();
    std::vector<Json> entries;
    while (dirent* entry = ::readdir(dir)) {
      if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
      struct stat st {};
      // Flag 0 follows links, so a link to a folder is listed as a folder. A link whose target is
      // gone stays in the list with both flags false.
      bool known = ::fstatat(fd, entry->d_name, &st, 0) == 0;
      entries.push_back({{"name", std::string(entry->d_name)},
                         {"isDirectory", known && S_ISDIR(st.st_mode)},
                         {"isFile", known && S_ISREG(st.st_mode)}});
    }
    ::closedir(dir);  // closes the descriptor too
    static_cast<void>(handle.release());
    // readdir() gives no fixed order. Names compare by bytes, so "B" comes before "a".
    std::sort(entries.begin(), entries.end(),
              [](const Json& a, const Json& b) { return a["name"].get<std::string>() < b["name"].get<std::string>(); });
    return entries;
  });
}

}  // namespace tomelin::service
