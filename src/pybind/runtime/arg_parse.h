// The argument parser of raw entry points: positional, keyword and rest arguments declared one
// by one, groups of which at most one (or exactly one) member may be given, and the parse of the
// (args, kwargs) pair of one call.
//
// A parser lives for one call on the calling thread, with the interpreter lock held. Every parse
// failure is 0x01FA0024 naming the parser by the entry point's site code ("0x..."); entry points
// wrap it with MakeScriptCallError into 0x01FA000A.
#ifndef VELRUN_PYBIND_RUNTIME_ARG_PARSE_H_
#define VELRUN_PYBIND_RUNTIME_ARG_PARSE_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <boost/python/object.hpp>

#include "common/error.h"
#include "common/line_tag.h"
#include "common/types.h"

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

// A parser named by the entry point's site code.
std::shared_ptr<Parser> CreateParser(Common::LineTag tag);

// 0x01FA000A "Functional call does not match its signature." with the Python call stack at
// `tag` and `error` as its cause.
Common::Error MakeScriptCallError(Common::LineTag tag, const Common::Error& error);

}  // namespace ArgParse

// 0x01FA0024 "Required dictionary element '<key>' is not found.".
Common::Error MakeMissingDictionaryElementError(Common::LineTag tag, const std::string& key);

// object[index] through the item protocol (raw).
boost::python::object ItemAt(const boost::python::object& value, uint32_t index);

}  // namespace PyBind

#endif  // VELRUN_PYBIND_RUNTIME_ARG_PARSE_H_
