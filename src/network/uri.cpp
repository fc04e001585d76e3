#include <memory>

#include "common/error.h"
#include "common/line_tag.h"
#include "network/certificate.h"

namespace Network {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("network/uri.cpp");

class UriImpl : public Uri {
 public:
  UriImpl() = default;
  explicit UriImpl(const Common::WString& text) : text_(text) { Parse(); }

  const Common::WString& GetScheme() const override { return scheme_; }
  const Common::WString& GetAuthority() const override { return authority_; }
  const Common::WString& GetPath() const override { return path_; }
  const Common::WString& GetQuery() const override { return query_; }
  const Common::WString& GetFragment() const override { return fragment_; }
  const Common::WString& GetText() const override { return text_; }

  void DropFragment() override {
    if (fragment_.empty()) return;
    fragment_.clear();
    text_.resize(text_.find(u'#'));
  }

  std::unique_ptr<Uri> Clone() const override { return std::make_unique<UriImpl>(*this); }

 private:
  void Parse() {
    const size_t colon = text_.find(u':');
    if (colon == Common::WString::npos || colon == 1) {
      scheme_ = u"file";
      path_ = text_;
      return;
    }
    if (text_.compare(colon + 1, 2, u"//") != 0) {
      throw Common::Error::CreateWithText(VELRUN_TAG(1), kErrorCertUri, text_);
    }
    scheme_ = text_.substr(0, colon);
    const size_t start = colon + 3;
    const size_t slash = text_.find(u'/', start);
    if (slash == Common::WString::npos) {
      authority_ = text_.substr(start);
      return;
    }
    authority_ = text_.substr(start, slash - start);
    const size_t rest = slash + 1;
    const size_t question = text_.find(u'?', rest);
    if (question != Common::WString::npos) {
      path_ = text_.substr(rest, question - rest);
      const size_t hash = text_.find(u'#', question + 1);
      if (hash == Common::WString::npos) {
        query_ = text_.substr(question + 1);
      } else {
        query_ = text_.substr(question + 1, hash - question - 1);
        fragment_ = text_.substr(hash + 1);
      }
      return;
    }
    const size_t hash = text_.find(u'#', rest);
    if (hash == Common::WString::npos) {
      path_ = text_.substr(rest);
    } else {
      path_ = text_.substr(rest, hash - rest);
      fragment_ = text_.substr(hash + 1);
    }
  }

  Common::WString text_, scheme_, authority_, path_, query_, fragment_;
};

}  // namespace

std::unique_ptr<Uri> CreateUri(const Common::WString& text) { return std::make_unique<UriImpl>(text); }

}  // namespace Network
