// What the tuple benchmarks share: their object of about 200 values, and the flat form's rows kept
// as a tuple store keeps them.
#ifndef VELRUN_BENCH_BENCH_OBJECTS_H_
#define VELRUN_BENCH_BENCH_OBJECTS_H_

#include <memory>
#include <string>
#include <vector>

#include "por/flat/predicate_dictionary.h"
#include "por/flat/tuple.h"
#include "por/in_memory_unit_factory.h"
#include "por/util/arrays.h"
#include "por/util/properties.h"
#include "por/util/traits.h"

namespace VelrunBench {

// 40 records of 4 mixed scalars with a flag trait each, a Searchable list of 20 numbers and a root
// trait. Record 7's id is `changed`, so two objects differ in one property.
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

class FlatRows final : public Por::Flat::NullTupleProcessor, public Por::Flat::TupleCollection {
 public:
  explicit FlatRows(Por::Flat::PredicateDictionary& dictionary) : dictionary_(dictionary) {}
  bool Process(const Por::Flat::Tuple& tuple) override {
    rows_.push_back(Por::Flat::CloneTuple(tuple, dictionary_));
    return false;
  }
  bool ForEach(Por::Flat::TupleProcessor& processor) override {
    for (const auto& row : rows_) {
      if (processor.Process(*row)) return true;
    }
    processor.Finish();
    return false;
  }
  size_t size() const { return rows_.size(); }

 private:
  Por::Flat::PredicateDictionary& dictionary_;
  std::vector<std::unique_ptr<Por::Flat::TupleHolder>> rows_;
};

}  // namespace VelrunBench

#endif  // VELRUN_BENCH_BENCH_OBJECTS_H_
