// Test main shared by every C++ test program: loads the generated message catalogue first.
#include <gtest/gtest.h>

#include <cstdio>

#include "common/message_catalogue.h"
#include "common/thread_pool.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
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
