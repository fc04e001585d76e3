// Random units of every value type for property tests: deterministic for a seed.
#ifndef VELRUN_TESTS_POR_RANDOM_UNITS_H_
#define VELRUN_TESTS_POR_RANDOM_UNITS_H_

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "unit_fixtures.h"

namespace Por {
namespace Testing {

class RandomUnitMaker {
 public:
  explicit RandomUnitMaker(uint32_t seed, bool with_nan = false) : rng_(seed), with_nan_(with_nan) {}

  // No Double, Blob or Error values (the kinds the construction text cannot read back).
  RandomUnitMaker& WithoutDoubleBlobError() {
    without_double_blob_error_ = true;
    return *this;
  }

  // Arrays carry the trait "Searchable" half of the time (Nil-valued or, now and then, valued), and
  // their elements are then mostly plain scalars.
  RandomUnitMaker& WithSearchableArrays() {
    searchable_ = true;
    return *this;
  }
  // NaNs (with_nan) come with either sign and with payloads other than the default one.
  RandomUnitMaker& WithNaNPayloads() {
    nan_payloads_ = true;
    return *this;
  }
  RandomUnitMaker& WithoutEmptyNames() {
    without_empty_names_ = true;
    return *this;
  }

  UnitPtr Make(int depth) {
    UnitPtr unit = Value(depth);
    for (int i = Pick(depth > 0 ? 3 : 2); i > 0; --i) Trait(*unit, Name(), Make(depth > 0 ? depth - 1 : 0));
    return unit;
  }

 private:
  int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  uint64_t Bits() { return rng_(); }

  std::string Name() {
    static const char* const names[] = {"a", "Is", "State", "x\xE9", "", "long_property_name", "b"};
    const char* name = names[Pick(7)];
    return *name == '\0' && without_empty_names_ ? "c" : name;
  }

  Common::WString Text() {
    Common::WString text;
    for (int i = Pick(6); i > 0; --i) text.push_back(static_cast<Common::WChar>(Pick(3) == 0 ? Bits() : u'a' + Pick(26)));
    return text;
  }

  UnitPtr Value(int depth) {
    int kind = Pick(depth > 0 ? 17 : 15);
    while (without_double_blob_error_ && (kind == 10 || kind == 11 || kind == 14)) kind = Pick(depth > 0 ? 17 : 15);
    switch (kind) {
      case 0: return Nil();
      case 1: return Bool(Pick(2) == 1);
      case 2: return Byte(static_cast<uint8_t>(Bits()));
      case 3: return SByte(static_cast<int8_t>(Bits()));
      case 4: return Word(static_cast<uint16_t>(Bits()));
      case 5: return SWord(static_cast<int16_t>(Bits()));
      case 6: return DW(static_cast<uint32_t>(Bits()));
      case 7: return SDW(static_cast<int32_t>(Bits()));
      case 8: return QW(Bits());
      case 9: return SQW(static_cast<int64_t>(Bits()));
      case 10: {
        double d = std::ldexp(static_cast<double>(static_cast<int32_t>(Bits())), Pick(200) - 100);
        if (with_nan_ && Pick(4) == 0) d = std::numeric_limits<double>::quiet_NaN();
        if (std::isnan(d) && nan_payloads_) {
          const uint64_t bits = (Bits() & 0x800FFFFFFFFFFFFFu) | 0x7FF0000000000001u;
          std::memcpy(&d, &bits, sizeof d);
        }
        return Dbl(d);
      }
      case 11: {
        std::vector<uint8_t> bytes(Pick(5));
        for (uint8_t& b : bytes) b = static_cast<uint8_t>(Bits());
        return Bytes(bytes);
      }
      case 12: {
        Common::Guid g;
        uint64_t a = Bits(), b = Bits();
        std::memcpy(&g.data1, &a, 4);
        std::memcpy(&g.data2, reinterpret_cast<char*>(&a) + 4, 2);
        std::memcpy(&g.data3, reinterpret_cast<char*>(&a) + 6, 2);
        std::memcpy(g.data4, &b, 8);
        return GuidU(g);
      }
      case 13: return Str(Text());
      case 14: {
        if (Pick(3) == 0) return F().CreateError({});
        Common::Error e = Common::Error::CreateWithAnsiText(Bits(), 0xFA0000 + Pick(40), "random");
        if (Pick(2)) e.SetCause(Common::Error::Create(Bits(), 0xE60001));
        return F().CreateError(e);
      }
      case 15: {
        UnitPtr array = Arr({});
        const bool searchable = searchable_ && Pick(2) == 0;
        for (int i = Pick(4); i > 0; --i) Append(*array, searchable && Pick(5) != 0 ? Value(0) : Make(depth - 1));
        if (searchable) Trait(*array, "Searchable", Pick(4) == 0 ? DW(Pick(3)) : Nil());
        return array;
      }
      default: {
        UnitPtr composite = Comp({});
        for (int i = Pick(4); i > 0; --i) Set(*composite, NameRef(Name()), Make(depth - 1));
        return composite;
      }
    }
  }

  std::mt19937_64 rng_;
  bool with_nan_;
  bool without_double_blob_error_ = false;
  bool searchable_ = false;
  bool nan_payloads_ = false;
  bool without_empty_names_ = false;
};

}  // namespace Testing
}  // namespace Por

#endif  // VELRUN_TESTS_POR_RANDOM_UNITS_H_
