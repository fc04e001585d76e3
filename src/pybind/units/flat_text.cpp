#include "pybind/units/flat_text.h"

#include <Python.h>

#include "por/flat/flat_text.h"
#include "por/flat/tuple.h"
#include "pybind/runtime/conversions.h"

namespace PyBind {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("pybind/units/flat_text.cpp");

namespace bp = boost::python;
namespace Flat = Por::Flat;

// The tuples and type names of the runtime's flat factory.
class FactorySource final : public Flat::FlatTextSource {
 public:
  explicit FactorySource(FlatFactory& flat) : flat_(flat) {}

  const std::string& TypeName(int type) override { return flat_.NameById(type); }

  void ForEachTuple(const Por::View::Unit& unit, const TupleCallback& each) override {
    Consumer consumer(each);
    flat_.Flatten(unit, consumer);
  }

 private:
  class Consumer final : public FlatConsumer {
   public:
    explicit Consumer(const TupleCallback& each) : each_(each) {}
    bool Consume(const Flat::Tuple& tuple, FlatContext& context) override {
      struct Visitor final : Flat::NullTupleVisitor {
        Visitor(const TupleCallback& e, FlatContext& c) : each(e), context(c) {}
        void Predicate(const Flat::TuplePredicate& p) override { predicate = &context.InternPredicate(p); }
        void Value(int type, const void* data, size_t size) override { each(*predicate, type, data, size); }
        const TupleCallback& each;
        FlatContext& context;
        const std::string* predicate = nullptr;
      } visitor(each_, context);
      tuple.Accept(visitor);
      return false;
    }

   private:
    const TupleCallback& each_;
  };

  FlatFactory& flat_;
};

}  // namespace

Common::WString RenderFlatText(const Por::View::Unit& unit, const TextFormatOptions& options, FlatFactory& flat,
                               Por::Construction::UnitFactory& factory) {
  Flat::FlatTextOptions text;
  text.align = options.align;
  text.indent = options.indent;
  if (!options.filter.is_none()) {
    // The filter's Python exception leaves as boost::python::error_already_set.
    text.filter = [&options](const std::string& predicate, uint32_t level) {
      bp::object name(bp::handle<>(
          PyUnicode_DecodeLatin1(predicate.data(), static_cast<Py_ssize_t>(predicate.size()), nullptr)));
      return ExtractOrThrow<bool>(VELRUN_TAG(1), options.filter(name, level));
    };
  }
  FactorySource source(flat);
  return Flat::RenderFlatText(unit, text, source, factory);
}

Common::WString RenderFlatTextOrNull(const Por::View::Unit* unit, const TextFormatOptions& options, FlatFactory& flat,
                                     Por::Construction::UnitFactory& factory) {
  if (unit == nullptr) return u"<NULL>";
  return RenderFlatText(*unit, options, flat, factory);
}

}  // namespace PyBind
