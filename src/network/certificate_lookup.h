// Finding certificates by URI: store:///<location>?<store>[#<thumbprint>] names a directory store,
// file:///<path>[#<thumbprint>] (or a plain path) a PKCS #12 file, a DER or PKCS #7 file, a PEM
// file or a directory tree of PEM files. The thumbprint is 40 upper-case hexadecimal digits of
// the certificate's SHA-1.
#ifndef VELRUN_NETWORK_CERTIFICATE_LOOKUP_H_
#define VELRUN_NETWORK_CERTIFICATE_LOOKUP_H_

#include <memory>
#include <string>
#include <vector>

#include "common/error.h"
#include "network/certificate.h"

namespace Network {

// Supplies the password of a protected PKCS #12 file.
class PasswordSource {
 public:
  virtual ~PasswordSource() = default;
  // True when it filled `password`.
  virtual bool GetPassword(Common::WString& password) = 0;
};

// The certificate `uri` names: without fragment the first candidate, else the one whose URI is
// the whole text. 0x303F3 when there is none.
std::unique_ptr<CertificateObject> FindCertificate(const Uri* uri);

// Every candidate of `uri`, in order.
std::unique_ptr<CertIterator<CertificateObject>> OpenCertificates(const Uri* uri, PasswordSource* password);

// The readers of a "file" URI; the first two return their errors, the PEM reader raises them.
Common::Error OpenPfxFile(const Uri& uri, PasswordSource* password,
                          std::unique_ptr<CertIterator<CertificateObject>>& out);
// The certificates of a PKCS #12 blob, as OpenPfxFile gives them.
Common::Error ReadPfx(const Bytes& blob, const Uri& uri, PasswordSource* password,
                      std::unique_ptr<CertIterator<CertificateObject>>& out);
Common::Error OpenFileStore(const Uri& uri, std::unique_ptr<CertIterator<CertificateObject>>& out);
std::unique_ptr<CertIterator<CertificateObject>> OpenPemCertificates(const Uri* uri);

// Appends the certificates of PEM text read from a file named by `uri` (a fragment selects by thumbprint).
void ReadPemCertificates(const Bytes& text, const Uri& uri, std::vector<std::unique_ptr<CertificateObject>>& out);

// The file-system path of a "file" URI: a plain path as it stands, file:///a/b as /a/b.
std::string FilePathOf(const Uri& uri);

}  // namespace Network

#endif  // VELRUN_NETWORK_CERTIFICATE_LOOKUP_H_
