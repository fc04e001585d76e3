// The command registry every SQLite connection owns, and the registry decorator that gives one
// user of a shared connection its own view of the sets it selected.
#ifndef VELRUN_DATA_COMMAND_REGISTRY_IMPL_H_
#define VELRUN_DATA_COMMAND_REGISTRY_IMPL_H_

#include <memory>
#include <set>
#include <string>
#include <unordered_map>

#include "data/command_registry.h"

namespace Data {

class Connection;

// Named definitions prepared once through the connection, and command sets each with a
// sub-registry of its own and an in-use mark. FindCommand searches this registry's commands, then
// the sets in use, then the others (among sets of one mark in no defined order: a name must not be
// defined in two sets that can be in use together).
class CommandRegistryImpl : public CommandRegistry {
 public:
  // `connection` prepares the commands and outlives the registry (it owns it).
  explicit CommandRegistryImpl(Connection& connection) : connection_(connection) {}

  // A set whose Register fails part-way keeps the definitions made before and stays in use.
  std::shared_ptr<CommandRegistry> UseSet(CommandSet& set) override;
  // A failed preparation propagates; the text stays recorded and the name has no command.
  void Define(const std::string& name, const std::string& sql) override;
  std::shared_ptr<CommandRegistry> Set(const std::string& name) override;
  void ResetSetUsage() override;
  std::shared_ptr<Data::Command> FindCommand(const std::string& name) override;
  std::shared_ptr<Data::Command> Command(const std::string& name) override;

 private:
  struct SetEntry {
    std::shared_ptr<CommandRegistryImpl> registry;
    bool in_use = false;
  };
  struct Definition {
    std::string sql;
    std::shared_ptr<Data::Command> command;
  };

  Connection& connection_;
  std::unordered_map<std::string, SetEntry> sets_;
  std::unordered_map<std::string, Definition> definitions_;
};

// A registry over another (not owned) that keeps its own selection of sets: a selected set is
// searched first, until ResetSetUsage, which leaves the inner registry's marks alone.
class SelectionStateRegistry : public CommandRegistry {
 public:
  explicit SelectionStateRegistry(CommandRegistry& inner) : inner_(inner) {}

  std::shared_ptr<CommandRegistry> UseSet(CommandSet& set) override;
  void Define(const std::string& name, const std::string& sql) override { inner_.Define(name, sql); }
  std::shared_ptr<CommandRegistry> Set(const std::string& name) override;
  void ResetSetUsage() override { selected_.clear(); }
  std::shared_ptr<Data::Command> FindCommand(const std::string& name) override;
  std::shared_ptr<Data::Command> Command(const std::string& name) override;

 private:
  CommandRegistry& inner_;
  std::set<std::shared_ptr<CommandRegistry>, std::owner_less<std::shared_ptr<CommandRegistry>>> selected_;
};

}  // namespace Data

#endif  // VELRUN_DATA_COMMAND_REGISTRY_IMPL_H_
