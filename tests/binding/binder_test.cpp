#include <gtest/gtest.h>

#include <string>

#include "binding/binder.h"

namespace Binding {
namespace {

TEST(SplitComputerPort, Table) {
  struct Case {
    const char* name;
    const char* computer;  // the name afterwards
    uint32_t port;         // the port afterwards; 7 is the target's own
  };
  const Case cases[] = {
      {"host:9000", "host", 9000},
      {"host", "host", 7},
      {"host:", "host:", 7},
      {"host:0", "host:0", 7},
      {"host:000", "host:000", 7},
      {"host:90ab", "host:90ab", 7},
      {"host:9000 ", "host:9000 ", 7},  // nothing may follow the digits
      {"host:+9000", "host:+9000", 7},
      {"host:-1", "host:-1", 7},
      {"host:0x10", "host:0x10", 7},
      {"host: \t9000", "host", 9000},  // leading blanks are skipped
      {"host:  ", "host:  ", 7},
      {"host:4294967295", "host", 4294967295u},
      {"host:4294967296", "host:4294967296", 7},  // no port field holds it
      {"host:99999999999999999999999", "host:99999999999999999999999", 7},
      {"host:0009", "host", 9},
      {":9000", "", 9000},
      {"fd00:1234::1", "fd00:1234::1", 7},  // IPv6 literals stay whole
      {"::1", "::1", 7},
      {"fe80::1:80", "fe80::1:80", 7},
      {"[::1]:443", "[::1]:443", 7},
      {"tcp://host:9000", "tcp://host:9000", 7},  // the scheme's colon comes first
  };
  for (const Case& c : cases) {
    std::string computer = c.name;
    uint32_t port = 7;
    const bool split = SplitComputerPort(computer, port);
    EXPECT_EQ(split, computer != c.name) << c.name;
    EXPECT_EQ(computer, c.computer) << c.name;
    EXPECT_EQ(port, c.port) << c.name;
  }
}

}  // namespace
}  // namespace Binding
