// Main of every benchmark program: loads the generated message catalogue first.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "common/message_catalogue.h"

int main(int argc, char** argv) {
  if (!Common::MessageCatalogue::LoadFile(VELRUN_CATALOGUE_FILE)) {
    std::fprintf(stderr, "cannot load the message catalogue %s\n", VELRUN_CATALOGUE_FILE);
    return 1;
  }
  ::benchmark::Initialize(&argc, argv);
  ::benchmark::RunSpecifiedBenchmarks();
  ::benchmark::Shutdown();
  return 0;
}
