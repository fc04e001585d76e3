// Parsing store descriptors and the prefix tests applied to their texts.
#include "dml/db/store_descriptor.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string Narrow(const Common::WString& text) { return std::string(text.begin(), text.end()); }

TEST(StoreDescriptor, ParseTable) {
  const struct {
    Common::WString text;
    Common::WString scheme;
    Common::WString path;
    std::set<Common::WString> parameters;
  } cases[] = {
      {u"sqlite-v2:///var/lib/velrun/core.db#b#a", u"sqlite-v2://", u"/var/lib/velrun/core.db", {u"a", u"b"}},
      {u"C:/db/core.db", u"", u"C:/db/core.db", {}},              // no "://": the whole locator is the path
      {u"core.db#x://y", u"", u"core.db", {u"x://y"}},             // a "://" after the first "#" is a parameter's
      {u"a://b://c#d", u"a://", u"b://c", {u"d"}},                 // the first "://" ends the scheme
      {u"://p", u"://", u"p", {}},
      {u"in-memory://", u"in-memory://", u"", {}},
      {u"in-memory://#", u"in-memory://", u"", {}},                // ending in its first "#": no parameter
      {u"in-memory://##", u"in-memory://", u"", {u""}},            // "##" at the end: one, empty
      {u"x#a##a#", u"", u"x", {u"", u"a"}},                        // empty pieces count; duplicates collapse
      {u"x#b#a#b#B", u"", u"x", {u"B", u"a", u"b"}},               // sorted by code unit
      {u"", u"", u"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Narrow(c.text));
    const Dml::StoreDescriptor parsed = Dml::StoreDescriptor::Parse(c.text);
    EXPECT_EQ(parsed.scheme, c.scheme);
    EXPECT_EQ(parsed.path, c.path);
    EXPECT_EQ(parsed.parameters, c.parameters);
  }
}

TEST(StoreDescriptor, PrefixTestsAreCaseSensitiveAtTheStart) {
  const struct {
    Common::WString text;
    bool config, external_sql, postgresql;
  } cases[] = {
      {u"config://core", true, false, false},
      {u"external-sql://dsn#x", false, true, false},
      {u"postgresql://host/db", false, false, true},
      {u"config://", true, false, false},
      {u" config://core", false, false, false},
      {u"CONFIG://core", false, false, false},
      {u"PostgreSQL://host/db", false, false, false},
      {u"postgresql-v2://host/db", false, false, false},
      {u"external-sql:/dsn", false, false, false},
      {u"x#postgresql://host", false, false, false},
      {u"", false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Narrow(c.text));
    EXPECT_EQ(Dml::IsConfigDescriptor(c.text), c.config);
    EXPECT_EQ(Dml::IsExternalSqlDescriptor(c.text), c.external_sql);
    EXPECT_EQ(Dml::IsPostgreSqlDescriptor(c.text), c.postgresql);
  }
}

}  // namespace
