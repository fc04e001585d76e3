#include "por/util/construction_text.h"

#include <iostream>
#include <string>
#include <type_traits>
#include <vector>

#include "common/error.h"
#include "common/guid.h"
#include "common/message_catalogue.h"
#include "common/number_text.h"
#include "common/text.h"
#include "common/value_text.h"
#include "por/limits.h"
#include "por/module_error.h"
#include "por/util/unit_accumulator.h"
#include "por/visitors.h"

namespace UnitConstructorFormat {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("por/util/construction_text.cpp");

namespace ErrorCode {
constexpr uint32_t kInputOver = 1;
constexpr uint32_t kSymbolNotFound = 2;
constexpr uint32_t kBadQWord = 3;
constexpr uint32_t kUnknownStatement = 6;
constexpr uint32_t kBadGuid = 7;
constexpr uint32_t kBadSQWord = 8;
}  // namespace ErrorCode

Common::WString Widen(const std::string& text) { return Common::WidenBytes(text); }

template <class T>
Common::WString NumberText(T value) {
  if constexpr (std::is_signed_v<T>) {
    return Widen(Common::ToString(static_cast<int64_t>(value)));
  } else {
    return Widen(Common::ToString(static_cast<uint64_t>(value)));
  }
}

// Keyword names of the value types, as the heads ".DWord(5)" use them.
template <class T> struct Keyword;
template <> struct Keyword<uint8_t> { static constexpr const char16_t* kName = u"Byte"; };
template <> struct Keyword<int8_t> { static constexpr const char16_t* kName = u"SByte"; };
template <> struct Keyword<uint16_t> { static constexpr const char16_t* kName = u"Word"; };
template <> struct Keyword<int16_t> { static constexpr const char16_t* kName = u"SWord"; };
template <> struct Keyword<uint32_t> { static constexpr const char16_t* kName = u"DWord"; };
template <> struct Keyword<int32_t> { static constexpr const char16_t* kName = u"SDWord"; };
template <> struct Keyword<uint64_t> { static constexpr const char16_t* kName = u"QWord"; };
template <> struct Keyword<int64_t> { static constexpr const char16_t* kName = u"SQWord"; };

Common::WString Call(const char16_t* keyword, const Common::WString& argument) {
  return Common::WString(u".") + keyword + u"(" + argument + u")";
}

}  // namespace

// Writes the value head (and, through the writer, the traits and members) of one unit.
class UnitConstructionTextFormat::ValueWriter {
 public:
  explicit ValueWriter(UnitConstructionTextFormat& w) : w_(w) {}

  void operator()(const Por::View::NilValue&) { Scalar(u".Nil()"); }
  void operator()(const Por::View::ScalarValue<bool>& v) { Scalar(Call(u"Boolean", v.Get() ? u"true" : u"false")); }
  template <class T>
  void operator()(const Por::View::ScalarValue<T>& v) { Scalar(Call(Keyword<T>::kName, NumberText(v.Get()))); }
  void operator()(const Por::View::ScalarValue<double>& v) { Scalar(Call(u"Double", Widen(Common::ToString(v.Get())))); }
  // The bytes are not written: the reader has no Blob statement.
  void operator()(const Por::View::ComplexValue<Por::Blob>&) { Scalar(u".Blob()"); }
  void operator()(const Por::View::ComplexValue<Common::Guid>& v) {
    Scalar(Call(u"Guid", Widen(Common::GuidTemplate::ToString(v.Get()))));
  }
  void operator()(const Por::View::ComplexValue<Common::WString>& v) { Scalar(Call(u"String", w_.Quoted(v.Get()))); }
  void operator()(const Por::View::ComplexValue<Common::Error>& v) {
    Scalar(Call(u"Error", Common::Error::ToText(v.Get())));
  }
  void operator()(const Por::View::ArrayValue& v) {
    w_.out_ += u".Array()";
    w_.WriteTraits();
    if (v.IsEmpty()) return;
    w_.multi_line_ = true;
    if (!w_.line_broken_) w_.BreakLine();
    auto each = Por::MakeProcessor<const Por::View::Unit>([&](const Por::View::Unit& element) {
      w_.NestedLine(Common::WString(), element);
      return false;
    });
    v.ForEach(each);
  }
  void operator()(const Por::View::CompositeValue& v) {
    w_.out_ += u".Composite()";
    w_.WriteTraits();
    auto each = Por::MakeProcessor<const Por::View::Property>([&](const Por::View::Property& property) {
      w_.multi_line_ = true;
      if (!w_.line_broken_) w_.BreakLine();
      w_.NestedLine(Call(u"Property", w_.Quoted(property.GetName().ToWString())), property.GetUnit());
      return false;
    });
    v.ForEach(each);
  }

 private:
  // Scalars write their traits after the head.
  void Scalar(const Common::WString& head) {
    w_.out_ += head;
    w_.WriteTraits();
  }

  UnitConstructionTextFormat& w_;
};

Common::WString UnitConstructionTextFormat::Render() {
  Write();
  return std::move(out_);
}

void UnitConstructionTextFormat::Write() {
  ValueWriter writer(*this);
  Por::View::Detail::UnitVisitorAdaptor<ValueWriter> adaptor(&writer);
  unit_.Accept(adaptor);
  if (multi_line_) {
    out_ += format_.line_prefix;
    for (int i = 0; i < level_; ++i) out_ += format_.indent;
  }
  out_ += u".End()";
}

void UnitConstructionTextFormat::BreakLine() {
  out_ += format_.line_suffix;
  out_ += format_.newline;
  line_broken_ = true;
}

void UnitConstructionTextFormat::WriteTraits() {
  if (!traits_pending_) return;
  traits_pending_ = false;
  auto each = Por::MakeProcessor<const Por::View::Trait>([&](const Por::View::Trait& trait) {
    multi_line_ = true;
    if (!line_broken_) BreakLine();
    NestedLine(Call(u"Trait", Quoted(trait.GetName().ToWString())), trait.GetValue());
    return false;
  });
  unit_.GetTraits().ForEach(each);
}

void UnitConstructionTextFormat::NestedLine(const Common::WString& head, const Por::View::Unit& unit) {
  out_ += format_.line_prefix;
  for (int i = 0; i <= level_; ++i) out_ += format_.indent;
  out_ += head;
  UnitConstructionTextFormat(unit, level_ + 1, format_, out_).Write();
  out_ += format_.line_suffix;
  out_ += format_.newline;
}

// Quotes inside are doubled, so the reader takes the text back as it was.
Common::WString UnitConstructionTextFormat::Quoted(const Common::WString& text) const {
  Common::WString out = format_.quote;
  for (Common::WChar c : text) {
    if (c == u'"' || c == u'\'') out += c;
    out += c;
  }
  out += format_.quote;
  return out;
}

Common::WString WriteUnitConstructionText(const Por::View::Unit& unit) {
  FormatStrings format;
  return format.line_prefix + UnitConstructionTextFormat(unit, 0, format).Render() + format.line_suffix;
}

namespace {

// Reads statements from the text and replays them on the cursor.
class Interpreter {
 public:
  Interpreter(const Common::WString& text, Por::Util::BuilderCursor& cursor, std::ostream* trace)
      : text_(text),
        cursor_(cursor),
        trace_(trace),
        accumulator_(dynamic_cast<const Por::Util::UnitAccumulator*>(&cursor.builder())) {}

  void Run() {
    if (trace_ != nullptr) *trace_ << Common::MessageCatalogue::Narrow(Common::Msg::ConstructionTraceHead) << std::flush;
    SkipWhiteSpace();
    while (pos_ < text_.size()) {
      Statement();
      SkipWhiteSpace();
    }
    if (trace_ != nullptr) *trace_ << std::endl;
  }

 private:
  using Handler = void (Interpreter::*)();
  struct Entry {
    const char16_t* keyword;
    Handler handler;
  };

  [[noreturn]] static void Fail(Common::LineTag tag, uint32_t code, Common::Msg::Id text) {
    throw Por::MakeError(tag, code, text);
  }
  [[noreturn]] static void Fail(Common::LineTag tag, uint32_t code, Common::Msg::Id text,
                                const Common::WString& value) {
    throw Por::MakeError(tag, code, text, value);
  }

  void SkipWhiteSpace() {
    while (pos_ < text_.size() &&
           (text_[pos_] == u' ' || text_[pos_] == u'\r' || text_[pos_] == u'\n' || text_[pos_] == u'\t')) {
      ++pos_;
    }
  }

  void Statement() {
    if (text_[pos_] == u'.') ++pos_;
    size_t open = text_.find(u'(', pos_);
    if (open == Common::WString::npos) Fail(VELRUN_TAG(1), ErrorCode::kSymbolNotFound, Common::Msg::ConstructionSymbolNotFound);
    Common::WString keyword = text_.substr(pos_, open - pos_);
    Handler handler = Find(keyword);
    if (handler == nullptr) {
      Fail(VELRUN_TAG(2), ErrorCode::kUnknownStatement, Common::Msg::ConstructionUnknownStatement, keyword);
    }
    pos_ = open + 1;
    (this->*handler)();
    Mirror(handler);
    if (trace_ != nullptr) *trace_ << std::flush;
    if (pos_ >= text_.size()) Fail(VELRUN_TAG(3), ErrorCode::kInputOver, Common::Msg::ConstructionInputOver);
    if (text_[pos_] != u')') Fail(VELRUN_TAG(4), ErrorCode::kSymbolNotFound, Common::Msg::ConstructionSymbolNotFound);
    ++pos_;
    // Copies, comparisons and destruction recurse once per level: nesting is held to the limit of
    // units from outside (the accumulator's frames are the levels of the open units).
    const size_t depth = accumulator_ != nullptr ? accumulator_->Depth() : frames_.size();
    if (depth > Por::kMaxUnitNesting) {
      Por::ThrowModuleError(VELRUN_TAG(11), Por::ErrorCode::kGeneral, Common::Msg::ConstructionTooDeep,
                            Widen(Common::ToString(static_cast<uint64_t>(Por::kMaxUnitNesting))));
    }
  }

  // The frames the statements open, kept as the accumulator keeps them, for builders that do not
  // tell their depth: Property and Trait open a frame, End closes one, a value opens an element
  // frame when the frame's unit is an array.
  struct Frame {
    bool has_value = false;
    bool array = false;
  };
  void Mirror(Handler handler) {
    if (handler == &Interpreter::End) {
      frames_.pop_back();
      if (frames_.empty()) frames_.emplace_back();
    } else if (handler == &Interpreter::Property || handler == &Interpreter::Trait) {
      frames_.emplace_back();
    } else {
      const bool array = handler == &Interpreter::Array;
      Frame& top = frames_.back();
      if (!top.has_value) {
        top.has_value = true;
        top.array = array;
      } else if (top.array) {
        frames_.push_back(Frame{true, array});
      }
    }
  }

  static Handler Find(const Common::WString& keyword) {
    static const Entry kKeywords[] = {
        {u"Composite", &Interpreter::Composite}, {u"Array", &Interpreter::Array},
        {u"End", &Interpreter::End},             {u"Nil", &Interpreter::Nil},
        {u"Property", &Interpreter::Property},   {u"Trait", &Interpreter::Trait},
        {u"String", &Interpreter::String},       {u"Boolean", &Interpreter::Boolean},
        {u"Guid", &Interpreter::Guid},           {u"Byte", &Interpreter::Byte},
        {u"SByte", &Interpreter::SByte},         {u"Word", &Interpreter::Word},
        {u"SWord", &Interpreter::SWord},         {u"DWord", &Interpreter::DWord},
        {u"SDWord", &Interpreter::SDWord},       {u"QWord", &Interpreter::QWord},
        {u"SQWord", &Interpreter::SQWord},
    };
    for (const Entry& entry : kKeywords) {
      if (keyword == entry.keyword) return entry.handler;
    }
    return nullptr;
  }

  void RequireInput() const {
    if (pos_ >= text_.size()) Fail(VELRUN_TAG(5), ErrorCode::kInputOver, Common::Msg::ConstructionInputOver);
  }

  // A quoted argument: any opening character, then the text up to '"' or '\'' (a doubled quote
  // is one quote of the text). ")" right away is the empty text.
  Common::WString QuotedText() {
    RequireInput();
    Common::WString out;
    if (text_[pos_] == u')') return out;
    ++pos_;
    for (;;) {
      if (pos_ >= text_.size()) Fail(VELRUN_TAG(6), ErrorCode::kSymbolNotFound, Common::Msg::ConstructionSymbolNotFound);
      Common::WChar c = text_[pos_++];
      if (c != u'"' && c != u'\'') {
        out += c;
      } else if (pos_ < text_.size() && text_[pos_] == c) {
        out += c;
        ++pos_;
      } else {
        return out;
      }
    }
  }

  static bool IsWordChar(Common::WChar c) {
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'_' ||
           c == u'-';
  }

  // A word argument; false when there is none (")" right away). The run may be empty.
  bool ReadWord(std::string& word) {
    RequireInput();
    if (text_[pos_] == u')') return false;
    size_t start = pos_;
    while (pos_ < text_.size() && IsWordChar(text_[pos_])) ++pos_;
    if (pos_ >= text_.size()) Fail(VELRUN_TAG(7), ErrorCode::kSymbolNotFound, Common::Msg::ConstructionSymbolNotFound);
    word.assign(text_.begin() + start, text_.begin() + pos_);  // word characters are ASCII
    return true;
  }

  // A number word: decimal, "0x..." or "...h"; a leading "-" negates in 64-bit two's complement.
  // No argument or an empty word gives 0.
  uint64_t Number(bool is_signed, bool& given) {
    std::string word;
    given = ReadWord(word) && !word.empty();
    if (!given) return 0;
    bool negative = word[0] == '-';
    uint64_t value = 0;
    if (!Common::TextToUInt64(value, word.c_str() + (negative ? 1 : 0), 10)) {
      if (is_signed) {
        Fail(VELRUN_TAG(8), ErrorCode::kBadSQWord, Common::Msg::ConstructionBadSQWord, Widen(word));
      }
      Fail(VELRUN_TAG(9), ErrorCode::kBadQWord, Common::Msg::ConstructionBadQWord, Widen(word));
    }
    return negative ? 0 - value : value;
  }

  void Trace(const std::string& piece) {
    if (trace_ != nullptr) *trace_ << piece;
  }

  // The numeric keywords trace "'undefined'" for the narrow kinds and the value for the 32- and
  // 64-bit kinds (".Dword(5)", or ".DWord(0)" without a value).
  template <class T>
  T NumberArgument(const char* traced_name) {
    bool given = false;
    T value = static_cast<T>(Number(std::is_signed_v<T>, given));
    if (traced_name == nullptr) {
      Trace(Common::ToUtf8(Common::WString(u".") + Keyword<T>::kName + u"('undefined')"));
    } else if (given) {
      Trace(std::string(".") + traced_name + "(" + Common::ToUtf8(NumberText(value)) + ")");
    } else {
      Trace(Common::ToUtf8(Common::WString(u".") + Keyword<T>::kName + u"(0)"));
    }
    return value;
  }

  void Composite() { cursor_.Composite(), Trace(".Composite()"); }
  void Array() { cursor_.Array(), Trace(".Array()"); }
  void End() { cursor_.End(), Trace(".End()"); }
  void Nil() { cursor_.Nil(), Trace(".Nil()"); }
  void Property() {
    std::string name = Common::WStringToNarrow(QuotedText());
    cursor_.Property(Por::NameRef(name));
    Trace(".Property(\"" + name + "\")");
  }
  void Trait() {
    std::string name = Common::WStringToNarrow(QuotedText());
    cursor_.Trait(Por::NameRef(name));
    Trace(".Trait(\"" + name + "\")");
  }
  void String() {
    Common::WString text = QuotedText();
    cursor_.String(text);
    Trace(".String(\"" + Common::ToUtf8(text) + "\")");
  }
  // Only the exact word "false" (or no argument) is false.
  void Boolean() {
    std::string word;
    bool value = ReadWord(word) && word != "false";
    cursor_.Boolean(value);
    Trace(".Boolean('undefined')");
  }
  void Guid() {
    std::string word;
    Common::Guid guid;
    if (ReadWord(word) && !word.empty() && !Common::GuidTemplate::Parse(guid, word.c_str())) {
      Fail(VELRUN_TAG(10), ErrorCode::kBadGuid, Common::Msg::ConstructionBadGuid, Widen(word));
    }
    cursor_.Guid(guid);
    Trace(".Guid('undefined')");
  }
  void Byte() { cursor_.Byte(NumberArgument<uint8_t>(nullptr)); }
  void SByte() { cursor_.SByte(NumberArgument<int8_t>(nullptr)); }
  void Word() { cursor_.Word(NumberArgument<uint16_t>(nullptr)); }
  void SWord() { cursor_.SWord(NumberArgument<int16_t>(nullptr)); }
  void DWord() { cursor_.DWord(NumberArgument<uint32_t>("Dword")); }
  void SDWord() { cursor_.SDWord(NumberArgument<int32_t>("SDword")); }
  void QWord() { cursor_.QWord(NumberArgument<uint64_t>("QWord")); }
  void SQWord() { cursor_.SQWord(NumberArgument<int64_t>("SQWord")); }

  const Common::WString& text_;
  Por::Util::BuilderCursor& cursor_;
  std::ostream* trace_;
  const Por::Util::UnitAccumulator* accumulator_;
  std::vector<Frame> frames_{Frame()};
  size_t pos_ = 0;
};

}  // namespace

void InterpretUnitConstructionText(const Common::WString& text, Por::Util::BuilderCursor& cursor,
                                   std::ostream* trace) {
  Interpreter(text, cursor, trace).Run();
}

}  // namespace UnitConstructorFormat

namespace Utils {

std::unique_ptr<Por::Construction::Unit> UnitConstructionFormat::Read(DataReader& reader,
                                                                      Por::Construction::UnitFactory& factory) {
  std::vector<char> bytes;
  reader.Read(bytes);
  Common::WString text;
  if (bytes.size() >= 2 && bytes.size() % 2 == 0 && bytes[1] == 0) {
    // Write's form: UTF-16LE code units (a byte text never has a zero byte there).
    text.reserve(bytes.size() / 2);
    for (size_t i = 0; i < bytes.size(); i += 2) {
      text += static_cast<Common::WChar>(static_cast<uint8_t>(bytes[i]) | (static_cast<uint8_t>(bytes[i + 1]) << 8));
    }
  } else {
    text.reserve(bytes.size());
    for (char c : bytes) text += static_cast<Common::WChar>(static_cast<uint8_t>(c));
  }
  Por::Util::BuilderCursor cursor(factory);
  UnitConstructorFormat::InterpretUnitConstructionText(text, cursor, verbose_ ? &std::cout : nullptr);
  std::unique_ptr<Por::Construction::Unit> unit = cursor.Release();
  if (post_processor_ != nullptr) return post_processor_->Process(std::move(unit), factory);
  return unit;
}

void UnitConstructionFormat::Write(const Por::View::Unit& unit, DataWriter& writer) {
  Common::WString text = UnitConstructorFormat::WriteUnitConstructionText(unit);
  std::vector<char> bytes;
  bytes.reserve(text.size() * 2);
  for (Common::WChar c : text) {
    bytes.push_back(static_cast<char>(c & 0xFF));
    bytes.push_back(static_cast<char>(c >> 8));
  }
  writer.Write(bytes);
}

}  // namespace Utils
