#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/error.h"
#include "por/flat/predicate_dictionary.h"
#include "por/flat/tuple.h"
#include "por/flat/tuple_predicate.h"

namespace Por {
namespace Flat {
namespace {

using Tokens = std::vector<std::pair<int, std::string>>;

class Collect final : public TokenProcessor {
 public:
  bool Process(const PredicateToken& token, bool more_follow) override {
    tokens.emplace_back(token.Kind(), std::string(token.Name()));
    flags.push_back(more_follow);
    return false;
  }
  Tokens tokens;
  std::vector<bool> flags;
};

Tokens TokensOf(const TuplePredicate& p) {
  Collect c;
  p.ForEachToken(c);
  return c.tokens;
}

uint32_t ErrorCodeOf(const std::string& text) {
  try {
    RenderedPredicate p(text);
  } catch (const Common::Error& e) {
    return e.GetCode();
  }
  return 0;
}

TEST(PredicateTextTest, EscapingRendersAndReadsBack) {
  PredicateDictionary d;
  const PredicateToken& a = d.PropertyToken("a.b");
  const PredicateToken& t = d.TraitToken("x^y");
  CompositePredicate pa(HeadPredicate::Instance(), a);
  CompositePredicate pat(pa, t);
  EXPECT_EQ(d.Render(HeadPredicate::Instance()), "");
  EXPECT_EQ(d.Render(pa), ".a&dot;b");
  EXPECT_EQ(d.Render(pat), ".a&dot;b^x&roof;y");
  EXPECT_STREQ(d.TitleOf(a).GetText(), "a.b");
  EXPECT_STREQ(d.TitleOf(t).GetText(), "x^y");
  // A token cut from the text has the escaped name and the same title.
  RenderedPredicate r(d.Render(pat));
  EXPECT_EQ(TokensOf(r), (Tokens{{1, "a&dot;b"}, {2, "x&roof;y"}}));
  EXPECT_EQ(&d.TitleOf(PredicateToken(std::string_view("a&dot;b"), 1)), &d.TitleOf(a));
  // An empty name contributes nothing to the text.
  CompositePredicate pe(pa, d.PropertyToken(""));
  EXPECT_EQ(d.Render(pe), ".a&dot;b");
  // Escaping replaces dots first and never escapes "&".
  EXPECT_EQ(EscapeName("&.^"), "&&dot;&roof;");
  EXPECT_EQ(UnescapeName("&amp;&dot;&roof;&"), "&amp;.^&");
}

TEST(PredicateTextTest, NamesHoldingEscapeSequencesAreRefused) {
  PredicateDictionary d;
  for (const char* name : {"a&dot;b", "&roof;", "x.&roof;"}) {
    try {
      d.PropertyToken(NameRef(std::string(name)));
      ADD_FAILURE() << name;
    } catch (const Common::Error& e) {
      EXPECT_EQ(e.GetCode(), 0xFA0001u);
      EXPECT_NE(Common::Error::ToText(e).find(Common::WidenBytes(name)), Common::WString::npos);
    }
    EXPECT_THROW(d.TraitToken(NameRef(std::string(name))), Common::Error);
  }
  EXPECT_EQ(d.PropertyToken("&dot").Name(), "&dot");
}

TEST(PredicateTextTest, RenderedPredicateParsing) {
  EXPECT_EQ(ErrorCodeOf("a"), 0xFA0001u);
  EXPECT_EQ(ErrorCodeOf("."), 0xFA0001u);
  EXPECT_EQ(ErrorCodeOf("^"), 0xFA0001u);
  EXPECT_EQ(ErrorCodeOf(""), 0u);
  try {
    RenderedPredicate p("a");
  } catch (const Common::Error& e) {
    EXPECT_EQ(e.GetText(), u"POR: Beginning of unit path 'a' contains an incorrect symbol.");
  }
  try {
    RenderedPredicate p(".");
  } catch (const Common::Error& e) {
    EXPECT_EQ(e.GetText(), u"POR: Unit path '.' contains an empty token.");
  }

  const std::string t1 = ".a.", t2 = "..a", t3 = ".a^b", t4 = "";
  EXPECT_EQ(TokensOf(RenderedPredicate(t1)), (Tokens{{1, "a"}}));
  EXPECT_EQ(TokensOf(RenderedPredicate(t2)), (Tokens{{1, ""}, {1, "a"}}));
  Collect c;
  RenderedPredicate(t3).ForEachToken(c);
  EXPECT_EQ(c.tokens, (Tokens{{1, "a"}, {2, "b"}}));
  EXPECT_EQ(c.flags, (std::vector<bool>{true, false}));
  Collect last;
  EXPECT_FALSE(RenderedPredicate(t3).LastToken(last));
  EXPECT_EQ(last.tokens, (Tokens{{2, "b"}}));
  EXPECT_TRUE(IsEmptyPredicate(RenderedPredicate(t4)));
  EXPECT_FALSE(IsEmptyPredicate(RenderedPredicate(t3)));

  PredicateDictionary d;
  EXPECT_EQ(d.Render(RenderedPredicate(t1)), ".a");
  EXPECT_EQ(d.Render(RenderedPredicate(t2)), ".a");
}

TEST(PredicateOrderTest, TokenAndPathOrder) {
  const std::string a = ".a", ac = ".a.c", b = ".b", at = ".a^t", az = ".a^z", aa = ".aa", ab = ".a.b";
  auto cmp = [](const std::string& x, const std::string& y) { return RenderedPredicate(x).Compare(RenderedPredicate(y)); };
  EXPECT_EQ(cmp(b, ac), 1);
  EXPECT_EQ(cmp(a, at), -1);
  EXPECT_EQ(cmp(ab, at), -1);  // a property before a trait at one step
  EXPECT_EQ(cmp(at, az), -1);
  EXPECT_EQ(cmp(b, aa), -1);  // shorter names first
  EXPECT_EQ(cmp(a, a), 0);
  EXPECT_EQ(HeadPredicate::Instance().Compare(RenderedPredicate(a)), -1);
  EXPECT_EQ(HeadPredicate::Instance().Compare(HeadPredicate::Instance()), 0);

  // Every form orders and hashes alike.
  PredicateDictionary d;
  CompositePredicate pa(HeadPredicate::Instance(), d.PropertyToken("a"));
  CompositePredicate pat(pa, d.TraitToken("t"));
  const CompliedPredicate& compiled = d.Compile(RenderedPredicate(at));
  EXPECT_EQ(pat.Compare(RenderedPredicate(at)), 0);
  EXPECT_EQ(compiled.Compare(pat), 0);
  EXPECT_EQ(RenderedPredicate(ac).CompareWithComposite(pa, d.TraitToken("t")), -1);
  EXPECT_EQ(PredicateHash(pa), 0xcd94beb2u);
  EXPECT_EQ(PredicateHash(pat), 0x48106117u);
  EXPECT_EQ(PredicateHash(compiled), PredicateHash(RenderedPredicate(at)));
  EXPECT_TRUE(PredicatesEqual(compiled, pat));
  EXPECT_EQ(PredicateHash(HeadPredicate::Instance()), 0u);
}

TEST(PredicateDictionaryTest, InterningAndCompilingReturnKnownObjects) {
  PredicateDictionary d;
  const std::string name = "a";
  const PredicateToken& p1 = d.Intern(PredicateToken(std::string_view(name), 1));
  const PredicateToken& p2 = d.Intern(PredicateToken::Owning("a", 1));
  const PredicateToken& t = d.Intern(PredicateToken(std::string_view(name), 2));
  EXPECT_EQ(&p1, &p2);
  EXPECT_NE(&p1, &t);
  EXPECT_EQ(&d.PropertyToken("a"), &p1);
  EXPECT_EQ(&d.TraitToken(NameRef(std::string("a"))), &t);
  EXPECT_EQ(&d.Intern(p1), &p1);
  EXPECT_EQ(p1.Owner(), &d);

  // A copy belongs to no dictionary and interns back to the same token.
  PredicateToken copy(p1);
  EXPECT_EQ(copy.Owner(), nullptr);
  EXPECT_EQ(&d.Intern(copy), &p1);

  const std::string text = "..a^t";
  const CompliedPredicate& c1 = d.Compile(RenderedPredicate(text));
  const CompliedPredicate& c2 = d.Compile(RenderedPredicate(text));
  EXPECT_EQ(&c1, &c2);
  ASSERT_EQ(c1.Size(), 3u);  // the empty token is kept
  EXPECT_EQ(c1.begin()[1], &p1);
  EXPECT_EQ(c1.begin()[2], &d.TraitToken("t"));
  const std::string shorter = "..a";
  EXPECT_NE(&d.Compile(RenderedPredicate(shorter)), &c1);
  EXPECT_EQ(&d.Render(c1), &d.Render(RenderedPredicate(text)));

  // Another dictionary's token is interned anew.
  PredicateDictionary other;
  EXPECT_NE(&other.Intern(p1), &p1);
  EXPECT_STREQ(other.TitleOf(p1).GetText(), "a");
}

TEST(PredicateDictionaryTest, SharedBetweenThreads) {
  PredicateDictionary d;
  constexpr int kThreads = 6;
  constexpr int kNames = 200;
  std::vector<std::vector<const void*>> seen(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      for (int n = 0; n < kNames; ++n) {
        const int k = (n + i * 37) % kNames;
        const std::string name = "p" + std::to_string(k);
        const PredicateToken& p = d.PropertyToken(NameRef(name));
        const PredicateToken& t = d.TraitToken(NameRef(name));
        CompositePredicate cp(HeadPredicate::Instance(), p);
        CompositePredicate ct(cp, t);
        const std::string& text = d.Render(ct);
        seen[i].push_back(&d.Compile(RenderedPredicate(text)));
        seen[i].push_back(&text);
        seen[i].push_back(&d.TitleOf(p));
      }
    });
  }
  for (auto& t : threads) t.join();
  // Each thread met every path, and all of them got the same objects.
  std::set<const void*> all;
  for (auto& s : seen) all.insert(s.begin(), s.end());
  EXPECT_EQ(all.size(), 3u * kNames);
}

TEST(TupleTest, OrderAndClone) {
  PredicateDictionary d;
  const std::string pa = ".a", pb = ".b";
  RenderedPredicate a(pa), b(pb);
  Common::Guid g1, g2;
  g2.data1 = 1;
  SimpleTuple dword5(g1, a, 6, "5", 1);
  SimpleTuple qword5(g1, a, 8, "5", 1);
  SimpleTuple dword55(g1, a, 6, "55", 2);
  SimpleTuple dword6(g1, a, 6, "6", 1);
  SimpleTuple other_subject(g2, a, 6, "5", 1);
  SimpleTuple other_path(g1, b, 6, "5", 1);
  EXPECT_TRUE(TuplesEqual(dword5, SimpleTuple(g1, RenderedPredicate(pa), 6, "5", 1)));
  EXPECT_EQ(CompareTuples(dword5, qword5), -1);
  EXPECT_EQ(CompareTuples(dword5, dword55), -1);
  EXPECT_EQ(CompareTuples(dword6, dword55), -1);  // the byte count before the bytes
  EXPECT_EQ(CompareTuples(other_subject, other_path), 1);
  EXPECT_EQ(CompareTuples(other_path, dword6), 1);
  EXPECT_TRUE(PredicateLess(dword6, other_path));
  EXPECT_FALSE(PredicateLess(other_path, dword6));

  auto clone = CloneTuple(other_subject, d);
  EXPECT_TRUE(TuplesEqual(*clone, other_subject));
  EXPECT_EQ(&clone->GetPredicate().Text(), &d.Render(a));
  EXPECT_EQ(clone->GetType(), 6);

  // A holder that saw no value reports code 255 without bytes.
  TupleHolder empty(d.Render(a));
  EXPECT_EQ(empty.GetType(), kNoValueType);
  EXPECT_EQ(CompareTuples(empty, dword5), 1);
  EXPECT_EQ(PredicateToken::Root().Name(), "root");
}

}  // namespace
}  // namespace Flat
}  // namespace Por
