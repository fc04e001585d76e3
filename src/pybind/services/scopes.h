// Registration of the service scopes "connectivity", "dml", "tol" and "qarn".
#ifndef VELRUN_PYBIND_SERVICES_SCOPES_H_
#define VELRUN_PYBIND_SERVICES_SCOPES_H_

namespace PyBind {

// Creates and registers runtime components 1, 2 and 4, in this order, then fills the scope.
// Throws Common::Error. Runs at import with the module as the current scope.
void RegisterConnectivityScope();
// Fills the scope "dml"; runs after the connectivity scope.
void RegisterDmlScope();
// Fills the scope "tol"; runs after the scope "dml".
void RegisterTolScope();
// Fills the scope "qarn"; runs after the scope "tol".
void RegisterQarnScope();

}  // namespace PyBind

#endif  // VELRUN_PYBIND_SERVICES_SCOPES_H_
