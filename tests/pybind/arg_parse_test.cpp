#include "pybind/runtime/arg_parse.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "common/number_format.h"
#include "pybind/runtime/conversions.h"
#include "pycommon/error_codes.h"
#include "python_env.h"

namespace PyBind {
namespace {

using ArgParse::CreateParser;
using ArgParse::kOptional;
using ArgParse::kRequired;
using ArgParse::Parser;
using test::Eval;
using test::TextOf;

const char* const kEntry = "Queue.get";
const std::string kPrefix = "Argument model 'Queue.get': Failed to parse arguments.\n";

class ArgParseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::EnsureInterpreter();
    parser_ = CreateParser(kEntry);
  }

  // "" when the call parses, else the text of the 0x01FA0024 error.
  std::string Parse(const std::string& args, const std::string& kwargs = "None") {
    try {
      parser_->Parse(Eval(args), Eval(kwargs));
      return "";
    } catch (const Common::Error& e) {
      EXPECT_EQ(e.GetCode(), kErrorParse);
      return TextOf(e);
    }
  }

  std::shared_ptr<Parser> parser_;
};

TEST_F(ArgParseTest, OptionalKeywordsOnly) {
  auto sigint = parser_->AddKeywordArgument("sigint", kOptional);
  auto size_limit = parser_->AddKeywordArgument("size_limit", kOptional);
  EXPECT_EQ(Parse("()", "{'size_limit': 5}"), "");
  EXPECT_FALSE(sigint->IsGiven());
  EXPECT_TRUE(sigint->IsNone());
  EXPECT_TRUE(size_limit->IsGiven());
  EXPECT_TRUE(size_limit->GetValue() == Eval("5"));

  for (const char* kwargs : {"None", "{}", "{'sigint': True}", "{'sigint': 1, 'size_limit': None}"}) {
    auto parser = CreateParser(kEntry);
    parser->AddKeywordArgument("sigint", kOptional);
    parser->AddKeywordArgument("size_limit", kOptional);
    EXPECT_NO_THROW(parser->Parse(Eval("()"), Eval(kwargs))) << kwargs;
  }
  EXPECT_EQ(Parse("(1,)"), kPrefix + "No positional arguments are expected, 1 given.");
  EXPECT_EQ(Parse("()", "{'sigint': 1, 'other': 2}"), kPrefix + "Unexpected keyword argument 'other' is given.");
}

TEST_F(ArgParseTest, PositionalArguments) {
  auto first = parser_->AddArgument(0, "first", kRequired);
  auto second = parser_->AddPositionalArgument(1, kOptional);
  EXPECT_EQ(Parse("(1, 2, 3)"), kPrefix + "No more than 2 positional arguments are expected, 3 given.");
  EXPECT_EQ(Parse("(1,)", "{'first': 1}"),
            kPrefix + "Keyword argument 'first' cannot be used when positional argument 1 is given.");
  EXPECT_EQ(Parse("()"), kPrefix + "Required argument 'first' is not given.");

  auto parser = CreateParser(kEntry);
  auto a = parser->AddArgument(0, "first", kRequired);
  auto b = parser->AddPositionalArgument(1, kOptional);
  parser->Parse(Eval("('x', 'y')"), Eval("None"));
  EXPECT_TRUE(a->GetValue() == Eval("'x'"));
  EXPECT_TRUE(b->GetValue() == Eval("'y'"));
}

TEST_F(ArgParseTest, GroupsNameTheirMembers) {
  auto group = parser_->AddGroup(kRequired);
  group->AddKeywordArgument("a");
  group->AddPositionalArgument(0);
  EXPECT_EQ(Parse("()"), kPrefix + "One of the following arguments is required but not given: 'a', '0'.");
  EXPECT_EQ(Parse("(1,)", "{'a': 1}"),
            kPrefix + "Only one of the following mutually exclusive arguments can be given: 'a', '0'.");

  auto parser = CreateParser(kEntry);
  parser->AddPositionalArgument(0, kRequired);
  try {
    parser->Parse(Eval("()"), Eval("{}"));
    FAIL();
  } catch (const Common::Error& e) {
    EXPECT_EQ(TextOf(e), kPrefix + "Required argument '0' is not given.");
  }
}

TEST_F(ArgParseTest, RestArgumentTakesTheWholeTuple) {
  auto group = parser_->AddGroup(kOptional);
  auto rest = group->AddRestArgument("objects");
  auto alternative = group->AddKeywordArgument("single");
  auto timeout = parser_->AddKeywordArgument("timeout", kOptional);
  EXPECT_EQ(Parse("(1, 2)", "{'timeout': 3}"), "");
  EXPECT_TRUE(rest->GetValue() == Eval("(1, 2)"));
  EXPECT_TRUE(timeout->IsGiven());

  const struct {
    const char* args;
    const char* kwargs;
    const char* rest;  // expected value, or null when not given
  } cases[] = {
      {"()", "None", "()"},
      {"()", "{'objects': [5]}", "[5]"},
      {"()", "{'single': 1}", nullptr},
  };
  for (const auto& c : cases) {
    auto parser = CreateParser(kEntry);
    auto g = parser->AddGroup(kOptional);
    auto r = g->AddRestArgument("objects");
    g->AddKeywordArgument("single");
    parser->Parse(Eval(c.args), Eval(c.kwargs));
    EXPECT_EQ(r->IsGiven(), c.rest != nullptr) << c.kwargs;
    if (c.rest != nullptr) {
      EXPECT_TRUE(r->GetValue() == Eval(c.rest)) << c.kwargs;
    }
  }
  EXPECT_EQ(Parse("(1,)", "{'objects': []}"),
            kPrefix + "Keyword argument 'objects' cannot be used with non empty list of positional arguments.");
}

TEST_F(ArgParseTest, InconsistentDeclarationsFail) {
  const std::string inconsistent = "Argument model 'Queue.get': Failed to parse arguments due to internal inconsistency.\n";
  const std::function<void(Parser&)> cases[] = {
      [](Parser& p) { p.AddPositionalArgument(1, kOptional); },
      [](Parser& p) {
        p.AddRestArgument("r", kOptional);
        p.AddArgument(0, "x", kOptional);
      },
      [](Parser& p) {
        p.AddRestArgument("r", kOptional);
        p.AddRestArgument("s", kOptional);
      },
      [](Parser& p) {
        p.AddPositionalArgument(0, kOptional);
        p.AddRestArgument("r", kOptional);
      },
      [](Parser& p) {
        p.AddGroup(kRequired);
        p.Parse(Eval("()"), Eval("None"));
      },
  };
  for (const auto& declare : cases) {
    auto parser = CreateParser(kEntry);
    try {
      declare(*parser);
      ADD_FAILURE() << "accepted";
    } catch (const Common::Error& e) {
      EXPECT_EQ(e.GetCode(), kErrorParse);
      EXPECT_EQ(TextOf(e), inconsistent);
    }
  }
  // Keyword-only arguments may follow a rest argument.
  auto parser = CreateParser(kEntry);
  parser->AddRestArgument("r", kOptional);
  EXPECT_NO_THROW(parser->AddKeywordArgument("k", kOptional));
}

TEST_F(ArgParseTest, ConvertersRunAfterAParseThatSucceeds) {
  auto number = parser_->AddArgument(0, "n", kOptional);
  auto unused = parser_->AddKeywordArgument("u", kOptional);
  int calls = 0;
  number->SetConverter([&](boost::python::object& value) {
    ++calls;
    value = value * 2;
  });
  unused->SetConverter([&](boost::python::object&) { ++calls; });
  EXPECT_EQ(Parse("(21,)"), "");
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(number->GetValue() == Eval("42"));

  auto failing = CreateParser(kEntry);
  failing->AddArgument(0, "n", kOptional)->SetConverter([](boost::python::object&) {
    throw Common::Error::Create(0x1234, 0x01FA0004);
  });
  try {
    failing->Parse(Eval("(1,)"), Eval("None"));
    FAIL();
  } catch (const Common::Error& e) {
    EXPECT_EQ(e.GetCode(), 0x01FA0004u);
    EXPECT_EQ(e.GetLineTag(), 0x1234u);
  }
}

TEST_F(ArgParseTest, HandlesFailOnceTheParserIsGone) {
  auto argument = parser_->AddKeywordArgument("k", kOptional);
  auto group = parser_->AddGroup(kOptional);
  parser_.reset();
  for (const std::function<void()>& use : std::initializer_list<std::function<void()>>{
           [&] { argument->IsGiven(); }, [&] { group->AddKeywordArgument("x"); }}) {
    try {
      use();
      ADD_FAILURE() << "no error";
    } catch (const Common::Error& e) {
      EXPECT_EQ(e.GetCode(), kErrorInternal);
      EXPECT_EQ(e.GetNumberField("TraceLevel"), 1u);
    }
  }
}

// A signature declared once parses many calls, on the fast convention too, each into its own values.
TEST_F(ArgParseTest, SignatureParsesEveryCallOnItsOwn) {
  ArgParse::Signature signature(kEntry);
  const size_t name = signature.AddPositionalArgument(0, kRequired, "name");
  const size_t fallback = signature.AddPositionalArgument(1, kOptional, "default");
  const size_t flag = signature.AddKeywordArgument("flag", kOptional);
  EXPECT_EQ(signature.Parameters(), "name, default=None, /, *, flag=None");

  ArgParse::Values first, second;
  signature.Parse(Eval("('a',)"), Eval("None"), first);
  boost::python::object args = Eval("('b', 2, True)");
  boost::python::object kwnames = Eval("('flag',)");
  PyObject* stack[] = {PyTuple_GET_ITEM(args.ptr(), 0), PyTuple_GET_ITEM(args.ptr(), 1),
                       PyTuple_GET_ITEM(args.ptr(), 2)};
  signature.Parse(stack, 2, kwnames.ptr(), second);
  EXPECT_TRUE(first.Object(name) == Eval("'a'"));
  EXPECT_FALSE(first.IsGiven(fallback));
  EXPECT_TRUE(first.IsNone(flag));
  EXPECT_TRUE(second.Object(name) == Eval("'b'"));
  EXPECT_TRUE(second.Object(fallback) == Eval("2"));
  EXPECT_TRUE(second.Object(flag) == Eval("True"));

  // A signature's parse fails as the call: 0x01FA000A, a TypeError naming the call, over the parse
  // error.
  ArgParse::Values failed;
  PyObject* three[] = {stack[0], stack[1], stack[2]};
  try {
    signature.Parse(three, 3, nullptr, failed);
    FAIL();
  } catch (const Common::Error& e) {
    EXPECT_EQ(e.GetCode(), kErrorSignature);
    EXPECT_STREQ(e.GetAnsiField("exception"), "TypeError");
    EXPECT_EQ(TextOf(e), "Queue.get() takes at most 2 positional arguments (3 given).");
    EXPECT_EQ(e.GetCause().GetCode(), kErrorParse);
    EXPECT_EQ(TextOf(e.GetCause()), kPrefix + "No more than 2 positional arguments are expected, 3 given.");
  }
  const struct {
    const char* args;
    const char* kwnames;
    const char* text;
  } calls[] = {
      {"()", "()", "Queue.get(): missing argument 'name'."},
      {"('a', 'flag')", "('other',)", "Queue.get(): unexpected keyword argument 'other'; it takes flag."},
      {"('a', 'b', 'c')", "()", "Queue.get() takes at most 2 positional arguments (3 given)."},
      {"('a', 1)", "('name',)", "Queue.get(): unexpected keyword argument 'name'; it takes flag."},
  };
  for (const auto& call : calls) {
    boost::python::object given = Eval(call.args);
    boost::python::object names = Eval(call.kwnames);
    const Py_ssize_t keywords = PyTuple_GET_SIZE(names.ptr());
    const Py_ssize_t positional = PyTuple_GET_SIZE(given.ptr()) - keywords;
    ArgParse::Values values;
    try {
      signature.Parse(&PyTuple_GET_ITEM(given.ptr(), 0), positional, keywords > 0 ? names.ptr() : nullptr, values);
      ADD_FAILURE() << call.text;
    } catch (const Common::Error& e) {
      EXPECT_EQ(TextOf(e), call.text);
    }
  }
  signature.SetTakes(name, "a name");
  try {
    ArgParse::Values values;
    signature.Parse(nullptr, 0, nullptr, values);
    FAIL();
  } catch (const Common::Error& e) {
    EXPECT_EQ(TextOf(e), "Queue.get(): missing argument 'name', which takes a name.");
  }
  // A conversion of one argument names it, what it takes and what it was given.
  ArgParse::Values converted;
  signature.Parse(Eval("('x', -1)"), Eval("None"), converted);
  signature.SetTakes(fallback, "an int from 0 to 9");
  try {
    converted.Convert(7, fallback, [](const boost::python::object& v) { return ExtractOrThrow<uint8_t>(8, v); });
    FAIL();
  } catch (const Common::Error& e) {
    EXPECT_EQ(e.GetCode(), kErrorSignature);
    EXPECT_STREQ(e.GetAnsiField("exception"), "ValueError");
    EXPECT_EQ(TextOf(e), "Queue.get(): argument 'default' takes an int from 0 to 9, not -1.");
    EXPECT_EQ(e.GetCause().GetCode(), kErrorPython);
    // The entry point's wrap leaves it as it is.
    EXPECT_EQ(ArgParse::MakeScriptCallError(9, e).Record(), e.Record());
  }

  ArgParse::Signature rest(kEntry);
  rest.AddRestArgument("objects", kRequired);
  rest.AddKeywordArgument("timeout", kOptional);
  EXPECT_EQ(rest.Parameters(), "*objects, timeout=None");
  ArgParse::Signature keywords(kEntry);
  keywords.AddKeywordArgument("manual", kRequired);
  keywords.AddArgument(0, "size", kOptional);
  EXPECT_EQ(keywords.Parameters(), "size=None, *, manual");
}

TEST_F(ArgParseTest, MissingDictionaryElement) {
  const Common::Error e = MakeMissingDictionaryElementError(3, "path");
  EXPECT_EQ(e.GetCode(), kErrorParse);
  EXPECT_EQ(TextOf(e), "Required dictionary element 'path' is not found.");
}

}  // namespace
}  // namespace PyBind
