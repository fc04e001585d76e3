// The argument parser of entry points: positional, keyword and rest arguments declared one by one,
// groups of which at most one (or exactly one) member may be given, and the parse of one call.
//
// A Signature is declared once per entry point and parses every call into a Values; a Parser is
// the same model declared and parsed within one call, with converters run on the given values.
// Both are used with the interpreter lock held. Every parse failure is 0x01FA0024 naming the
// callable as a script writes it ("Queue.get"); entry points wrap it with MakeScriptCallError into
// 0x01FA000A.
#ifndef VELRUN_PYBIND_RUNTIME_ARG_PARSE_H_
#define VELRUN_PYBIND_RUNTIME_ARG_PARSE_H_

#include <Python.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/python/object.hpp>

#include "common/error.h"
#include "common/line_tag.h"
#include "common/message_catalogue.h"
#include "common/types.h"
#include "pybind/runtime/error_translation.h"

namespace PyBind {
namespace ArgParse {

// Kind of a group: 1 means one member must be given; any other value that none need be.
enum GroupKind : int {
  kOptional = 0,
  kRequired = 1,
};

// Replaces (or checks) a given value; may throw.
using Converter = std::function<void(boost::python::object& value)>;

// A handle on one declared argument. Throws 0x01FA0001 once its parser is gone.
class Argument : public Common::NonCopyable {
 public:
  virtual bool IsGiven() = 0;
  // The value, None when not given.
  virtual boost::python::object GetValue() = 0;
  // Runs on the value when the parse has succeeded and the argument is given.
  virtual void SetConverter(Converter converter) = 0;
  virtual bool IsNotNone() = 0;
  virtual bool IsNone() = 0;
};

// A handle on one group; its add operations put the argument into this group.
class ArgumentGroup : public Common::NonCopyable {
 public:
  virtual std::shared_ptr<Argument> AddKeywordArgument(const std::string& name) = 0;
  virtual std::shared_ptr<Argument> AddArgument(uint32_t position, const std::string& name) = 0;
  virtual std::shared_ptr<Argument> AddPositionalArgument(uint32_t position) = 0;
  virtual std::shared_ptr<Argument> AddRestArgument(const std::string& name) = 0;
};

// Positions count from 0 without the instance of a method, in declaration order. The add
// operations of the parser put the argument into a new group of its own of the given kind.
class Parser : public Common::NonCopyable {
 public:
  // Keyword only.
  virtual std::shared_ptr<Argument> AddKeywordArgument(const std::string& name, int kind) = 0;
  // Positional or keyword.
  virtual std::shared_ptr<Argument> AddArgument(uint32_t position, const std::string& name, int kind) = 0;
  // Positional only.
  virtual std::shared_ptr<Argument> AddPositionalArgument(uint32_t position, int kind) = 0;
  // Takes the whole args tuple unless given by its keyword or another member of its group is.
  virtual std::shared_ptr<Argument> AddRestArgument(const std::string& name, int kind) = 0;
  virtual std::shared_ptr<ArgumentGroup> AddGroup(int kind) = 0;
  // Parses a call: `args` a tuple, `kwargs` a dict or None.
  virtual void Parse(const boost::python::object& args, const boost::python::object& kwargs) = 0;
};

// A parser named by the callable as a script writes it.
std::shared_ptr<Parser> CreateParser(std::string callable);

// The one T of the program, made on first use (with the interpreter lock held): an entry point's
// declared signature, a struct holding the Signature and the indexes of its arguments.
template <class T>
const T& Declared() {
  static const T declared;
  return declared;
}

class Signature;

// The arguments of one call, by argument index: borrowed from the call (valid while it runs), and
// the tuple a rest argument receives. Filled by Signature::Parse.
class Values {
 public:
  // Most arguments one signature declares.
  static constexpr size_t kCapacity = 16;

  bool IsGiven(size_t index) const { return values_[index] != nullptr; }
  // Borrowed; None when not given.
  PyObject* Get(size_t index) const { return values_[index] != nullptr ? values_[index] : Py_None; }
  boost::python::object Object(size_t index) const {
    return boost::python::object(boost::python::handle<>(boost::python::borrowed(Get(index))));
  }
  bool IsNotNone(size_t index) const { return Get(index) != Py_None; }
  bool IsNone(size_t index) const { return Get(index) == Py_None; }

  // `convert(value)` for argument `index` of the parsed call: a Common::Error or a Python error it
  // raises becomes the call's error for that argument (Signature::ArgumentError at `tag`, `fault`).
  template <class F>
  auto Convert(Common::LineTag tag, size_t index, F&& convert, ArgumentFault fault = ArgumentFault::kNone) const
      -> decltype(convert(Object(index)));

 private:
  friend class Signature;

  PyObject* values_[kCapacity] = {};
  boost::python::object rest_;  // holds the tuple of a rest argument given by position
  const Signature* signature_ = nullptr;  // the signature that parsed the call
};

// The parameters of one entry point, declared once (a function-local static of the entry point)
// and used by every call: the declaration rules and parse errors are Parser's, the parse fills a
// Values without building anything per call. Declarations return the argument's index
// (declaration order) or the group's index; Add* without a group put the argument into a new
// group of its own of the given kind. Declared on one thread; parsed on any thread holding the
// interpreter lock.
class Signature {
 public:
  // `callable` names the entry point in parse errors, as a script writes it ("DmlDatabase").
  explicit Signature(std::string callable);
  Signature(const Signature&) = delete;
  Signature& operator=(const Signature&) = delete;

  size_t AddKeywordArgument(const std::string& name, int kind);
  size_t AddArgument(uint32_t position, const std::string& name, int kind);
  // `label` names the argument where help() shows the parameters; errors show its position.
  size_t AddPositionalArgument(uint32_t position, int kind, const std::string& label = std::string());
  size_t AddRestArgument(const std::string& name, int kind);
  size_t AddGroup(int kind);
  size_t AddKeywordArgumentTo(size_t group, const std::string& name);
  size_t AddArgumentTo(size_t group, uint32_t position, const std::string& name);
  size_t AddPositionalArgumentTo(size_t group, uint32_t position, const std::string& label = std::string());
  size_t AddRestArgumentTo(size_t group, const std::string& name);

  // A call on CPython's fast convention: `nargs` positional arguments, then one value per name of
  // `kwnames` (null: no keywords).
  void Parse(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, Values& values) const;
  // A call as a tuple and a dict (or None); keys may also be bytes. The values borrow from `args`,
  // which must outlive them.
  void Parse(const boost::python::object& args, const boost::python::object& kwargs, Values& values) const;

  // What argument `index` takes, as its errors say it: "an int from 1 to 4294967295, or None".
  // Declared once with the argument.
  void SetTakes(size_t index, std::string takes);
  // An optional argument's default as help() shows it ("=None" when none is set): "=100".
  void SetDefault(size_t index, std::string shown);

  // The parameters as a def statement writes them, for help() and inspect.signature: "timeout=None",
  // "*objects, timeout=None", "name, default=None, /". Optional arguments show "=None".
  std::string Parameters() const;
  const std::string& GetName() const { return name_; }

  // The error of a call whose argument `index` was given `given` (borrowed) it cannot take:
  // 0x01FA000A "Queue(): argument 'size_limit' takes <what>, not <given>." with the Python call stack
  // and `cause` below it, raised as a TypeError or ValueError (`fault`; kNone: as the cause says, a
  // ValueError when it says nothing).
  Common::Error ArgumentError(Common::LineTag tag, size_t index, PyObject* given, const Common::Error& cause,
                              ArgumentFault fault = ArgumentFault::kNone) const;

 private:
  struct ArgumentRecord {
    bool keywordless;
    std::string name;  // the label of a keyword-less argument
    size_t group;
    std::string takes;  // what the argument takes, for its errors
    std::string shown_default;
  };
  struct GroupRecord {
    int kind;
    std::vector<size_t> members;
  };
  struct Keyword {
    std::string_view name;
    PyObject* value;
  };

  size_t AddRecord(size_t group, std::optional<uint32_t> position, const std::optional<std::string>& name, bool rest,
                   const std::string& label);
  // `keywords` sorted by name, `count` of them; the array may be reordered.
  void ParseKeywords(PyObject* const* args, size_t nargs, PyObject* rest_tuple, Keyword* keywords, size_t count,
                     Values& values) const;
  std::string DisplayName(size_t index) const;
  // The name a call's error gives the argument: a positional-only one's label where it has one.
  std::string CallName(size_t index) const;
  std::string JoinDisplayNames(const std::vector<size_t>& indexes) const;
  // 0x01FA0024 at `tag` from template `id` with {0} = the signature's name.
  [[noreturn]] void Fail(Common::LineTag tag, Common::Msg::Id id, const Common::WString& one = {},
                         const Common::WString& two = {}) const;
  // A call the parse refuses: 0x01FA000A, a TypeError whose text is template `call_id` ({0} the
  // signature's name, then `call_values`), over the 0x01FA0024 of `id`.
  [[noreturn]] void FailCall(Common::LineTag tag, Common::Msg::Id id, const Common::WString& one,
                             const Common::WString& two, Common::Msg::Id call_id,
                             std::initializer_list<Common::WString> call_values) const;
  Common::WString KeywordList() const;

  std::string name_;
  std::optional<size_t> rest_;
  std::vector<ArgumentRecord> records_;
  std::vector<GroupRecord> groups_;
  std::vector<size_t> positional_;
  std::vector<std::pair<std::string, size_t>> keywords_;  // a repeated name points to the newest
};

// 0x01FA000A "Functional call does not match its signature." with the Python call stack at
// `tag` and `error` as its cause. An argument error (ArgumentError, MakeArgumentError) is already
// the call's error and is returned as it is.
Common::Error MakeScriptCallError(Common::LineTag tag, const Common::Error& error);

// The argument error of a call without a Signature: `callable` as a script writes it ("Guid"),
// `argument` the parameter's name, `takes` what it takes; as Signature::ArgumentError.
Common::Error MakeArgumentError(Common::LineTag tag, const std::string& callable, const std::string& argument,
                                const std::string& takes, PyObject* given, const Common::Error& cause,
                                ArgumentFault fault = ArgumentFault::kNone);
// The error of a call that fails as a whole (too many positional arguments, keywords it does not
// take): 0x01FA000A with `text`, raised as a TypeError.
Common::Error MakeCallShapeError(Common::LineTag tag, const Common::WString& text);

// `convert(value)` for the argument `argument` of a call without a Signature; a Common::Error or a
// Python error it raises becomes the call's argument error (MakeArgumentError).
template <class F>
auto ConvertArgument(Common::LineTag tag, const std::string& callable, const std::string& argument,
                     const std::string& takes, const boost::python::object& value, F&& convert)
    -> decltype(convert(value)) {
  try {
    return convert(value);
  } catch (const Common::Error& error) {
    throw MakeArgumentError(tag, callable, argument, takes, value.ptr(), error);
  } catch (const boost::python::error_already_set&) {
    throw MakeArgumentError(tag, callable, argument, takes, value.ptr(), ErrorFromCurrentPythonException(tag, kPyErrCall));
  }
}

// How a value given to a call is shown in its argument error: "None", the value of a small int,
// float, str or bytes ("-1", "'in-memory'"), else "a <type> object" ("a list object").
Common::WString DescribeGiven(PyObject* given);

template <class F>
auto Values::Convert(Common::LineTag tag, size_t index, F&& convert, ArgumentFault fault) const
    -> decltype(convert(Object(index))) {
  try {
    return convert(Object(index));
  } catch (const Common::Error& error) {
    if (IsArgumentFaultError(error)) throw;  // names a part of the argument already
    throw signature_->ArgumentError(tag, index, Get(index), error, fault);
  } catch (const boost::python::error_already_set&) {
    throw signature_->ArgumentError(tag, index, Get(index), ErrorFromCurrentPythonException(tag, kPyErrCall), fault);
  }
}

}  // namespace ArgParse

// 0x01FA0024 "Required dictionary element '<key>' is not found.".
Common::Error MakeMissingDictionaryElementError(Common::LineTag tag, const std::string& key);

// object[index] through the item protocol (raw).
boost::python::object ItemAt(const boost::python::object& value, uint32_t index);

}  // namespace PyBind

#endif  // VELRUN_PYBIND_RUNTIME_ARG_PARSE_H_
