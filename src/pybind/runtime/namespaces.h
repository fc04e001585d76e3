// The ten scopes of the module: classes without constructors whose static members are the
// module's functions, constants and classes ("common", "registry", "fs", ...).
//
// Made once, on the importing thread, while the module is the current scope, so each becomes a
// module attribute at once. Used with the interpreter lock held.
#ifndef VELRUN_PYBIND_RUNTIME_NAMESPACES_H_
#define VELRUN_PYBIND_RUNTIME_NAMESPACES_H_

#include <boost/python/class.hpp>

#include "common/types.h"

namespace PyBind {

// The value types behind the scope classes; never instantiated.
struct ScopeCommon {};
struct ScopeRegistry {};
struct ScopeFileApi {};
struct ScopeTrace {};
struct ScopePlain {};
struct ScopeConnectivity {};
struct ScopeDml {};
struct ScopeTol {};
struct ScopeQarn {};
struct ScopeRemoting {};

template <class Scope>
using ScopeClass = boost::python::class_<Scope, boost::noncopyable>;

class NamespaceSelector {
 public:
  virtual ~NamespaceSelector() = default;
  virtual ScopeClass<ScopeCommon>& GetCommonScope() = 0;
  virtual ScopeClass<ScopeRegistry>& GetRegistryScope() = 0;
  virtual ScopeClass<ScopeFileApi>& GetFsScope() = 0;
  virtual ScopeClass<ScopeTrace>& GetTraceScope() = 0;
  virtual ScopeClass<ScopePlain>& GetPlainScope() = 0;
  virtual ScopeClass<ScopeConnectivity>& GetConnectivityScope() = 0;
  virtual ScopeClass<ScopeDml>& GetDmlScope() = 0;
  virtual ScopeClass<ScopeTol>& GetTolScope() = 0;
  virtual ScopeClass<ScopeQarn>& GetQarnScope() = 0;
  virtual ScopeClass<ScopeRemoting>& GetRemotingScope() = 0;
};

// Makes the ten scope classes in the current scope and holds them.
class NamespaceBinder final : public NamespaceSelector, public Common::NonCopyable {
 public:
  NamespaceBinder();
  // Drops the class references, remoting first. Only while the interpreter is alive.
  ~NamespaceBinder() override;

  ScopeClass<ScopeCommon>& GetCommonScope() override { return common_; }
  ScopeClass<ScopeRegistry>& GetRegistryScope() override { return registry_; }
  ScopeClass<ScopeFileApi>& GetFsScope() override { return fs_; }
  ScopeClass<ScopeTrace>& GetTraceScope() override { return trace_; }
  ScopeClass<ScopePlain>& GetPlainScope() override { return plain_; }
  ScopeClass<ScopeConnectivity>& GetConnectivityScope() override { return connectivity_; }
  ScopeClass<ScopeDml>& GetDmlScope() override { return dml_; }
  ScopeClass<ScopeTol>& GetTolScope() override { return tol_; }
  ScopeClass<ScopeQarn>& GetQarnScope() override { return qarn_; }
  ScopeClass<ScopeRemoting>& GetRemotingScope() override { return remoting_; }

 private:
  ScopeClass<ScopeCommon> common_;
  ScopeClass<ScopeRegistry> registry_;
  ScopeClass<ScopeFileApi> fs_;
  ScopeClass<ScopeTrace> trace_;
  ScopeClass<ScopePlain> plain_;
  ScopeClass<ScopeConnectivity> connectivity_;
  ScopeClass<ScopeDml> dml_;
  ScopeClass<ScopeTol> tol_;
  ScopeClass<ScopeQarn> qarn_;
  ScopeClass<ScopeRemoting> remoting_;
};

}  // namespace PyBind

#endif  // VELRUN_PYBIND_RUNTIME_NAMESPACES_H_
