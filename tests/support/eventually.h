// Test helper: polls a condition every 10 ms until it holds or about `seconds` have passed.
#ifndef VELRUN_TESTS_SUPPORT_EVENTUALLY_H_
#define VELRUN_TESTS_SUPPORT_EVENTUALLY_H_

#include <chrono>
#include <thread>

namespace velrun_test {

template <typename Pred>
bool Eventually(Pred done, int seconds = 10) {
  for (int i = 0; i < seconds * 100; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

}  // namespace velrun_test

#endif  // VELRUN_TESTS_SUPPORT_EVENTUALLY_H_
