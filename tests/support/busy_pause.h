// Test helper: a short pause that never leaves the CPU, for tests that vary when one thread acts
// against another. A yield in its place gives the core away: on a machine busy with other work
// each yield can cost a whole time slice, and thousands of them outlast a test's watchdog.
#ifndef VELRUN_TESTS_SUPPORT_BUSY_PAUSE_H_
#define VELRUN_TESTS_SUPPORT_BUSY_PAUSE_H_

namespace velrun_test {

// Pauses for `units`, each about as long as a yield on an idle core (under a microsecond).
inline void BusyPause(unsigned units) {
  for (volatile unsigned spin = 0; spin < units * 100u; spin = spin + 1) {
  }
}

}  // namespace velrun_test

#endif  // VELRUN_TESTS_SUPPORT_BUSY_PAUSE_H_
