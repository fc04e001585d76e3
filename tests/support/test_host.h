// Test fixture: starts the test host (tests/host, docs/test_host.md) with a temporary pipe
// directory and registry and its listeners on free ports, reads its lines up to "ready" and stops
// it (by closing its standard input) when destroyed. The host is the program "velrun_test_host"
// beside the test program, or the one the setting VELRUN_TEST_HOST names.
#ifndef VELRUN_TESTS_SUPPORT_TEST_HOST_H_
#define VELRUN_TESTS_SUPPORT_TEST_HOST_H_

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace velrun_test {

class TestHost {
 public:
  // Starts the host with the options it always gets (temporary --pipe-dir and --registry, --port 0)
  // and `extra` options. Started() tells whether "ready" came.
  explicit TestHost(const std::vector<std::string>& extra = {}) {
    char folder[] = "/tmp/velrun-host-XXXXXX";
    if (::mkdtemp(folder) == nullptr) return;
    folder_ = folder;
    pipe_dir_ = folder_ + "/pipes";
    registry_ = folder_ + "/registry";
    std::filesystem::create_directory(pipe_dir_);
    std::filesystem::permissions(pipe_dir_, std::filesystem::perms::owner_all);
    std::filesystem::create_directory(registry_);
    std::vector<std::string> arguments{Program(), "--pipe-dir", pipe_dir_, "--registry", registry_, "--port", "0"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    Spawn(arguments);
  }

  ~TestHost() {
    Stop();
    if (!folder_.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(folder_, ignored);
    }
  }

  TestHost(const TestHost&) = delete;
  TestHost& operator=(const TestHost&) = delete;

  bool Started() const { return ready_; }
  // The port a role's listener printed ("session"), or -1.
  int Port(const std::string& role) const {
    auto found = ports_.find(role);
    return found == ports_.end() ? -1 : found->second;
  }
  const std::string& PipeDir() const { return pipe_dir_; }
  const std::string& Registry() const { return registry_; }
  // What the host printed before "ready" (or before it ended).
  const std::string& Output() const { return output_; }

  // Closes the host's standard input and waits for it (killing it after 20 s). Its exit status, or
  // -1 when it was killed or never ran.
  int Stop() {
    if (pid_ <= 0) return status_;
    if (input_ != -1) ::close(input_);
    input_ = -1;
    status_ = WaitExit(20000);
    if (output_fd_ != -1) ::close(output_fd_);
    output_fd_ = -1;
    pid_ = -1;
    return status_;
  }

  pid_t Pid() const { return pid_; }

  static std::string Program() {
    const char* named = std::getenv("VELRUN_TEST_HOST");
    if (named != nullptr && *named != '\0') return named;
    char self[PATH_MAX] = {};
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (length <= 0) return "velrun_test_host";
    return (std::filesystem::path(std::string(self, static_cast<size_t>(length))).parent_path() /
            "velrun_test_host")
        .string();
  }

 private:
  void Spawn(const std::vector<std::string>& arguments) {
    int to_host[2], from_host[2];
    if (::pipe2(to_host, O_CLOEXEC) != 0) return;
    if (::pipe2(from_host, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_host[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from_host[1], 1);
    std::vector<char*> argv;
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(to_host[0]);
    ::close(from_host[1]);
    input_ = to_host[1];
    output_fd_ = from_host[0];
    if (spawned != 0) {
      pid_ = -1;
      return;
    }
    ReadUntilReady();
  }

  // Reads the host's lines up to "ready" (at most 30 s).
  void ReadUntilReady() {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd ready{output_fd_, POLLIN, 0};
      if (::poll(&ready, 1, 1000) <= 0) continue;
      char c;
      if (::read(output_fd_, &c, 1) != 1) return;
      output_ += c;
      if (c != '\n') {
        line += c;
        continue;
      }
      if (line == "ready") {
        ready_ = true;
        return;
      }
      const size_t space = line.rfind(' ');
      if (space != std::string::npos) ports_[line.substr(0, space)] = std::atoi(line.c_str() + space + 1);
      line.clear();
    }
  }

  int WaitExit(int milliseconds) {
    int status = 0;
    for (int waited = 0; waited < milliseconds; waited += 10) {
      const pid_t done = ::waitpid(pid_, &status, WNOHANG);
      if (done == pid_) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
    return -1;
  }

  std::string folder_;
  std::string pipe_dir_;
  std::string registry_;
  pid_t pid_ = -1;
  int input_ = -1;
  int output_fd_ = -1;
  int status_ = -1;
  bool ready_ = false;
  std::string output_;
  std::map<std::string, int> ports_;
};

}  // namespace velrun_test

#endif  // VELRUN_TESTS_SUPPORT_TEST_HOST_H_
