// Child program of the multi-process tests: carries out one command per line
// of standard input through the platform layer and answers one line on
// standard output. The protocol is described in ChildProcess.h.
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "../Hex.h"
#include "platform/WinErrors.h"
#include "platform/WinFiles.h"

namespace {

std::string Err() { return "err " + std::to_string(win::GetLastError()); }

std::string Run(const std::string& line) {
  std::istringstream in(line);
  std::string cmd;
  in >> cmd;
  if (cmd == "ping") return "ok";
  if (cmd == "open" || cmd == "create") {
    std::string name;
    uint32_t mode = 0;
    in >> name >> mode;
    win::Handle h = cmd == "open" ? win::FileOpen(name, mode) : win::FileCreate(name);
    return h < 0 ? Err() : "ok " + std::to_string(h);
  }
  if (cmd == "close") {
    win::Handle h;
    in >> h;
    return win::FileClose(h) ? "ok" : Err();
  }
  if (cmd == "lock" || cmd == "unlock") {
    win::Handle h;
    uint64_t offset, length;
    in >> h >> offset >> length;
    bool done = cmd == "lock" ? win::LockFile(h, offset, length) : win::UnlockFile(h, offset, length);
    return done ? "ok" : Err();
  }
  if (cmd == "read") {
    win::Handle h;
    int64_t pos;
    int32_t count;
    in >> h >> pos >> count;
    std::vector<unsigned char> buf(static_cast<size_t>(count > 0 ? count : 0));
    int32_t n = win::FileReadAt(h, pos, buf.data(), count);
    return n < 0 ? Err() : "ok " + qlntest::ToHex(buf.data(), static_cast<size_t>(n));
  }
  if (cmd == "write") {
    win::Handle h;
    int64_t pos;
    std::string hex;
    in >> h >> pos >> hex;
    auto bytes = qlntest::FromHex(hex);
    int32_t n = win::FileWriteAt(h, pos, bytes.data(), static_cast<int32_t>(bytes.size()));
    return n < 0 ? Err() : "ok " + std::to_string(n);
  }
  if (cmd == "size") {
    win::Handle h;
    in >> h;
    int64_t size = win::GetFileSize(h);
    return size < 0 ? Err() : "ok " + std::to_string(size);
  }
  if (cmd == "delete") {
    std::string name;
    in >> name;
    return win::DeleteFile(name) ? "ok" : Err();
  }
  if (cmd == "rename") {
    std::string from, to;
    in >> from >> to;
    return win::MoveFile(from, to) ? "ok" : Err();
  }
  return "err unknown-command";
}

}  // namespace

int main() {
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line == "exit") return 0;
    std::string reply;
    try {
      reply = Run(line);
    } catch (const std::exception& e) {
      reply = std::string("err exception ") + e.what();
    }
    std::cout << reply << std::endl;
  }
  return 0;
}
