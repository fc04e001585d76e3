#include "core/sessions.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "por/in_memory_unit_factory.h"
#include "por/util/properties.h"

namespace {

using Por::Construction::InMemoryUnitFactory;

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

std::shared_ptr<const Por::View::Unit> SessionWith(std::unique_ptr<Por::Construction::Unit> tenant) {
  InMemoryUnitFactory& factory = *InMemoryUnitFactory::Instance();
  std::unique_ptr<Por::Construction::Unit> session = factory.CreateComposite();
  if (tenant != nullptr) Por::Util::AddProperty(*session, "TenantID", std::move(tenant), factory);
  return std::shared_ptr<const Por::View::Unit>(std::move(session));
}

TEST(Sessions, GetTenantId) {
  InMemoryUnitFactory& factory = *InMemoryUnitFactory::Instance();
  EXPECT_EQ(Core::Sessions::GetTenantId(SessionWith(factory.CreateString(u"tenant-7"))), u"tenant-7");
  EXPECT_EQ(CodeOf([] { Core::Sessions::GetTenantId(nullptr); }), 0xFA000Bu);
  EXPECT_EQ(CodeOf([] { Core::Sessions::GetTenantId(SessionWith(nullptr)); }), 0xFA000Du);
  EXPECT_EQ(CodeOf([&] { Core::Sessions::GetTenantId(SessionWith(factory.CreateSDWord(7))); }), 0xFA000Au);
  try {
    Core::Sessions::GetTenantId(SessionWith(factory.CreateString(u"")));
    ADD_FAILURE() << "an empty tenant id passed";
  } catch (const Common::Error& error) {
    EXPECT_EQ(error.GetCode(), 0x2530003u);
    EXPECT_EQ(error.GetText(), u"The tenant's login credentials are missing.");
  }
}

}  // namespace
