// Test fixture: points the emulated registry at a fresh temporary directory for each test.
#ifndef VELRUN_TESTS_SUPPORT_TEMP_REGISTRY_H_
#define VELRUN_TESTS_SUPPORT_TEMP_REGISTRY_H_

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

namespace velrun_test {

class TempRegistry : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/velrun-registry-XXXXXX";
    ASSERT_NE(mkdtemp(&pattern[0]), nullptr);
    dir_ = pattern;
    ASSERT_EQ(setenv("VELRUN_REGISTRY_DIR", dir_.c_str(), 1), 0);
  }
  void TearDown() override {
    unsetenv("VELRUN_REGISTRY_DIR");
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  std::string dir_;
};

}  // namespace velrun_test

#endif  // VELRUN_TESTS_SUPPORT_TEMP_REGISTRY_H_
