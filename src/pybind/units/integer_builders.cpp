#include "pybind/units/integer_builders.h"

#include "pybind/runtime/conversions.h"

namespace PyBind {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("pybind/units/integer_builders.cpp");

template <class T>
class IntegerUnitBuilderOf final : public IntegerUnitBuilder {
 public:
  using Create = std::unique_ptr<Por::Construction::Unit> (Por::Construction::UnitFactory::*)(T);

  IntegerUnitBuilderOf(Por::Construction::UnitFactory& factory, Create create, Common::LineTag tag)
      : factory_(factory), create_(create), tag_(tag) {}

  std::unique_ptr<Por::Construction::Unit> Build(const boost::python::object& value) override {
    return Build(value, factory_);
  }
  std::unique_ptr<Por::Construction::Unit> Build(const boost::python::object& value,
                                                 Por::Construction::UnitFactory& factory) override {
    return (factory.*create_)(ExtractOrThrow<T>(tag_, value));
  }

 private:
  Por::Construction::UnitFactory& factory_;
  Create create_;
  Common::LineTag tag_;
};

using ByteUnitBuilder = IntegerUnitBuilderOf<uint8_t>;
using SByteUnitBuilder = IntegerUnitBuilderOf<int8_t>;
using WordUnitBuilder = IntegerUnitBuilderOf<uint16_t>;
using SWordUnitBuilder = IntegerUnitBuilderOf<int16_t>;
using DWordUnitBuilder = IntegerUnitBuilderOf<uint32_t>;
using SDWordUnitBuilder = IntegerUnitBuilderOf<int32_t>;
using QWordUnitBuilder = IntegerUnitBuilderOf<uint64_t>;
using SQWordUnitBuilder = IntegerUnitBuilderOf<int64_t>;

}  // namespace

void FillIntegerBuilders(std::map<int32_t, std::shared_ptr<IntegerUnitBuilder>>& table,
                         Por::Construction::UnitFactory& f) {
  using F = Por::Construction::UnitFactory;
  for (int32_t first : {int32_t{kFlatByte}, int32_t{kFlatItemByte}}) {
    table[first + 0] = std::make_shared<ByteUnitBuilder>(f, &F::CreateByte, VELRUN_TAG(1));
    table[first + 1] = std::make_shared<SByteUnitBuilder>(f, &F::CreateSByte, VELRUN_TAG(2));
    table[first + 2] = std::make_shared<WordUnitBuilder>(f, &F::CreateWord, VELRUN_TAG(3));
    table[first + 3] = std::make_shared<SWordUnitBuilder>(f, &F::CreateSWord, VELRUN_TAG(4));
    table[first + 4] = std::make_shared<DWordUnitBuilder>(f, &F::CreateDWord, VELRUN_TAG(5));
    table[first + 5] = std::make_shared<SDWordUnitBuilder>(f, &F::CreateSDWord, VELRUN_TAG(6));
    table[first + 6] = std::make_shared<QWordUnitBuilder>(f, &F::CreateQWord, VELRUN_TAG(7));
    table[first + 7] = std::make_shared<SQWordUnitBuilder>(f, &F::CreateSQWord, VELRUN_TAG(8));
  }
}

}  // namespace PyBind
