/*
 * Makes and checks the server's tokens and password hashes. signJwt and verifyJwt share hmac and
 * the base64url pair, and both work on the encoded text of header and payload. Password work
 * passes through one process-wide gate, so a caller may block until a place is free.
 */
#include "cloud/tokens.h"

#include <sodium.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace tomelin::cloud {

namespace {

// Argon2id settings: 3 passes over 32 MiB.
constexpr unsigned long long kOpsLimit = 3;
// 32 shifted by 20 bits is 33,554,432 bytes for each hash, so the two that the gate admits use
// about 64 MiB together.
constexpr size_t kMemLimit = 32u << 20;

class HashGate {
 public:
  void enter() {
    std::unique_lock lock(mutex_);
    // The condition is tested again under the lock after each wakeup, so a spurious one cannot let
    // a third hash in.
    free_.wait(lock, [&] { return running_ < 2; });
    ++running_;
  }
  void leave() {
    std::lock_guard lock(mutex_);
    --running_;
    free_.notify_one();
  }

 private:
  std::mutex mutex_;
  std::condition_variable free_;
  int running_ = 0;
};

HashGate& gate() {
  static HashGate g;
  return g;
}

// Gives the place back on every way out, including the exception in hashPassword; a missed leave
// would take that place for good.
struct GateHold {
  GateHold() { gate().enter(); }
  ~GateHold() { gate().leave(); }
};

}  // namespace

std::string base64Url(const std::string& bytes) {
  std::vector<char> out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING));
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  // The encoded length includes the terminating zero, so the buffer can be read as a C string.
  return out.data();
}

std::optional<std::string> fromBase64Url(const std::string& text) {
  // Decoded bytes are never more than the characters, so this size is enough; it is cut
  // afterwards. "TQ" has two characters and gives the single byte "M".
  std::string out(text.size(), '\0');
  size_t length = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.c_str(), text.size(),
                        nullptr, &length, nullptr, sodium_base64_VARIANT_URLSAFE_NO_PADDING) != 0)
    return std::nullopt;
  out.resize(length);
  return out;
}

std::string randomToken(size_t bytes) {
  std::string raw(bytes, '\0');
  randombytes_buf(raw.data(), raw.size());
  // The text is longer than `bytes`: 32 random bytes become 43 characters.
  return base64Url(raw);
}

std::string sha256Hex(const std::string& text) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  char hex[crypto_hash_sha256_BYTES * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return hex;
}

// The result is 32 raw bytes, not text. The init, update and final form takes a secret of any
// length.
static std::string hmac(const std::string& message, const std::string& secret) {
  unsigned char mac[crypto_auth_hmacsha256_BYTES];
  crypto_auth_hmacsha256_state state;
  crypto_auth_hmacsha256_init(&state, reinterpret_cast<const unsigned char*>(secret.data()), secret.size());
  crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char*>(message.data()), message.size());
  crypto_auth_hmacsha256_final(&state, mac);
  return std::string(reinterpret_cast<char*>(mac), sizeof mac);
}

std::string signJwt(const Json& claims, const std::string& secret) {
  std::string signedPart = base64Url(Json{{"alg", "HS256"}, {"typ", "JWT"}}.dump()) + "." + base64Url(claims.dump());
  return signedPart + "." + base64Url(hmac(signedPart, secret));
}

JwtCheck verifyJwt(const std::string& token, const std::string& secret, int64_t nowSeconds) {
  JwtCheck check;
  size_t first = token.find('.');
  // Without a first dot, `second` is npos too, so one test below covers both. Exactly two dots are
  // required.
  size_t second = first == std::string::npos ? first : token.find('.', first + 1);
  if (second == std::string::npos || token.find('.', second + 1) != std::string::npos) {
    check.problem = JwtProblem::Malformed;
    return check;
  }
  auto header = fromBase64Url(token.substr(0, first));
  auto payload = fromBase64Url(token.substr(first + 1, second - first - 1));
  auto signature = fromBase64Url(token.substr(second + 1));
  if (!header || !payload || !signature) {
    check.problem = JwtProblem::Malformed;
    return check;
  }
  Json head = Json::parse(*header, nullptr, false);
  // The algorithm is fixed here, so a token cannot choose another one, such as "none", for itself.
  if (!head.is_object() || head.value("alg", "") != "HS256") {
    check.problem = JwtProblem::BadSignature;
    return check;
  }
  std::string expected = hmac(token.substr(0, second), secret);
  // The sizes must agree first, because sodium_memcmp reads the same number of bytes from both. It
  // takes constant time, so timing does not tell how much of a signature matched.
  if (signature->size() != expected.size() ||
      sodium_memcmp(signature->data(), expected.data(), expected.size()) != 0) {
    check.problem = JwtProblem::BadSignature;
    return check;
  }
  // The payload is parsed only once the signature has matched.
  check.claims = Json::parse(*payload, nullptr, false);
  if (!check.claims.is_object() || !check.claims.contains("exp") || !check.claims["exp"].is_number()) {
    check.problem = JwtProblem::Malformed;
    return check;
  }
  // A token ends at the very second of `exp`: with 1000 it passes at 999 and is expired at 1000.
  // The claims stay filled in either case.
  if (check.claims["exp"].get<double>() <= static_cast<double>(nowSeconds)) check.problem = JwtProblem::Expired;
  return check;
}

std::string hashPassword(const std::string& password) {
  GateHold hold;
  char out[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(out, password.data(), password.size(), kOpsLimit, kMemLimit) != 0)
    throw std::runtime_error("Out of memory while hashing a password");
  // The text holds the salt and the cost settings too, so checkPassword needs nothing but this
  // string.
  return out;
}

bool checkPassword(const std::string& password, const std::string& hash) {
  GateHold hold;
  return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

}  // namespace tomelin::cloud
