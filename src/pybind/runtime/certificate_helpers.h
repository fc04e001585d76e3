// The common scope's certificate helpers: create_ssl_certificate (a self-signed certificate and its
// key in a PEM file of mode 0600), create_ssl_certificate_request (a key pair and a request) and
// dump_ssl_certificate (DER to PEM).
#ifndef VELRUN_PYBIND_RUNTIME_CERTIFICATE_HELPERS_H_
#define VELRUN_PYBIND_RUNTIME_CERTIFICATE_HELPERS_H_

#include <cstdint>

#include "common/types.h"
#include "pybind/runtime/namespaces.h"

namespace PyBind {

// Writes the key and a self-signed certificate for `host_name` to `path` (created or truncated,
// mode 0600 also when it existed).
void WriteSelfSignedCertificate(const Common::WString& path, const Common::WString& host_name, uint32_t days);

void RegisterCertificateHelpers(ScopeClass<ScopeCommon>& common);

}  // namespace PyBind

#endif  // VELRUN_PYBIND_RUNTIME_CERTIFICATE_HELPERS_H_
