// Certificate stores as directories: $VELRUN_CERT_DIR/<location>/<store>/ holds one PEM file per
// certificate ("<THUMBPRINT>.pem", mode 0644) and, for a certificate with a private key, the key
// beside it ("<THUMBPRINT>.key", mode 0600). Without VELRUN_CERT_DIR the root is
// $XDG_CONFIG_HOME/velrun/certificates, else ~/.config/velrun/certificates. Stores keep the URIs
// store:///<location>?<store>; locations are CU, CS, LM, LMGP, CUGP, SVCS, USRS and LME
// (case-sensitive).
#ifndef VELRUN_NETWORK_CERTIFICATE_STORE_H_
#define VELRUN_NETWORK_CERTIFICATE_STORE_H_

#include <openssl/x509.h>

#include <memory>
#include <string>
#include <vector>

#include "network/certificate.h"
#include "network/openssl_certificate.h"

namespace Network {

// The root of the stores; empty when neither the setting nor a home folder names one.
std::string CertificateStoreRoot();

// Opens the store that `uri` names (its fragment ignored): 0x30002 for an unknown location,
// 0x303E9 when the store's directory cannot be read.
std::unique_ptr<CertificateFolder> OpenCertificateStore(const Uri& uri, bool read_only);

// A new X509 store of the certificates of every Root store and the system's CAs; null without memory.
X509_STORE* NewTrustedRootStore();

// The same store, shared (a new reference for the caller to free); made again when a Root
// directory or the root changed since.
X509_STORE* SharedTrustedRootStore();

// The OpenSSL verification result of `certificate` against the certificates of every Root store
// and the system's CAs, with `untrusted` as intermediates (may be null). `chain` (may be null)
// receives the chain the verification built, the certificate first, as far as it got.
int VerifyAgainstTrustedRoots(X509* certificate, STACK_OF(X509)* untrusted, std::vector<X509Ptr>* chain = nullptr);

}  // namespace Network

#endif  // VELRUN_NETWORK_CERTIFICATE_STORE_H_
