#include "common/md5.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace Common {
namespace {

TEST(Md5Test, Vectors) {
  struct Case {
    std::string input;
    const char* digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
      {std::string(55, 'x'), "04364420e25c512fd958a70738aa8f72"},
      {std::string(56, 'x'), "668a72d5ba17f08e62dabcafad6db14b"},  // padding needs one more block
      {std::string(64, 'x'), "c1bb4f81d892b2d57947682aeb252456"},
  };
  auto hex = [](const Md5::Digest& d) {
    static const char kDigits[] = "0123456789abcdef";
    std::string s;
    for (uint8_t b : d) {
      s += kDigits[b >> 4];
      s += kDigits[b & 15];
    }
    return s;
  };
  for (const Case& c : cases) EXPECT_EQ(hex(Md5::Of(c.input.data(), c.input.size())), c.digest) << c.input;

  // Fed in pieces of every awkward size: the same digest as in one piece.
  std::string data;
  for (int i = 0; i < 1024; ++i) data += static_cast<char>(i & 0xFF);
  for (size_t piece : {1, 7, 63, 64, 65, 200}) {
    Md5 md5;
    for (size_t at = 0; at < data.size(); at += piece) md5.Update(data.data() + at, std::min(piece, data.size() - at));
    Md5::Digest d;
    md5.Final(d.data());
    EXPECT_EQ(hex(d), "b2ea9f7fcea831a4a63b213f41a8855b") << piece;
  }
}

}  // namespace
}  // namespace Common
