/*
 * Runs a helper program with its standard input and output tied to two pipes and exchanges text
 * lines with it. Send writes one line, Reply takes one line back through a buffer that outlives
 * the call, and Command does both in turn. A positive pid_ marks a child not yet reaped, which
 * Send, Kill and the destructor test first.
 */
#include "ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "TempDir.h"

extern char** environ;

namespace qlntest {

ChildProcess::ChildProcess() { Start({QLN_CHILD_PROGRAM}); }

ChildProcess::ChildProcess(const std::vector<std::string>& argv) { Start(argv); }

void ChildProcess::Start(const std::vector<std::string>& argv) {
  int in[2], out[2];
  // Close-on-exec keeps these ends out of other spawned children; the dup2 copies at 0 and 1 don't
  // inherit the flag.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  int rc = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  // While a write end stayed open here, read in Reply would never see end of file after the
  // child's death.
  close(out[1]);
  toChild_ = in[1];
  fromChild_ = out[0];
  if (rc != 0) {
    pid_ = -1;
    throw std::runtime_error("cannot start " + argv[0]);
  }
}

int32_t ProgressIn(const std::string& file) {
  return static_cast<int32_t>(std::strtol(ReadHostFile(file).c_str(), nullptr, 10));
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0) {
    std::string exitLine = "exit\n";
    ssize_t ignored = write(toChild_, exitLine.data(), exitLine.size());
    (void)ignored;
    int status;
    // Waits without a time limit.
    waitpid(pid_, &status, 0);
  }
  if (toChild_ >= 0) close(toChild_);
  if (fromChild_ >= 0) close(fromChild_);
}

std::string ChildProcess::Command(const std::string& line) {
  Send(line);
  return Reply(line);
}

void ChildProcess::Send(const std::string& line) {
  if (pid_ <= 0) throw std::runtime_error("the child process has ended");
  std::string text = line + "\n";
  if (write(toChild_, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
    throw std::runtime_error("cannot write to the child process");
}

// The time limit starts afresh at each poll, so a line arriving in pieces may take longer than
// waitMs.
std::string ChildProcess::Reply(const std::string& what, int waitMs) {
  for (;;) {
    auto nl = pending_.find('\n');
    if (nl != std::string::npos) {
      std::string reply = pending_.substr(0, nl);
      // Later text stays: "ok 5\nok" returns "ok 5" and keeps "ok".
      pending_.erase(0, nl + 1);
      return reply;
    }
    pollfd p{fromChild_, POLLIN, 0};
    if (poll(&p, 1, waitMs) <= 0) throw std::runtime_error("the child process does not answer: " + what);
    char buf[4096];
    ssize_t n = read(fromChild_, buf, sizeof buf);
    if (n <= 0) throw std::runtime_error("the child process has gone away: " + what);
    pending_.append(buf, static_cast<size_t>(n));
  }
}

void ChildProcess::Kill() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  int status;
  waitpid(pid_, &status, 0);
  // Keeps the destructor from waiting again for a reaped process.
  pid_ = -1;
}

long long ChildProcess::Value(const std::string& reply) {
  auto sp = reply.find(' ');
  if (sp == std::string::npos) return -1;
  // Parsing stops after the first number: "ok 3 0 1" gives 3. Text that isn't a number, as in "ok
  // stalled", makes stoll throw.
  return std::stoll(reply.substr(sp + 1));
}

}  // namespace qlntest
