#include "tol/history/environment.h"

namespace Tol {
namespace History {
namespace Plain {
namespace {

using Impl::Declared;
using Impl::Default;

const Common::WString kActivityEnvironmentType(u"Tol::History::Plain::ActivityEnvironment");
const Common::WString kTaskExecutionEnvironmentType(u"Tol::History::Plain::TaskExecutionEnvironment");
const Common::WString kInstanceEnvironmentType(u"Tol::History::Plain::InstanceEnvironment");
const Common::WString kMachineDetailsType(u"Tol::History::Plain::MachineDetails");
const Common::WString kEntityDetailsType(u"Tol::History::Plain::EntityDetails");

const Declared kTaskExecutionEnvironmentProperties[] = {
    {"TaskId", Default::kGuid, Impl::kForeignKey},
    {"TaskName", Default::kString},
};

const Declared kInstanceEnvironmentProperties[] = {
    {"InstanceID", Default::kGuid, Impl::kForeignKey | Impl::kInstance},
    {"InstanceName", Default::kString},
};

const Declared kMachineDetailsProperties[] = {
    {"MachineName", Default::kString},
    {"MachineAvailability", Default::kDWord},
};

const Declared kEntityDetailsProperties[] = {
    {"ManagedEntity", Default::kString},
    {"ManagedEntityType", Default::kDWord},
};

}  // namespace

const Common::WString& ActivityEnvironment::TypeName() { return kActivityEnvironmentType; }

Por::Util::BuilderCursor ActivityEnvironment::Describe(Por::Util::BuilderCursor cursor) {
  return Impl::Mark(cursor, kActivityEnvironmentType);
}

const Common::WString& TaskExecutionEnvironment::TypeName() { return kTaskExecutionEnvironmentType; }

Por::Util::BuilderCursor TaskExecutionEnvironment::Describe(Por::Util::BuilderCursor cursor) {
  cursor.ApplySchema(&ActivityEnvironment::Describe);
  return Impl::Declare(Impl::Mark(cursor, kTaskExecutionEnvironmentType), kTaskExecutionEnvironmentProperties);
}

const Common::WString& InstanceEnvironment::TypeName() { return kInstanceEnvironmentType; }

Por::Util::BuilderCursor InstanceEnvironment::Describe(Por::Util::BuilderCursor cursor) {
  cursor.ApplySchema(&ActivityEnvironment::Describe);
  return Impl::Declare(Impl::Mark(cursor, kInstanceEnvironmentType), kInstanceEnvironmentProperties);
}

const Common::WString& MachineDetails::TypeName() { return kMachineDetailsType; }

Por::Util::BuilderCursor MachineDetails::Describe(Por::Util::BuilderCursor cursor) {
  cursor.ApplySchema(&ActivityEnvironment::Describe);
  return Impl::Declare(Impl::Mark(cursor, kMachineDetailsType), kMachineDetailsProperties);
}

const Common::WString& EntityDetails::TypeName() { return kEntityDetailsType; }

Por::Util::BuilderCursor EntityDetails::Describe(Por::Util::BuilderCursor cursor) {
  cursor.ApplySchema(&MachineDetails::Describe);
  return Impl::Declare(Impl::Mark(cursor, kEntityDetailsType), kEntityDetailsProperties);
}

}  // namespace Plain
}  // namespace History
}  // namespace Tol
