#include "pybind/runtime/arg_parse.h"

#include <algorithm>
#include <map>
#include <optional>
#include <vector>

#include "common/number_format.h"
#include "common/text.h"
#include "pybind/runtime/conversions.h"
#include "pybind/runtime/error_translation.h"
#include "pycommon/error_codes.h"
#include "pycommon/message_format.h"

namespace PyBind {
namespace ArgParse {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("pybind/runtime/arg_parse.cpp");

namespace bp = boost::python;

// The model's operations by argument and group index, as the handles reach them.
class ArgumentBuilder {
 public:
  virtual ~ArgumentBuilder() = default;
  virtual std::shared_ptr<Argument> AddKeyword(size_t group, const std::string& name) = 0;
  virtual std::shared_ptr<Argument> AddPositionOrKeyword(size_t group, uint32_t position, const std::string& name) = 0;
  virtual std::shared_ptr<Argument> AddPosition(size_t group, uint32_t position) = 0;
  virtual std::shared_ptr<Argument> AddRest(size_t group, const std::string& name) = 0;
  virtual bool IsGiven(size_t index) = 0;
  virtual bp::object GetValue(size_t index) = 0;
  virtual void SetConverter(size_t index, Converter converter) = 0;
};

// The Python call stack, empty when no Python frame runs (a parse from native code).
PythonCallStack LenientCallStack(Common::LineTag tag) {
  if (PyEval_GetFrame() == nullptr) return PythonCallStack();
  return GetPythonCallStack(tag);
}

// The first `characters` characters of UTF-8 `text`.
std::string CutUtf8(const std::string& text, size_t characters) {
  size_t at = 0;
  for (size_t count = 0; at < text.size() && count < characters; ++count) {
    ++at;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
  }
  return text.substr(0, at);
}

[[noreturn]] void ThrowParserGone() { throw MakeErrorWithTraceLevel(VELRUN_TAG(1), Common::WString()); }

std::shared_ptr<ArgumentBuilder> Lock(const std::weak_ptr<ArgumentBuilder>& model) {
  std::shared_ptr<ArgumentBuilder> locked = model.lock();
  if (locked == nullptr) ThrowParserGone();
  return locked;
}

class ArgumentNode final : public Argument {
 public:
  ArgumentNode(std::weak_ptr<ArgumentBuilder> model, size_t index) : model_(std::move(model)), index_(index) {}

  bool IsGiven() override { return Lock(model_)->IsGiven(index_); }
  bp::object GetValue() override { return Lock(model_)->GetValue(index_); }
  void SetConverter(Converter converter) override { Lock(model_)->SetConverter(index_, std::move(converter)); }
  bool IsNotNone() override { return !GetValue().is_none(); }
  bool IsNone() override { return GetValue().is_none(); }

 private:
  std::weak_ptr<ArgumentBuilder> model_;
  size_t index_;
};

class GroupNode final : public ArgumentGroup {
 public:
  GroupNode(std::weak_ptr<ArgumentBuilder> model, size_t index) : model_(std::move(model)), index_(index) {}

  std::shared_ptr<Argument> AddKeywordArgument(const std::string& name) override {
    return Lock(model_)->AddKeyword(index_, name);
  }
  std::shared_ptr<Argument> AddArgument(uint32_t position, const std::string& name) override {
    return Lock(model_)->AddPositionOrKeyword(index_, position, name);
  }
  std::shared_ptr<Argument> AddPositionalArgument(uint32_t position) override {
    return Lock(model_)->AddPosition(index_, position);
  }
  std::shared_ptr<Argument> AddRestArgument(const std::string& name) override {
    return Lock(model_)->AddRest(index_, name);
  }

 private:
  std::weak_ptr<ArgumentBuilder> model_;
  size_t index_;
};

// The per-call parser: a Signature declared and parsed within one call, the values kept so that
// converters may replace them.
class ArgumentModel final : public Parser,
                            public ArgumentBuilder,
                            public std::enable_shared_from_this<ArgumentModel> {
 public:
  explicit ArgumentModel(std::string callable) : signature_(std::move(callable)) {}

  std::shared_ptr<Argument> AddKeywordArgument(const std::string& name, int kind) override {
    return Handle(signature_.AddKeywordArgument(name, kind));
  }
  std::shared_ptr<Argument> AddArgument(uint32_t position, const std::string& name, int kind) override {
    return Handle(signature_.AddArgument(position, name, kind));
  }
  std::shared_ptr<Argument> AddPositionalArgument(uint32_t position, int kind) override {
    return Handle(signature_.AddPositionalArgument(position, kind));
  }
  std::shared_ptr<Argument> AddRestArgument(const std::string& name, int kind) override {
    return Handle(signature_.AddRestArgument(name, kind));
  }
  std::shared_ptr<ArgumentGroup> AddGroup(int kind) override {
    return std::make_shared<GroupNode>(weak_from_this(), signature_.AddGroup(kind));
  }
  void Parse(const bp::object& args, const bp::object& kwargs) override {
    Values parsed;
    try {
      signature_.Parse(args, kwargs, parsed);
    } catch (const Common::Error& error) {
      // A parser's failure is its parse error; the entry point wraps it into the call's error.
      if (IsArgumentFaultError(error) && error.GetCause().GetCode() == kErrorParse) throw error.GetCause();
      throw;
    }
    for (size_t i = 0; i < values_.size(); ++i) {
      given_[i] = parsed.IsGiven(i);
      values_[i] = parsed.Object(i);
    }
    for (size_t i = 0; i < values_.size(); ++i)
      if (given_[i] && converters_[i]) converters_[i](values_[i]);
  }

  std::shared_ptr<Argument> AddKeyword(size_t group, const std::string& name) override {
    return Handle(signature_.AddKeywordArgumentTo(group, name));
  }
  std::shared_ptr<Argument> AddPositionOrKeyword(size_t group, uint32_t position, const std::string& name) override {
    return Handle(signature_.AddArgumentTo(group, position, name));
  }
  std::shared_ptr<Argument> AddPosition(size_t group, uint32_t position) override {
    return Handle(signature_.AddPositionalArgumentTo(group, position));
  }
  std::shared_ptr<Argument> AddRest(size_t group, const std::string& name) override {
    return Handle(signature_.AddRestArgumentTo(group, name));
  }
  bool IsGiven(size_t index) override { return given_[index]; }
  bp::object GetValue(size_t index) override { return values_[index]; }
  void SetConverter(size_t index, Converter converter) override { converters_[index] = std::move(converter); }

 private:
  std::shared_ptr<Argument> Handle(size_t index) {
    handles_.push_back(std::make_shared<ArgumentNode>(weak_from_this(), index));
    given_.push_back(false);
    values_.emplace_back();
    converters_.emplace_back();
    return handles_.back();
  }

  Signature signature_;
  std::vector<std::shared_ptr<Argument>> handles_;
  std::vector<bool> given_;
  std::vector<bp::object> values_;
  std::vector<Converter> converters_;
};

}  // namespace

std::shared_ptr<Parser> CreateParser(std::string callable) { return std::make_shared<ArgumentModel>(std::move(callable)); }

// ---- Signature ----

Signature::Signature(std::string callable) : name_(std::move(callable)) {}

size_t Signature::AddGroup(int kind) {
  groups_.push_back({kind, {}});
  return groups_.size() - 1;
}

size_t Signature::AddKeywordArgument(const std::string& name, int kind) {
  return AddKeywordArgumentTo(AddGroup(kind), name);
}
size_t Signature::AddArgument(uint32_t position, const std::string& name, int kind) {
  return AddArgumentTo(AddGroup(kind), position, name);
}
size_t Signature::AddPositionalArgument(uint32_t position, int kind, const std::string& label) {
  return AddPositionalArgumentTo(AddGroup(kind), position, label);
}
size_t Signature::AddRestArgument(const std::string& name, int kind) { return AddRestArgumentTo(AddGroup(kind), name); }

size_t Signature::AddKeywordArgumentTo(size_t group, const std::string& name) {
  return AddRecord(group, std::nullopt, name, false, std::string());
}
size_t Signature::AddArgumentTo(size_t group, uint32_t position, const std::string& name) {
  return AddRecord(group, position, name, false, std::string());
}
size_t Signature::AddPositionalArgumentTo(size_t group, uint32_t position, const std::string& label) {
  return AddRecord(group, position, std::nullopt, false, label);
}
size_t Signature::AddRestArgumentTo(size_t group, const std::string& name) {
  return AddRecord(group, std::nullopt, name, true, std::string());
}

size_t Signature::AddRecord(size_t group, std::optional<uint32_t> position, const std::optional<std::string>& name,
                            bool rest, const std::string& label) {
  if (position && *position != positional_.size()) Fail(VELRUN_TAG(2), Common::Msg::PyArgInconsistent);
  if (rest_ && (position || !name || rest)) Fail(VELRUN_TAG(3), Common::Msg::PyArgInconsistent);
  if (rest && !positional_.empty()) Fail(VELRUN_TAG(4), Common::Msg::PyArgInconsistent);
  if (group >= groups_.size() || records_.size() == Values::kCapacity)
    Fail(VELRUN_TAG(17), Common::Msg::PyArgInconsistent);

  const size_t index = records_.size();
  records_.push_back({!name.has_value(), name ? *name : label, group, std::string(), std::string()});
  groups_[group].members.push_back(index);
  if (position) positional_.push_back(index);
  if (rest) {
    rest_ = index;
  } else if (name) {
    auto same = std::find_if(keywords_.begin(), keywords_.end(), [&](const auto& k) { return k.first == *name; });
    if (same != keywords_.end())
      same->second = index;
    else
      keywords_.emplace_back(*name, index);
  }
  return index;
}

std::string Signature::DisplayName(size_t index) const {
  const ArgumentRecord& r = records_[index];
  if (!r.keywordless) return r.name;
  for (size_t i = 0; i < positional_.size(); ++i)
    if (positional_[i] == index) return Common::DecimalText(i);
  return "-";
}

std::string Signature::CallName(size_t index) const {
  const ArgumentRecord& r = records_[index];
  return r.keywordless && !r.name.empty() ? r.name : DisplayName(index);
}

std::string Signature::JoinDisplayNames(const std::vector<size_t>& indexes) const {
  std::string out;
  for (size_t i = 0; i < indexes.size(); ++i) {
    if (i != 0) out += ", ";
    out += "'" + DisplayName(indexes[i]) + "'";
  }
  return out;
}

void Signature::Fail(Common::LineTag tag, Common::Msg::Id id, const Common::WString& one,
                     const Common::WString& two) const {
  throw Common::Error::CreateWithText(tag, kErrorParse, FormatMessage(id, {Common::WidenBytes(name_), one, two}));
}

void Signature::FailCall(Common::LineTag tag, Common::Msg::Id id, const Common::WString& one,
                         const Common::WString& two, Common::Msg::Id call_id,
                         std::initializer_list<Common::WString> call_values) const {
  const Common::Error parse =
      Common::Error::CreateWithText(tag, kErrorParse, FormatMessage(id, {Common::WidenBytes(name_), one, two}));
  std::vector<Common::WString> values{Common::WidenBytes(name_)};
  values.insert(values.end(), call_values.begin(), call_values.end());
  Common::WString text = Common::CatalogueText(call_id);
  for (size_t i = 0; i < values.size(); ++i) {
    const Common::WString token = u"{" + Common::DecimalWText(i) + u"}";
    for (size_t at = text.find(token); at != Common::WString::npos; at = text.find(token, at + values[i].size()))
      text.replace(at, token.size(), values[i]);
  }
  Common::Error call = MakeArgumentFaultError(tag, text, LenientCallStack(tag), FaultName(ArgumentFault::kType));
  call.SetCause(parse);
  throw call;
}

Common::WString Signature::KeywordList() const {
  Common::WString out;
  for (const auto& [name, index] : keywords_) {
    (void)index;
    out += (out.empty() ? u"" : u", ") + Common::FromUtf8(name);
  }
  if (rest_) out += (out.empty() ? u"" : u", ") + Common::FromUtf8(records_[*rest_].name);
  return out.empty() ? Common::CatalogueText(Common::Msg::PyArgCallNoKeywords) : out;
}

void Signature::SetTakes(size_t index, std::string takes) { records_.at(index).takes = std::move(takes); }
void Signature::SetDefault(size_t index, std::string shown) { records_.at(index).shown_default = std::move(shown); }

Common::Error Signature::ArgumentError(Common::LineTag tag, size_t index, PyObject* given, const Common::Error& cause,
                                       ArgumentFault fault) const {
  return MakeArgumentError(tag, name_, CallName(index), records_[index].takes, given, cause, fault);
}

namespace {

// The keyword names of a fast call, as ASCII (a name that is not fails like a text conversion).
std::string_view KeywordName(PyObject* name) {
  Py_ssize_t size = 0;
  const char* text = PyUnicode_Check(name) && PyUnicode_IS_ASCII(name) ? PyUnicode_AsUTF8AndSize(name, &size) : nullptr;
  if (text == nullptr) {
    ConvertPythonErrors(VELRUN_TAG(6), [&] { return ToAsciiString(bp::object(bp::handle<>(bp::borrowed(name)))); });
    text = "";  // not reached: a name that is not ASCII text fails above
  }
  return std::string_view(text, static_cast<size_t>(size));
}

// A keyword name that is not ASCII names no argument of any signature.
std::string_view KeywordNameOf(const Signature& signature, PyObject* name) {
  try {
    return KeywordName(name);
  } catch (const Common::Error&) {
    PyObject* text = PyObject_Repr(name);
    std::string shown = "?";
    if (text != nullptr) {
      if (const char* utf8 = PyUnicode_AsUTF8(text)) shown = utf8;
      Py_DECREF(text);
    }
    PyErr_Clear();
    throw MakeCallShapeError(VELRUN_TAG(20), FormatMessage(Common::Msg::PyArgCallUnexpectedKeyword,
                                                           {Common::FromUtf8(signature.GetName()),
                                                            Common::FromUtf8(shown), u"ASCII names"}));
  }
}

}  // namespace

void Signature::Parse(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, Values& values) const {
  const size_t count = kwnames != nullptr ? static_cast<size_t>(PyTuple_GET_SIZE(kwnames)) : 0;
  Keyword few[Values::kCapacity];  // no allocation for the keywords of an ordinary call
  std::vector<Keyword> many;
  Keyword* keywords = few;
  if (count > Values::kCapacity) {
    many.resize(count);
    keywords = many.data();
  }
  for (size_t i = 0; i < count; ++i) {
    Keyword k{KeywordNameOf(*this, PyTuple_GET_ITEM(kwnames, i)), args[nargs + i]};
    Keyword* at = std::lower_bound(keywords, keywords + i, k, [](const Keyword& a, const Keyword& b) { return a.name < b.name; });
    std::move_backward(at, keywords + i, keywords + i + 1);
    *at = k;
  }
  ParseKeywords(args, static_cast<size_t>(nargs), nullptr, keywords, count, values);
}

void Signature::Parse(const bp::object& args, const bp::object& kwargs, Values& values) const {
  const uint32_t n = Length(VELRUN_TAG(5), args);
  std::map<std::string, bp::object> named;
  if (!kwargs.is_none()) named = DictToAsciiMap(VELRUN_TAG(18), kwargs);
  std::vector<Keyword> keywords;
  for (const auto& [name, value] : named) keywords.push_back({name, value.ptr()});
  bp::object tuple = PyTuple_Check(args.ptr()) ? args
                                                : ConvertPythonErrors(VELRUN_TAG(11), [&] {
                                                    return bp::object(bp::handle<>(PySequence_Tuple(args.ptr())));
                                                  });
  if (static_cast<uint32_t>(PyTuple_GET_SIZE(tuple.ptr())) != n) Fail(VELRUN_TAG(19), Common::Msg::PyArgInconsistent);
  if (tuple.ptr() != args.ptr()) values.rest_ = tuple;  // the values borrow its items
  ParseKeywords(n != 0 ? &PyTuple_GET_ITEM(tuple.ptr(), 0) : nullptr, n, tuple.ptr(), keywords.data(), keywords.size(),
                values);
}

void Signature::ParseKeywords(PyObject* const* args, size_t n, PyObject* rest_tuple, Keyword* keywords, size_t count,
                              Values& values) const {
  values.signature_ = this;
  auto find = [&](const std::string& name) {
    return std::find_if(keywords, keywords + count, [&](const Keyword& k) { return k.name == name; });
  };
  for (const GroupRecord& g : groups_)
    if (g.members.empty()) Fail(VELRUN_TAG(7), Common::Msg::PyArgInconsistent);

  if (!rest_) {
    const size_t declared = positional_.size();
    if (n > declared) {
      if (declared == 0)
        FailCall(VELRUN_TAG(8), Common::Msg::PyArgNoPositional, Common::DecimalWText(n), {},
                 Common::Msg::PyArgCallNoPositional, {Common::DecimalWText(n)});
      FailCall(VELRUN_TAG(9), Common::Msg::PyArgTooManyPositional, Common::DecimalWText(declared),
               Common::DecimalWText(n), Common::Msg::PyArgCallTooManyPositional,
               {Common::DecimalWText(declared), Common::DecimalWText(n)});
    }
    for (size_t i = 0; i < n; ++i) {
      const size_t index = positional_[i];
      const ArgumentRecord& r = records_[index];
      if (!r.keywordless && find(r.name) != keywords + count)
        FailCall(VELRUN_TAG(10), Common::Msg::PyArgKeywordAndPositional, Common::FromUtf8(r.name),
                 Common::DecimalWText(i + 1), Common::Msg::PyArgCallPositionAndKeyword, {Common::FromUtf8(r.name)});
      values.values_[index] = args[i];
    }
  } else {
    const ArgumentRecord& r = records_[*rest_];
    Keyword* it = find(r.name);
    if (it != keywords + count) {
      if (n > 0)
        FailCall(VELRUN_TAG(12), Common::Msg::PyArgKeywordWithRest, Common::FromUtf8(r.name), {},
                 Common::Msg::PyArgCallKeywordWithRest, {Common::FromUtf8(r.name)});
      values.values_[*rest_] = it->value;
      std::move(it + 1, keywords + count, it);
      --count;
    }
  }

  for (size_t i = 0; i < count; ++i) {
    const Keyword& k = keywords[i];
    auto it = std::find_if(keywords_.begin(), keywords_.end(),
                           [&](const auto& declared) { return declared.first == k.name; });
    if (it == keywords_.end())
      FailCall(VELRUN_TAG(13), Common::Msg::PyArgUnexpectedKeyword, Common::FromUtf8(std::string(k.name)), {},
               Common::Msg::PyArgCallUnexpectedKeyword, {Common::FromUtf8(std::string(k.name)), KeywordList()});
    values.values_[it->second] = k.value;
  }

  if (rest_ && !values.IsGiven(*rest_)) {
    bool group_given = false;
    for (size_t member : groups_[records_[*rest_].group].members) group_given = group_given || values.IsGiven(member);
    if (!group_given) {
      if (rest_tuple == nullptr) {
        PyObject* tuple = PyTuple_New(static_cast<Py_ssize_t>(n));
        if (tuple == nullptr) bp::throw_error_already_set();
        for (size_t i = 0; i < n; ++i) {
          Py_INCREF(args[i]);
          PyTuple_SET_ITEM(tuple, static_cast<Py_ssize_t>(i), args[i]);
        }
        values.rest_ = bp::object(bp::handle<>(tuple));
        rest_tuple = tuple;
      }
      values.values_[*rest_] = rest_tuple;
    }
  }

  for (const GroupRecord& g : groups_) {
    size_t given = 0;
    for (size_t member : g.members) given += values.IsGiven(member) ? 1 : 0;
    if (given >= 2) {
      std::vector<size_t> named;
      for (size_t member : g.members)
        if (values.IsGiven(member)) named.push_back(member);
      FailCall(VELRUN_TAG(14), Common::Msg::PyArgExclusive, Common::FromUtf8(JoinDisplayNames(named)), {},
               Common::Msg::PyArgCallExclusive, {Common::FromUtf8(JoinDisplayNames(named))});
    }
    if (given == 0 && g.kind == kRequired) {
      if (g.members.size() == 1) {
        const size_t member = g.members.front();
        const Common::WString name = Common::FromUtf8(DisplayName(member));
        const Common::WString call_name = Common::FromUtf8(CallName(member));
        if (records_[member].takes.empty()) {
          FailCall(VELRUN_TAG(15), Common::Msg::PyArgRequired, name, {}, Common::Msg::PyArgCallMissingPlain,
                   {call_name});
        }
        FailCall(VELRUN_TAG(21), Common::Msg::PyArgRequired, name, {}, Common::Msg::PyArgCallMissing,
                 {call_name, Common::FromUtf8(records_[member].takes)});
      }
      FailCall(VELRUN_TAG(16), Common::Msg::PyArgOneRequired, Common::FromUtf8(JoinDisplayNames(g.members)), {},
               Common::Msg::PyArgCallMissingOneOf, {Common::FromUtf8(JoinDisplayNames(g.members))});
    }
  }
}

std::string Signature::Parameters() const {
  auto required = [&](size_t index) {
    const GroupRecord& g = groups_[records_[index].group];
    return g.kind == kRequired && g.members.size() == 1;
  };
  auto parameter = [&](size_t index, const std::string& name) {
    if (required(index)) return name;
    const std::string& shown = records_[index].shown_default;
    return name + "=" + (shown.empty() ? std::string("None") : shown);
  };
  std::vector<std::string> parts;
  bool slash_pending = false;
  for (size_t i = 0; i < positional_.size(); ++i) {
    const ArgumentRecord& r = records_[positional_[i]];
    if (r.keywordless) {
      parts.push_back(parameter(positional_[i], r.name.empty() ? "arg" + Common::DecimalText(i) : r.name));
      slash_pending = true;
    } else {
      if (slash_pending) parts.push_back("/");
      slash_pending = false;
      parts.push_back(parameter(positional_[i], r.name));
    }
  }
  if (slash_pending) parts.push_back("/");
  bool star = false;
  if (rest_) {
    parts.push_back("*" + records_[*rest_].name);
    star = true;
  }
  for (size_t index = 0; index < records_.size(); ++index) {
    const ArgumentRecord& r = records_[index];
    if (r.keywordless || (rest_ && *rest_ == index) ||
        std::find(positional_.begin(), positional_.end(), index) != positional_.end())
      continue;
    if (!star) parts.push_back("*");
    star = true;
    parts.push_back(parameter(index, r.name));
  }
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i != 0) out += ", ";
    out += parts[i];
  }
  return out;
}

Common::Error MakeScriptCallError(Common::LineTag tag, const Common::Error& error) {
  if (IsArgumentFaultError(error)) return error;
  Common::Error call = MakePythonStackError(tag, kPyErrCall, kErrorSignature,
                                            Common::CatalogueText(Common::Msg::PySignatureMismatch),
                                            GetPythonCallStack(tag));
  call.SetCause(error);
  return call;
}

Common::Error MakeArgumentError(Common::LineTag tag, const std::string& callable, const std::string& argument,
                                const std::string& takes, PyObject* given, const Common::Error& cause,
                                ArgumentFault fault) {
  if (IsArgumentFaultError(cause)) return cause;  // an argument error of this call already
  if (fault == ArgumentFault::kNone && given == Py_None) fault = ArgumentFault::kType;  // None is no value of it
  if (fault == ArgumentFault::kNone) fault = FaultOfChain(cause);
  if (fault == ArgumentFault::kNone) fault = ArgumentFault::kValue;
  const Common::WString shown = fault == ArgumentFault::kType && given != nullptr && given != Py_None
                                    ? Common::FromUtf8(Py_TYPE(given)->tp_name)
                                    : DescribeGiven(given);
  const Common::WString text =
      takes.empty() ? FormatMessage(Common::Msg::PyArgCannotTake,
                                    {Common::FromUtf8(callable), Common::FromUtf8(argument), shown})
                    : FormatMessage(Common::Msg::PyArgTakes, {Common::FromUtf8(callable), Common::FromUtf8(argument),
                                                             Common::FromUtf8(takes), shown});
  Common::Error error = MakeArgumentFaultError(tag, text, LenientCallStack(tag), FaultName(fault));
  error.SetCause(cause);
  return error;
}

Common::Error MakeCallShapeError(Common::LineTag tag, const Common::WString& text) {
  return MakeArgumentFaultError(tag, text, LenientCallStack(tag), FaultName(ArgumentFault::kType));
}

Common::WString DescribeGiven(PyObject* given) {
  constexpr size_t kLongest = 60;
  if (given == nullptr || given == Py_None) return u"None";
  const bool plain = PyLong_CheckExact(given) || PyFloat_CheckExact(given) || PyBool_Check(given) ||
                     PyUnicode_CheckExact(given) || PyBytes_CheckExact(given);
  if (plain) {
    PyObject* repr = PyObject_Repr(given);
    if (repr != nullptr) {
      Py_ssize_t size = 0;
      const char* utf8 = PyUnicode_AsUTF8AndSize(repr, &size);
      const bool cut = static_cast<size_t>(PyUnicode_GET_LENGTH(repr)) > kLongest;
      std::string text = utf8 != nullptr ? std::string(utf8, static_cast<size_t>(size)) : std::string();
      Py_DECREF(repr);
      if (utf8 != nullptr) return Common::FromUtf8(cut ? CutUtf8(text, kLongest) + "..." : text);
    }
    PyErr_Clear();
  }
  return Common::FromUtf8(std::string("a ") + Py_TYPE(given)->tp_name + " object");
}

}  // namespace ArgParse

Common::Error MakeMissingDictionaryElementError(Common::LineTag tag, const std::string& key) {
  return Common::Error::CreateWithText(tag, kErrorParse,
                                       FormatMessage(Common::Msg::PyMissingDictElement, {Common::FromUtf8(key)}));
}

boost::python::object ItemAt(const boost::python::object& value, uint32_t index) {
  PyObject* key = PyLong_FromUnsignedLong(index);
  if (key == nullptr) boost::python::throw_error_already_set();
  PyObject* item = PyObject_GetItem(value.ptr(), key);
  Py_DECREF(key);
  if (item == nullptr) boost::python::throw_error_already_set();
  return boost::python::object(boost::python::handle<>(item));
}

}  // namespace PyBind
