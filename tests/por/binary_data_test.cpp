// The canonical byte stream: golden bytes and hashes, round trips, and malformed input.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "common/md5.h"
#include "por/limits.h"
#include "por/module_error.h"
#include "por/name_table.h"
#include "por/util/binary_data.h"
#include "por/util/properties.h"
#include "por/util/unit_compare.h"
#include "random_units.h"
#include "unit_fixtures.h"

namespace Por {
namespace {

using namespace Testing;
using Bytes_ = std::vector<uint8_t>;

Bytes_ Write(const View::Unit& unit) {
  Bytes_ out;
  Util::WriteBinaryData(unit, out);
  return out;
}

Bytes_ FromText(const std::string& text) { return Bytes_(text.begin(), text.end()); }

std::string Hex(const uint8_t* bytes, size_t size) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < size; ++i) out += {digits[bytes[i] >> 4], digits[bytes[i] & 15]};
  return out;
}

std::string HashHex(const View::Unit& unit) {
  uint8_t bytes[16];
  Util::GetUnitHash(unit).ToBytes(bytes);
  return Hex(bytes, 16);
}

TEST(BinaryData, GoldenStreamsAndHashes) {
  UnitPtr id = Comp({{"Id", DW(5)}});
  Bytes_ expected = {0x55, 0x43, 0x50, 0x0D, 0x04, 0x00, 0x00, 0x00, 0x49, 0x00,
                     0x64, 0x00, 0x55, 0x06, 0x05, 0x00, 0x00, 0x00, 0x45, 0x45};
  EXPECT_EQ(Write(*id), expected);
  EXPECT_EQ(Util::GetBinaryDataSize(*id), 20u);
  EXPECT_EQ(HashHex(*id), "15c03d6fd3bc2bad31fa3a062531c499");  // MD5 of the 20 bytes

  EXPECT_EQ(Write(*Nil()), (Bytes_{0x55, 0x00, 0x45}));
  EXPECT_EQ(Util::GetBinaryDataSize(*Nil()), 3u);
  EXPECT_EQ(HashHex(*Nil()), "5eab0788f36bdc78ddf82278b708050a");

  EXPECT_EQ(Write(*Str(u"")), (Bytes_{0x55, 0x0D, 0, 0, 0, 0, 0x45}));
  EXPECT_EQ(Write(*Bytes({})), (Bytes_{0x55, 0x0B, 0, 0, 0, 0, 0x45}));
  // Traits follow the value (and the members); the root's trait before the final E.
  EXPECT_EQ(Write(*With(SWord(-2), "t", Bool(true))),
            (Bytes_{0x55, 0x05, 0xFE, 0xFF, 0x54, 0x0D, 2, 0, 0, 0, 't', 0, 0x55, 0x01, 0x01, 0x45, 0x45}));
  Common::Guid guid = Common::Guid::FromBytes(
      std::array<uint8_t, 16>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}.data());
  Bytes_ guid_bytes = {0x55, 0x0C, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 0x45};
  EXPECT_EQ(Write(*GuidU(guid)), guid_bytes);
  EXPECT_EQ(Write(*Dbl(1.0)), (Bytes_{0x55, 0x0A, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F, 0x45}));
  EXPECT_EQ(Write(*Arr({Byte(7)})), (Bytes_{0x55, 0x41, 0x55, 0x02, 0x07, 0x45, 0x45}));
}

TEST(BinaryData, OrderOfAdditionDoesNotMatter) {
  UnitPtr a = With(With(Comp({{"x", DW(1)}, {"y", DW(2)}}), "t", DW(2)), "t", DW(1));
  UnitPtr b = With(With(Comp({{"y", DW(2)}, {"x", DW(1)}}), "t", DW(1)), "t", DW(2));
  EXPECT_EQ(Write(*a), Write(*b));
  EXPECT_EQ(HashHex(*a), HashHex(*b));
}

TEST(BinaryData, NamesAreWidenedBytes) {
  UnitPtr unit = Comp({{"\xE9t\xE9", Nil()}});
  Bytes_ bytes = Write(*unit);
  EXPECT_EQ(Bytes_(bytes.begin() + 8, bytes.begin() + 14), (Bytes_{0xE9, 0, 't', 0, 0xE9, 0}));
  UnitPtr back = Util::ReadBinaryBlob(bytes, F());
  ASSERT_NE(back, nullptr);
  EXPECT_TRUE(Util::UnitsEqual(*back, *unit));
  // Names of every length around the widening steps and the writer's 128-byte pieces give the
  // same record to the writer, the size counter and the hash.
  for (size_t length = 1; length <= 200; ++length) {
    std::string name;
    for (size_t i = 0; i < length; ++i) name += "a\xE9Z\x7F_\xFF" "9"[i % 7];
    UnitPtr named = Comp({{name, Nil()}});
    const Bytes_ stream = Write(*named);
    Bytes_ record = {'P', 0x0D, static_cast<uint8_t>(2 * length), static_cast<uint8_t>(2 * length >> 8), 0, 0};
    for (char c : name) record.insert(record.end(), {static_cast<uint8_t>(c), 0});
    ASSERT_EQ(stream.size(), 2 + record.size() + 4) << length;  // "UC", the record, "U", Nil, "EE"
    EXPECT_EQ(Bytes_(stream.begin() + 2, stream.end() - 4), record) << length;
    EXPECT_EQ(Util::GetBinaryDataSize(*named), stream.size());
    const Common::Md5::Digest digest = Common::Md5::Of(stream.data(), stream.size());
    EXPECT_EQ(HashHex(*named), Hex(digest.data(), digest.size())) << length;
  }
}

TEST(BinaryData, RandomUnitsRoundTrip) {
  ForwardingFactory forwarding;  // read through the factory's calls rather than in place
  RandomUnitMaker maker(2024);
  for (int i = 0; i < 300; ++i) {
    UnitPtr unit = maker.Make(3);
    Bytes_ bytes = Write(*unit);
    ASSERT_EQ(Util::GetBinaryDataSize(*unit), bytes.size());
    Bytes_ appended = {0xAA};
    Util::WriteBinaryData(*unit, appended);
    ASSERT_EQ(Bytes_(appended.begin() + 1, appended.end()), bytes);  // appended behind existing content
    UnitPtr back = Util::ReadBinaryBlob(bytes, F());
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(Write(*back), bytes) << i;
    ASSERT_TRUE(Util::UnitsEqual(*back, *unit)) << i;
    UnitPtr by_calls = Util::ReadBinaryBlob(bytes, forwarding);
    ASSERT_EQ(Write(*by_calls), bytes) << i;
    uint8_t digest[16];
    Common::Md5 md5;
    md5.Update(bytes.data(), bytes.size());
    md5.Final(digest);
    uint8_t hash[16];
    Util::GetUnitHash(*unit).ToBytes(hash);
    ASSERT_EQ(Hex(hash, 16), Hex(digest, 16));
  }
  // NaN keeps its bits through the stream.
  RandomUnitMaker nan_maker(7, true);
  for (int i = 0; i < 100; ++i) {
    UnitPtr unit = nan_maker.Make(2);
    Bytes_ bytes = Write(*unit);
    ASSERT_EQ(Write(*Util::ReadBinaryBlob(bytes, F())), bytes);
  }
}

// Names read from streams are shared between the units read: names equal in hash but not in
// text, names that are prefixes of others and long names each read back as written, every time.
TEST(BinaryData, NamesReadBackAlikeFromEveryStream) {
  std::unordered_map<uint32_t, std::string> seen;
  std::string first, second;
  for (uint32_t i = 0; first.empty(); ++i) {
    std::string name = "n" + std::to_string(i);
    auto [at, fresh] = seen.emplace(NameRef::Hash(name.data(), name.size()), name);
    if (!fresh) first = at->second, second = name;
  }
  const std::vector<std::string> names = {first, second, "a", "ab", "abc", std::string(100, 'x'), std::string(101, 'x')};
  std::vector<UnitPtr> units;
  for (size_t i = 0; i < names.size(); ++i) {
    units.push_back(Comp({}));
    for (size_t j = 0; j <= i; ++j) Util::AddProperty(*units.back(), NameRef(names[j]), DW(j), F());
  }
  for (int round = 0; round < 2; ++round) {
    for (const UnitPtr& unit : units) {
      UnitPtr back = Util::ReadBinaryBlob(Write(*unit), F());
      ASSERT_NE(back, nullptr);
      EXPECT_TRUE(Util::UnitsEqual(*back, *unit));
    }
  }
}

// Threads reading the same new names at once (the name table is the process's) read them right.
TEST(BinaryData, ThreadsReadTheSameNewNamesAtOnce) {
  UnitPtr unit = Comp({});
  for (uint32_t i = 0; i < 200; ++i) Util::AddProperty(*unit, NameRef("shared-" + std::to_string(i)), DW(i), F());
  const Bytes_ bytes = Write(*unit);
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int round = 0; round < 20; ++round)
        if (!Util::UnitsEqual(*Util::ReadBinaryBlob(bytes, F()), *unit)) ++wrong;
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong, 0);
}

// Names beyond what the process-wide name table holds read back alike, and so do the names it
// took before.
TEST(BinaryData, NamesBeyondTheNameTableReadBackAlike) {
  for (int round = 0; round < 2; ++round) {
    for (uint32_t first = 0; first < 3 * NameTable::kSlots; first += 64) {
      UnitPtr unit = Comp({});
      for (uint32_t i = first; i < first + 64; ++i) Util::AddProperty(*unit, NameRef("name-" + std::to_string(i)), DW(i), F());
      UnitPtr back = Util::ReadBinaryBlob(Write(*unit), F());
      ASSERT_NE(back, nullptr);
      ASSERT_TRUE(Util::UnitsEqual(*back, *unit)) << first;
    }
  }
}

struct Malformed {
  const char* what;
  Bytes_ bytes;
  size_t offset;
};

Bytes_ Nested(uint32_t levels) {
  Bytes_ bytes;
  for (uint32_t i = 0; i < levels; ++i) bytes.insert(bytes.end(), {'U', 'A'});
  bytes.insert(bytes.end(), levels, 'E');
  return bytes;
}

// A property block: 'P', the name as a String record of the given code units (low byte, high byte).
Bytes_ Property(std::vector<std::pair<uint8_t, uint8_t>> name, const Bytes_& unit) {
  Bytes_ bytes{'P', 0x0D, static_cast<uint8_t>(2 * name.size()), 0, 0, 0};
  for (const auto& unit_of_name : name) bytes.insert(bytes.end(), {unit_of_name.first, unit_of_name.second});
  bytes.insert(bytes.end(), unit.begin(), unit.end());
  return bytes;
}

Bytes_ Composite(std::initializer_list<Bytes_> properties) {
  Bytes_ bytes{'U', 'C'};
  for (const Bytes_& p : properties) bytes.insert(bytes.end(), p.begin(), p.end());
  bytes.push_back('E');
  return bytes;
}

TEST(BinaryData, MalformedStreamsFailWithTheirOffset) {
  const Bytes_ dword{'U', 0x06, 1, 0, 0, 0, 'E'};
  const Bytes_ composite = Composite({Property({{'x', 0}}, dword)});
  const Malformed cases[] = {
      // Property names must rise strictly: a repeat would merge into or replace the one before.
      {"repeated property", Composite({Property({{'a', 0}}, composite), Property({{'a', 0}}, dword)}), 28},
      {"unsorted properties", Composite({Property({{'b', 0}}, dword), Property({{'a', 0}}, dword)}), 17},
      {"names equal once narrowed", Composite({Property({{'a', 0}}, dword), Property({{'a', 1}}, dword)}), 17},
      {"names equal up to a zero byte", Composite({Property({{'a', 0}}, dword), Property({{'a', 0}, {0, 1}}, dword)}),
       17},
      {"ends early", FromText("U"), 1},
      {"ends inside a value", Bytes_{'U', 0x06, 1, 2}, 2},
      {"no root E", Bytes_{'U', 0x00}, 2},
      {"bytes after the root", Bytes_{'U', 0x00, 'E', 'E'}, 3},
      {"a second root", Bytes_{'U', 0x00, 'E', 'U', 0x00, 'E'}, 3},
      {"not a unit", FromText("X"), 0},
      {"a bare E", FromText("E"), 0},
      {"unknown tag", Bytes_{'U', 0x0F, 'E'}, 1},
      {"unknown byte inside", Bytes_{'U', 'C', 'Z', 'E'}, 2},
      {"name tag other than String", Bytes_{'U', 'C', 'P', 0x0B, 0, 0, 0, 0, 'U', 0, 'E', 'E'}, 3},
      {"trait name tag", Bytes_{'U', 0x00, 'T', 0x00, 'U', 0, 'E', 'E'}, 3},
      {"odd String count", Bytes_{'U', 0x0D, 1, 0, 0, 0, 'a', 'E'}, 2},
      {"count beyond the bytes", Bytes_{'U', 0x0B, 0xFF, 0xFF, 0xFF, 0xFF, 'E'}, 6},
      {"error count beyond", Bytes_{'U', 0x0E, 9, 0, 0, 0, 1, 'E'}, 6},
      {"unit inside a composite", Bytes_{'U', 'C', 'U', 0x00, 'E', 'E'}, 2},
      {"property inside an array", Bytes_{'U', 'A', 'P', 0x0D, 0, 0, 0, 0, 'U', 0, 'E', 'E'}, 2},
      {"a unit without a value", Bytes_{'U', 'E'}, 1},
      {"too deep", Nested(kMaxUnitNesting + 1), 2 * kMaxUnitNesting},
  };
  for (const Malformed& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      Util::ReadBinaryBlob(c.bytes, F());
      ADD_FAILURE() << "accepted";
    } catch (const ModuleError& e) {
      EXPECT_EQ(e.GetCode(), 0xFA0001u);
      EXPECT_EQ(e.GetText(), u"POR: The unit byte stream is malformed at byte offset " +
                                 Common::WidenBytes(std::to_string(c.offset)) + u".");
    }
  }
  EXPECT_EQ(Util::ReadBinaryBlob({}, F()), nullptr);
  EXPECT_NE(Util::ReadBinaryBlob(Nested(kMaxUnitNesting), F()), nullptr);
  // Names rise strictly within one composite only.
  EXPECT_NE(Util::ReadBinaryBlob(Composite({Property({{'a', 0}}, composite), Property({{'x', 0}}, dword)}), F()),
            nullptr);
}

TEST(BinaryData, SizeCounterRefusesMoreThan32Bits) {
  Util::BlobSizeEvalLogic counter;
  counter.Consume(nullptr, 0xFFFFFFFFu);
  EXPECT_EQ(counter.GetSize(), 0xFFFFFFFFu);
  EXPECT_THROW(counter.Consume(nullptr, 1), ModuleError);
}

}  // namespace
}  // namespace Por
