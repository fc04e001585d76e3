#include "qarn/qlm/key_text.h"

#include "common/error.h"
#include "common/message_catalogue.h"
#include "qarn/qlm/errors.h"

namespace Qarn {
namespace Qlm {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("qarn/qlm/key_text.cpp");

const Common::ErrorFieldsKind& KeyTextErrors() {
  static const Common::ErrorFieldsKind kind{{"token", Common::ErrorFieldType::kWide}};
  return kind;
}

void AppendEscaped(Common::WString& out, Common::WStringView text) {
  for (Common::WChar c : text) {
    if (c == u'\\' || c == u'\'') out.push_back(u'\\');
    out.push_back(c);
  }
}

void AppendEscapedNarrow(Common::WString& out, const std::string& text) {
  for (unsigned char c : text) {
    if (c == '\\' || c == '\'') out.push_back(u'\\');
    out.push_back(static_cast<Common::WChar>(c));
  }
}

// Appends one pair per tag, ",{" before the first and "," before the others.
class KeyFormat final : public ItemKeyTagConsumer {
 public:
  explicit KeyFormat(Common::WString& text) : text_(text) {}

  bool OnTag(const ItemKeyTag& tag) override {
    text_.append(wrote_tag_ ? u",'" : u",{'");
    wrote_tag_ = true;
    text_.append(Common::WidenBytes(TagIdText(tag.id)));
    text_.append(u"':'");
    AppendEscapedNarrow(text_, tag.value);
    text_.push_back(u'\'');
    return false;
  }
  bool wrote_tag() const { return wrote_tag_; }

 private:
  Common::WString& text_;
  bool wrote_tag_ = false;
};

enum class Token { kLeftParenthesis, kRightParenthesis, kLeftBrace, kRightBrace, kComma, kColon, kString, kEnd };

// Lexer and parser of the key grammar, one token of look-ahead:
//   key  := "(" string "," string [ "," tags ] ")" end
//   tags := "{" "}" | "{" pair { "," pair } "}"
//   pair := string ":" string
class KeyParser {
 public:
  KeyParser(const Common::WString& text, const NarrowedTextCheck* check) : text_(text), check_(check) {}

  ItemKey Parse() {
    Expect(Token::kLeftParenthesis, VELRUN_TAG(1));
    Expect(Token::kString, VELRUN_TAG(2));
    Common::WString local_id = std::move(string_);
    Expect(Token::kComma, VELRUN_TAG(3));
    Expect(Token::kString, VELRUN_TAG(4));
    std::string type_id = Narrowed();
    ItemKeyTagSet tags;
    Token token = Next();
    if (token == Token::kComma) {
      ParseTags(tags);
      token = Next();
    }
    if (token != Token::kRightParenthesis) Fail(VELRUN_TAG(5));
    Expect(Token::kEnd, VELRUN_TAG(6));
    return tags.MakeKey(std::move(local_id), std::move(type_id));
  }

 private:
  void ParseTags(ItemKeyTagSet& tags) {
    Expect(Token::kLeftBrace, VELRUN_TAG(7));
    Token token = Next();
    if (token == Token::kRightBrace) return;
    for (;;) {
      if (token != Token::kString) Fail(VELRUN_TAG(8));
      Common::Guid id;
      if (!IsAscii(string_) || !ParseTagIdText(NarrowText(string_), id)) Fail(VELRUN_TAG(9));
      Expect(Token::kColon, VELRUN_TAG(10));
      Expect(Token::kString, VELRUN_TAG(11));
      // As WithTag: an empty value leaves the key as it is, a later value replaces an earlier one.
      if (!string_.empty()) tags.Set(id, Narrowed());
      token = Next();
      if (token == Token::kRightBrace) return;
      if (token != Token::kComma) Fail(VELRUN_TAG(12));
      token = Next();
    }
  }

  static bool IsAscii(const Common::WString& text) {
    for (const Common::WChar c : text) {
      if (c > 0x7F) return false;
    }
    return true;
  }

  std::string Narrowed() const {
    if (check_ != nullptr) (*check_)(string_);
    return NarrowText(string_);
  }

  void Expect(Token expected, Common::LineTag tag) {
    if (Next() != expected) Fail(tag);
  }

  bool AtEnd() const { return position_ >= text_.size() || text_[position_] == u'\0'; }

  Token Next() {
    while (!AtEnd()) {
      const Common::WChar c = text_[position_];
      if (c != u'\t' && c != u'\n' && c != u' ') break;
      ++position_;
    }
    if (AtEnd()) return Token::kEnd;
    switch (text_[position_++]) {
      case u'(':
        return Token::kLeftParenthesis;
      case u')':
        return Token::kRightParenthesis;
      case u'{':
        return Token::kLeftBrace;
      case u'}':
        return Token::kRightBrace;
      case u',':
        return Token::kComma;
      case u':':
        return Token::kColon;
      case u'\'':
        ReadString();
        return Token::kString;
      default:
        Fail(VELRUN_TAG(13));
    }
  }

  void ReadString() {
    string_.clear();
    for (;;) {
      if (AtEnd()) Fail(VELRUN_TAG(14));
      Common::WChar c = text_[position_++];
      if (c == u'\'') return;
      if (c == u'\\') {
        if (AtEnd()) Fail(VELRUN_TAG(15));
        c = text_[position_++];
        if (c != u'\\' && c != u'\'') Fail(VELRUN_TAG(16));
      }
      string_.push_back(c);
    }
  }

  [[noreturn]] void Fail(Common::LineTag tag) const {
    throw Common::Error::CreateWithFields(tag, ErrorCode::kKeyFormat,
                                          Common::MessageCatalogue::Wide(Common::Msg::QlmKeyFormatInvalid),
                                          KeyTextErrors(), {text_});
  }

  const Common::WString& text_;
  const NarrowedTextCheck* const check_;
  size_t position_ = 0;
  Common::WString string_;
};

}  // namespace

Common::WString FormatText(const ItemKey& key) {
  Common::WString text;
  text.reserve(key.GetLocalId().size() + key.GetTypeId().size() + key.GetTagString().size() + 8);
  text.append(u"('");
  AppendEscaped(text, key.GetLocalId());
  text.append(u"','");
  AppendEscapedNarrow(text, key.GetTypeId());
  text.push_back(u'\'');
  KeyFormat format(text);
  key.EnumerateTags(format);
  if (format.wrote_tag()) text.push_back(u'}');
  text.push_back(u')');
  return text;
}

ItemKey ParseText(const Common::WString& text) { return KeyParser(text, nullptr).Parse(); }

ItemKey ParseText(const Common::WString& text, const NarrowedTextCheck& check) {
  return KeyParser(text, &check).Parse();
}

}  // namespace Qlm
}  // namespace Qarn
