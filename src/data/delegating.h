// The bases of every database and connection decorator: delegating classes that forward to a
// target they own or borrow, the connection that carries a registry of its own, and the database
// that passes every connection it opens through a ConnectionDecorator.
#ifndef VELRUN_DATA_DELEGATING_H_
#define VELRUN_DATA_DELEGATING_H_

#include <memory>
#include <string>

#include "data/command_registry.h"
#include "data/database.h"

namespace Data {

class DelegatingDatabase : public Database {
 public:
  // Borrows `target`, which must outlive this object.
  explicit DelegatingDatabase(Database& target) : target_(&target) {}
  explicit DelegatingDatabase(std::unique_ptr<Database> target) : owned_(std::move(target)), target_(owned_.get()) {}

  std::unique_ptr<Connection> Open() override { return target_->Open(); }
  Common::WString Name() override { return target_->Name(); }
  void AddCommandSet(std::shared_ptr<CommandSet> set) override { target_->AddCommandSet(std::move(set)); }

 protected:
  Database& Target() { return *target_; }

 private:
  std::unique_ptr<Database> owned_;
  Database* const target_;
};

// Forwards every operation but ExecuteScript, which it refuses with 0x01290000 "not implemented":
// scripts run only on an undecorated SQLite connection.
class DelegatingConnection : public Connection {
 public:
  explicit DelegatingConnection(Connection& target) : target_(&target) {}
  explicit DelegatingConnection(std::unique_ptr<Connection> target)
      : owned_(std::move(target)), target_(owned_.get()) {}

  std::shared_ptr<Async::Job> Begin(Async::ActionHandler& handler) override { return target_->Begin(handler); }
  std::shared_ptr<Async::Job> Commit(Async::ActionHandler& handler) override { return target_->Commit(handler); }
  std::shared_ptr<Async::Job> Rollback(Async::ActionHandler& handler) override {
    return target_->Rollback(handler);
  }
  void Close() override { target_->Close(); }
  std::unique_ptr<Data::Command> CreateCommand(const std::string& sql) override { return target_->CreateCommand(sql); }
  sqlite3* NativeHandle() override { return target_->NativeHandle(); }
  CommandRegistry& Commands() override { return target_->Commands(); }
  void ExecuteScript(const std::string& script) override;

 protected:
  Connection& Target() { return *target_; }

 private:
  std::unique_ptr<Connection> owned_;
  Connection* const target_;
};

// A connection joined with a registry of its own (typically a SelectionStateRegistry over the
// target's): Commands answers it, and Commit and Rollback clear its set usage before forwarding.
// The registry goes before the connection.
class ConnectionWithRegistry : public DelegatingConnection {
 public:
  ConnectionWithRegistry(std::unique_ptr<Connection> connection, std::unique_ptr<CommandRegistry> registry)
      : DelegatingConnection(std::move(connection)), registry_(std::move(registry)) {}

  std::shared_ptr<Async::Job> Commit(Async::ActionHandler& handler) override;
  std::shared_ptr<Async::Job> Rollback(Async::ActionHandler& handler) override;
  CommandRegistry& Commands() override { return *registry_; }
  // The registry's Command of `name`.
  virtual std::shared_ptr<Data::Command> Command(const std::string& name) { return registry_->Command(name); }

 private:
  std::unique_ptr<CommandRegistry> registry_;
};

// Opens from its target and hands each new connection to its decorator.
class DecoratingDatabase : public DelegatingDatabase {
 public:
  // Both borrowed.
  DecoratingDatabase(Database& target, ConnectionDecorator& decorator)
      : DelegatingDatabase(target), decorator_(&decorator) {}
  DecoratingDatabase(std::unique_ptr<Database> target, std::unique_ptr<ConnectionDecorator> decorator)
      : DelegatingDatabase(std::move(target)), owned_decorator_(std::move(decorator)),
        decorator_(owned_decorator_.get()) {}
  // The decorator borrowed.
  DecoratingDatabase(std::unique_ptr<Database> target, ConnectionDecorator& decorator)
      : DelegatingDatabase(std::move(target)), decorator_(&decorator) {}

  std::unique_ptr<Connection> Open() override { return decorator_->Decorate(Target().Open()); }

 private:
  std::unique_ptr<ConnectionDecorator> owned_decorator_;
  ConnectionDecorator* const decorator_;
};

}  // namespace Data

#endif  // VELRUN_DATA_DELEGATING_H_
