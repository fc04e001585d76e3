#include "por/flat/value_to_text.h"

#include <type_traits>

#include "common/error.h"
#include "por/flat/value_text.h"
#include "por/visitors.h"

namespace Por {
namespace Flat {

namespace {

// The unit visitor behind ValueToText.
class ValueToString {
 public:
  // Nil, Array and Composite leave `success` false.
  void operator()(const View::NilValue&) {}
  void operator()(const View::ArrayValue&) {}
  void operator()(const View::CompositeValue&) {}
  void operator()(const View::ScalarValue<bool>& value) {
    text = value.Get() ? u"1" : u"0";
    success = true;
  }
  template <class T>
  void operator()(const View::ScalarValue<T>& value) {
    char buffer[kValueTextSize];
    size_t size = std::is_signed<T>::value ? FormatSigned(buffer, static_cast<int64_t>(value.Get()))
                                           : FormatUnsigned(buffer, static_cast<uint64_t>(value.Get()));
    Widen(buffer, size);
  }
  void operator()(const View::ScalarValue<double>& value) {
    char buffer[kValueTextSize];
    Widen(buffer, FormatDoubleG(buffer, value.Get()));
  }
  void operator()(const View::ComplexValue<Common::WString>& value) {
    text = value.Get();
    success = true;
  }
  void operator()(const View::ComplexValue<Common::Guid>& value) {
    char buffer[kValueTextSize];
    Widen(buffer, FormatGuid(buffer, value.Get()));
  }
  void operator()(const View::ComplexValue<Blob>& value) {
    text.clear();
    text.reserve(value.Get().size());
    for (uint8_t b : value.Get()) text.push_back(static_cast<Common::WChar>(b));
    success = true;
  }
  void operator()(const View::ComplexValue<Common::Error>& value) {
    const Common::Error& error = value.Get();
    char buffer[kValueTextSize];
    Widen(buffer, FormatSigned(buffer, static_cast<int32_t>(error.GetCode())));
    text += u": ";
    text += error.GetText();
  }

  Common::WString text;
  bool success = false;

 private:
  void Widen(const char* buffer, size_t size) {
    text.assign(buffer, buffer + size);
    success = true;
  }
};

}  // namespace

bool ValueToText(const View::Unit& unit, Common::WString& text) {
  ValueToString op;
  View::Detail::UnitVisitorAdaptor<ValueToString> adaptor(&op);
  unit.Accept(adaptor);
  if (!op.success) return false;
  text = std::move(op.text);
  return true;
}

}  // namespace Flat
}  // namespace Por
