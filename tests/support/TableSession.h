// A session's services on a directory database, for the table tests: both
// file systems on the directory, a connection id and a user name. Sessions
// with their own services behave towards each other like processes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/QlnServices.h"
#include "foundation/vlFileSystem.h"

namespace qlntest {

struct DirectorySession {
  DirectorySession(const std::string& dir, int16_t handle, uint32_t connection) : services(handle) {
    services.SetDatabaseType(QlnServices::dbtDbDirectory);
    auto data = std::make_unique<vlFileSystem::TvlOSFileSystem>();
    data->SetBaseDirectory(dir);
    services.SetDataFileSystem(std::move(data));
    auto locks = std::make_unique<vlFileSystem::TvlOSFileSystem>();
    locks->SetBaseDirectory(dir);
    services.SetLockFileSystem(std::move(locks));
    services.ConnectionId = connection;
    services.UserName = "user" + std::to_string(connection);
  }
  QlnServices::TQlnServices services;
};

}  // namespace qlntest
