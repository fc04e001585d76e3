#include "por/util/copy_unit.h"

#include "por/in_memory_copy.h"
#include "por/in_memory_unit_factory.h"
#include "por/module_error.h"
#include "por/visitors.h"

namespace Por {
namespace Util {
namespace {

// Creates the copy of one value (the value copier of the unit copier).
class ValueCopyOp {
 public:
  explicit ValueCopyOp(Construction::UnitFactory& factory) : factory_(factory) {}

  void operator()(const View::NilValue&) { result_ = factory_.CreateNil(); }
#define VELRUN_POR_COPY_SCALAR(name, type, index) \
  void operator()(const View::ScalarValue<type>& value) { result_ = factory_.Create##name(value.Get()); }
  VELRUN_POR_SCALAR_TYPES(VELRUN_POR_COPY_SCALAR)
#undef VELRUN_POR_COPY_SCALAR
#define VELRUN_POR_COPY_COMPLEX(name, type, index) \
  void operator()(const View::ComplexValue<type>& value) { result_ = factory_.Create##name(value.Get()); }
  VELRUN_POR_COMPLEX_TYPES(VELRUN_POR_COPY_COMPLEX)
#undef VELRUN_POR_COPY_COMPLEX
  void operator()(const View::ArrayValue& value) { result_ = CopyArrayValue(value, factory_); }
  void operator()(const View::CompositeValue& value) { result_ = CopyCompositeValue(value, factory_); }

  std::unique_ptr<Construction::Unit> TakeResult() { return std::move(result_); }

 private:
  Construction::UnitFactory& factory_;
  std::unique_ptr<Construction::Unit> result_;
};

class ArrayValueFitter final : public ItemProcessor<const View::Unit> {
 public:
  ArrayValueFitter(Construction::UnitFactory& factory, Construction::ArrayValue& destination)
      : factory_(factory), destination_(destination) {}
  bool Process(const View::Unit& element) override {
    destination_.PushBack(CopyUnit(element, factory_));
    return false;
  }

 private:
  Construction::UnitFactory& factory_;
  Construction::ArrayValue& destination_;
};

class CompositeValueFitter final : public ItemProcessor<const View::Property> {
 public:
  CompositeValueFitter(Construction::UnitFactory& factory, Construction::CompositeValue& destination)
      : factory_(factory), destination_(destination) {}
  bool Process(const View::Property& property) override {
    destination_.Set(factory_.CreateProperty(property.GetName(), CopyUnit(property.GetUnit(), factory_)));
    return false;
  }

 private:
  Construction::UnitFactory& factory_;
  Construction::CompositeValue& destination_;
};

class TraitsFitter final : public ItemProcessor<const View::Trait> {
 public:
  TraitsFitter(Construction::UnitFactory& factory, Construction::Traits& destination)
      : factory_(factory), destination_(destination) {}
  bool Process(const View::Trait& trait) override {
    destination_.Add(factory_.CreateTrait(trait.GetName(), CopyUnit(trait.GetValue(), factory_)));
    return false;
  }

 private:
  Construction::UnitFactory& factory_;
  Construction::Traits& destination_;
};

// Fills the value of a freshly made array or composite unit.
class ArrayFiller final : public Construction::ArrayVisitor {
 public:
  ArrayFiller(const View::ArrayValue& source, Construction::UnitFactory& factory)
      : source_(source), factory_(factory) {}
  void VisitArray(Construction::ArrayValue& destination) override {
    ArrayValueFitter fitter(factory_, destination);
    source_.ForEach(fitter);
  }

 private:
  const View::ArrayValue& source_;
  Construction::UnitFactory& factory_;
};

class CompositeFiller final : public Construction::CompositeVisitor {
 public:
  CompositeFiller(const View::CompositeValue& source, Construction::UnitFactory& factory)
      : source_(source), factory_(factory) {}
  void VisitComposite(Construction::CompositeValue& destination) override {
    CompositeValueFitter fitter(factory_, destination);
    source_.ForEach(fitter);
  }

 private:
  const View::CompositeValue& source_;
  Construction::UnitFactory& factory_;
};

// In-memory copies are built in place (por/in_memory_copy.h).
bool InMemory(const Construction::UnitFactory& factory) {
  return dynamic_cast<const Construction::InMemoryUnitFactory*>(&factory) != nullptr;
}

}  // namespace

std::unique_ptr<Construction::Unit> CopyUnitValue(const View::Unit& source, Construction::UnitFactory& factory) {
  if (InMemory(factory)) return CopyToMemory(source, false);
  ValueCopyOp op(factory);
  View::Detail::UnitVisitorAdaptor<ValueCopyOp> copier(&op);
  source.Accept(copier);
  std::unique_ptr<Construction::Unit> copy = op.TakeResult();
  if (copy == nullptr) ThrowUnexpectedValueType();  // a unit whose Accept visited nothing
  return copy;
}

std::unique_ptr<Construction::Unit> CopyUnit(const View::Unit& source, Construction::UnitFactory& factory) {
  if (InMemory(factory)) return CopyToMemory(source);
  std::unique_ptr<Construction::Unit> copy = CopyUnitValue(source, factory);
  CopyTraitsTo(source.GetTraits(), copy->GetTraits(), factory);
  return copy;
}

std::shared_ptr<Construction::Unit> CopyUnitShared(const View::Unit& source, Construction::UnitFactory& factory) {
  if (InMemory(factory)) return CopyToMemoryShared(source);
  return CopyUnit(source, factory);
}

std::unique_ptr<Construction::Unit> CopyArrayValue(const View::ArrayValue& source, Construction::UnitFactory& factory) {
  if (InMemory(factory)) return CopyArrayToMemory(source);
  std::unique_ptr<Construction::Unit> copy = factory.CreateArray();
  ArrayFiller filler(source, factory);
  copy->Accept(filler);
  return copy;
}

std::unique_ptr<Construction::Unit> CopyCompositeValue(const View::CompositeValue& source,
                                                       Construction::UnitFactory& factory) {
  if (InMemory(factory)) return CopyCompositeToMemory(source);
  std::unique_ptr<Construction::Unit> copy = factory.CreateComposite();
  CompositeFiller filler(source, factory);
  copy->Accept(filler);
  return copy;
}

void CopyTraitsTo(const View::Traits& source, Construction::Traits& destination, Construction::UnitFactory& factory) {
  TraitsFitter fitter(factory, destination);
  source.ForEach(fitter);
}

}  // namespace Util
}  // namespace Por
