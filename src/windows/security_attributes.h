// The access-list builder, kernel-object access, network connections and the relogon package.
//
// Linux has no security descriptors on the objects the system creates with these (pipes become Unix
// sockets in a private directory, see the network transport): the builder keeps its entries as
// (SID text, access mask, inheritance) and builds no descriptor, so the transport can check peers
// against them. There are no mapped network drives and no relogon authentication package.
#ifndef VELRUN_WINDOWS_SECURITY_ATTRIBUTES_H_
#define VELRUN_WINDOWS_SECURITY_ATTRIBUTES_H_

#include <cstdint>
#include <vector>

#include "common/types.h"
#include "windows/sid.h"
#include "windows/win32_types.h"

namespace Windows {

class SecurityAttributes {
 public:
  // One entry of the list a builder is made from; the list ends with a null trustee. The trustee is
  // "!CurUser" (any case): the user of the effective token, or a SID text.
  struct Entry {
    const Common::WChar* trustee;
    DWORD access;
    DWORD inheritance;
  };
  // One entry of the built access list.
  struct AccessEntry {
    Common::WString sid;
    DWORD access;
    DWORD inheritance;
    bool operator==(const AccessEntry& other) const {
      return sid == other.sid && access == other.access && inheritance == other.inheritance;
    }
  };

  // On the 9x family, or with no first trustee, the builder stays empty without error. A trustee that
  // is not a SID text records ERROR_INVALID_PARAMETER and leaves the list empty.
  explicit SecurityAttributes(const Entry* entries);

  // Adds the other builder's entries; an entry replaces this builder's entries for the same SID.
  void MergeFrom(const SecurityAttributes& other);

  DWORD Error() const { return error_; }
  bool HasAccessList() const { return error_ == 0 && !entries_.empty(); }
  const std::vector<AccessEntry>& Entries() const { return entries_; }

  // The fields the record of the same name carries: its size on the platform it was made for, no
  // descriptor, handles not inherited.
  static constexpr DWORD kLength = 12;
  static constexpr BOOL kInheritHandle = kFalse;

 private:
  DWORD error_ = 0;
  std::vector<AccessEntry> entries_;
};

// Kernel objects carry no access lists here: ERROR_NOT_SUPPORTED.
DWORD GrantKernelObjectAccess(HANDLE handle, const void* sid, DWORD permissions, DWORD access_mode,
                              DWORD inheritance);

// Network connections (each call serialised by one process-wide lock). None exist and none can be
// added: adding answers ERROR_NOT_SUPPORTED, the universal name of a path ERROR_NOT_CONNECTED, and
// cancelling finds nothing to cancel.
struct NETRESOURCEW;
DWORD AddNetworkConnection(HWND owner, NETRESOURCEW* resource, const Common::WChar* password,
                           const Common::WChar* user, DWORD flags);
DWORD GetUniversalName(const Common::WChar* local_path, DWORD level, void* buffer, DWORD* size);
void CancelServerConnections(bool force, const Common::WChar* server);

// Always false, with ERROR_NOT_SUPPORTED as the last-error value.
bool IsRelogonPackageAvailable();

}  // namespace Windows

#endif  // VELRUN_WINDOWS_SECURITY_ATTRIBUTES_H_
