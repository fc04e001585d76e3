#include "pybind/runtime/certificate_helpers.h"

#include <Python.h>
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "common/message_catalogue.h"
#include "common/new_file.h"
#include "common/system_messages.h"
#include "common/text.h"
#include "network/certificate.h"
#include "network/openssl_certificate.h"
#include "pybind/runtime/arg_parse.h"
#include "pybind/runtime/conversions.h"
#include "pybind/runtime/native_function.h"
#include "pycommon/error_codes.h"
#include "pycommon/text_helpers.h"

namespace PyBind {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("pybind/runtime/certificate_helpers.cpp");

namespace bp = boost::python;

constexpr Common::LineTag kCreateTag = VELRUN_TAG(1);
constexpr Common::LineTag kRequestTag = VELRUN_TAG(2);
constexpr Common::LineTag kDumpTag = VELRUN_TAG(3);

struct CreateSignature {
  CreateSignature() : signature("create_ssl_certificate") {
    certfile = signature.AddKeywordArgument("certfile", ArgParse::kRequired);
    signature.SetTakes(certfile, "the path of the PEM file to write (a str)");
    hostname = signature.AddKeywordArgument("hostname", ArgParse::kRequired);
    signature.SetTakes(hostname, "a host name (a str of 1 to 64 characters)");
    days = signature.AddKeywordArgument("days", ArgParse::kRequired);
    signature.SetTakes(days, "a number of days, an int from 0 to 4294967295");
  }
  ArgParse::Signature signature;
  size_t certfile, hostname, days;
};

struct RequestSignature {
  RequestSignature() : signature("create_ssl_certificate_request") {
    country = signature.AddKeywordArgument("country", ArgParse::kOptional);
    company = signature.AddKeywordArgument("company", ArgParse::kOptional);
    unit = signature.AddKeywordArgument("unit", ArgParse::kOptional);
    common_name = signature.AddKeywordArgument("common_name", ArgParse::kOptional);
    signature.SetTakes(country, "a country's two-letter code (a str)");
    for (const size_t index : {company, unit, common_name}) signature.SetTakes(index, "a str of 1 to 64 characters");
  }
  ArgParse::Signature signature;
  size_t country, company, unit, common_name;
};

struct DumpSignature {
  DumpSignature() : signature("dump_ssl_certificate") {
    certificate = signature.AddPositionalArgument(0, ArgParse::kOptional, "certificate");
    signature.SetTakes(certificate, "a certificate in DER form (bytes)");
    pkey = signature.AddArgument(1, "pkey", ArgParse::kOptional);
    signature.SetTakes(pkey, "a private key in DER form (bytes), or None");
  }
  ArgParse::Signature signature;
  size_t certificate, pkey;
};

PyObject* CreateSslCertificate(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  const CreateSignature& s = ArgParse::Declared<CreateSignature>();
  Common::WString path, host;
  uint32_t days = 0;
  try {
    ArgParse::Values values;
    s.signature.Parse(args, nargs, kwnames, values);
    path = values.Convert(VELRUN_TAG(4), s.certfile, [](const bp::object& v) {
      // A path that names no file (the empty text, a folder's path) would make the key file's
      // name of nothing and fail late, with no word of the argument.
      Common::WString given = ToWString(VELRUN_TAG(25), v);
      if (given.empty() || given.back() == u'/') {
        throw Common::Error::CreateWithText(VELRUN_TAG(26), kErrorInvalidArgument,
                                            Common::CatalogueText(Common::Msg::PyPathNamesNoFile));
      }
      return given;
    });
    host = values.Convert(VELRUN_TAG(5), s.hostname, [](const bp::object& v) {
      Common::WString given = ToWString(VELRUN_TAG(27), v);
      Network::BuildCertificateRequest({{"CN", Common::ToUtf8(given)}});  // the subject it makes
      return given;
    });
    days = values.Convert(VELRUN_TAG(6), s.days,
                          [](const bp::object& v) { return ExtractOrThrow<uint32_t>(VELRUN_TAG(22), v); });
  } catch (const Common::Error& error) {
    throw ArgParse::MakeScriptCallError(kCreateTag, error);
  }
  WriteSelfSignedCertificate(path, host, days);
  return bp::incref(Py_None);
}

PyObject* CreateSslCertificateRequest(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  const RequestSignature& s = ArgParse::Declared<RequestSignature>();
  Network::ExtensionPairs subject;
  try {
    ArgParse::Values values;
    s.signature.Parse(args, nargs, kwnames, values);
    const std::pair<size_t, const char*> fields[] = {
        {s.country, "C"}, {s.company, "O"}, {s.unit, "OU"}, {s.common_name, "CN"}};
    for (const auto& field : fields) {
      if (values.IsGiven(field.first)) {
        // Each entry is checked alone (a country is two letters, ...), so its error names it.
        subject.emplace_back(field.second, values.Convert(VELRUN_TAG(7), field.first, [&](const bp::object& v) {
                               std::string value = ToUtf8String(VELRUN_TAG(23), v);
                               Network::BuildCertificateRequest({{field.second, value}});
                               return value;
                             }));
      }
    }
  } catch (const Common::Error& error) {
    throw ArgParse::MakeScriptCallError(kRequestTag, error);
  }
  std::unique_ptr<Network::KeyData> private_key, public_key;
  if (Common::Error error = Network::GenerateRsaKeyPair(private_key, public_key)) throw error;
  if (!private_key || !public_key) {
    throw Common::Error::Create(VELRUN_TAG(8), Network::kErrorOpenSsl);
  }
  std::unique_ptr<Network::CertificateRequest> request =
      Network::CreateCertificateRequest(*public_key, *private_key, subject);
  Network::Bytes request_bytes, key_bytes;
  request->Serialize(request_bytes, Network::kSerializeDer);
  private_key->GetKey(key_bytes);
  return bp::incref(bp::make_tuple(FromBlob(request_bytes), FromBlob(key_bytes)).ptr());
}

PyObject* DumpSslCertificate(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  const DumpSignature& s = ArgParse::Declared<DumpSignature>();
  Network::Bytes certificate_bytes;
  std::unique_ptr<Network::CertificateObject> certificate;
  try {
    ArgParse::Values values;
    s.signature.Parse(args, nargs, kwnames, values);
    auto bytes = [](const bp::object& v) { return BytesToBlob(VELRUN_TAG(24), v); };
    // Bytes that hold no certificate or key are the argument's error.
    certificate_bytes = values.Convert(VELRUN_TAG(9), s.certificate, [&](const bp::object& v) {
      Network::Bytes der = bytes(v);
      certificate = Network::CreateWindowsCertificate(der);
      return der;
    });
    if (values.IsNotNone(s.pkey)) {
      values.Convert(VELRUN_TAG(10), s.pkey, [&](const bp::object& v) {
        const Network::Bytes der = bytes(v);
        if (der.empty()) return 0;  // no key, as None
        std::unique_ptr<Network::KeyData> key = Network::CreateKeyData(der, Network::kKeyRsa);
        certificate = Network::CreateCertificateWithKey(certificate_bytes, *key);
        return 0;
      });
    }
  } catch (const Common::Error& error) {
    throw ArgParse::MakeScriptCallError(kDumpTag, error);
  }
  Network::Bytes text;
  certificate->Serialize(text, Network::kSerializePem);
  return bp::incref(FromBlob(text).ptr());
}

const Common::ErrorFieldsKind& FopenErrors() {
  static const Common::ErrorFieldsKind kind{{"filename", Common::ErrorFieldType::kWide},
                                            {"code", Common::ErrorFieldType::kNumber}};
  return kind;
}

}  // namespace

void WriteSelfSignedCertificate(const Common::WString& path, const Common::WString& host_name, uint32_t days) {
  const Common::WideStringTriple resolved = PyCommon::ResolveFilePath(path);
  const std::string target = Common::ToUtf8(resolved.full_path);
  // The file holds an unencrypted key: it is written as a new owner-only file beside the target and
  // renamed over it once complete, so no reader (nor one that held the old file open) sees the key,
  // and a failure leaves an old file as it was.
  Common::NewFile file(target, S_IRUSR | S_IWUSR);
  if (file.fd() < 0) {
    throw Common::Error::CreateWithFields(VELRUN_TAG(12), PyCommon::kErrorFopen,
                                          Common::MessageCatalogue::Wide(Common::Msg::PyFopenFailed), FopenErrors(),
                                          {resolved.full_path, static_cast<uint64_t>(file.error())});
  }
  auto failed = [](Common::LineTag tag, int err) {
    return Common::Error::Create(tag, Network::kErrorCertSelfSigned).AddWin32Cause(Common::Win32FromErrno(err));
  };
  if (::fchmod(file.fd(), S_IRUSR | S_IWUSR) != 0) throw failed(VELRUN_TAG(11), errno);
  std::FILE* stream = file.stream();
  if (stream == nullptr) throw failed(VELRUN_TAG(13), errno);
  std::unique_ptr<Network::Uri> uri = Network::CreateUri(resolved.full_path);
  Network::CreateSelfSignedCertificate(stream, uri.get(), host_name, days, {});
  if (const int err = file.Commit()) throw failed(VELRUN_TAG(14), err);
}

void RegisterCertificateHelpers(ScopeClass<ScopeCommon>& common) {
  DefStatic<&CreateSslCertificate>(
      common, "create_ssl_certificate",
      {ArgParse::Declared<CreateSignature>().signature.Parameters(),
       "Write a new key and a self-signed certificate for a host name to a PEM file (mode 0600): a new file "
       "renamed over certfile once written, so a failure leaves an old certfile as it was."});
  DefStatic<&CreateSslCertificateRequest>(
      common, "create_ssl_certificate_request",
      {ArgParse::Declared<RequestSignature>().signature.Parameters(),
       "A new RSA key pair and a certificate request for it: (DER request, DER private key)."});
  DefStatic<&DumpSslCertificate>(
      common, "dump_ssl_certificate",
      {ArgParse::Declared<DumpSignature>().signature.Parameters(),
       "The PEM text of a DER certificate, followed by its DER RSA private key when given."});
}

}  // namespace PyBind
