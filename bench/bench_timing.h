// What the benchmarks that time whole steps share: wall-clock and processor time of a step, and
// the best of several runs.
#ifndef VELRUN_BENCH_BENCH_TIMING_H_
#define VELRUN_BENCH_BENCH_TIMING_H_

#include <time.h>

#include <algorithm>
#include <chrono>

namespace VelrunBench {

struct Times {
  double wall = 0;  // seconds
  double cpu = 0;   // seconds of processor time of the whole process

  void KeepBest(const Times& run) {
    wall = wall == 0 ? run.wall : std::min(wall, run.wall);
    cpu = cpu == 0 ? run.cpu : std::min(cpu, run.cpu);
  }
};

inline double ProcessCpuSeconds() {
  timespec now;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return now.tv_sec + now.tv_nsec / 1e9;
}

// Times a piece of work from its construction on.
class Stopwatch {
 public:
  Times Elapsed() const {
    return {std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count(),
            ProcessCpuSeconds() - start_cpu_};
  }

 private:
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  double start_cpu_ = ProcessCpuSeconds();
};

}  // namespace VelrunBench

#endif  // VELRUN_BENCH_BENCH_TIMING_H_
