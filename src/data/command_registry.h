// Named commands of one connection: command sets (named groups of SQL definitions) and the
// registry that prepares each definition once per connection and finds commands by name.
//
// A registry is used by the thread that uses its connection; it has no lock.
#ifndef VELRUN_DATA_COMMAND_REGISTRY_H_
#define VELRUN_DATA_COMMAND_REGISTRY_H_

#include <memory>
#include <string>

#include "common/types.h"
#include "data/command.h"

namespace Data {

class CommandRegistry;

// A named group of SQL command definitions.
class CommandSet : public Common::NonCopyable {
 public:
  virtual const char* Name() = 0;
  // Defines each of the set's commands in `registry`, one Define per command.
  virtual void Register(CommandRegistry& registry) = 0;
};

class CommandRegistry : public Common::NonCopyable {
 public:
  // Makes the set's commands available (a sub-registry prepared on first use) and marks the set as
  // in use until the next ResetSetUsage. Preparation failures propagate.
  virtual std::shared_ptr<CommandRegistry> UseSet(CommandSet& set) = 0;
  // Records and prepares a definition; a name that has one keeps its first.
  virtual void Define(const std::string& name, const std::string& sql) = 0;
  // The sub-registry of a set used before, marked in use. Throws 0x01290000 "Set '...' not found.".
  virtual std::shared_ptr<CommandRegistry> Set(const std::string& name) = 0;
  // Marks every set as no longer in use (connections call it before each commit and rollback).
  virtual void ResetSetUsage() = 0;
  // Empty when the name is unknown.
  virtual std::shared_ptr<Data::Command> FindCommand(const std::string& name) = 0;
  // As FindCommand; an unknown name throws 0x01290000 "Command definition '...' not found.".
  virtual std::shared_ptr<Data::Command> Command(const std::string& name) = 0;
};

}  // namespace Data

#endif  // VELRUN_DATA_COMMAND_REGISTRY_H_
