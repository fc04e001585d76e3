#include "pybind/runtime/arg_parse.h"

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

class ArgumentModel final : public Parser,
                            public ArgumentBuilder,
                            public std::enable_shared_from_this<ArgumentModel> {
 public:
  explicit ArgumentModel(Common::LineTag tag) : name_(Common::HexText(tag)) {}

  std::shared_ptr<Argument> AddKeywordArgument(const std::string& name, int kind) override {
    return AddKeyword(NewGroup(kind), name);
  }
  std::shared_ptr<Argument> AddArgument(uint32_t position, const std::string& name, int kind) override {
    return AddPositionOrKeyword(NewGroup(kind), position, name);
  }
  std::shared_ptr<Argument> AddPositionalArgument(uint32_t position, int kind) override {
    return AddPosition(NewGroup(kind), position);
  }
  std::shared_ptr<Argument> AddRestArgument(const std::string& name, int kind) override {
    return AddRest(NewGroup(kind), name);
  }
  std::shared_ptr<ArgumentGroup> AddGroup(int kind) override { return group_handles_[NewGroup(kind)]; }
  void Parse(const bp::object& args, const bp::object& kwargs) override;

  std::shared_ptr<Argument> AddKeyword(size_t group, const std::string& name) override {
    return AddRecord(group, std::nullopt, name, false);
  }
  std::shared_ptr<Argument> AddPositionOrKeyword(size_t group, uint32_t position, const std::string& name) override {
    return AddRecord(group, position, name, false);
  }
  std::shared_ptr<Argument> AddPosition(size_t group, uint32_t position) override {
    return AddRecord(group, position, std::nullopt, false);
  }
  std::shared_ptr<Argument> AddRest(size_t group, const std::string& name) override {
    return AddRecord(group, std::nullopt, name, true);
  }
  bool IsGiven(size_t index) override { return records_[index].given; }
  bp::object GetValue(size_t index) override { return records_[index].value; }
  void SetConverter(size_t index, Converter converter) override { records_[index].converter = std::move(converter); }

 private:
  struct ArgumentRecord {
    bool keywordless;
    std::string name;
    bool given;
    size_t group;
    bp::object value;
    Converter converter;
  };
  struct GroupRecord {
    int kind;
    std::vector<size_t> members;
  };

  size_t NewGroup(int kind);
  std::shared_ptr<Argument> AddRecord(size_t group, std::optional<uint32_t> position,
                                      const std::optional<std::string>& name, bool rest);
  void Give(size_t index, const bp::object& value) {
    records_[index].given = true;
    records_[index].value = value;
  }

  std::string DisplayName(size_t index) const;
  std::string JoinDisplayNames(const std::vector<size_t>& indexes) const;
  // 0x01FA0024 at `tag` from template `id` with {0} = the parser's name.
  [[noreturn]] void Fail(Common::LineTag tag, Common::Msg::Id id, const Common::WString& one = {},
                         const Common::WString& two = {}) const;

  std::string name_;
  std::optional<size_t> rest_;
  std::vector<ArgumentRecord> records_;
  std::vector<GroupRecord> groups_;
  std::vector<std::shared_ptr<Argument>> argument_handles_;
  std::vector<std::shared_ptr<ArgumentGroup>> group_handles_;
  std::vector<size_t> positional_;
  std::map<std::string, size_t> keywords_;
};

size_t ArgumentModel::NewGroup(int kind) {
  groups_.push_back({kind, {}});
  group_handles_.push_back(std::make_shared<GroupNode>(weak_from_this(), groups_.size() - 1));
  return groups_.size() - 1;
}

std::shared_ptr<Argument> ArgumentModel::AddRecord(size_t group, std::optional<uint32_t> position,
                                                   const std::optional<std::string>& name, bool rest) {
  if (position && *position != positional_.size()) Fail(VELRUN_TAG(2), Common::Msg::PyArgInconsistent);
  if (rest_ && (position || !name || rest)) Fail(VELRUN_TAG(3), Common::Msg::PyArgInconsistent);
  if (rest && !positional_.empty()) Fail(VELRUN_TAG(4), Common::Msg::PyArgInconsistent);

  const size_t index = records_.size();
  records_.push_back({!name.has_value(), name.value_or(std::string()), false, group, bp::object(), Converter()});
  argument_handles_.push_back(std::make_shared<ArgumentNode>(weak_from_this(), index));
  groups_[group].members.push_back(index);
  if (position) positional_.push_back(index);
  if (rest)
    rest_ = index;
  else if (name)
    keywords_[*name] = index;
  return argument_handles_.back();
}

std::string ArgumentModel::DisplayName(size_t index) const {
  const ArgumentRecord& r = records_[index];
  if (!r.keywordless) return r.name;
  for (size_t i = 0; i < positional_.size(); ++i)
    if (positional_[i] == index) return Common::DecimalText(i);
  return "-";
}

std::string ArgumentModel::JoinDisplayNames(const std::vector<size_t>& indexes) const {
  std::string out;
  for (size_t i = 0; i < indexes.size(); ++i) {
    if (i != 0) out += ", ";
    out += "'" + DisplayName(indexes[i]) + "'";
  }
  return out;
}

void ArgumentModel::Fail(Common::LineTag tag, Common::Msg::Id id, const Common::WString& one,
                         const Common::WString& two) const {
  throw Common::Error::CreateWithText(tag, kErrorParse, FormatMessage(id, {Common::WidenBytes(name_), one, two}));
}

void ArgumentModel::Parse(const bp::object& args, const bp::object& kwargs) {
  const uint32_t n = Length(VELRUN_TAG(5), args);
  std::map<std::string, bp::object> keywords;
  if (!kwargs.is_none()) keywords = DictToAsciiMap(VELRUN_TAG(6), kwargs);

  for (const GroupRecord& g : groups_)
    if (g.members.empty()) Fail(VELRUN_TAG(7), Common::Msg::PyArgInconsistent);

  if (!rest_) {
    const size_t declared = positional_.size();
    if (n > declared) {
      if (declared == 0) Fail(VELRUN_TAG(8), Common::Msg::PyArgNoPositional, Common::DecimalWText(n));
      Fail(VELRUN_TAG(9), Common::Msg::PyArgTooManyPositional, Common::DecimalWText(declared), Common::DecimalWText(n));
    }
    for (uint32_t i = 0; i < n; ++i) {
      const size_t index = positional_[i];
      const ArgumentRecord& r = records_[index];
      if (!r.keywordless && keywords.count(r.name) != 0)
        Fail(VELRUN_TAG(10), Common::Msg::PyArgKeywordAndPositional, Common::FromUtf8(r.name),
             Common::DecimalWText(i + 1));
      Give(index, ConvertPythonErrors(VELRUN_TAG(11), [&] { return ItemAt(args, i); }));
    }
  } else {
    const ArgumentRecord& r = records_[*rest_];
    auto it = keywords.find(r.name);
    if (it != keywords.end()) {
      if (n > 0) Fail(VELRUN_TAG(12), Common::Msg::PyArgKeywordWithRest, Common::FromUtf8(r.name));
      Give(*rest_, it->second);
      keywords.erase(it);
    }
  }

  for (const auto& [key, value] : keywords) {
    auto it = keywords_.find(key);
    if (it == keywords_.end()) Fail(VELRUN_TAG(13), Common::Msg::PyArgUnexpectedKeyword, Common::FromUtf8(key));
    Give(it->second, value);
  }

  if (rest_ && !records_[*rest_].given) {
    bool group_given = false;
    for (size_t member : groups_[records_[*rest_].group].members) group_given = group_given || records_[member].given;
    if (!group_given) Give(*rest_, args);
  }

  for (const GroupRecord& g : groups_) {
    std::vector<size_t> given;
    for (size_t member : g.members)
      if (records_[member].given) given.push_back(member);
    if (given.size() >= 2)
      Fail(VELRUN_TAG(14), Common::Msg::PyArgExclusive, Common::FromUtf8(JoinDisplayNames(given)));
    if (given.empty() && g.kind == kRequired) {
      if (g.members.size() == 1)
        Fail(VELRUN_TAG(15), Common::Msg::PyArgRequired, Common::FromUtf8(DisplayName(g.members.front())));
      Fail(VELRUN_TAG(16), Common::Msg::PyArgOneRequired, Common::FromUtf8(JoinDisplayNames(g.members)));
    }
  }

  for (ArgumentRecord& r : records_)
    if (r.given && r.converter) r.converter(r.value);
}

}  // namespace

std::shared_ptr<Parser> CreateParser(Common::LineTag tag) { return std::make_shared<ArgumentModel>(tag); }

Common::Error MakeScriptCallError(Common::LineTag tag, const Common::Error& error) {
  Common::Error call = MakePythonStackError(tag, kPyErrCall, kErrorSignature,
                                            Common::CatalogueText(Common::Msg::PySignatureMismatch),
                                            GetPythonCallStack(tag));
  call.SetCause(error);
  return call;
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
