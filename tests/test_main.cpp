// Test main shared by every C++ test program: loads the generated message catalogue first.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/message_catalogue.h"
#include "common/thread_pool.h"

namespace {

// A CTest batch (VELRUN_TEST_BATCHES in tests/CMakeLists.txt) runs every COUNT-th test from INDEX.
// The variables are removed before any test runs, so that a test which starts this program again
// for one test of its own (a killed writer, a child process) runs that test.
bool SelectBatch() {
  const char* count_text = std::getenv("VELRUN_TEST_BATCH_COUNT");
  const char* index_text = std::getenv("VELRUN_TEST_BATCH_INDEX");
  if (count_text == nullptr || index_text == nullptr) return true;
  const long count = std::strtol(count_text, nullptr, 10);
  const long index = std::strtol(index_text, nullptr, 10);
  unsetenv("VELRUN_TEST_BATCH_COUNT");
  unsetenv("VELRUN_TEST_BATCH_INDEX");
  if (count <= 0 || index < 0 || index >= count) {
    std::fprintf(stderr, "bad test batch %s of %s\n", index_text, count_text);
    return false;
  }
  std::string filter;
  long position = 0;
  const ::testing::UnitTest* unit = ::testing::UnitTest::GetInstance();
  for (int i = 0; i < unit->total_test_suite_count(); ++i) {
    const ::testing::TestSuite* suite = unit->GetTestSuite(i);
    for (int j = 0; j < suite->total_test_count(); ++j) {
      if (position++ % count != index) continue;
      if (!filter.empty()) filter += ':';
      filter += suite->name();
      filter += '.';
      filter += suite->GetTestInfo(j)->name();
    }
  }
  GTEST_FLAG_SET(filter, filter.empty() ? std::string("-*") : filter);
  return true;
}

}  // namespace

// The Kerberos library's plug-in loader keeps an 8-byte handle per loaded GSSAPI mechanism for the
// life of the process (seen as a leak by clang's LeakSanitizer). A test program may define its own
// list, which must keep this line.
extern "C" __attribute__((weak, visibility("default"))) const char* __lsan_default_suppressions() {
  return "leak:krb5int_open_plugin\n";
}

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!SelectBatch()) return 1;
  if (!Common::MessageCatalogue::LoadFile(VELRUN_CATALOGUE_FILE)) {
    std::fprintf(stderr, "cannot load the message catalogue %s\n", VELRUN_CATALOGUE_FILE);
    return 1;
  }
  const int result = RUN_ALL_TESTS();
  // The leak check at exit skips a live thread whose id the kernel handed out before to a thread
  // that was joined: this sanitizer runtime does not record joins, so the old entry keeps the id
  // and is found first. A parked worker skipped so shows what its thread-locals own as leaked.
  // Long runs (repeats, a busy machine) wrap the id space; ending the parked workers of every
  // pool here leaves no such thread.
  Common::EndIdleWorkers();
  return result;
}
