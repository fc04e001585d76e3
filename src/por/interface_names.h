// The names the remote-interface records and their neighbours share: the entries of a polymorph
// record, the parameters and session objects of a logon session, and the type marks of records. One
// copy each, made on first use and read-only after; readers on any thread take no lock. The name
// keys of the Dml request layer live with it (dml/channel_keys.h and its readers).
#ifndef VELRUN_POR_INTERFACE_NAMES_H_
#define VELRUN_POR_INTERFACE_NAMES_H_

#include "common/types.h"
#include "serialization/serializer.h"

namespace Por {
namespace InterfaceNames {

// A field entry of a polymorph record: version 0, no traits, read in any order.
inline const ::Serialization::EntryInfo& ClassIdEntry() {
  static const ::Serialization::EntryInfo entry("ClassID");
  return entry;
}
inline const ::Serialization::EntryInfo& ObjectEntry() {
  static const ::Serialization::EntryInfo entry("Object");
  return entry;
}

// The operational-context parameter naming a logon session, and the session's tenant property.
inline constexpr char kLogonSessionId[] = "LogonSessionID";
inline constexpr char kTenantId[] = "TenantID";
// The session objects holding a logon's credentials and its tenant node.
inline constexpr char kLogonSession[] = "LogonSession";
inline constexpr char kLogonTenant[] = "LogonTenant";

// Wide names, each the narrow literal widened character by character.
#define VELRUN_INTERFACE_WIDE_NAME(Function, literal)           \
  inline const Common::WString& Function() {                    \
    static const Common::WString name = Common::WidenBytes(literal); \
    return name;                                                \
  }
VELRUN_INTERFACE_WIDE_NAME(Registry, "Registry")
VELRUN_INTERFACE_WIDE_NAME(PlainActivity, "Tol::History::Plain::Activity")
VELRUN_INTERFACE_WIDE_NAME(CoreProgress, "Core::Progress")
VELRUN_INTERFACE_WIDE_NAME(ActivityOrigin, "Tol::ActivityOrigin")
VELRUN_INTERFACE_WIDE_NAME(CoreUser, "Core::User")
VELRUN_INTERFACE_WIDE_NAME(ActivityTimePeriod, "Tol::ActivityTimePeriod")
// Kept for the peers and stored records that carry them; nothing here reads them yet.
VELRUN_INTERFACE_WIDE_NAME(Replicated, "Replicated")
VELRUN_INTERFACE_WIDE_NAME(Business, "Business")
VELRUN_INTERFACE_WIDE_NAME(Infrastructural, "Infrastructural")
VELRUN_INTERFACE_WIDE_NAME(System, "System")
VELRUN_INTERFACE_WIDE_NAME(StringMap, "StringMap")
VELRUN_INTERFACE_WIDE_NAME(LegacyActivityGuid, "316E1DFB-0850-4BF9-91EB-6B80D368C870")
VELRUN_INTERFACE_WIDE_NAME(LegacyActivity, "LegacyActivity")
VELRUN_INTERFACE_WIDE_NAME(UnitedCompletionResult, "UnitedCompletionResult")
VELRUN_INTERFACE_WIDE_NAME(TrueText, "true")
VELRUN_INTERFACE_WIDE_NAME(TrueDigit, "1")
VELRUN_INTERFACE_WIDE_NAME(FalseText, "false")
VELRUN_INTERFACE_WIDE_NAME(FalseDigit, "0")
#undef VELRUN_INTERFACE_WIDE_NAME

}  // namespace InterfaceNames
}  // namespace Por

#endif  // VELRUN_POR_INTERFACE_NAMES_H_
