#include "foundation/QlnErrorNumbers.h"
#include "foundation/QlnInterfaceCodes.h"
#include "sessions/QlnRestructure.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "platform/WinClock.h"
#include "platform/WinFiles.h"

namespace QlnRestructure {

namespace {

constexpr std::string_view Header = "QLNRESTRUCTURE 1";
constexpr std::string_view CommitLine = "commit";
// Pauses a finish waits for a file another process has open (a reader that
// opened the old table just before the journal began closes it at once).
constexpr int32_t FinishTries = 100;
constexpr vlFileSystem::TvlLockPause FinishPause{50, 50};
constexpr int64_t MaxJournalSize = 1 << 20;

std::atomic<uint32_t> tempCounter{0};

struct TParsed {
  bool Ours = false;
  bool Commited = false;
  std::vector<std::string> Temps;
  std::vector<std::string> LockTemps;
  std::vector<std::pair<std::string, std::string>> Moves;
  std::vector<std::string> Drops;
};

TParsed Parse(const std::string& text) {
  TParsed p;
  size_t pos = 0;
  bool first = true;
  while (pos < text.size()) {
    const size_t end = text.find('\n', pos);
    if (end == std::string::npos) break;  // a line cut short counts for nothing
    const std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    if (first) {
      p.Ours = line == Header;
      if (!p.Ours) return p;
      first = false;
    } else if (line.rfind("temp ", 0) == 0) {
      p.Temps.push_back(line.substr(5));
    } else if (line.rfind("lock ", 0) == 0) {
      p.LockTemps.push_back(line.substr(5));
    } else if (line.rfind("move ", 0) == 0) {
      const size_t tab = line.find('\t', 5);
      if (tab != std::string::npos) p.Moves.emplace_back(line.substr(5, tab - 5), line.substr(tab + 1));
    } else if (line.rfind("drop ", 0) == 0) {
      p.Drops.push_back(line.substr(5));
    } else if (line == CommitLine) {
      p.Commited = true;
    }
  }
  return p;
}

// A rename or deletion that fails while another handle has the file open
// is tried again after a pause.
template <class Step>
bool Retry(Step&& step) {
  for (int32_t tries = 1;; ++tries) {
    if (step()) return true;
    if (tries >= FinishTries) return false;
    win::Sleep(FinishPause.Base + static_cast<uint32_t>(win::Random(static_cast<int32_t>(FinishPause.Spread))));
  }
}

// A file that cannot be looked for is deleted all the same (which fails
// when it is absent after all: the step is then tried again).
bool RemoveIfThere(vlFileSystem::TvlFileSystem& fs, const std::string& name) {
  return fs.FileState(name) == vlFileSystem::TvlFileState::Absent || fs.DeleteFile(name);
}

// True when none of the files is left.
bool DeleteTemps(vlFileSystem::TvlFileSystem& fs, const std::vector<std::string>& temps) {
  bool all = true;
  for (const std::string& name : temps) all = RemoveIfThere(fs, name) && all;
  return fs.CommitNow() && all;
}

// Step 3 of the protocol; true when every step is done.
bool CarryOut(vlFileSystem::TvlFileSystem& fs, const std::vector<std::pair<std::string, std::string>>& moves,
              const std::vector<std::string>& drops, const std::vector<std::string>& temps) {
  const uint32_t undone = fs.UndoneWriteAccesses();
  bool done = true;
  for (const auto& move : moves) {
    const std::string& from = move.first;
    const std::string& to = move.second;
    const vlFileSystem::TvlFileState there = fs.FileState(from);
    if (there == vlFileSystem::TvlFileState::Absent) continue;  // moved before
    if (there == vlFileSystem::TvlFileState::Failed) {
      // Perhaps still to move: the temporary files stay.
      done = false;
      continue;
    }
    done = Retry([&] { return RemoveIfThere(fs, to) && fs.RenameFile(from, to); }) && done;
  }
  for (const std::string& name : drops) done = Retry([&] { return RemoveIfThere(fs, name); }) && done;
  if (!fs.CommitNow()) done = false;
  // A step that answered success may have been undone afterwards by a
  // failed commit (a container's commit thread), whose failure a later
  // step's call answered instead: a check for a source then took it for
  // one moved before. The new files may still lie under their temporary
  // names: the swap is not done.
  if (fs.UndoneWriteAccesses() != undone) done = false;
  // Only once every new file is in place can no temporary file be needed.
  return done && DeleteTemps(fs, temps);
}

// A plain file name in dir: dir, then a name without delimiter, drive or
// "..". "\\" and "/" are one delimiter.
bool InDir(const std::string& name, const std::string& dir) {
  if (name.size() <= dir.size()) return false;
  for (size_t i = 0; i < dir.size(); ++i) {
    const bool delimiters = (name[i] == '/' || name[i] == '\\') && (dir[i] == '/' || dir[i] == '\\');
    if (name[i] != dir[i] && !delimiters) return false;
  }
  const std::string rest = name.substr(dir.size());
  return rest.find_first_of("\\/:") == std::string::npos && rest.find("..") == std::string::npos;
}

bool Confined(const TParsed& p, const std::string& tableDir, const std::string& lockDir) {
  auto all = [](const std::vector<std::string>& names, const std::string& dir) {
    return std::all_of(names.begin(), names.end(), [&](const std::string& n) { return InDir(n, dir); });
  };
  return all(p.Temps, tableDir) && all(p.Drops, tableDir) && all(p.LockTemps, lockDir) &&
         std::all_of(p.Moves.begin(), p.Moves.end(),
                     [&](const auto& m) { return InDir(m.first, tableDir) && InDir(m.second, tableDir); });
}


}  // namespace

std::string JournalPath(const std::string& lockDir, const std::string& tableName) {
  return lockDir + tableName + ".rsj";
}

uint32_t NextTempCounter() { return ++tempCounter; }

std::string TempBaseCandidate(const std::string& tableName, int level, int sessionHandle, uint32_t counter) {
  const auto pid = static_cast<uint32_t>(::getpid());
  char buffer[64];
  if (level < 2) {
    // Seven hexadecimal digits mixed from the process and the counter.
    std::snprintf(buffer, sizeof buffer, "~%07X",
                  (((pid & 0xFFFFu) << 12) ^ (counter & 0xFFFu) ^ ((counter >> 12) << 16) ^
                   (static_cast<uint32_t>(sessionHandle) << 20)) & 0xFFFFFFFu);
    return buffer;
  }
  std::snprintf(buffer, sizeof buffer, "~%X_%X_%X_", pid, static_cast<unsigned>(sessionHandle), counter);
  std::string base = buffer;
  return base + tableName.substr(0, base.size() < 40 ? 40 - base.size() : 0);
}

TJournal::TJournal(vlFileSystem::TvlFileSystem& lockFs, vlFileSystem::TvlFileSystem& dataFs, std::string path)
    : lockFs_(lockFs), dataFs_(dataFs), path_(std::move(path)) {}

TJournal::~TJournal() { Close(); }

void TJournal::Close() {
  if (handle_ >= 0) lockFs_.CloseFile(handle_);
  handle_ = -1;
}

int16_t TJournal::Append(const std::string& text) {
  const auto count = static_cast<int32_t>(text.size());
  if (lockFs_.FileWrite(handle_, size_, text.data(), count) != count) return -QlnErr::WriteError;
  size_ += count;
  return 0;
}

int16_t TJournal::Begin(const std::vector<std::string>& tempFiles, const std::vector<std::string>& lockFiles) {
  switch (lockFs_.FileState(path_)) {
    case vlFileSystem::TvlFileState::Absent: break;
    case vlFileSystem::TvlFileState::Present: return -QlnErr::TableInUse;
    case vlFileSystem::TvlFileState::Failed: return -QlnErr::WriteError;
  }
  handle_ = lockFs_.CreateFile(path_);
  if (handle_ < 0) return lockFs_.GetLastError() == 32 ? -QlnErr::TableInUse : -QlnErr::WriteError;
  size_ = 0;
  temps_ = tempFiles;
  lockTemps_ = lockFiles;
  std::string text = std::string(Header) + "\n";
  for (const std::string& name : tempFiles) text += "temp " + name + "\n";
  for (const std::string& name : lockFiles) text += "lock " + name + "\n";
  if (Append(text) != 0) {
    Close();
    lockFs_.DeleteFile(path_);
    return -QlnErr::WriteError;
  }
  return 0;
}

int16_t TJournal::AddTemp(const std::string& name) {
  if (handle_ < 0 || Append("temp " + name + "\n") != 0) return -QlnErr::WriteError;
  temps_.push_back(name);
  return 0;
}

int16_t TJournal::Commit(const std::vector<std::pair<std::string, std::string>>& moves,
                         const std::vector<std::string>& drops) {
  std::string text;
  for (const auto& [from, to] : moves) text += "move " + from + "\t" + to + "\n";
  for (const std::string& name : drops) text += "drop " + name + "\n";
  if (handle_ < 0 || Append(text) != 0) return -QlnErr::WriteError;
  // The commit line on its own, after everything it commits.
  if (Append(std::string(CommitLine) + "\n") != 0) return -QlnErr::WriteError;
  moves_ = moves;
  drops_ = drops;
  return 0;
}

int16_t TJournal::Finish() {
  if (!CarryOut(dataFs_, moves_, drops_, temps_)) {
    Close();
    return -QlnErr::RelationHandleUsed;
  }
  const bool locksGone = DeleteTemps(lockFs_, lockTemps_);
  Close();
  // A file that stays is the next survivor's to delete.
  if (locksGone) lockFs_.DeleteFile(path_);
  return 0;
}

void TJournal::Abandon() {
  const bool gone = DeleteTemps(dataFs_, temps_);
  const bool locksGone = DeleteTemps(lockFs_, lockTemps_);
  Close();
  // A file that stays is the next survivor's to delete.
  if (gone && locksGone) lockFs_.DeleteFile(path_);
}

int16_t Recover(vlFileSystem::TvlFileSystem& lockFs, vlFileSystem::TvlFileSystem& dataFs, const std::string& path,
                const std::string& tableDir, int32_t maxTries) {
  // A journal that may be there is carried out or the answer is an error.
  switch (lockFs.FileState(path)) {
    case vlFileSystem::TvlFileState::Absent: return 0;
    case vlFileSystem::TvlFileState::Present: break;
    case vlFileSystem::TvlFileState::Failed: return -QlnErr::WriteError;
  }
  int32_t handle = -1;
  const auto opened = vlFileSystem::RetryLock(vlFileSystem::LockFilePause, std::max(maxTries, 1), [&] {
    if (lockFs.FileState(path) == vlFileSystem::TvlFileState::Absent)
      return vlFileSystem::TvlLockResult::Locked;  // ended meanwhile
    handle = lockFs.OpenFile(path, win::fmOpenReadWrite | win::fmShareExclusive);
    if (handle >= 0) return vlFileSystem::TvlLockResult::Locked;
    return lockFs.GetLastError() == 32 ? vlFileSystem::TvlLockResult::Busy : vlFileSystem::TvlLockResult::Error;
  });
  if (opened == vlFileSystem::TvlLockResult::Busy) return -QlnErr::TableInUse;
  if (handle < 0) return opened == vlFileSystem::TvlLockResult::Locked ? 0 : -QlnErr::WriteError;
  std::string text;
  const int64_t size = lockFs.GetFileSize(handle);
  if (size > MaxJournalSize) {
    lockFs.CloseFile(handle);
    return -QlnErr::WriteError;
  }
  if (size > 0) {
    text.resize(static_cast<size_t>(size));
    if (lockFs.FileRead(handle, 0, text.data(), static_cast<int32_t>(size)) != size) text.clear();
  }
  const TParsed p = Parse(text);
  const size_t slash = path.find_last_of("\\/");
  const std::string lockDir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  if (size > 0 && (!p.Ours || !Confined(p, tableDir, lockDir))) {
    lockFs.CloseFile(handle);
    return -QlnErr::WriteError;
  }
  int16_t result = 0;
  if (p.Commited) {
    if (!CarryOut(dataFs, p.Moves, p.Drops, p.Temps)) result = -QlnErr::RelationHandleUsed;
  } else if (!DeleteTemps(dataFs, p.Temps)) {
    result = -QlnErr::RelationHandleUsed;
  }
  if (result == 0 && !DeleteTemps(lockFs, p.LockTemps)) result = -QlnErr::RelationHandleUsed;
  lockFs.CloseFile(handle);
  if (result == 0) lockFs.DeleteFile(path);
  return result;
}

}  // namespace QlnRestructure
