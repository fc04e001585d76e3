#include "binding/type_metas.h"

namespace Tol {

void MakeTypeTraits(const Common::WString& type_name, Serialization::TraitList& out) {
  out = std::make_shared<std::vector<Serialization::MetaInfoTrait>>();
  out->push_back({"Is", "StringValue", type_name});
}

void MakeActivityTimePeriodTraitMap(Serialization::TraitMap& out) {
  for (const char* field : {"CreationTime", "StartTime", "FinishTime"}) {
    Serialization::TraitList& traits = out[field];
    traits = std::make_shared<std::vector<Serialization::MetaInfoTrait>>();
    traits->push_back({"Measure", "StringValue", u"seconds"});
  }
}

}  // namespace Tol
