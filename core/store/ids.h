// Random identifiers: UUID version 4 as lower-case text.
#pragma once

#include <string>

namespace tomelin::store {

std::string randomUuid();

}  // namespace tomelin::store
