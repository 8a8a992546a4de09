#include "core/service/file_commands.h"

#include <sodium.h>

#include <algorithm>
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

bool isInside(const fs::path& folder, const fs::path& candidate) {
  auto f = folder.begin(), c = candidate.begin();
  for (; f != folder.end(); ++f, ++c) {
    if (f->empty() && std::next(f) == folder.end()) break;  // a trailing "/" on the folder
    if (c == candidate.end() || *f != *c) return false;
  }
  return true;
}

std::string readAll(const fs::path& file, const std::string& relative) {
  std::error_code ec;
  if (!fs::exists(file, ec)) throw CommandError("No such file or folder: " + relative);
  if (!fs::is_regular_file(file, ec)) throw CommandError("Not a file: " + relative);
  std::ifstream in(file, std::ios::binary);
  if (!in) throw CommandError("Could not read " + relative);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Writes to a fresh sibling file and renames it over the target, so a reader never sees half a file.
void writeAll(const fs::path& file, const std::string& relative, const std::string& bytes) {
  std::error_code ec;
  if (fs::is_directory(file, ec)) throw CommandError("Not a file: " + relative);
  fs::create_directories(file.parent_path(), ec);
  if (ec) throw CommandError("Could not create the folder for " + relative + ": " + ec.message());
  std::random_device rd;
  fs::path temp = file;
  temp += ".tmp-" + std::to_string(rd());
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
      fs::remove(temp, ec);
      throw CommandError("Could not write " + relative);
    }
  }
  fs::rename(temp, file, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    throw CommandError("Could not write " + relative + ": " + ec.message());
  }
}

std::string toBase64(const std::string& bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

std::string fromBase64(const std::string& text) {
  std::string out(text.size() / 4 * 3 + 3, '\0');
  size_t length = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                        " \r\n", &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
    throw CommandError("Invalid argument: data");
  }
  out.resize(length);
  return out;
}

}  // namespace

fs::path resolveDataPath(const fs::path& dataFolder, const std::string& relative) {
  std::error_code ec;
  fs::create_directories(dataFolder, ec);
  return resolveInsideFolder(dataFolder, relative);
}

fs::path resolveInsideFolder(const fs::path& dataFolder, const std::string& relative) {
  if (relative.find('\0') != std::string::npos) refuse(relative);
  fs::path rel(relative);
  if (rel.is_absolute() || rel.has_root_name() || rel.has_root_directory()) refuse(relative);
  for (const auto& part : rel) {
    if (part == "..") refuse(relative);
  }
  std::error_code ec;
  fs::path folder = fs::weakly_canonical(dataFolder, ec);
  if (ec) throw CommandError("The folder cannot be used: " + ec.message());
  fs::path joined = (folder / rel).lexically_normal();
  // Links are followed here, so one that points out of the folder is caught like a "..".
  fs::path resolved = fs::weakly_canonical(joined, ec);
  if (ec) throw CommandError("Could not resolve " + relative + ": " + ec.message());
  if (!isInside(folder, resolved)) refuse(relative);
  return joined;
}

void registerFileCommands(Core& core) {
  auto& c = core.commands();
  auto resolve = [&core](const Json& args) { return resolveDataPath(core.dataFolder(), arg<std::string>(args, "path")); };

  c.add("plugin:fs|read_text_file", [resolve](const Json& args) -> Json {
    return readAll(resolve(args), arg<std::string>(args, "path"));
  });
  c.add("plugin:fs|read_file", [resolve](const Json& args) -> Json {
    return toBase64(readAll(resolve(args), arg<std::string>(args, "path")));
  });
  c.add("plugin:fs|write_text_file", [resolve](const Json& args) -> Json {
    writeAll(resolve(args), arg<std::string>(args, "path"), arg<std::string>(args, "contents"));
    return true;
  });
  c.add("plugin:fs|write_file", [resolve](const Json& args) -> Json {
    writeAll(resolve(args), arg<std::string>(args, "path"), fromBase64(arg<std::string>(args, "data")));
    return true;
  });
  c.add("plugin:fs|exists", [resolve](const Json& args) -> Json {
    std::error_code ec;
    return fs::exists(resolve(args), ec);
  });
  c.add("plugin:fs|mkdir", [resolve](const Json& args) -> Json {
    fs::path folder = resolve(args);
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec || !fs::is_directory(folder)) {
      throw CommandError("Could not create the folder " + arg<std::string>(args, "path") +
                         (ec ? ": " + ec.message() : ": a file has that name"));
    }
    return true;
  });
  c.add("plugin:fs|remove", [&core, resolve](const Json& args) -> Json {
    std::string relative = arg<std::string>(args, "path");
    fs::path target = resolve(args);
    std::error_code ec;
    if (fs::equivalent(target, core.dataFolder(), ec)) refuse(relative);
    if (!fs::exists(fs::symlink_status(target, ec))) throw CommandError("No such file or folder: " + relative);
    if (fs::is_directory(fs::symlink_status(target)) && !argOr<bool>(args, "recursive", false) &&
        !fs::is_empty(target, ec)) {
      throw CommandError("The folder is not empty: " + relative);
    }
    fs::remove_all(target, ec);
    if (ec) throw CommandError("Could not remove " + relative + ": " + ec.message());
    return true;
  });
  c.add("plugin:fs|read_dir", [resolve](const Json& args) -> Json {
    std::string relative = arg<std::string>(args, "path");
    fs::path folder = resolve(args);
    std::error_code ec;
    if (!fs::exists(folder, ec)) throw CommandError("No such file or folder: " + relative);
    if (!fs::is_directory(folder, ec)) throw CommandError("Not a folder: " + relative);
    std::vector<Json> entries;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
      std::error_code e;
      entries.push_back({{"name", entry.path().filename().string()},
                         {"isDirectory", entry.is_directory(e)},
                         {"isFile", entry.is_regular_file(e)}});
    }
    if (ec) throw CommandError("Could not list " + relative + ": " + ec.message());
    std::sort(entries.begin(), entries.end(),
              [](const Json& a, const Json& b) { return a["name"].get<std::string>() < b["name"].get<std::string>(); });
    return entries;
  });
}

}  // namespace tomelin::service
