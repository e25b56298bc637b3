// A session's services on a directory database, for the table tests: both
// file systems on the directory, a connection id and a user name. Sessions
// with their own services behave towards each other like processes.
#pragma once

#include <cstdint>
#include <string>

#include "TableRecords.h"
#include "foundation/QlnServices.h"

namespace qlntest {

struct DirectorySession {
  DirectorySession(const std::string& dir, int16_t handle, uint32_t connection) : services(handle) {
    UseDirectory(services, dir, connection, "user" + std::to_string(connection));
  }
  QlnServices::TQlnServices services;
};

}  // namespace qlntest
