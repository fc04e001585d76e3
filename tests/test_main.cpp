// Test main shared by every C++ test program: loads the generated message catalogue first.
#include <gtest/gtest.h>

#include <cstdio>

#include "common/message_catalogue.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!Common::MessageCatalogue::LoadFile(VELRUN_CATALOGUE_FILE)) {
    std::fprintf(stderr, "cannot load the message catalogue %s\n", VELRUN_CATALOGUE_FILE);
    return 1;
  }
  return RUN_ALL_TESTS();
}
