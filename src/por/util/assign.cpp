#include "por/util/assign.h"

#include <memory>
#include <vector>

#include "por/module_error.h"
#include "por/util/copy_unit.h"
#include "por/util/unit_compare.h"
#include "por/util/value_access.h"
#include "por/value_type_index.h"
#include "por/visitors.h"

namespace Por {
namespace Util {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("por/util/assign.cpp");

struct CompositeFinder {
  Modification::CompositeValue* composite = nullptr;
  void operator()(Modification::CompositeValue& value) { composite = &value; }
  template <class V>
  void operator()(V&) {}
};

Modification::CompositeValue* FindModificationComposite(Modification::Unit& unit) {
  CompositeFinder finder;
  Modification::Detail::UnitVisitorAdaptor<CompositeFinder> adaptor(&finder);
  unit.Accept(adaptor);
  return finder.composite;
}

// Calls `f` with the destination property of each source property's name, in the source's order.
template <class F>
void ForEachPropertyPair(Modification::CompositeValue& destination, const View::CompositeValue& source, F f) {
  auto each = MakeProcessor<const View::Property>([&](const View::Property& source_property) {
    auto pair = MakeProcessor<Modification::Property>([&](Modification::Property& destination_property) {
      f(destination_property.GetUnit(), source_property.GetUnit());
      return true;
    });
    if (!destination.Find(source_property.GetName(), pair)) {
      ThrowModuleError(VELRUN_TAG(1), ErrorCode::kAssignProperties, Common::Msg::PorAssignProperties);
    }
    return false;
  });
  source.ForEach(each);
}

// The perform walk's value cells, for (destination value, source value) of one type.
class AssignOp {
 public:
  explicit AssignOp(Construction::UnitFactory& factory) : factory_(factory) {}

  template <class D, class S>
  void operator()(D&, const S&) {
    // Different types: ruled out by the check that ran first.
    ThrowModuleError(VELRUN_TAG(2), ErrorCode::kAssignTypes, Common::Msg::PorAssignTypes);
  }
  void operator()(Modification::NilValue&, const View::NilValue&) {}
  template <class T>
  void operator()(Modification::ScalarValue<T>& destination, const View::ScalarValue<T>& source) {
    destination.Set(source.Get());
  }
  template <class T>
  void operator()(Modification::ComplexValue<T>& destination, const View::ComplexValue<T>& source) {
    destination.Set(source.Get());
  }
  void operator()(Modification::ArrayValue& destination, const View::ArrayValue& source) {
    // The elements are copied before the destination is cleared: the source may be the destination
    // itself or lie inside it (a unit assigned to itself kept no element).
    std::vector<std::unique_ptr<Construction::Unit>> copies;
    copies.reserve(source.GetSize());
    auto each = MakeProcessor<const View::Unit>([&](const View::Unit& element) {
      copies.push_back(CopyUnit(element, factory_));
      return false;
    });
    source.ForEach(each);
    destination.Clear();
    // An in-memory array takes the copy itself; any other is handed a copy to copy again.
    auto* construction = dynamic_cast<Construction::ArrayValue*>(&destination);
    for (std::unique_ptr<Construction::Unit>& copy : copies) {
      if (construction != nullptr) {
        construction->PushBack(std::move(copy));
      } else {
        destination.PushBack(std::unique_ptr<Modification::Unit>(std::move(copy)));
      }
    }
  }
  void operator()(Modification::CompositeValue& destination, const View::CompositeValue& source);

 private:
  Construction::UnitFactory& factory_;
};

template <class D>
class SourceResolver final : public View::UnitReader {
 public:
  SourceResolver(D& destination, AssignOp& op) : destination_(destination), op_(op) {}
#define VELRUN_POR_VISIT(name, cls, index) \
  void Visit##name(const View::cls& source) override { op_(destination_, source); }
  VELRUN_POR_VALUE_CLASSES(VELRUN_POR_VISIT)
#undef VELRUN_POR_VISIT

 private:
  D& destination_;
  AssignOp& op_;
};

struct DestinationResolver {
  const View::Unit* source;
  AssignOp* op;
  template <class D>
  void operator()(D& destination_value) {
    SourceResolver<D> resolver(destination_value, *op);
    source->Accept(resolver);
  }
};

// Assigns without checking again.
void Assign(Modification::Unit& destination, const View::Unit& source, AssignOp& op) {
  DestinationResolver resolver{&source, &op};
  Modification::Detail::UnitVisitorAdaptor<DestinationResolver> adaptor(&resolver);
  destination.Accept(adaptor);
}

void AssignOp::operator()(Modification::CompositeValue& destination, const View::CompositeValue& source) {
  ForEachPropertyPair(destination, source, [&](Modification::Unit& d, const View::Unit& s) { Assign(d, s, *this); });
}

}  // namespace

void CheckAssign(Modification::Unit& destination, const View::Unit& source) {
  if (!TraitsIncluded(source, destination)) {
    ThrowModuleError(VELRUN_TAG(3), ErrorCode::kAssignTraits, Common::Msg::PorAssignTraits);
  }
  int type = GetValueTypeIndex(destination);
  if (type != GetValueTypeIndex(source)) {
    ThrowModuleError(VELRUN_TAG(4), ErrorCode::kAssignTypes, Common::Msg::PorAssignTypes);
  }
  if (type == Type::kComposite) {
    Modification::CompositeValue& composite = *FindModificationComposite(destination);
    WithComposite(source, [&](const View::CompositeValue& value) {
      ForEachPropertyPair(composite, value, [](Modification::Unit& d, const View::Unit& s) { CheckAssign(d, s); });
    });
  }
}

void PerformAssign(Modification::Unit& destination, const View::Unit& source, Construction::UnitFactory& factory) {
  CheckAssign(destination, source);
  AssignOp op(factory);
  Assign(destination, source, op);
}

}  // namespace Util
}  // namespace Por
