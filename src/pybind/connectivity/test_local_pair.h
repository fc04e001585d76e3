// Test builds only: velrun.connectivity._test_local_pair and its companions, a local database and
// an activity processor double that the capsule tests register as a host connection.
#ifndef VELRUN_PYBIND_CONNECTIVITY_TEST_LOCAL_PAIR_H_
#define VELRUN_PYBIND_CONNECTIVITY_TEST_LOCAL_PAIR_H_

namespace PyBind {

#ifdef VELRUN_TEST_HOOKS
// Defines the test functions in the scope "connectivity".
void RegisterTestLocalPair();
#endif

}  // namespace PyBind

#endif  // VELRUN_PYBIND_CONNECTIVITY_TEST_LOCAL_PAIR_H_
