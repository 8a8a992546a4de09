// Release archives and minisign signatures made in tests, with signing keys generated on the spot.
#pragma once

#include <sodium.h>
#include <sys/stat.h>
#include <zip.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/testing/temp_folder.h"

namespace tomelin::update::testing {

// The encoded length counts a terminating NUL, which is cut off again: 3 bytes need 5 characters
// of room and give 4.
inline std::string base64(const std::string& bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

// A release signing key pair, written and used the way minisign does.
struct SigningKey {
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> sk{};
  // Random for each key, so two keys made in a test differ in their id and are told apart before
  // any signature is verified.
  std::string id = std::string(8, '\0');

  SigningKey() {
    // libsodium has to be initialised before keys or random bytes are drawn from it.
    if (sodium_init() < 0) throw std::runtime_error("libsodium did not start");
    crypto_sign_keypair(pk.data(), sk.data());
    randombytes_buf(id.data(), id.size());
  }
  // The program's form of the public key: base64 of the two-line key file.
  std::string publicKey() const {
    // The key is marked "Ed" even though sign() marks its signatures "ED"; verifyMinisign expects
    // just that pair.
    std::string keyLine = base64("Ed" + id + std::string(pk.begin(), pk.end()));
    return base64("untrusted comment: minisign public key\n" + keyLine + "\n");
  }
  // Makes the prehashed kind of signature: the 64-byte hash of the file is signed, then the raw
  // signature followed by the trusted comment is signed again as the global signature.
  std::string sign(const std::string& file, const std::string& trusted = "timestamp:1765800000\tfile:tomelin.zip") const {
    std::array<unsigned char, 64> digest{};
    crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(file.data()), file.size(), nullptr, 0);
    std::string signature(crypto_sign_BYTES, '\0');
    crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr, digest.data(), digest.size(), sk.data());
    std::string global(crypto_sign_BYTES, '\0');
    std::string comment = signature + trusted;
    crypto_sign_detached(reinterpret_cast<unsigned char*>(global.data()), nullptr,
                         reinterpret_cast<const unsigned char*>(comment.data()), comment.size(), sk.data());
    return "untrusted comment: signature from minisign secret key\n" + base64("ED" + id + signature) +
           "\ntrusted comment: " + trusted + "\n" + base64(global) + "\n";
  }
};

struct Entry {
  std::string name;
  std::string content;
  // The full Unix mode with its file type bits: 0100644 is a regular file, 0120777 a link.
  mode_t mode = 0100644;
};

inline std::string zipOf(const std::vector<Entry>& entries) {
  tomelin::testing::TempFolder folder;
  std::filesystem::path file = folder.path() / "release.zip";
  int error = 0;
  zip_t* zip = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!zip) throw std::runtime_error("could not make a zip");
  for (const auto& e : entries) {
    // The zip refers to the content without copying it and reads it in zip_close, so the entries
    // must live until then.
    zip_source_t* source = zip_source_buffer(zip, e.content.data(), e.content.size(), 0);
    zip_int64_t index = zip_file_add(zip, e.name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) throw std::runtime_error("could not add to a zip");
    // Unix modes sit in the upper 16 bits of the attributes, where unpackRelease looks for them.
    zip_file_set_external_attributes(zip, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                     static_cast<zip_uint32_t>(e.mode) << 16);
  }
  if (zip_close(zip) != 0) throw std::runtime_error("could not write a zip");
  std::ifstream in(file, std::ios::binary);
  // Read into memory before the temporary folder is removed on return.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace tomelin::update::testing
