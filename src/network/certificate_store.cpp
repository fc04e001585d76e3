#include "network/certificate_store.h"

#include <dirent.h>
#include <errno.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "common/error.h"
#include "common/line_tag.h"
#include "common/message_catalogue.h"
#include "common/new_file.h"
#include "common/system_messages.h"
#include "common/text.h"
#include "network/openssl_certificate.h"

namespace Network {
namespace {

const char* Text(Common::Msg::Id id) { return Common::MessageCatalogue::Narrow(id); }

constexpr uint32_t kFileTag = Common::FileTag("network/certificate_store.cpp");

constexpr const char* kLocations[] = {"CU", "CS", "LM", "LMGP", "CUGP", "SVCS", "USRS", "LME"};
constexpr const char* kRootStore = "Root";
constexpr const char kCertificateSuffix[] = ".pem";
constexpr const char kKeySuffix[] = ".key";

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

bool EndsWith(const std::string& text, const char* suffix) {
  const size_t n = std::strlen(suffix);
  return text.size() > n && text.compare(text.size() - n, n, suffix) == 0;
}

// The names of the regular files of `directory` ending in `suffix`, sorted; false when it cannot be read.
bool ListFiles(const std::string& directory, const char* suffix, std::vector<std::string>& names, int& err) {
  DIR* dir = opendir(directory.c_str());
  if (dir == nullptr) {
    err = errno;
    return false;
  }
  while (struct dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (!EndsWith(name, suffix)) continue;
    struct stat info;
    if (stat((directory + "/" + name).c_str(), &info) == 0 && S_ISREG(info.st_mode)) names.push_back(name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  return true;
}

X509Ptr ReadPemCertificateFile(const std::string& path) {
  FilePtr file(std::fopen(path.c_str(), "rb"));
  if (!file) return nullptr;
  X509Ptr certificate(PEM_read_X509(file.get(), nullptr, nullptr, nullptr));
  ERR_clear_error();
  return certificate;
}

PkeyPtr ReadPemKeyFile(const std::string& path) {
  FilePtr file(std::fopen(path.c_str(), "rb"));
  if (!file) return nullptr;
  // Keys of a store are never encrypted: no password callback, so nothing prompts.
  static pem_password_cb* const kNoPassword = [](char*, int, int, void*) { return 0; };
  PkeyPtr key(PEM_read_PrivateKey(file.get(), nullptr, kNoPassword, nullptr));
  ERR_clear_error();
  return key;
}

std::string StemOf(const std::string& name) { return name.substr(0, name.size() - (sizeof kCertificateSuffix - 1)); }

// A store name names one directory below its location: no separators, not "." or "..".
bool IsSafeName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

class DirectoryStore : public CertificateFolder {
 public:
  DirectoryStore(const Uri& uri, bool read_only) : uri_(uri.Clone()), read_only_(read_only) {
    uri_->DropFragment();
    const std::string location = Common::ToUtf8(uri_->GetPath());
    const std::string store = Common::ToUtf8(uri_->GetQuery());
    if (std::find_if(std::begin(kLocations), std::end(kLocations),
                     [&](const char* known) { return location == known; }) == std::end(kLocations)) {
      throw Common::Error::Create(VELRUN_TAG(1), kErrorCertGeneric);
    }
    if (!IsSafeName(store)) {
      throw Common::Error::Create(VELRUN_TAG(2), kErrorCertStoreOpen).AddWin32Cause(Common::Win32FromErrno(EINVAL));
    }
    const std::string root = CertificateStoreRoot();
    directory_ = root + "/" + location + "/" + store;
    struct stat info;
    errno = 0;
    if (root.empty() || stat(directory_.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
      const int err = errno != 0 ? errno : ENOENT;
      throw Common::Error::Create(VELRUN_TAG(3), kErrorCertStoreOpen).AddWin32Cause(Common::Win32FromErrno(err));
    }
    name_ = uri_->GetQuery();
  }

  std::unique_ptr<CertificateFolder> Clone() const override {
    return std::make_unique<DirectoryStore>(*uri_, read_only_);
  }
  Common::WString GetName() const override { return name_; }
  const Uri& GetUri() const override { return *uri_; }

  std::unique_ptr<CertIterator<CertificateFolder>> ListFolders() const override {
    return std::make_unique<NoFolders>();
  }

  std::unique_ptr<CertIterator<CertificateObject>> ListCertificates() const override {
    std::vector<std::unique_ptr<CertificateObject>> list;
    std::vector<std::string> names;
    int err = 0;
    if (!ListFiles(directory_, kCertificateSuffix, names, err)) {
      throw Common::Error::Create(VELRUN_TAG(4), kErrorCertStoreOpen).AddWin32Cause(Common::Win32FromErrno(err));
    }
    for (const std::string& name : names) {
      X509Ptr certificate = ReadPemCertificateFile(directory_ + "/" + name);
      if (!certificate) continue;
      PkeyPtr key = ReadPemKeyFile(directory_ + "/" + StemOf(name) + kKeySuffix);
      list.push_back(std::make_unique<CertificateObjectImpl>(std::move(certificate), std::move(key), uri_.get(),
                                                             X509_V_OK, CertificateOrigin::kStore));
    }
    return std::make_unique<CertIteratorImpl>(std::move(list));
  }

  std::unique_ptr<CertificateObject> AddCertificate(const Bytes& der) override {
    if (der.empty()) return nullptr;
    if (read_only_) {
      throw Common::Error::CreateWithAnsiText(VELRUN_TAG(5), kErrorCertAdd, Text(Common::Msg::CertStoreReadOnlyAdd));
    }
    std::unique_ptr<CertificateObject> added = CreateWindowsCertificate(der);
    Bytes sha1;
    added->GetThumbprint(sha1);
    Bytes pem;
    added->Serialize(pem, kSerializePem);
    const std::string path = directory_ + "/" + Common::ToUtf8(ThumbprintText(sha1)) + kCertificateSuffix;
    // A new file under a fresh name, renamed over the certificate's once written: nothing planted at
    // a name of the store is written through.
    Common::NewFile file(path, 0644);
    int err = file.fd() < 0 ? file.error() : file.Write(pem.data(), pem.size());
    if (err == 0) err = file.Commit();
    if (err != 0) {
      throw Common::Error::CreateWithAnsiText(VELRUN_TAG(6), kErrorCertAdd, Text(Common::Msg::CertStoreAddFailed))
          .AddWin32Cause(Common::Win32FromErrno(err));
    }
    return added;
  }

  bool DeleteCertificate(const Bytes& sha1) override {
    if (sha1.empty()) return false;
    if (read_only_) {
      throw Common::Error::CreateWithAnsiText(VELRUN_TAG(7), kErrorCertDelete,
                                              Text(Common::Msg::CertStoreReadOnlyDelete));
    }
    std::vector<std::string> names;
    int err = 0;
    if (!ListFiles(directory_, kCertificateSuffix, names, err)) return false;
    for (const std::string& name : names) {
      X509Ptr certificate = ReadPemCertificateFile(directory_ + "/" + name);
      if (!certificate) continue;
      Bytes digest(EVP_MAX_MD_SIZE);
      unsigned int size = 0;
      if (X509_digest(certificate.get(), EVP_sha1(), digest.data(), &size) != 1) continue;
      digest.resize(size);
      if (digest != sha1) continue;
      if (::unlink((directory_ + "/" + name).c_str()) != 0) {
        throw Common::Error::CreateWithAnsiText(VELRUN_TAG(8), kErrorCertDelete,
                                                Text(Common::Msg::CertStoreDeleteFailed))
            .AddWin32Cause(Common::Win32FromErrno(errno));
      }
      ::unlink((directory_ + "/" + StemOf(name) + kKeySuffix).c_str());
      return true;
    }
    return false;
  }

 private:
  class NoFolders : public CertIterator<CertificateFolder> {
   public:
    void Next() override {}
    bool IsValid() const override { return false; }
    const CertificateFolder* Get() const override { return nullptr; }
    CertificateFolder* Get() override { return nullptr; }
  };

  std::unique_ptr<Uri> uri_;
  bool read_only_;
  std::string directory_;
  Common::WString name_;
};

struct StoreDeleter {
  void operator()(X509_STORE* s) const { X509_STORE_free(s); }
};
struct StoreContextDeleter {
  void operator()(X509_STORE_CTX* c) const { X509_STORE_CTX_free(c); }
};

}  // namespace

std::string CertificateStoreRoot() {
  const char* root = std::getenv("VELRUN_CERT_DIR");
  if (root != nullptr && root[0] != '\0') return root;
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config != nullptr && config[0] == '/') return std::string(config) + "/velrun/certificates";
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] != '\0') return std::string(home) + "/.config/velrun/certificates";
  return std::string();
}

std::unique_ptr<CertificateFolder> OpenCertificateStore(const Uri& uri, bool read_only) {
  return std::make_unique<DirectoryStore>(uri, read_only);
}

X509_STORE* NewTrustedRootStore() {
  X509_STORE* store = X509_STORE_new();
  if (store == nullptr) return nullptr;
  X509_STORE_set_default_paths(store);
  const std::string root = CertificateStoreRoot();
  for (const char* location : kLocations) {
    if (root.empty()) break;
    const std::string directory = root + "/" + location + "/" + kRootStore;
    std::vector<std::string> names;
    int err = 0;
    if (!ListFiles(directory, kCertificateSuffix, names, err)) continue;
    for (const std::string& name : names) {
      X509Ptr trusted = ReadPemCertificateFile(directory + "/" + name);
      if (trusted) X509_STORE_add_cert(store, trusted.get());
    }
  }
  ERR_clear_error();
  return store;
}

X509_STORE* SharedTrustedRootStore() {
  // What tells a changed Root store: the root and each Root directory's inode and modification
  // time (adding, replacing by rename and deleting a certificate change the directory).
  std::string key = CertificateStoreRoot();
  for (const char* location : kLocations) {
    struct stat info;
    const std::string directory = key + "/" + location + "/" + kRootStore;
    if (::stat(directory.c_str(), &info) != 0) continue;
    key += "|" + std::string(location) + ":" + std::to_string(info.st_ino) + ":" +
           std::to_string(info.st_mtim.tv_sec) + "." + std::to_string(info.st_mtim.tv_nsec);
  }
  static std::mutex lock;
  static X509_STORE* cached = nullptr;
  static std::string cached_key;
  std::lock_guard<std::mutex> hold(lock);
  if (cached == nullptr || cached_key != key) {
    X509_STORE* fresh = NewTrustedRootStore();
    if (fresh == nullptr) return nullptr;
    X509_STORE_free(cached);
    cached = fresh;
    cached_key = key;
  }
  X509_STORE_up_ref(cached);
  return cached;
}

int VerifyAgainstTrustedRoots(X509* certificate, STACK_OF(X509)* untrusted, std::vector<X509Ptr>* chain) {
  std::unique_ptr<X509_STORE, StoreDeleter> store(NewTrustedRootStore());
  std::unique_ptr<X509_STORE_CTX, StoreContextDeleter> context(X509_STORE_CTX_new());
  if (!store || !context) throw Common::Error::Create(VELRUN_TAG(10), kErrorCertChain);
  if (X509_STORE_CTX_init(context.get(), store.get(), certificate, untrusted) != 1) {
    ERR_clear_error();
    throw Common::Error::Create(VELRUN_TAG(11), kErrorCertChain);
  }
  X509_verify_cert(context.get());
  const int result = X509_STORE_CTX_get_error(context.get());
  if (chain != nullptr) {
    chain->clear();
    STACK_OF(X509)* built = X509_STORE_CTX_get0_chain(context.get());
    for (int i = 0; built != nullptr && i < sk_X509_num(built); ++i) {
      X509* element = sk_X509_value(built, i);
      X509_up_ref(element);
      chain->emplace_back(element);
    }
  }
  ERR_clear_error();
  return result;
}

}  // namespace Network
