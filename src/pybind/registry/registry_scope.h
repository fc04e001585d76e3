// The scope "registry": the hives as trees of Python objects. open_system_hive gives a Branch;
// a branch has a name, a view of its subkeys (Key objects, branches too) and a view of its values
// (Value objects). A tree opened read-only creates nothing and changes nothing.
//
// Everything runs on the calling thread with the interpreter lock held.
#ifndef VELRUN_PYBIND_REGISTRY_REGISTRY_SCOPE_H_
#define VELRUN_PYBIND_REGISTRY_REGISTRY_SCOPE_H_

namespace PyBind {

// Fills the scope "registry". Runs once at import, second after the common scope; throws
// Common::Error.
void RegisterRegistryScope();

}  // namespace PyBind

#endif  // VELRUN_PYBIND_REGISTRY_REGISTRY_SCOPE_H_
