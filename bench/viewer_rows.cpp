// Writes the rows of the viewer's benchmarks (ViewerRows.h) in both
// formats, for bench/viewer_vs_sqlitebrowser.sh:
//
//   viewer_rows <directory> <rows>   (0 or more)
//
// makes <directory>/quillon/Rows.dat (a directory database) and
// <directory>/rows.sqlite; the directory must exist and hold neither.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "EngineLoad.h"
#include "ViewerRows.h"

int main(int argc, char** argv) {
  char* end = nullptr;
  const long rows = argc == 3 ? std::strtol(argv[2], &end, 10) : -1;
  if (rows < 0 || rows > 100000000 || end == argv[2] || *end != 0) {
    std::fprintf(stderr, "usage: viewer_rows <directory> <rows>\n");
    return 2;
  }
  // Absolute: the engine would take a relative table file name as relative
  // to the database it opens.
  const std::string dir = std::filesystem::absolute(argv[1]).string();
  const std::string quillon = dir + "/quillon";
  if (mkdir(quillon.c_str(), 0777) != 0) {
    std::fprintf(stderr, "viewer_rows: cannot make %s\n", quillon.c_str());
    return 1;
  }
  EngineLoad::LoadEngine();
  std::string failed = qlnbench::MakeQuillonRows(quillon, static_cast<int>(rows));
  EngineLoad::UnloadEngine();
  if (failed.empty()) failed = qlnbench::MakeSqliteRows(dir + "/rows.sqlite", static_cast<int>(rows));
  if (!failed.empty()) {
    std::fprintf(stderr, "viewer_rows: %s\n", failed.c_str());
    return 1;
  }
  return 0;
}
