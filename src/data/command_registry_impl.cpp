#include "data/command_registry_impl.h"

#include "data/database.h"
#include "data/errors.h"

namespace Data {
namespace {
constexpr uint32_t kFileTag = Common::FileTag("data/command_registry_impl.cpp");
}  // namespace

std::shared_ptr<CommandRegistry> CommandRegistryImpl::UseSet(CommandSet& set) {
  SetEntry& entry = sets_[set.Name()];
  entry.in_use = true;
  if (entry.registry == nullptr) {
    entry.registry = std::make_shared<CommandRegistryImpl>(connection_);
    set.Register(*entry.registry);
  }
  return entry.registry;
}

void CommandRegistryImpl::Define(const std::string& name, const std::string& sql) {
  Definition& definition = definitions_[name];
  if (!definition.sql.empty()) return;
  definition.sql = sql;
  definition.command = connection_.CreateCommand(sql);
}

std::shared_ptr<CommandRegistry> CommandRegistryImpl::Set(const std::string& name) {
  auto it = sets_.find(name);
  if (it == sets_.end()) throw Errors::SetNotFound(VELRUN_TAG(1), name);
  it->second.in_use = true;
  return it->second.registry;
}

void CommandRegistryImpl::ResetSetUsage() {
  for (auto& entry : sets_) entry.second.in_use = false;
}

std::shared_ptr<Data::Command> CommandRegistryImpl::FindCommand(const std::string& name) {
  auto own = definitions_.find(name);
  if (own != definitions_.end() && own->second.command != nullptr) return own->second.command;
  for (bool in_use : {true, false}) {
    for (auto& entry : sets_) {
      if (entry.second.in_use != in_use || entry.second.registry == nullptr) continue;
      if (std::shared_ptr<Data::Command> command = entry.second.registry->FindCommand(name)) return command;
    }
  }
  return nullptr;
}

std::shared_ptr<Data::Command> CommandRegistryImpl::Command(const std::string& name) {
  std::shared_ptr<Data::Command> command = FindCommand(name);
  if (command == nullptr) throw Errors::CommandNotFound(VELRUN_TAG(2), name);
  return command;
}

std::shared_ptr<CommandRegistry> SelectionStateRegistry::UseSet(CommandSet& set) {
  std::shared_ptr<CommandRegistry> registry = inner_.UseSet(set);
  selected_.insert(registry);
  return registry;
}

std::shared_ptr<CommandRegistry> SelectionStateRegistry::Set(const std::string& name) {
  std::shared_ptr<CommandRegistry> registry = inner_.Set(name);
  selected_.insert(registry);
  return registry;
}

std::shared_ptr<Data::Command> SelectionStateRegistry::FindCommand(const std::string& name) {
  for (const auto& registry : selected_)
    if (std::shared_ptr<Data::Command> command = registry->FindCommand(name)) return command;
  return inner_.FindCommand(name);
}

std::shared_ptr<Data::Command> SelectionStateRegistry::Command(const std::string& name) {
  std::shared_ptr<Data::Command> command = FindCommand(name);
  if (command == nullptr) throw Errors::CommandNotFound(VELRUN_TAG(3), name);
  return command;
}

}  // namespace Data
