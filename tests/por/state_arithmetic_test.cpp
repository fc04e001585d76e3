// State arithmetic: supported cells with their wrap-around, and every refused cell.
#include <gtest/gtest.h>

#include <functional>

#include <cmath>

#include "por/unit_value.h"
#include "por/util/copy_unit.h"
#include "por/util/state_arithmetic.h"
#include "por/util/unit_compare.h"
#include "unit_fixtures.h"

namespace Por {
namespace {

using namespace Testing;
using Make = std::function<UnitPtr()>;
using Op = void (*)(Modification::Unit&, const View::Unit&);

struct Case {
  const char* what;
  Op op;
  Make target, operand, expected;  // expected null: the cell is refused
};

TEST(StateArithmetic, Table) {
  const Op inc = &Util::ApplyIncrement, dec = &Util::ApplyDecrement;
  const Op band = &Util::ApplyBitwiseAnd, bor = &Util::ApplyBitwiseOr;
  const Make none;
  const Case cases[] = {
      {"dword 5 + 2", inc, [] { return DW(5); }, [] { return DW(2); }, [] { return DW(7); }},
      {"dword 5 - 7 wraps", dec, [] { return DW(5); }, [] { return DW(7); }, [] { return DW(4294967294u); }},
      {"dword 0 - 1", dec, [] { return DW(0); }, [] { return DW(1); }, [] { return DW(4294967295u); }},
      {"byte 200 + 100", inc, [] { return Byte(200); }, [] { return Byte(100); }, [] { return Byte(44); }},
      {"byte 255 + 1", inc, [] { return Byte(255); }, [] { return Byte(1); }, [] { return Byte(0); }},
      {"sbyte 127 + 1", inc, [] { return SByte(127); }, [] { return SByte(1); }, [] { return SByte(-128); }},
      {"sword -32768 - 1", dec, [] { return SWord(-32768); }, [] { return SWord(1); }, [] { return SWord(32767); }},
      {"word 1 - 2", dec, [] { return Word(1); }, [] { return Word(2); }, [] { return Word(65535); }},
      {"sdword max + 1", inc, [] { return SDW(INT32_MAX); }, [] { return SDW(1); }, [] { return SDW(INT32_MIN); }},
      {"qword carry", inc, [] { return QW(4294967295u); }, [] { return QW(1); }, [] { return QW(4294967296u); }},
      {"qword max + 1", inc, [] { return QW(UINT64_MAX); }, [] { return QW(1); }, [] { return QW(0); }},
      {"sqword 0 - 1", dec, [] { return SQW(0); }, [] { return SQW(1); }, [] { return SQW(-1); }},
      {"sqword min - 1", dec, [] { return SQW(INT64_MIN); }, [] { return SQW(1); }, [] { return SQW(INT64_MAX); }},
      {"double 0.5 + 0.25", inc, [] { return Dbl(0.5); }, [] { return Dbl(0.25); }, [] { return Dbl(0.75); }},
      {"double 0.5 - 0.25", dec, [] { return Dbl(0.5); }, [] { return Dbl(0.25); }, [] { return Dbl(0.25); }},
      {"dword f0 & 3c", band, [] { return DW(0xF0); }, [] { return DW(0x3C); }, [] { return DW(0x30); }},
      {"dword f0 | 3c", bor, [] { return DW(0xF0); }, [] { return DW(0x3C); }, [] { return DW(0xFC); }},
      {"sbyte -1 & 0x0f", band, [] { return SByte(-1); }, [] { return SByte(0x0F); }, [] { return SByte(0x0F); }},
      {"sqword min | 1", bor, [] { return SQW(INT64_MIN); }, [] { return SQW(1); }, [] { return SQW(INT64_MIN + 1); }},
      // Refused cells.
      {"dword + sdword", inc, [] { return DW(5); }, [] { return SDW(1); }, none},
      {"dword + qword", inc, [] { return DW(5); }, [] { return QW(1); }, none},
      {"dword + double", inc, [] { return DW(5); }, [] { return Dbl(1.0); }, none},
      {"bool + bool", inc, [] { return Bool(true); }, [] { return Bool(true); }, none},
      {"double | double", bor, [] { return Dbl(1.0); }, [] { return Dbl(2.0); }, none},
      {"double & double", band, [] { return Dbl(1.0); }, [] { return Dbl(2.0); }, none},
      {"string + string", inc, [] { return Str(u"a"); }, [] { return Str(u"b"); }, none},
      {"nil - dword", dec, [] { return Nil(); }, [] { return DW(1); }, none},
      {"array + dword", inc, [] { return Arr({DW(1)}); }, [] { return DW(1); }, none},
      {"composite | dword", bor, [] { return Comp({}); }, [] { return DW(1); }, none},
      {"dword + composite", inc, [] { return DW(1); }, [] { return Comp({}); }, none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UnitPtr target = With(c.target(), "keep", DW(1));
    UnitPtr before = Util::CopyUnit(*target, F());
    UnitPtr operand = c.operand();
    if (c.expected) {
      c.op(*target, *operand);
      EXPECT_TRUE(Util::UnitsEqual(*target, *With(c.expected(), "keep", DW(1))));
    } else {
      try {
        c.op(*target, *operand);
        ADD_FAILURE() << "refused cell accepted";
      } catch (const ModuleError&) {
        ADD_FAILURE() << "thrown as Por::ModuleError";
      } catch (const Common::Error& e) {
        EXPECT_EQ(e.GetCode(), 0xFA000Cu);
        EXPECT_EQ(e.GetText(), u"POR: Failed to merge object update.");
      }
      EXPECT_TRUE(Util::UnitsEqual(*target, *before));
    }
  }
}

TEST(StateArithmetic, DoubleFollowsIeee) {
  UnitPtr inf = Dbl(INFINITY);
  Util::ApplyDecrement(*inf, *Dbl(INFINITY));
  double value = 0;
  Util::GetUnitValue(*inf, value);
  EXPECT_TRUE(std::isnan(value));
}

}  // namespace
}  // namespace Por
