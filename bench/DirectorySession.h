// Services of a benchmark's session on a directory database: data and lock
// file systems on one directory, connection 1.
#pragma once

#include <memory>
#include <string>

#include "foundation/QlnServices.h"
#include "foundation/vlFileSystem.h"

namespace qlnbench {

inline void UseDirectory(QlnServices::TQlnServices& services, const std::string& dir) {
  services.SetDatabaseType(QlnServices::dbtDbDirectory);
  for (bool data : {true, false}) {
    auto fs = std::make_unique<vlFileSystem::TvlOSFileSystem>();
    fs->SetBaseDirectory(dir);
    if (data)
      services.SetDataFileSystem(std::move(fs));
    else
      services.SetLockFileSystem(std::move(fs));
  }
  services.ConnectionId = 1;
}

}  // namespace qlnbench
