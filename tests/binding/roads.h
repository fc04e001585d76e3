// Test helper: the two roads to the test host's services that remote-call suites run over: a
// family-46 pipe (a channel of the pipe connector's link) and plain TCP to its --packet-port
// (through the test connector). The pipe folder must be set (VELRUN_PIPE_DIR) while connecting.
#ifndef VELRUN_TESTS_BINDING_ROADS_H_
#define VELRUN_TESTS_BINDING_ROADS_H_

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>

#include "binding/pipe_connector.h"
#include "support/tcp_test_connector.h"

namespace velrun_test {

enum class Road { kPipe, kTcp };

inline void PrintTo(Road road, std::ostream* out) { *out << (road == Road::kPipe ? "Pipe" : "Tcp"); }

// The instance names of a suite over both roads.
inline std::string RoadName(const ::testing::TestParamInfo<Road>& info) {
  return info.param == Road::kPipe ? "Pipe" : "Tcp";
}

// A connector of family 46 on `road`, of connectivity `version`.
inline std::unique_ptr<Binding::Connector> MakeRoadConnector(Road road, int packet_port, uint32_t version = 2) {
  if (road == Road::kPipe) {
    return Binding::MakePipeConnector(u"localhost", 46, version, Connectivity::ConnectionInfo(), false);
  }
  return MakeTcpTestConnector(packet_port, 46, version);
}

}  // namespace velrun_test

#endif  // VELRUN_TESTS_BINDING_ROADS_H_
