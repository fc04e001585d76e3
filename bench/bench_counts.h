// What the benchmarks print per call beside wall and processor time, since a machine's load blurs
// times but not counts: the context switches and the allocations of this process and of another one
// (the test host). Switches come from getrusage for this process (every thread it ran, ended ones
// too) and from /proc/<pid>/task/*/status for another (its live threads). Allocations come from the
// counting allocator bench/counting/malloc_counter.c when the process runs with it in LD_PRELOAD;
// without it they read as unknown.
#ifndef VELRUN_BENCH_BENCH_COUNTS_H_
#define VELRUN_BENCH_BENCH_COUNTS_H_

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>

namespace VelrunBench {

struct Counts {
  double voluntary = 0;    // switches: the thread waited
  double involuntary = 0;  // switches: the thread was preempted
  double allocations = -1;  // -1: the process runs without the counting allocator

  Counts Minus(const Counts& before) const {
    Counts out;
    out.voluntary = voluntary - before.voluntary;
    out.involuntary = involuntary - before.involuntary;
    out.allocations = allocations < 0 || before.allocations < 0 ? -1 : allocations - before.allocations;
    return out;
  }
  Counts Per(double calls) const {
    Counts out;
    out.voluntary = voluntary / calls;
    out.involuntary = involuntary / calls;
    out.allocations = allocations < 0 ? -1 : allocations / calls;
    return out;
  }
  // "switches 2.0+0.1 allocs 14.0" (voluntary+involuntary).
  std::string Text() const {
    char text[96];
    if (allocations < 0) {
      std::snprintf(text, sizeof text, "switches %.1f+%.1f allocs -", voluntary, involuntary);
    } else {
      std::snprintf(text, sizeof text, "switches %.1f+%.1f allocs %.1f", voluntary, involuntary, allocations);
    }
    return text;
  }
};

// The allocations the counting allocator recorded in process `pid`, or -1. Allocates nothing.
inline double AllocationsOf(pid_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/dev/shm/velrun-allocs.%d", static_cast<int>(pid));
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd == -1) return -1;
  uint64_t allocations = 0;
  const bool read = ::pread(fd, &allocations, sizeof allocations, 0) == static_cast<ssize_t>(sizeof allocations);
  ::close(fd);
  return read ? static_cast<double>(allocations) : -1;
}

inline Counts OwnCounts() {
  Counts counts;
  rusage usage;
  if (getrusage(RUSAGE_SELF, &usage) == 0) {
    counts.voluntary = static_cast<double>(usage.ru_nvcsw);
    counts.involuntary = static_cast<double>(usage.ru_nivcsw);
  }
  counts.allocations = AllocationsOf(getpid());
  return counts;
}

// Another process's counts; switches of its live threads.
inline Counts ProcessCounts(pid_t pid) {
  Counts counts;
  char folder[64];
  std::snprintf(folder, sizeof folder, "/proc/%d/task", static_cast<int>(pid));
  if (DIR* tasks = opendir(folder)) {
    while (dirent* task = readdir(tasks)) {
      if (task->d_name[0] == '.') continue;
      const std::string path = std::string(folder) + "/" + task->d_name + "/status";
      FILE* file = std::fopen(path.c_str(), "r");
      if (file == nullptr) continue;
      char line[256];
      while (std::fgets(line, sizeof line, file) != nullptr) {
        if (std::strncmp(line, "voluntary_ctxt_switches:", 24) == 0) counts.voluntary += std::atof(line + 24);
        if (std::strncmp(line, "nonvoluntary_ctxt_switches:", 27) == 0) counts.involuntary += std::atof(line + 27);
      }
      std::fclose(file);
    }
    closedir(tasks);
  }
  counts.allocations = AllocationsOf(pid);
  return counts;
}

// The switches and CPU seconds of each live thread of this process, by thread id: which threads a
// change wakes (threads carry no names: the CPU time tells the busy ones apart).
struct ThreadCounts {
  double voluntary = 0;
  double involuntary = 0;
  double cpu_seconds = 0;
};

inline std::map<long, ThreadCounts> OwnThreadCounts() {
  std::map<long, ThreadCounts> threads;
  const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (dirent* task = readdir(tasks)) {
      if (task->d_name[0] == '.') continue;
      ThreadCounts counts;
      const std::string folder = std::string("/proc/self/task/") + task->d_name;
      if (FILE* file = std::fopen((folder + "/status").c_str(), "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, file) != nullptr) {
          if (std::strncmp(line, "voluntary_ctxt_switches:", 24) == 0) counts.voluntary = std::atof(line + 24);
          if (std::strncmp(line, "nonvoluntary_ctxt_switches:", 27) == 0) counts.involuntary = std::atof(line + 27);
        }
        std::fclose(file);
      }
      if (FILE* file = std::fopen((folder + "/stat").c_str(), "r")) {
        char text[1024];
        const size_t size = std::fread(text, 1, sizeof text - 1, file);
        text[size] = '\0';
        std::fclose(file);
        // utime and stime are fields 14 and 15, counted after the command's closing parenthesis.
        if (const char* rest = std::strrchr(text, ')')) {
          unsigned long long utime = 0, stime = 0;
          if (std::sscanf(rest + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime) == 2) {
            counts.cpu_seconds = static_cast<double>(utime + stime) / tick;
          }
        }
      }
      threads[std::atol(task->d_name)] = counts;
    }
    closedir(tasks);
  }
  return threads;
}

// "thread <tid>: switches v+i, cpu us" per change, for the threads that switched or ran between
// the two snapshots (the main thread marked), busiest first.
inline void PrintThreadCounts(const char* title, const std::map<long, ThreadCounts>& before,
                              const std::map<long, ThreadCounts>& after, double changes) {
  std::multimap<double, std::string, std::greater<double>> lines;
  for (const auto& [tid, now] : after) {
    const auto was = before.find(tid);
    const ThreadCounts start = was != before.end() ? was->second : ThreadCounts{};
    const double voluntary = (now.voluntary - start.voluntary) / changes;
    const double involuntary = (now.involuntary - start.involuntary) / changes;
    const double cpu = (now.cpu_seconds - start.cpu_seconds) / changes * 1e6;
    if (voluntary + involuntary < 0.005 && cpu < 0.05) continue;
    char line[160];
    std::snprintf(line, sizeof line, "  thread %ld%s: switches %.2f+%.2f, cpu %.1f us", tid,
                  tid == static_cast<long>(getpid()) ? " (main)" : "", voluntary, involuntary, cpu);
    lines.emplace(voluntary + involuntary, line);
  }
  std::fprintf(stderr, "%s, per change:\n", title);
  for (const auto& [order, line] : lines) std::fprintf(stderr, "%s\n", line.c_str());
}

inline double LoadAverage() {
  double load = 0;
  return getloadavg(&load, 1) == 1 ? load : -1;
}

// Sums this process's counts over the stretches between Start and Stop (a benchmark whose rounds
// alternate two sides keeps one for each).
class StretchCounts {
 public:
  void Start() { start_ = OwnCounts(); }
  void Stop() {
    const Counts stretch = OwnCounts().Minus(start_);
    sum_.voluntary += stretch.voluntary;
    sum_.involuntary += stretch.involuntary;
    sum_.allocations = stretch.allocations < 0 ? -1 : sum_.allocations + stretch.allocations;
  }
  const Counts& Sum() const { return sum_; }

 private:
  Counts start_;
  Counts sum_{0, 0, 0};
};

// Counts a Google Benchmark loop, this process's and optionally another's, and sets them as
// per-iteration counters: "vcsw", "ivcsw", "allocs" (and "host_vcsw", "host_ivcsw", "host_allocs").
// Made before the loop, reported after it. Run on several threads, the first counts for all.
class LoopCounts {
 public:
  explicit LoopCounts(const benchmark::State& state, pid_t other = 0)
      : active_(state.thread_index() == 0), other_(other) {
    if (!active_) return;
    // Reading another process's counts allocates: outside this process's count.
    if (other_ != 0) host_ = ProcessCounts(other_);
    own_ = OwnCounts();
  }

  void Report(benchmark::State& state) const {
    if (!active_) return;
    const Counts own = OwnCounts().Minus(own_);
    Set(state, "", own);
    if (other_ != 0) Set(state, "host_", ProcessCounts(other_).Minus(host_));
  }

 private:
  static void Set(benchmark::State& state, const std::string& prefix, const Counts& counts) {
    const auto per_call = benchmark::Counter::kAvgIterations;
    state.counters[prefix + "vcsw"] = benchmark::Counter(counts.voluntary, per_call);
    state.counters[prefix + "ivcsw"] = benchmark::Counter(counts.involuntary, per_call);
    if (counts.allocations >= 0) state.counters[prefix + "allocs"] = benchmark::Counter(counts.allocations, per_call);
  }

  const bool active_;
  pid_t other_;
  Counts own_;
  Counts host_;
};

}  // namespace VelrunBench

#endif  // VELRUN_BENCH_BENCH_COUNTS_H_
