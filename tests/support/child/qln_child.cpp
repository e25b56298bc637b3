// Child program of the multi-process tests: carries out one command per line
// of standard input through the platform layer and answers one line on
// standard output. The protocol is described in ChildProcess.h.
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "../Hex.h"
#include "foundation/vlCompoundFile.h"
#include "platform/WinErrors.h"
#include "platform/WinFiles.h"

namespace {

std::string Err() { return "err " + std::to_string(win::GetLastError()); }

// The container of the "cf..." commands; one per child.
std::unique_ptr<vlCompoundFile::TvlCompoundFile> container;

std::string ContainerErr() { return "err " + std::to_string(container->GetLastError()); }

// Container commands (see ChildProcess.h); nullopt for other commands.
std::optional<std::string> RunContainer(const std::string& cmd, std::istringstream& in) {
  if (cmd == "cfnew" || cmd == "cfopen") {
    std::string path, flag;
    int32_t pageSize = vlCompoundFile::DefaultPageSize;
    in >> path;
    container = std::make_unique<vlCompoundFile::TvlCompoundFile>();
    container->SetFileName(path);
    if (cmd == "cfnew") {
      in >> pageSize;
      container->SetPageSize(pageSize);
      container->NewFile();
      return "ok";
    }
    while (in >> flag) {
      if (flag == "readonly") container->SetReadOnly(true);
      if (flag == "exclusive") container->SetExclusive(true);
    }
    container->Open();
    return "ok";
  }
  if (cmd == "cfcheck") {
    std::string path, findings;
    in >> path;
    vlCompoundFile::TvlCompoundFile check;
    check.SetFileName(path);
    check.PerformCheck([&](const std::string& text) { findings += (findings.empty() ? "" : "|") + text; });
    return "ok " + findings;
  }
  if (cmd.rfind("cf", 0) != 0) return std::nullopt;
  if (!container) return "err no-container";
  if (cmd == "cfclose") {
    container->Close();
    return "ok";
  }
  if (cmd == "cfcreate" || cmd == "cfopenfile") {
    std::string name;
    in >> name;
    int32_t h = cmd == "cfcreate" ? container->CreateFile(name) : container->OpenFile(name, 0);
    return h < 0 ? ContainerErr() : "ok " + std::to_string(h);
  }
  if (cmd == "cfclosefile") {
    int32_t h;
    in >> h;
    container->CloseFile(h);
    return "ok";
  }
  if (cmd == "cfwrite") {
    int32_t h;
    int64_t pos;
    std::string hex;
    in >> h >> pos >> hex;
    auto bytes = qlntest::FromHex(hex);
    int32_t n = container->FileWrite(h, pos, bytes.data(), static_cast<int32_t>(bytes.size()));
    return n < 0 ? ContainerErr() : "ok " + std::to_string(n);
  }
  if (cmd == "cfread") {
    int32_t h, count;
    int64_t pos;
    in >> h >> pos >> count;
    std::vector<unsigned char> buf(static_cast<size_t>(count > 0 ? count : 0));
    int32_t n = container->FileRead(h, pos, buf.data(), count);
    return n < 0 ? ContainerErr() : "ok " + qlntest::ToHex(buf.data(), static_cast<size_t>(n));
  }
  if (cmd == "cfsize") {
    int32_t h;
    in >> h;
    int64_t size = container->GetFileSize(h);
    return size < 0 ? ContainerErr() : "ok " + std::to_string(size);
  }
  if (cmd == "cflock" || cmd == "cfunlock") {
    int exclusive = 0;
    in >> exclusive;
    if (cmd == "cfunlock") {
      container->UnlockFile(0, 0, 0, exclusive != 0);
      return "ok";
    }
    auto result = container->LockFile(0, 0, 0, exclusive != 0);
    if (result == vlFileSystem::TvlLockResult::Locked) return "ok";
    return "err " + std::to_string(container->GetLastError());
  }
  if (cmd == "cfcommit") {
    container->Acquire();
    container->DoCommit();
    container->Release();
    return "ok";
  }
  return "err unknown-command";
}

std::string Run(const std::string& line) {
  std::istringstream in(line);
  std::string cmd;
  in >> cmd;
  if (cmd == "ping") return "ok";
  if (auto reply = RunContainer(cmd, in)) return *reply;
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
