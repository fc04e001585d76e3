// The services a Dml client works with, carried by value into the steps made over them. Pointers
// are not owned; an accessor of a missing service throws 0xFC0031 "DML: Unproper use.".
#ifndef VELRUN_DML_CLIENT_ACTIONS_SERVICE_HOLDER_H_
#define VELRUN_DML_CLIENT_ACTIONS_SERVICE_HOLDER_H_

#include "dml/post_office.h"
#include "por/unit_factory.h"

namespace Dml {

class ServiceHolder {
 public:
  ServiceHolder(PostOffice* post_office, ObjectRegistry* registry, Por::Construction::UnitFactory* unit_factory)
      : post_office_(post_office), registry_(registry), unit_factory_(unit_factory) {}

  PostOffice& GetPostOffice(Common::LineTag tag) const;
  ObjectRegistry& GetObjectRegistry(Common::LineTag tag) const;
  Por::Construction::UnitFactory& GetUnitFactory(Common::LineTag tag) const;

 private:
  PostOffice* post_office_;
  ObjectRegistry* registry_;
  Por::Construction::UnitFactory* unit_factory_;
};

// 0xFC0031 "DML: Unproper use."
Common::Error MakeUnproperUseError(Common::LineTag tag);

}  // namespace Dml

#endif  // VELRUN_DML_CLIENT_ACTIONS_SERVICE_HOLDER_H_
