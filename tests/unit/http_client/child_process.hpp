#pragma once
// A helper process for the tests (a TLS server in Python): started with its arguments, its
// first output line read back, and ended by its own process id when the test is over.

#include <string>
#include <vector>

namespace tarmel::http_client::testing {

class ChildProcess {
 public:
  explicit ChildProcess(const std::vector<std::string>& argv);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // The first line the process wrote on its standard output ("" when it ended first).
  std::string read_line();

 private:
  int pid_ = -1;
  int out_fd_ = -1;
};

// A fresh private directory under the system's temporary folder, removed with its files.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Runs a shell command line; true when it exited with status 0.
bool run_command(const std::string& command);

}  // namespace tarmel::http_client::testing
