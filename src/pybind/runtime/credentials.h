// velrun.common.Credentials and obscure: a user name and password that scripts give in clear or in
// the obscured form, and never read back in clear (the properties give the obscured forms).
#ifndef VELRUN_PYBIND_RUNTIME_CREDENTIALS_H_
#define VELRUN_PYBIND_RUNTIME_CREDENTIALS_H_

#include <boost/python/object.hpp>

#include "common/types.h"
#include "pybind/runtime/namespaces.h"

namespace PyBind {

// Both texts in clear.
struct Credentials {
  Common::WString user_name;
  Common::WString password;
};

// Option bits of the constructor.
enum CredentialsOptions : uint32_t {
  kCredentialsPlain = 0,
  kCredentialsUserNameObscured = 1,
  kCredentialsPasswordObscured = 2,
  kCredentialsObscured = 3,
  kCredentialsEnableEmpty = 4,
};

// The credentials a binding is given: a tuple as the constructor's arguments (user_name, password,
// options), or a Credentials object. Errors are the constructor's (0x01FA000A with the cause), or
// the conversion error for any other object.
Credentials ToCredentials(const boost::python::object& value);

// Registers Credentials and obscure in the common scope.
void RegisterCredentials(ScopeClass<ScopeCommon>& common);

}  // namespace PyBind

#endif  // VELRUN_PYBIND_RUNTIME_CREDENTIALS_H_
