// The object of about 200 values that the tuple benchmarks share: 40 records of 4 mixed scalars
// with a flag trait each, a Searchable list of 20 numbers and a root trait. Record 7's id is
// `changed`, so two objects differ in one property.
#ifndef VELRUN_BENCH_BENCH_OBJECTS_H_
#define VELRUN_BENCH_BENCH_OBJECTS_H_

#include <memory>
#include <string>

#include "por/in_memory_unit_factory.h"
#include "por/util/arrays.h"
#include "por/util/properties.h"
#include "por/util/traits.h"

namespace VelrunBench {

inline std::unique_ptr<Por::Construction::Unit> MakeTupleObject(uint32_t changed) {
  Por::Construction::InMemoryUnitFactory& f = *Por::Construction::InMemoryUnitFactory::Instance();
  std::unique_ptr<Por::Construction::Unit> root = f.CreateComposite();
  for (uint32_t i = 0; i < 40; ++i) {
    std::unique_ptr<Por::Construction::Unit> record = f.CreateComposite();
    Por::Util::AddProperty(*record, "id", f.CreateDWord(i == 7 ? changed : i), f);
    Por::Util::AddProperty(*record, "name", f.CreateString(u"record name " + Common::WidenBytes(std::to_string(i))), f);
    Por::Util::AddProperty(*record, "ratio", f.CreateDouble(i / 3.0), f);
    Por::Util::AddProperty(*record, "active", f.CreateBoolean(i % 2 == 0), f);
    Por::Util::AddFlagTrait(*record, "Checked", f);
    Por::Util::AddProperty(*root, Por::NameRef("record" + std::to_string(i)), std::move(record), f);
  }
  std::unique_ptr<Por::Construction::Unit> list = f.CreateArray();
  for (uint32_t i = 0; i < 20; ++i) Por::Util::AppendArrayElement(*list, f.CreateQWord(i * 1000));
  Por::Util::AddFlagTrait(*list, "Searchable", f);
  Por::Util::AddProperty(*root, "list", std::move(list), f);
  Por::Util::AddTrait(*root, "Is", f.CreateString(u"Bench::Object"), f);
  return root;
}

}  // namespace VelrunBench

#endif  // VELRUN_BENCH_BENCH_OBJECTS_H_
