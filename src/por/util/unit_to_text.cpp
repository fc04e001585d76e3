#include "por/util/unit_to_text.h"

#include <charconv>
#include <string>
#include <type_traits>

#include "common/error.h"
#include "common/guid.h"
#include "common/text.h"
#include "common/value_text.h"
#include "por/visitors.h"

namespace Por {
namespace Util {
namespace {

// The printed type labels of the integer kinds are the names of the original C types.
template <class T> struct Label;
template <> struct Label<bool> { static constexpr const char* kText = "bool"; };
template <> struct Label<uint8_t> { static constexpr const char* kText = "unsigned char"; };
template <> struct Label<int8_t> { static constexpr const char* kText = "signed char"; };
template <> struct Label<uint16_t> { static constexpr const char* kText = "unsigned short"; };
template <> struct Label<int16_t> { static constexpr const char* kText = "short"; };
template <> struct Label<uint32_t> { static constexpr const char* kText = "unsigned long"; };
template <> struct Label<int32_t> { static constexpr const char* kText = "long"; };
template <> struct Label<uint64_t> { static constexpr const char* kText = "unsigned __int64"; };
template <> struct Label<int64_t> { static constexpr const char* kText = "__int64"; };
template <> struct Label<double> { static constexpr const char* kText = "double"; };

std::string ScalarText(bool value) { return BoolToText(value); }
std::string ScalarText(double value) { return Common::ToString(value); }
template <class T>
std::string ScalarText(T value) {
  if constexpr (std::is_signed_v<T>) {
    return Common::ToString(static_cast<int64_t>(value));
  } else {
    return Common::ToString(static_cast<uint64_t>(value));
  }
}

// Name bytes widened to code units, as UTF-8: the final decoding gives the same characters back.
void AppendName(std::string& out, const char* name) {
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p != 0; ++p) {
    if (*p < 0x80) {
      out += static_cast<char>(*p);
    } else {
      out += static_cast<char>(0xC0 | (*p >> 6));
      out += static_cast<char>(0x80 | (*p & 0x3F));
    }
  }
}

// Prints one unit: its line(s), then its traits, then its members.
class ValuePrinter {
 public:
  ValuePrinter(const View::Unit& unit, std::string name, std::string indent, const char* prefix, bool newline,
               std::string& out)
      : unit_(unit), name_(std::move(name)), indent_(std::move(indent)), prefix_(prefix), newline_(newline), out_(out) {}

  // Prints the unit; true when its value is an array or a composite.
  bool Print() {
    View::Detail::UnitVisitorAdaptor<ValuePrinter> adaptor(this);
    unit_.Accept(adaptor);
    return is_container_;
  }

  void operator()(const View::NilValue&) {
    Head(" (NIL)");
    EndLine();
    PrintTraits();
  }
  template <class T>
  void operator()(const View::ScalarValue<T>& value) {
    Head(" (");
    out_ += Label<T>::kText;
    out_ += ") = ";
    out_ += ScalarText(value.Get());
    EndLine();
    PrintTraits();
  }
  void operator()(const View::ComplexValue<Por::Blob>& value) {
    Head(" (Blob) Size = ");
    out_ += Common::ToString(static_cast<uint64_t>(value.Get().size()));
    EndLine();
    PrintTraits();
  }
  void operator()(const View::ComplexValue<Common::Guid>& value) {
    Head(" (Common::Guid) = ");
    out_ += Common::GuidTemplate::ToString(value.Get());
    EndLine();
    PrintTraits();
  }
  void operator()(const View::ComplexValue<Common::WString>& value) {
    Head(" (Common::String) = ");
    out_ += Common::ToUtf8(value.Get());
    EndLine();
    PrintTraits();
  }
  void operator()(const View::ComplexValue<Common::Error>& value) {
    PrintErrorRecord(value.Get(), name_, indent_, prefix_);
    PrintTraits();
  }
  void operator()(const View::ArrayValue& value) {
    is_container_ = true;
    Head(" (Array)");
    EndLine();
    PrintTraits();
    uint32_t index = 0;
    auto each = MakeProcessor<const View::Unit>([&](const View::Unit& element) {
      ValuePrinter(element, Common::ToString(static_cast<uint64_t>(index++)), indent_ + "  ", "", newline_, out_)
          .Print();
      return false;
    });
    value.ForEach(each);
  }
  void operator()(const View::CompositeValue& value) {
    is_container_ = true;
    Head(" (Composite)");
    EndLine();
    PrintTraits();
    auto each = MakeProcessor<const View::Property>([&](const View::Property& property) {
      std::string name;
      AppendName(name, property.GetName().GetText());
      ValuePrinter(property.GetUnit(), std::move(name), indent_ + "  ", "", newline_, out_).Print();
      return false;
    });
    value.ForEach(each);
  }

 private:
  void Head(const char* label) {
    out_ += indent_;
    out_ += prefix_;
    out_ += name_;
    out_ += label;
  }
  void EndLine() {
    if (newline_) out_ += '\n';
  }

  // One line per record of the chain, each cause indented two more spaces; a cause of code 0 ends it.
  void PrintErrorRecord(const Common::Error& error, const std::string& name, const std::string& indent,
                        const char* prefix) {
    out_ += indent;
    out_ += prefix;
    out_ += name;
    out_ += " (Common::Error) Code = ";
    out_ += Common::ToString(static_cast<uint64_t>(error.GetCode()));
    out_ += " LineTag = ";
    char hex[16];
    out_.append(hex, std::to_chars(hex, hex + sizeof hex, error.GetLineTag(), 16).ptr);
    Common::WString text = error.GetText();
    if (!text.empty()) {
      out_ += " Message = ";
      out_ += Common::ToUtf8(text);
    }
    EndLine();
    Common::Error cause = error.GetCause();
    if (!cause.IsEmpty() && cause.GetCode() != 0) PrintErrorRecord(cause, "(SubError)", indent + "  ", "");
  }

  // Each trait on one line: "[", the trait's value printed without line breaks, "]".
  void PrintTraits() {
    std::string indent = indent_ + "  ";
    auto each = MakeProcessor<const View::Trait>([&](const View::Trait& trait) {
      std::string name;
      AppendName(name, trait.GetName().GetText());
      if (ValuePrinter(trait.GetValue(), std::move(name), indent, "[", false, out_).Print()) out_ += indent;
      out_ += ']';
      EndLine();
      return false;
    });
    unit_.GetTraits().ForEach(each);
  }

  const View::Unit& unit_;
  std::string name_;
  std::string indent_;
  const char* prefix_;
  bool newline_;
  std::string& out_;
  bool is_container_ = false;
};

}  // namespace

const char* BoolToText(bool value) { return value ? "1" : "0"; }

Common::WString UnitToText(const View::Unit& unit) {
  std::string text;
  ValuePrinter(unit, "Root", " ", "", true, text).Print();
  Common::WString out;
  if (!Common::Utf8ToUtf16(out, text.data(), text.size())) {
    // Not UTF-8 after all: each byte stands for the code unit of its value.
    out.clear();
    for (char c : text) out += static_cast<Common::WChar>(static_cast<unsigned char>(c));
  }
  return out;
}

}  // namespace Util
}  // namespace Por
