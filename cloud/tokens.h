// Secrets of the server: signed access tokens (HS256 JSON Web Tokens), random refresh tokens and keys,
// and Argon2id password hashes. libsodium underneath.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace tomelin::cloud {

using Json = nlohmann::json;

std::string base64Url(const std::string& bytes);
std::optional<std::string> fromBase64Url(const std::string& text);
std::string randomToken(size_t bytes);  // base64url of `bytes` random bytes
std::string sha256Hex(const std::string& text);

// Signs `claims` with HMAC-SHA256 under `secret`.
std::string signJwt(const Json& claims, const std::string& secret);

enum class JwtProblem { None, Malformed, BadSignature, Expired };
struct JwtCheck {
  JwtProblem problem = JwtProblem::None;
  Json claims;
};
// Checks the form, the algorithm, the signature and `exp` against `nowSeconds`.
JwtCheck verifyJwt(const std::string& token, const std::string& secret, int64_t nowSeconds);

// A salted Argon2id hash in libsodium's text form. At most two hashes run at once, since each takes memory.
std::string hashPassword(const std::string& password);
bool checkPassword(const std::string& password, const std::string& hash);

}  // namespace tomelin::cloud
