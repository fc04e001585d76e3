#include "dml/sql/array_holds.h"

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "por/flat/unit_stream.h"
#include "por/in_memory_unit_factory.h"
#include "por/util/arrays.h"

namespace Dml {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

int HexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The operand of one statement, decoded at its first row.
struct Operand {
  std::unique_ptr<Por::Construction::Unit> unit;
};

void DeleteOperand(void* operand) { delete static_cast<Operand*>(operand); }

std::unique_ptr<Operand> DecodeOperand(sqlite3_value* argument) {
  const unsigned char* text = sqlite3_value_text(argument);
  const int size = sqlite3_value_bytes(argument);
  if (text == nullptr || size == 0 || size % 2 != 0) return nullptr;
  std::vector<uint8_t> bytes(static_cast<size_t>(size) / 2);
  for (size_t i = 0; i < bytes.size(); ++i) {
    const int high = HexValue(text[2 * i]);
    const int low = HexValue(text[2 * i + 1]);
    if (high < 0 || low < 0) return nullptr;
    bytes[i] = static_cast<uint8_t>(high << 4 | low);
  }
  auto operand = std::make_unique<Operand>();
  operand->unit = Por::Flat::ReadUnitStream(bytes.data(), bytes.size(), *Por::Construction::InMemoryUnitFactory::Instance());
  return operand->unit != nullptr ? std::move(operand) : nullptr;
}

}  // namespace

const char kArrayHoldsFunction[] = "array_holds_value";

Common::WString ArrayHoldsOperandText(const Por::View::Unit& operand) {
  std::vector<uint8_t> bytes;
  Por::Flat::WriteUnitStream(operand, bytes);
  Common::WString text;
  text.reserve(bytes.size() * 2);
  for (uint8_t byte : bytes) {
    text.push_back(static_cast<char16_t>(kHexDigits[byte >> 4]));
    text.push_back(static_cast<char16_t>(kHexDigits[byte & 15]));
  }
  return text;
}

void ArrayHoldsFunction(sqlite3_context* context, int count, sqlite3_value** arguments) {
  if (count != 2) {
    sqlite3_result_error(context, "array_holds_value takes a stream and an operand", -1);
    return;
  }
  try {
    const Operand* operand = static_cast<const Operand*>(sqlite3_get_auxdata(context, 1));
    std::unique_ptr<Operand> decoded;
    if (operand == nullptr) {
      decoded = DecodeOperand(arguments[1]);
      if (decoded == nullptr) {
        sqlite3_result_error(context, "array_holds_value: the operand is no unit stream", -1);
        return;
      }
      operand = decoded.get();
    }
    const auto* data = static_cast<const uint8_t*>(sqlite3_value_blob(arguments[0]));
    const int size = sqlite3_value_bytes(arguments[0]);
    std::unique_ptr<Por::Construction::Unit> array =
        Por::Flat::ReadUnitStream(data, static_cast<size_t>(size), *Por::Construction::InMemoryUnitFactory::Instance());
    sqlite3_result_int(context, array != nullptr && Por::Util::ArrayContainsValue(*array, *operand->unit) ? 1 : 0);
    // SQLite deletes the operand at once when it cannot keep it.
    if (decoded != nullptr) sqlite3_set_auxdata(context, 1, decoded.release(), &DeleteOperand);
  } catch (...) {
    sqlite3_result_error(context, "array_holds_value: the array stream cannot be read", -1);
  }
}

}  // namespace Dml
