#include "core/sessions.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>


namespace {

uint32_t CodeOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const Common::Error& error) {
    return error.GetCode();
  }
  return 0;
}

class MapContext : public Core::OperationalContext {
 public:
  explicit MapContext(Binding::ParametersMap parameters) : parameters_(std::move(parameters)) {}
  void GetParameters(Binding::ParametersMap& map) override { map.insert(parameters_.begin(), parameters_.end()); }

 private:
  Binding::ParametersMap parameters_;
};

TEST(Sessions, FindLogonSessionId) {
  const Common::Guid untouched = Common::TextToGuid(std::string("11111111-2222-3333-4444-555555555555"));
  Common::Guid out = untouched;
  EXPECT_FALSE(Core::Sessions::FindLogonSessionId(nullptr, out));
  MapContext without({{"Other", u"x"}});
  EXPECT_FALSE(Core::Sessions::FindLogonSessionId(&without, out));
  EXPECT_EQ(out, untouched);

  MapContext with({{"LogonSessionID", u"0123ABCD-89ab-CDEF-0123-456789ABCDEF"}});
  EXPECT_TRUE(Core::Sessions::FindLogonSessionId(&with, out));
  EXPECT_EQ(Common::GuidTemplate::ToString(out), "0123ABCD-89AB-CDEF-0123-456789ABCDEF");

  MapContext braced({{"LogonSessionID", u"{0123ABCD-89AB-CDEF-0123-456789ABCDEF}"}});
  EXPECT_EQ(CodeOf([&] { Core::Sessions::FindLogonSessionId(&braced, out); }), 0xE60005u);
}

}  // namespace
