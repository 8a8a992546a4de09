/*
 * Checks a detached minisign signature over a file held in memory. The public key and the
 * signature text are each split into lines and decoded to fixed-size binary records, and the key
 * ids are compared before any cryptography runs. The file signature is then verified, and after it
 * the global signature, which ties the trusted comment to the file signature. A check that fails
 * ends in SignatureError, so a returned comment has passed both verifications.
 */
#include "core/update/minisign.h"

#include <sodium.h>

#include <array>
#include <cstring>
#include <optional>
#include <vector>

namespace tomelin::update {
namespace {

// Decoded bytes take less room than their text, so text.size() is enough. No characters are
// ignored, so callers trim first. When it is given an end pointer, libsodium reports success even
// if it stopped early, hence the comparison with the end of the text.
std::optional<std::vector<unsigned char>> base64(const std::string& text) {
  std::vector<unsigned char> bytes(text.size());
  size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  bytes.resize(length);
  return bytes;
}

// "a\r\nb\n" gives "a" and "b": a final line break adds no empty line, while blank lines in
// between are kept and count towards the indexes used below.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(line);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

std::string trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r\n"), b = s.find_last_not_of(" \t\r\n");
  return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

constexpr std::string_view kTrusted = "trusted comment: ";

}  // namespace

std::string verifyMinisign(std::string_view file, const std::string& signature, const std::string& publicKey) {
  if (sodium_init() < 0) throw SignatureError("the signature checker could not start");

  // The public key: base64 of the two-line key file, whose second line is base64 of "Ed" + id + key.
  auto keyFile = base64(trim(publicKey));
  if (!keyFile) throw SignatureError("the public key is not valid");
  auto keyLines = lines(std::string(keyFile->begin(), keyFile->end()));
  if (keyLines.size() < 2) throw SignatureError("the public key is not valid");
  auto key = base64(trim(keyLines[1]));
  // 2 + 8 + 32 = 42 bytes: algorithm, key id, Ed25519 key.
  if (!key || key->size() != 2 + 8 + crypto_sign_PUBLICKEYBYTES || (*key)[0] != 'E' || (*key)[1] != 'd')
    throw SignatureError("the public key is not valid");

  // The signature file: comment, base64 of algorithm + id + signature, trusted comment, global signature.
  auto sigLines = lines(signature);
  if (sigLines.size() < 4 || sigLines[2].rfind(kTrusted, 0) != 0) throw SignatureError("the signature is not valid");
  auto sig = base64(trim(sigLines[1]));
  auto global = base64(trim(sigLines[3]));
  if (!sig || sig->size() != 2 + 8 + crypto_sign_BYTES || !global || global->size() != crypto_sign_BYTES)
    throw SignatureError("the signature is not valid");
  // "ED" means the signature covers a BLAKE2b hash of the file, "Ed" that it covers the file's own
  // bytes.
  const bool prehashed = (*sig)[0] == 'E' && (*sig)[1] == 'D';
  if (!prehashed && !((*sig)[0] == 'E' && (*sig)[1] == 'd')) throw SignatureError("the signature is not valid");
  // Compared first so that a different key gets its own message instead of a plain mismatch.
  if (std::memcmp(sig->data() + 2, key->data() + 2, 8) != 0)
    throw SignatureError("the update was signed with another key");

  const unsigned char* pk = key->data() + 10;
  const unsigned char* fileSignature = sig->data() + 10;
  int fileOk;
  if (prehashed) {
    // The hash length is part of the format: signer and checker must both use 64 bytes.
    std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(file.data()), file.size(),
                       nullptr, 0);
    fileOk = crypto_sign_verify_detached(fileSignature, digest.data(), digest.size(), pk);
  } else {
    fileOk = crypto_sign_verify_detached(fileSignature, reinterpret_cast<const unsigned char*>(file.data()),
                                         file.size(), pk);
  }
  if (fileOk != 0) throw SignatureError("the signature does not match the download");

  const std::string trusted = sigLines[2].substr(kTrusted.size());
  // The global signature covers the 64 raw signature bytes followed by the comment without its
  // prefix.
  std::vector<unsigned char> signedComment(fileSignature, fileSignature + crypto_sign_BYTES);
  signedComment.insert(signedComment.end(), trusted.begin(), trusted.end());
  if (crypto_sign_verify_detached(global->data(), signedComment.data(), signedComment.size(), pk) != 0)
    throw SignatureError("the signature's trusted comment was changed");
  return trusted;
}

}  // namespace tomelin::update
