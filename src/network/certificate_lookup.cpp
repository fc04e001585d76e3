#include "network/certificate_lookup.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/pkcs7.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <utility>

#include "common/error.h"
#include "common/line_tag.h"
#include "common/message_catalogue.h"
#include "common/system_messages.h"
#include "common/text.h"
#include "network/certificate_store.h"
#include "network/openssl_certificate.h"

namespace Network {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("network/certificate_lookup.cpp");

constexpr size_t kThumbprintDigits = 40;

using CertificateList = std::vector<std::unique_ptr<CertificateObject>>;

struct BioDeleter {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct Pkcs12Deleter {
  void operator()(PKCS12* p) const { PKCS12_free(p); }
};
struct Pkcs7Deleter {
  void operator()(PKCS7* p) const { PKCS7_free(p); }
};

// Reads a whole file; the errno of the failure otherwise.
int ReadFile(const std::string& path, Bytes& out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd == -1) return errno;
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    const int err = errno != 0 ? errno : EISDIR;
    ::close(fd);
    return err;
  }
  out.clear();
  uint8_t buffer[16384];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return err;
    }
    if (got == 0) break;
    out.insert(out.end(), buffer, buffer + got);
  }
  ::close(fd);
  return 0;
}

Common::Error StoreOpenError(Common::LineTag tag, int err) {
  return Common::Error::Create(tag, kErrorCertStoreOpen).AddWin32Cause(Common::Win32FromErrno(err));
}

// The URI of a file store's certificates: the file's URI without fragment.
std::unique_ptr<Uri> StoreUriOf(const Uri& uri) {
  std::unique_ptr<Uri> copy = uri.Clone();
  copy->DropFragment();
  return copy;
}

void AddStoreCertificate(X509* certificate, EVP_PKEY* key, const Uri& uri, CertificateList& list) {
  X509Ptr copy(X509_dup(certificate));
  if (!copy) throw Common::Error::Create(VELRUN_TAG(1), kErrorCertDuplicate);
  list.push_back(std::make_unique<CertificateObjectImpl>(std::move(copy), CopyPrivateKey(key), &uri, X509_V_OK,
                                                         CertificateOrigin::kStore));
}

bool ParsePkcs12(PKCS12* p12, const char* password, const Uri& uri, CertificateList& list) {
  EVP_PKEY* key = nullptr;
  X509* certificate = nullptr;
  STACK_OF(X509)* others = nullptr;
  if (PKCS12_parse(p12, password, &key, &certificate, &others) != 1) {
    ERR_clear_error();
    return false;
  }
  PkeyPtr owned_key(key);
  X509Ptr owned_certificate(certificate);
  if (certificate != nullptr) AddStoreCertificate(certificate, key, uri, list);
  for (int i = 0; i < sk_X509_num(others); ++i) AddStoreCertificate(sk_X509_value(others, i), nullptr, uri, list);
  sk_X509_pop_free(others, X509_free);
  return true;
}

bool FragmentMatches(const Common::WString& fragment, X509* certificate) {
  if (fragment.empty()) return true;
  if (fragment.size() < kThumbprintDigits) return false;
  const Common::WString thumbprint = CertificateThumbprintText(certificate);
  for (size_t i = 0; i < kThumbprintDigits; ++i) {
    if ((fragment[i] & 0xFF) != thumbprint[i]) return false;
  }
  return true;
}

std::string EntryUriPath(const std::string& path) {
  size_t start = 0;
  while (start < path.size() && path[start] == '/') ++start;
  return path.substr(start);
}

// Every file below `directory`, each directory once (a link back up is not followed again).
void ScanDirectory(const std::string& directory, std::set<std::pair<dev_t, ino_t>>& seen, CertificateList& out) {
  struct stat info;
  if (stat(directory.c_str(), &info) != 0 || !seen.emplace(info.st_dev, info.st_ino).second) return;
  DIR* dir = opendir(directory.c_str());
  if (dir == nullptr) return;
  std::vector<std::string> names;
  while (struct dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  const std::string prefix = directory.empty() || directory.back() == '/' ? directory : directory + "/";
  for (const std::string& name : names) {
    const std::string path = prefix + name;
    struct stat entry;
    if (stat(path.c_str(), &entry) != 0) continue;
    if (S_ISDIR(entry.st_mode)) {
      ScanDirectory(path, seen, out);
      continue;
    }
    try {
      Bytes text;
      if (ReadFile(path, text) != 0) continue;
      std::unique_ptr<Uri> uri = CreateUri(Common::FromUtf8("file:///" + EntryUriPath(path)));
      ReadPemCertificates(text, *uri, out);
    } catch (const Common::Error&) {
      // A file that is not PEM takes nothing from the others.
    }
  }
}

std::string AbsolutePath(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char cwd[4096];
  if (getcwd(cwd, sizeof cwd) == nullptr) return path;
  std::string base = cwd;
  if (base.back() != '/') base += '/';
  return base + path;
}

}  // namespace

std::string FilePathOf(const Uri& uri) {
  const std::string path = Common::ToUtf8(uri.GetPath());
  // A "file://" URI's path comes without its leading "/"; a plain path stands as given.
  if (uri.GetText() == uri.GetPath()) return path;
  return "/" + path;
}

Common::Error OpenPfxFile(const Uri& uri, PasswordSource* password,
                          std::unique_ptr<CertIterator<CertificateObject>>& out) {
  Bytes blob;
  if (const int err = ReadFile(FilePathOf(uri), blob)) return StoreOpenError(VELRUN_TAG(10), err);
  return ReadPfx(blob, uri, password, out);
}

Common::Error ReadPfx(const Bytes& blob, const Uri& uri, PasswordSource* password,
                      std::unique_ptr<CertIterator<CertificateObject>>& out) {
  const unsigned char* p = blob.data();
  std::unique_ptr<PKCS12, Pkcs12Deleter> p12(d2i_PKCS12(nullptr, &p, static_cast<long>(blob.size())));
  if (!p12) {
    ERR_clear_error();
    return StoreOpenError(VELRUN_TAG(11), EINVAL);
  }
  const std::unique_ptr<Uri> store_uri = StoreUriOf(uri);
  CertificateList list;
  if (!ParsePkcs12(p12.get(), nullptr, *store_uri, list) && !ParsePkcs12(p12.get(), "", *store_uri, list)) {
    Common::WString text;
    if (password == nullptr || !password->GetPassword(text)) return StoreOpenError(VELRUN_TAG(12), EACCES);
    if (!ParsePkcs12(p12.get(), Common::ToUtf8(text).c_str(), *store_uri, list)) {
      return StoreOpenError(VELRUN_TAG(13), EACCES);
    }
  }
  out = std::make_unique<CertIteratorImpl>(std::move(list));
  return {};
}

Common::Error OpenFileStore(const Uri& uri, std::unique_ptr<CertIterator<CertificateObject>>& out) {
  Bytes blob;
  if (const int err = ReadFile(FilePathOf(uri), blob)) return StoreOpenError(VELRUN_TAG(20), err);
  const std::unique_ptr<Uri> store_uri = StoreUriOf(uri);
  CertificateList list;
  const unsigned char* p = blob.data();
  X509Ptr certificate(d2i_X509(nullptr, &p, static_cast<long>(blob.size())));
  if (certificate) {
    AddStoreCertificate(certificate.get(), nullptr, *store_uri, list);
  } else {
    p = blob.data();
    std::unique_ptr<PKCS7, Pkcs7Deleter> pkcs7(d2i_PKCS7(nullptr, &p, static_cast<long>(blob.size())));
    STACK_OF(X509)* certificates = nullptr;
    if (pkcs7 && PKCS7_type_is_signed(pkcs7.get()) && pkcs7->d.sign != nullptr) certificates = pkcs7->d.sign->cert;
    if (certificates == nullptr) {
      ERR_clear_error();
      return StoreOpenError(VELRUN_TAG(21), EINVAL);
    }
    for (int i = 0; i < sk_X509_num(certificates); ++i) {
      AddStoreCertificate(sk_X509_value(certificates, i), nullptr, *store_uri, list);
    }
  }
  ERR_clear_error();
  out = std::make_unique<CertIteratorImpl>(std::move(list));
  return {};
}

void ReadPemCertificates(const Bytes& text, const Uri& uri, CertificateList& out) {
  std::unique_ptr<BIO, BioDeleter> bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
  if (!bio) throw Common::Error::Create(VELRUN_TAG(30), kErrorCertScheme);
  STACK_OF(X509_INFO)* infos = PEM_X509_INFO_read_bio(bio.get(), nullptr, nullptr, nullptr);
  if (infos == nullptr) {
    ERR_clear_error();
    throw Common::Error::Create(VELRUN_TAG(31), kErrorCertStoreOpen);
  }
  const Common::WString& fragment = uri.GetFragment();
  try {
    while (sk_X509_INFO_num(infos) > 0) {
      X509_INFO* info = sk_X509_INFO_shift(infos);
      std::unique_ptr<X509_INFO, decltype(&X509_INFO_free)> holder(info, &X509_INFO_free);
      if (info->x509 == nullptr || !FragmentMatches(fragment, info->x509)) continue;
      X509Ptr copy(X509_dup(info->x509));
      if (!copy) throw Common::Error::Create(VELRUN_TAG(32), kErrorCertDuplicate);
      PkeyPtr key = info->x_pkey != nullptr ? CopyPrivateKey(info->x_pkey->dec_pkey) : nullptr;
      out.push_back(std::make_unique<CertificateObjectImpl>(std::move(copy), std::move(key), &uri, X509_V_OK));
    }
  } catch (...) {
    sk_X509_INFO_pop_free(infos, X509_INFO_free);
    throw;
  }
  sk_X509_INFO_free(infos);
  ERR_clear_error();
}

std::unique_ptr<CertIterator<CertificateObject>> OpenPemCertificates(const Uri* uri) {
  if (uri == nullptr) throw Common::Error::Create(VELRUN_TAG(40), kErrorCertStoreOpen);
  if (uri->GetScheme() != u"file") throw Common::Error::Create(VELRUN_TAG(41), kErrorCertUri);
  const std::string path = FilePathOf(*uri);
  CertificateList list;
  std::set<std::pair<dev_t, ino_t>> seen;
  struct stat info;
  if (!path.empty() && (path.back() == '/' || (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)))) {
    ScanDirectory(AbsolutePath(path), seen, list);
  } else {
    Bytes text;
    if (ReadFile(path, text) == 0) ReadPemCertificates(text, *uri, list);
  }
  return std::make_unique<CertIteratorImpl>(std::move(list));
}

std::unique_ptr<CertIterator<CertificateObject>> OpenCertificates(const Uri* uri, PasswordSource* password) {
  if (uri == nullptr) throw Common::Error::Create(VELRUN_TAG(50), kErrorCertUri);
  if (uri->GetScheme() == u"store") return OpenCertificateStore(*uri, true)->ListCertificates();
  if (uri->GetScheme() != u"file") throw Common::Error::Create(VELRUN_TAG(51), kErrorCertOpenScheme);
  std::unique_ptr<CertIterator<CertificateObject>> out;
  if (!OpenPfxFile(*uri, password, out)) return out;
  if (!OpenFileStore(*uri, out)) return out;
  return OpenPemCertificates(uri);
}

std::unique_ptr<CertificateObject> FindCertificate(const Uri* uri) {
  if (uri == nullptr) throw Common::Error::Create(VELRUN_TAG(60), kErrorCertUri);
  if (uri->GetScheme() != u"store" && uri->GetScheme() != u"file") {
    throw Common::Error::CreateWithAnsiText(VELRUN_TAG(61), kErrorCertScheme,
                                            Common::MessageCatalogue::Narrow(Common::Msg::CertUnsupportedScheme));
  }
  std::unique_ptr<CertIterator<CertificateObject>> candidates = OpenCertificates(uri, nullptr);
  const bool any = uri->GetFragment().empty();
  for (; candidates->IsValid(); candidates->Next()) {
    const CertificateObject* certificate = candidates->Get();
    if (any || certificate->GetUri() == uri->GetText()) return certificate->Clone();
  }
  throw Common::Error::Create(VELRUN_TAG(62), kErrorCertNotFound);
}

}  // namespace Network
