// Checking a release archive against its minisign signature with the program's public key (Ed25519 through
// libsodium). Both the signature over the file and the global signature over the trusted comment must
// hold, and the key ids must match.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace tomelin::update {

class SignatureError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// publicKey: the base64 text of the whole two-line minisign public key file (comment line and key line).
// signature: the text of the .sig file. Answers the trusted comment; throws SignatureError with the
// reason when the signature does not hold.
std::string verifyMinisign(std::string_view file, const std::string& signature, const std::string& publicKey);

}  // namespace tomelin::update
