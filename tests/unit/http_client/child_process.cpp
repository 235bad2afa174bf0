/*
 * Starts a helper process and reads its standard output through a pipe one line at a time, then
 * ends it with SIGTERM when the object goes. The same file also makes and removes a temporary
 * directory and runs shell commands.
 */
#include "http_client/child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace tarmel::http_client::testing {

ChildProcess::ChildProcess(const std::vector<std::string>& argv) {
  int fds[2];
  // O_CLOEXEC keeps both pipe ends out of the exec'd program; the dup2 copy below lacks that flag,
  // so standard output stays open in it.
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork");
  if (pid_ == 0) {
    // The helper ends with the test process, even when that one is killed or crashes.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    ::dup2(fds[1], STDOUT_FILENO);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  // With the parent's write end closed, the helper holds the only one, so read_line gets end of
  // file once it exits rather than blocking.
  out_fd_ = fds[0];
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    // waitpid reaps the helper so it does not stay a zombie.
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  if (out_fd_ >= 0) ::close(out_fd_);
}

std::string ChildProcess::read_line() {
  // Reads one byte at a time so nothing after the newline is taken from the pipe; stops at end of
  // file or a failed read.
  std::string line;
  char c;
  while (::read(out_fd_, &c, 1) == 1 && c != '\n') line += c;
  return line;
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tarmel-http-XXXXXX").string();
  // mkdtemp fills in the XXXXXX in place, so pattern then holds the created path.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

bool run_command(const std::string& command) {
  return std::system(command.c_str()) == 0;
}

}  // namespace tarmel::http_client::testing
