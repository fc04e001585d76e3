#include "por/flat/flat_text.h"

#include <cstdlib>
#include <memory>
#include <string_view>
#include <vector>

#include "common/base64.h"
#include "common/error.h"
#include "common/guid.h"
#include "common/number_format.h"
#include "por/flat/predicate_dictionary.h"
#include "por/flat/tuple.h"
#include "por/flat/unit_tuples.h"
#include "por/flat/value_text.h"
#include "por/flat/value_type.h"
#include "por/module_error.h"
#include "por/util/arrays.h"
#include "por/util/binary_data.h"

namespace Por {
namespace Flat {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("por/flat/flat_text.cpp");

using Text = Common::WString;

Text Widen(const char* data, size_t size) { return Common::WidenBytes(std::string_view(data, size)); }
Text Widen(const std::string& text) { return Common::WidenBytes(text); }

// "\" as "\\", then "'" as "\'".
Text EscapeQuotes(const Text& text) {
  Text out;
  out.reserve(text.size() + 2);
  for (Common::WChar c : text) {
    if (c == u'\\' || c == u'\'') out.push_back(u'\\');
    out.push_back(c);
  }
  return out;
}

class Lines {
 public:
  void Add(const Text& line) {
    if (!first_) text_.push_back(u'\n');
    first_ = false;
    text_ += line;
  }
  Text Take() { return std::move(text_); }

 private:
  Text text_;
  bool first_ = true;
};

struct Depth {
  uint32_t level = 0;
  Text terminator;
  Depth Nested(const Text& end) const { return Depth{level + 1, end}; }
};

class Renderer {
 public:
  Renderer(const FlatTextOptions& options, FlatTextSource& source, Construction::UnitFactory& factory, Lines& lines)
      : options_(options), source_(source), factory_(factory), lines_(lines) {}

  void Convert(const View::Unit& unit, const Depth& depth) {
    const Text prefix = Indentation(depth, 0);
    lines_.Add(prefix + u"[");
    source_.ForEachTuple(unit, [&](const std::string& predicate, int type, const void* data, size_t size) {
      if (!options_.filter || options_.filter(predicate, depth.level))
        WriteValue(depth, Widen(predicate), type, static_cast<const char*>(data), size);
    });
    lines_.Add(prefix + u"]" + depth.terminator);
  }

 private:
  Text Indentation(const Depth& depth, uint32_t n) const {
    Text text = options_.align;
    for (uint32_t i = 0; i < depth.level + n; ++i) text += options_.indent;
    return text;
  }

  void WriteValue(const Depth& depth, const Text& predicate, int type, const char* bytes, size_t size) {
    const Text name = Widen(source_.TypeName(type));
    const Text p1 = Indentation(depth, 1);
    const Text head = p1 + u"('" + predicate + u"', '" + name + u"', ";
    const std::string value_text(bytes, size < 63 ? size : 63);
    const auto* data = reinterpret_cast<const uint8_t*>(bytes);
    const int base = type >= kItemNil && type <= kItemError ? type - kItemOffset : type;
    switch (type == kItemArray ? kItemArray : base) {
      case kNil:
      case kEmptyComposite:
        lines_.Add(head + u"None),");
        return;
      case kBool:
        lines_.Add(head + (std::strtoull(value_text.c_str(), nullptr, 10) != 0 ? u"1)," : u"0),"));
        return;
      case kByte:
      case kSByte:
      case kWord:
      case kSWord:
      case kDWord:
      case kSDWord:
      case kQWord:
      case kSQWord:
      case kDouble:
        lines_.Add(head + Widen(bytes, size) + u"),");
        return;
      case kBlob:
        lines_.Add(head + u"'" + Widen(Common::Base64EncodeText(data, size)) + u"'),");
        return;
      case kGuid: {
        Common::Guid guid;
        Common::Guid::Parse(guid, value_text.c_str());
        lines_.Add(head + u"'" + Widen(Common::Guid::ToString(guid)) + u"'),");
        return;
      }
      case kString:
        lines_.Add(head + u"'" + EscapeQuotes(Utf8ToString(bytes, size)) + u"'),");
        return;
      case kError:
        WriteError(depth, head, data, size);
        return;
      case kArray:
        if (type != kArray) break;
        WriteArray(depth, head, data, size);
        return;
      case kComplexTrait: {
        std::unique_ptr<Construction::Unit> unit = Util::ReadBinaryData(data, size, factory_);
        lines_.Add(p1 + u"('" + predicate + u"', '" + name + u"',");
        Convert(*unit, depth.Nested(u"),"));
        return;
      }
      case kItemArray:
        lines_.Add(head + u"[]),");
        return;
      default:
        break;
    }
    ThrowModuleError(VELRUN_TAG(1), ErrorCode::kGeneral, Common::Msg::PorInvalidTupleSet);
  }

  void WriteError(const Depth& depth, const Text& head, const uint8_t* data, size_t size) {
    const Common::Error error = size == 0 ? Common::Error() : Common::Error::Deserialize(data, size);
    const Text text = Common::Error::ToText(error);
    const std::vector<uint8_t> form = Common::Error::Serialize(error);
    const Text base64 = Widen(Common::Base64EncodeText(form.data(), form.size()));
    if (error.IsEmpty() || error.GetCode() == 0) {
      lines_.Add(head + u"('" + text + u"', '" + base64 + u"')),");
      return;
    }
    const Text p1 = Indentation(depth, 1);
    const Text p2 = Indentation(depth, 2);
    lines_.Add(head + u"('''");
    Text body = p2;
    for (Common::WChar c : text) {
      body.push_back(c);
      if (c == u'\n') body += p2;
    }
    lines_.Add(body);
    lines_.Add(p1 + u"''',");
    lines_.Add(p1 + u"'" + base64 + u"')),");
  }

  void WriteArray(const Depth& depth, const Text& head, const uint8_t* data, size_t size) {
    std::unique_ptr<Construction::Unit> array = Util::ReadBinaryData(data, size, factory_);
    const uint32_t count = Util::GetArraySize(*array);
    if (count == 0) {
      lines_.Add(head + u"[]),");
      return;
    }
    lines_.Add(head + u"[");
    const Depth elements = depth.Nested(u",");
    const Text prefix = Indentation(elements, 0);
    for (uint32_t i = 0; i < count; ++i) {
      lines_.Add(prefix + u"#" + Common::DecimalWText(i));
      Convert(*Util::GetArrayElement(*array, i), elements);
    }
    const Text p1 = Indentation(depth, 1);
    lines_.Add(p1 + u"###");
    lines_.Add(p1 + u"]),");
  }

  const FlatTextOptions& options_;
  FlatTextSource& source_;
  Construction::UnitFactory& factory_;
  Lines& lines_;
};

const std::string kTypeNames[] = {
    "nil",         "bool",       "byte",        "sbyte",        "word",        "sword",         "dword",
    "sdword",      "qword",      "sqword",      "double",       "blob",        "guid",          "string",
    "error",       "array",      "empty_composite", "complex_trait", "item_nil", "item_bool",  "item_byte",
    "item_sbyte",  "item_word",  "item_sword",  "item_dword",   "item_sdword", "item_qword",    "item_sqword",
    "item_double", "item_blob",  "item_guid",   "item_string",  "item_error",  "item_array",
};

class CallbackProcessor final : public NullTupleProcessor {
 public:
  CallbackProcessor(PredicateDictionary& dictionary, const FlatTextSource::TupleCallback& each)
      : dictionary_(dictionary), each_(each) {}
  bool Process(const Tuple& tuple) override {
    struct Visitor final : NullTupleVisitor {
      Visitor(PredicateDictionary& d, const FlatTextSource::TupleCallback& e) : dictionary(d), each(e) {}
      void Predicate(const TuplePredicate& p) override { predicate = &dictionary.Render(p); }
      void Value(int type, const void* data, size_t size) override { each(*predicate, type, data, size); }
      PredicateDictionary& dictionary;
      const FlatTextSource::TupleCallback& each;
      const std::string* predicate = nullptr;
    } visitor(dictionary_, each_);
    tuple.Accept(visitor);
    return false;
  }

 private:
  PredicateDictionary& dictionary_;
  const FlatTextSource::TupleCallback& each_;
};

}  // namespace

Common::WString RenderFlatText(const View::Unit& unit, const FlatTextOptions& options, FlatTextSource& source,
                               Construction::UnitFactory& factory) {
  Lines lines;
  Renderer(options, source, factory, lines).Convert(unit, Depth());
  return lines.Take();
}

const std::string& DictionaryTextSource::TypeName(int type) {
  if (type < 0 || type > kItemArray) ThrowModuleError(VELRUN_TAG(2), ErrorCode::kGeneral, Common::Msg::PorInvalidTupleSet);
  return kTypeNames[type];
}

void DictionaryTextSource::ForEachTuple(const View::Unit& unit, const TupleCallback& each) {
  CallbackProcessor processor(dictionary_, each);
  ProduceUnitTuples(unit, Common::Guid(), processor, dictionary_);
}

}  // namespace Flat
}  // namespace Por
