// The schema of the cloud database (schema.sql), built into the server.
#pragma once

namespace tomelin::cloud {
extern const char* const kSchemaSql;
}
