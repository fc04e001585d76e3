#include "pybind/units/flat_text.h"

#include <Python.h>

#include <cstdlib>
#include <string>

#include "common/base64.h"
#include "common/error.h"
#include "common/guid.h"
#include "common/number_format.h"
#include "por/flat/tuple.h"
#include "por/flat/value_text.h"
#include "por/flat/value_type.h"
#include "por/util/arrays.h"
#include "por/util/binary_data.h"
#include "pybind/runtime/conversions.h"
#include "pycommon/error_codes.h"
#include "pycommon/message_format.h"
#include "pycommon/text_helpers.h"

namespace PyBind {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("pybind/units/flat_text.cpp");

namespace bp = boost::python;
namespace Flat = Por::Flat;

using Text = Common::WString;

Text Widen(const char* data, size_t size) { return Common::WidenBytes(std::string_view(data, size)); }
Text Widen(const std::string& text) { return Common::WidenBytes(text); }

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
  Renderer(const TextFormatOptions& options, FlatFactory& flat, Por::Construction::UnitFactory& factory, Lines& lines)
      : options_(options), flat_(flat), factory_(factory), lines_(lines) {}

  Text Indentation(const Depth& depth, uint32_t n) const {
    Text text = options_.align;
    for (uint32_t i = 0; i < depth.level + n; ++i) text += options_.indent;
    return text;
  }

  void Convert(const Por::View::Unit& unit, const Depth& depth) {
    const Text prefix = Indentation(depth, 0);
    lines_.Add(prefix + u"[");
    TupleReader reader(*this, depth);
    flat_.Flatten(unit, reader);
    lines_.Add(prefix + u"]" + depth.terminator);
  }

 private:
  class TupleReader final : public FlatConsumer {
   public:
    TupleReader(Renderer& renderer, const Depth& depth) : renderer_(renderer), depth_(depth) {}
    bool Consume(const Flat::Tuple& tuple, FlatContext& context) override {
      Visitor visitor(renderer_, depth_, context);
      tuple.Accept(visitor);
      return false;
    }

   private:
    struct Visitor final : Flat::NullTupleVisitor {
      Visitor(Renderer& r, const Depth& d, FlatContext& c) : renderer(r), depth(d), context(c) {}
      void Predicate(const Flat::TuplePredicate& p) override { predicate = context.InternPredicate(p); }
      void Value(int type, const void* data, size_t size) override {
        if (renderer.Accepts(predicate, depth)) renderer.WriteValue(depth, Widen(predicate), type, data, size);
      }
      Renderer& renderer;
      const Depth& depth;
      FlatContext& context;
      std::string predicate;
    };

    Renderer& renderer_;
    const Depth& depth_;
  };

  bool Accepts(const std::string& predicate, const Depth& depth) const {
    if (options_.filter.is_none()) return true;
    bp::object text(bp::handle<>(
        PyUnicode_DecodeLatin1(predicate.data(), static_cast<Py_ssize_t>(predicate.size()), nullptr)));
    bp::object accepted = options_.filter(text, depth.level);
    return ExtractOrThrow<bool>(VELRUN_TAG(1), accepted);
  }

  // p1('P', 'N', value),
  Text Head(const Text& p1, const Text& predicate, const Text& name) const {
    return p1 + u"('" + predicate + u"', '" + name + u"', ";
  }

  void WriteValue(const Depth& depth, const Text& predicate, int type, const void* data, size_t size) {
    const Text name = Widen(flat_.NameById(type));
    const Text p1 = Indentation(depth, 1);
    const Text head = Head(p1, predicate, name);
    const char* bytes = static_cast<const char*>(data);
    const std::string value_text(bytes, size < 63 ? size : 63);
    const int base = type >= Flat::kItemNil && type <= Flat::kItemError ? type - Flat::kItemOffset : type;
    switch (type == Flat::kItemArray ? Flat::kItemArray : base) {
      case Flat::kNil:
      case Flat::kEmptyComposite:
        lines_.Add(head + u"None),");
        return;
      case Flat::kBool:
        lines_.Add(head + (std::strtoull(value_text.c_str(), nullptr, 10) != 0 ? u"1)," : u"0),"));
        return;
      case Flat::kByte:
      case Flat::kSByte:
      case Flat::kWord:
      case Flat::kSWord:
      case Flat::kDWord:
      case Flat::kSDWord:
      case Flat::kQWord:
      case Flat::kSQWord:
      case Flat::kDouble:
        lines_.Add(head + Widen(bytes, size) + u"),");
        return;
      case Flat::kBlob:
        lines_.Add(head + u"'" + Widen(Common::Base64EncodeText(reinterpret_cast<const uint8_t*>(data), size)) +
                   u"'),");
        return;
      case Flat::kGuid: {
        Common::Guid guid;
        Common::Guid::Parse(guid, value_text.c_str());
        lines_.Add(head + u"'" + Widen(Common::Guid::ToString(guid)) + u"'),");
        return;
      }
      case Flat::kString:
        lines_.Add(head + u"'" + EscapeSingleQuoted(Flat::Utf8ToString(bytes, size)) + u"'),");
        return;
      case Flat::kError:
        WriteError(depth, head, reinterpret_cast<const uint8_t*>(data), size);
        return;
      case Flat::kArray:
        if (type == Flat::kArray) {
          WriteArray(depth, head, reinterpret_cast<const uint8_t*>(data), size);
          return;
        }
        break;
      case Flat::kComplexTrait: {
        std::unique_ptr<Por::Construction::Unit> unit =
            Por::Util::ReadBinaryData(reinterpret_cast<const uint8_t*>(data), size, factory_);
        lines_.Add(p1 + u"('" + predicate + u"', '" + name + u"',");
        Convert(*unit, depth.Nested(u"),"));
        return;
      }
      case Flat::kItemArray:
        lines_.Add(head + u"[]),");
        return;
      default:
        break;
    }
    throw Common::Error::CreateWithText(
        VELRUN_TAG(2), kErrorFlatType,
        FormatMessage(Common::Msg::PyUnsupportedFlatType, {Common::WidenBytes(Common::SignedDecimalText(type))}));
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
    std::unique_ptr<Por::Construction::Unit> array = Por::Util::ReadBinaryData(data, size, factory_);
    const uint32_t count = Por::Util::GetArraySize(*array);
    if (count == 0) {
      lines_.Add(head + u"[]),");
      return;
    }
    lines_.Add(head + u"[");
    const Depth elements = depth.Nested(u",");
    const Text prefix = Indentation(elements, 0);
    for (uint32_t i = 0; i < count; ++i) {
      lines_.Add(prefix + u"#" + Common::DecimalWText(i));
      Convert(*Por::Util::GetArrayElement(*array, i), elements);
    }
    const Text p1 = Indentation(depth, 1);
    lines_.Add(p1 + u"###");
    lines_.Add(p1 + u"]),");
  }

  const TextFormatOptions& options_;
  FlatFactory& flat_;
  Por::Construction::UnitFactory& factory_;
  Lines& lines_;
};

}  // namespace

Common::WString RenderFlatText(const Por::View::Unit& unit, const TextFormatOptions& options, FlatFactory& flat,
                               Por::Construction::UnitFactory& factory) {
  Lines lines;
  Renderer(options, flat, factory, lines).Convert(unit, Depth());
  return lines.Take();
}

Common::WString RenderFlatTextOrNull(const Por::View::Unit* unit, const TextFormatOptions& options, FlatFactory& flat,
                                     Por::Construction::UnitFactory& factory) {
  if (unit == nullptr) return u"<NULL>";
  return RenderFlatText(*unit, options, flat, factory);
}

}  // namespace PyBind
