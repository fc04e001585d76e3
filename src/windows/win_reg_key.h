// The registry key and value objects over a shared Windows::Registry.
#ifndef VELRUN_WINDOWS_WIN_REG_KEY_H_
#define VELRUN_WINDOWS_WIN_REG_KEY_H_

#include <cstdint>
#include <memory>

#include "windows/reg_key.h"

namespace Windows {
class Registry;
}

namespace Common {

class WinRegKey : public RegKey {
 public:
  WinRegKey(std::shared_ptr<Windows::Registry> registry, WString path, bool read_only);

  class KeyIterator : public RegKey::KeyIterator {
   public:
    KeyIterator(std::shared_ptr<Windows::Registry> registry, WString path, bool read_only);
    void Next() override;
    bool IsValid() const override { return !name_.empty(); }
    std::unique_ptr<NonCopyable> Get() const override { return GetKey(); }
    std::unique_ptr<RegKey> GetKey() const override;

   private:
    void Read();

    std::shared_ptr<Windows::Registry> registry_;
    WString path_;
    uint32_t index_ = 0;
    bool read_only_;
    WString name_;
  };

  class ValueIterator : public RegKey::ValueIterator {
   public:
    ValueIterator(std::shared_ptr<Windows::Registry> registry, WString path);
    void Next() override;
    bool IsValid() const override { return !name_.empty(); }
    std::unique_ptr<NonCopyable> Get() const override { return GetValue(); }
    std::unique_ptr<RegValue> GetValue() const override;

   private:
    void Read();

    std::shared_ptr<Windows::Registry> registry_;
    WString path_;
    uint32_t index_ = 0;
    WString name_;
  };

  const WString& Path() const { return path_; }
  bool IsReadOnly() const { return read_only_; }

  Error GetName(WString& name) const override;
  std::unique_ptr<RegKey::ValueIterator> Values() const override;
  std::unique_ptr<RegKey::KeyIterator> SubKeys() const override;
  Error CreateValue(const WString& name, std::unique_ptr<RegValue>& value) const override;
  Error OpenValue(const WString& name, std::unique_ptr<RegValue>& value) const override;
  Error DeleteValue(const WString& name) const override;
  Error CreateSubKey(const WString& name, std::unique_ptr<RegKey>& key) const override;
  Error OpenSubKey(const WString& name, std::unique_ptr<RegKey>& key) const override;
  Error DeleteSubKey(const WString& name) const override;
  Error ForceDeleteSubKey(const WString& name, Windows::REGSAM view_flags) const override;

  // Opens (create false) or opens and, when missing, creates `name` under `parent`.
  static Error OpenOrCreateKey(const std::shared_ptr<Windows::Registry>& registry, const WString& name,
                               const WString& parent, bool read_only, bool create, std::unique_ptr<RegKey>& key);

 private:
  std::shared_ptr<Windows::Registry> registry_;
  WString path_;
  bool read_only_;
};

class WinRegValue : public RegValue {
 public:
  // A null registry makes every write fail with 0xBE0001.
  WinRegValue(std::shared_ptr<Windows::Registry> registry, WString path, WString name);

  Error Read(PyBind::RegistryData& data, bool expand) const override;
  Error Write(const PyBind::RegistryData& data, bool as_expand_string) const override;
  Error GetName(WString& name) const override;

 private:
  std::shared_ptr<Windows::Registry> registry_;
  WString path_;
  WString name_;
};

}  // namespace Common

#endif  // VELRUN_WINDOWS_WIN_REG_KEY_H_
