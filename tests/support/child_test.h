// Runs one test of the current test program again in a process of its own, with extra environment
// settings: for code that reads its settings once per process (the module's resources). The child
// test skips unless VELRUN_CHILD_TEST names it (ChildTestWanted).
#ifndef VELRUN_TESTS_SUPPORT_CHILD_TEST_H_
#define VELRUN_TESTS_SUPPORT_CHILD_TEST_H_

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern char** environ;

namespace velrun_test {

constexpr char kChildTestSetting[] = "VELRUN_CHILD_TEST";

// Whether this process was started to run `test` ("Suite.Name").
inline bool ChildTestWanted(const std::string& test) {
  const char* wanted = std::getenv(kChildTestSetting);
  return wanted != nullptr && test == wanted;
}

// Runs `test` with `settings` ("NAME=value") added to the environment; its output goes to
// `output_file` and is returned in `output`. The child's exit status (0 when the test passed), or -1.
inline int RunTestInChild(const std::string& test, const std::vector<std::string>& settings,
                          const std::string& output_file, std::string* output) {
  std::vector<std::string> own = settings;
  own.push_back(std::string(kChildTestSetting) + "=" + test);
  std::vector<char*> env;
  for (char** e = environ; *e != nullptr; ++e) {
    bool replaced = false;
    for (const std::string& s : own) replaced |= std::strncmp(*e, s.c_str(), s.find('=') + 1) == 0;
    if (!replaced) env.push_back(*e);
  }
  for (std::string& s : own) env.push_back(&s[0]);
  env.push_back(nullptr);
  std::string self = "/proc/self/exe";
  std::string filter = "--gtest_filter=" + test;
  char* argv[] = {&self[0], &filter[0], nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t child = 0;
  const int spawned = posix_spawn(&child, self.c_str(), &actions, nullptr, argv, env.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  if (::waitpid(child, &status, 0) != child) return -1;
  std::ifstream in(output_file, std::ios::binary);
  if (output != nullptr) output->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace velrun_test

#endif  // VELRUN_TESTS_SUPPORT_CHILD_TEST_H_
