// Opening a local Dml database: Dml::MakeScopedCoreDispatcher builds the core dispatcher of a
// configuration text (a store descriptor, or "config://" and the path of a configuration file) and
// owns it; a Dml::StoreCustomizer may put another store in the place of each core's base store (a
// local database leaves them unchanged).
#ifndef VELRUN_DML_SERVER_SCOPED_CORE_DISPATCHER_H_
#define VELRUN_DML_SERVER_SCOPED_CORE_DISPATCHER_H_

#include <memory>

#include "common/types.h"
#include "por/unit_factory.h"

namespace Dml {

class CoreDispatcher;
class ObjectStore;

class DbConnectionString : public Common::NonCopyable {
 public:
  virtual ~DbConnectionString() = default;
  virtual Common::WString GetText() const = 0;
};

class ResolvedConnectionString : public DbConnectionString {
 public:
  explicit ResolvedConnectionString(Common::WString text) : text_(std::move(text)) {}
  Common::WString GetText() const override { return text_; }

 private:
  const Common::WString text_;
};

class StoreCustomizer : public Common::NonCopyable {
 public:
  virtual ~StoreCustomizer() = default;
  // The store a core's stack uses in place of `store`.
  virtual std::unique_ptr<ObjectStore> Customize(std::unique_ptr<ObjectStore> store) = 0;
  virtual std::unique_ptr<DbConnectionString> GetConnectionString() const = 0;
};

// Leaves every store as it is; its connection string is the configuration text.
class NullStoreCustomizer : public StoreCustomizer {
 public:
  explicit NullStoreCustomizer(Common::WString configuration) : configuration_(std::move(configuration)) {}
  std::unique_ptr<ObjectStore> Customize(std::unique_ptr<ObjectStore> store) override;
  std::unique_ptr<DbConnectionString> GetConnectionString() const override {
    return std::make_unique<ResolvedConnectionString>(configuration_);
  }

 private:
  const Common::WString configuration_;
};

class ScopedCoreDispatcher : public Common::NonCopyable {
 public:
  virtual ~ScopedCoreDispatcher() = default;
  // Not owned by the caller; lives as long as this object.
  virtual CoreDispatcher* GetCoreDispatcher() = 0;
};

// Builds and opens every configured core before it returns; throws the core dispatcher's error
// (0xFC0001 "Failed to read stores configuration." with the cause) and leaves nothing open. The
// factory must outlive the result.
std::unique_ptr<ScopedCoreDispatcher> MakeScopedCoreDispatcher(const Common::WString& configuration,
                                                               Por::Construction::UnitFactory& factory);

}  // namespace Dml

#endif  // VELRUN_DML_SERVER_SCOPED_CORE_DISPATCHER_H_
