// Interface look-up by type name: an object answers which of its interfaces it offers.
//
// The name of an interface is the compiler's type name of a pointer to it
// (InterfaceName<I>()). Registration happens while the object is built; look-ups afterwards may
// run from any thread.
#ifndef VELRUN_COMMON_DYNAMIC_CASTER_H_
#define VELRUN_COMMON_DYNAMIC_CASTER_H_

#include <map>
#include <string>
#include <typeinfo>

namespace Common {

class DynamicCaster {
 public:
  virtual ~DynamicCaster() = default;
  // The interface registered under `type_name`, or null.
  virtual void* Find(const char* type_name) const = 0;
};

class DynamicCasterImpl : public DynamicCaster {
 public:
  // Sets the answer for `type_name`; a null name or pointer is ignored.
  void Register(const char* type_name, void* pointer);
  void* Find(const char* type_name) const override;

 private:
  std::map<std::string, void*> interfaces_;
};

template <class Interface>
const char* InterfaceName() {
  return typeid(Interface*).name();
}

// `caster`'s interface `Interface`, or null.
template <class Interface>
Interface* FindInterface(const DynamicCaster& caster) {
  return static_cast<Interface*>(caster.Find(InterfaceName<Interface>()));
}

}  // namespace Common

#endif  // VELRUN_COMMON_DYNAMIC_CASTER_H_
