// The command registry of a connection and the selection-state registry over it: definitions,
// command sets and the order in which names are searched.
#include <gtest/gtest.h>

#include "data/command_registry_impl.h"
#include "data/delegating.h"
#include "data/errors.h"
#include "data_fixtures.h"

namespace data_test {
namespace {

// A set defining one command "Which" that answers the set's own name, plus extra definitions.
class NamedSet : public Data::CommandSet {
 public:
  NamedSet(std::string name, std::vector<std::pair<std::string, std::string>> extra = {})
      : name_(std::move(name)), extra_(std::move(extra)) {}
  const char* Name() override { return name_.c_str(); }
  void Register(Data::CommandRegistry& registry) override {
    ++registrations;
    registry.Define("Which", "SELECT '" + name_ + "'");
    for (const auto& definition : extra_) registry.Define(definition.first, definition.second);
  }
  int registrations = 0;

 private:
  std::string name_;
  std::vector<std::pair<std::string, std::string>> extra_;
};

std::string Answer(const std::shared_ptr<Data::Command>& command) {
  std::string text;
  EXPECT_TRUE(ReadRows(*command, [&](const Data::Record& r) { text = r.String(0); }).IsEmpty());
  return text;
}

class CommandRegistryTest : public DatabaseTest {
 protected:
  void SetUp() override {
    database_ = MakeDatabase();
    connection_ = database_->Open();
  }
  Data::CommandRegistry& Registry() { return connection_->Commands(); }

  std::unique_ptr<Data::Sqlite::Database> database_;
  std::unique_ptr<Data::Connection> connection_;
};

TEST_F(CommandRegistryTest, TheFirstDefinitionWins) {
  Registry().Define("Q", "SELECT 'first'");
  const auto first = Registry().Command("Q");
  Registry().Define("Q", "SELECT 'second'");
  EXPECT_EQ(Registry().Command("Q"), first);
  EXPECT_EQ(Answer(first), "first");
  // A definition that fails to prepare keeps its text: the name stays without a command.
  EXPECT_EQ(Thrown([&] { Registry().Define("Bad", "SELEC"); }).GetCode(), Data::kErrorCannotPrepare);
  EXPECT_EQ(Registry().FindCommand("Bad"), nullptr);
  Registry().Define("Bad", "SELECT 1");
  EXPECT_EQ(Registry().FindCommand("Bad"), nullptr);
}

TEST_F(CommandRegistryTest, SetsAreRegisteredOnceAndSearchedInUseFirst) {
  NamedSet a("a");
  NamedSet b("b");
  EXPECT_EQ(Thrown([&] { Registry().Set("a"); }).GetCode(), Data::kErrorNotFound);
  const auto sub_a = Registry().UseSet(a);
  EXPECT_EQ(Registry().UseSet(a), sub_a);
  EXPECT_EQ(Registry().Set("a"), sub_a);
  EXPECT_EQ(a.registrations, 1);
  EXPECT_EQ(Answer(Registry().Command("Which")), "a");

  Registry().UseSet(b);
  Registry().ResetSetUsage();
  Registry().Set("b");
  EXPECT_EQ(Answer(Registry().Command("Which")), "b");
  // Sets no longer in use are still searched, last.
  Registry().ResetSetUsage();
  EXPECT_NE(Registry().FindCommand("Which"), nullptr);
  // The registry's own commands come before every set.
  Registry().Define("Which", "SELECT 'own'");
  Registry().Set("a");
  EXPECT_EQ(Answer(Registry().Command("Which")), "own");
}

TEST_F(CommandRegistryTest, CommitAndRollbackEndTheSetUsage) {
  NamedSet a("a");
  NamedSet b("b");
  Registry().UseSet(a);
  Registry().UseSet(b);
  ASSERT_TRUE(Begin(*connection_).IsEmpty());
  ASSERT_TRUE(Commit(*connection_).IsEmpty());
  Registry().Set("a");
  EXPECT_EQ(Answer(Registry().Command("Which")), "a");
  ASSERT_TRUE(Begin(*connection_).IsEmpty());
  ASSERT_TRUE(Rollback(*connection_).IsEmpty());
  Registry().Set("b");
  EXPECT_EQ(Answer(Registry().Command("Which")), "b");
}

TEST_F(CommandRegistryTest, ASetFailingPartWayKeepsWhatItDefined) {
  NamedSet broken("broken", {{"Good", "SELECT 1"}, {"Bad", "SELEC"}, {"Never", "SELECT 2"}});
  EXPECT_EQ(Thrown([&] { Registry().UseSet(broken); }).GetCode(), Data::kErrorCannotPrepare);
  auto sub = Registry().Set("broken");
  EXPECT_NE(sub->FindCommand("Good"), nullptr);
  EXPECT_EQ(sub->FindCommand("Never"), nullptr);
}

TEST_F(CommandRegistryTest, ASelectionIsSearchedFirstUntilTheCommit) {
  NamedSet a("a");
  Registry().Define("Which", "SELECT 'inner'");
  Registry().UseSet(a);
  Data::ConnectionWithRegistry user(
      std::make_unique<Data::DelegatingConnection>(*connection_),
      std::make_unique<Data::SelectionStateRegistry>(connection_->Commands()));
  EXPECT_EQ(Answer(user.Command("Which")), "inner");
  user.Commands().Set("a");
  EXPECT_EQ(Answer(user.Command("Which")), "a");
  EXPECT_EQ(Answer(connection_->Commands().Command("Which")), "inner");
  ASSERT_TRUE(Begin(user).IsEmpty());
  ASSERT_TRUE(Commit(user).IsEmpty());
  EXPECT_EQ(Answer(user.Command("Which")), "inner");
  EXPECT_EQ(Thrown([&] { user.Command("Nope"); }).GetCode(), Data::kErrorNotFound);
  // Definitions go to the inner registry.
  user.Commands().Define("Shared", "SELECT 'shared'");
  EXPECT_EQ(Answer(connection_->Commands().Command("Shared")), "shared");
}

}  // namespace
}  // namespace data_test
