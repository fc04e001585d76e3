// Main of every benchmark program: loads the generated message catalogue first.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/message_catalogue.h"

int main(int argc, char** argv) {
  if (!Common::MessageCatalogue::LoadFile(VELRUN_CATALOGUE_FILE)) {
    std::fprintf(stderr, "cannot load the message catalogue %s\n", VELRUN_CATALOGUE_FILE);
    return 1;
  }
  ::benchmark::Initialize(&argc, argv);
  double load = 0;
  if (getloadavg(&load, 1) == 1) {
    char text[64];
    std::snprintf(text, sizeof text, "%.1f on %ld cores", load, sysconf(_SC_NPROCESSORS_ONLN));
    ::benchmark::AddCustomContext("load_average", text);
  }
  const char* preload = std::getenv("LD_PRELOAD");
  ::benchmark::AddCustomContext("allocations_counted",
                                preload != nullptr && std::strstr(preload, "malloc_counter") != nullptr ? "yes" : "no");
  ::benchmark::RunSpecifiedBenchmarks();
  ::benchmark::Shutdown();
  return 0;
}
