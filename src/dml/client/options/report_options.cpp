#include "dml/client/options/report_options.h"

#include <algorithm>

#include "dml/dml_error.h"
#include "dml/object_key.h"
#include "dml/random_id.h"
#include "por/unit_value.h"
#include "por/util/arrays.h"
#include "por/util/copy_unit.h"
#include "por/util/paths.h"
#include "por/util/properties.h"
#include "por/util/traits.h"
#include "por/util/unit_locator.h"
#include "por/util/value_access.h"
#include "por/value_type_index.h"

namespace Dml {
namespace ReportOptions {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("dml/client/options/report_options.cpp");

const Por::NameRef kSortingOptions("SortingOptions");
const Por::NameRef kLimitOptions("LimitOptions");
const Por::NameRef kOffsetOptions("OffsetOptions");
const Por::NameRef kCounter("Counter");
const Por::NameRef kCounterObjectTemplate("CounterObjectTemplate");
const Por::NameRef kCounterValue("CounterValue");
const Por::NameRef kMask("Mask");
const Por::NameRef kReverseReportOrder("ReverseReportOrder");
const Por::NameRef kDescending("Descending");
const Por::NameRef kAscending("Ascending ");
const Por::NameRef kId("ID");

// The unit of the option `name`; null without options, without the key, or when the options are
// not a composite.
const Por::View::Unit* FindOption(const Por::View::Unit* options, const Por::NameRef& name) {
  if (options == nullptr) return nullptr;
  const Por::View::Unit* found = nullptr;
  Por::Util::WithComposite(*options, [&](const Por::View::CompositeValue& composite) {
    if (const Por::View::Property* property = Por::Util::FindPropertyInValue(composite, name)) {
      found = &property->GetUnit();
    }
  });
  return found;
}

bool ReadBoolean(const Por::View::Unit* options, const Por::NameRef& name) {
  const Por::View::Unit* unit = FindOption(options, name);
  return unit != nullptr && Por::Util::GetUnitValue<bool>(*unit);
}

uint32_t ReadDWord(const Por::View::Unit* options, const Por::NameRef& name, uint32_t absent) {
  const Por::View::Unit* unit = FindOption(options, name);
  return unit != nullptr ? Por::Util::GetUnitValue<uint32_t>(*unit) : absent;
}

// The parse of the sort keys: a context path and the keys found so far.
class SortingReader {
 public:
  explicit SortingReader(std::vector<Por::Util::SortingSpec>& out) : out_(out) {}

  void Visit(const Por::View::Unit& unit, const Common::WString& path) {
    const int type = Por::Util::GetValueTypeIndex(unit);
    if (type == Por::Type::kComposite) {
      VisitFirstProperty(unit, path);
    } else if (type == Por::Type::kArray) {
      auto element = Por::MakeProcessor<const Por::View::Unit>([&](const Por::View::Unit& item) {
        if (Por::Util::GetValueTypeIndex(item) != Por::Type::kComposite) {
          throw MakeError(VELRUN_TAG(1), ErrorCode::kInvalidRequest, Common::Msg::DmlSortingArrayItems, path);
        }
        VisitFirstProperty(item, path);
        return false;
      });
      Por::Util::ForEachArrayElement(unit, element);
    } else {
      const bool descending = Por::Util::HasTrait(unit, kDescending) && !Por::Util::HasTrait(unit, kAscending);
      out_.emplace_back(path, descending, type);
    }
  }

 private:
  void VisitFirstProperty(const Por::View::Unit& composite, const Common::WString& path) {
    auto first = Por::MakeProcessor<const Por::View::Property>([&](const Por::View::Property& property) {
      Visit(property.GetUnit(), Por::Util::AppendPathSegment(path, property.GetName()));
      return true;
    });
    Por::Util::EnumerateProperties(composite, first);
  }

  std::vector<Por::Util::SortingSpec>& out_;
};

// The unit reached from `unit` by always descending into the first property.
Por::Construction::Unit& FindSortLeaf(Por::Construction::Unit& unit) {
  Por::Construction::Unit* current = &unit;
  for (;;) {
    Por::Construction::Unit* next = nullptr;
    auto first = Por::MakeProcessor<Por::Construction::Property>([&](Por::Construction::Property& property) {
      next = &property.GetUnit();
      return true;
    });
    Por::Util::EnumerateConstructionProperties(*current, first);
    if (next == nullptr) return *current;
    current = next;
  }
}

void AddSort(Por::Construction::Unit& options, const Por::View::Unit& key, const Por::NameRef& marker,
             Por::Construction::UnitFactory& factory) {
  std::unique_ptr<Por::Construction::Unit> copy = Por::Util::CopyUnit(key, factory);
  Por::Construction::Unit& leaf = FindSortLeaf(*copy);
  const int type = Por::Util::GetValueTypeIndex(leaf);
  if (type == Por::Type::kArray || type == Por::Type::kComposite) return;
  Por::Util::AddFlagTrait(leaf, marker, factory);
  Por::Construction::Unit* sorting = nullptr;
  if (Por::Construction::Property* property = Por::Util::FindConstructionProperty(options, kSortingOptions)) {
    sorting = &property->GetUnit();
  } else {
    Por::Util::AddProperty(options, kSortingOptions, factory.CreateArray(), factory);
    sorting = &Por::Util::GetConstructionProperty(options, kSortingOptions).GetUnit();
  }
  Por::Util::GetConstructionArrayValue(*sorting).PushBack(std::move(copy));
}

}  // namespace

void AddAscendingSort(Por::Construction::Unit& options, const Por::View::Unit& key,
                      Por::Construction::UnitFactory& factory) {
  AddSort(options, key, kAscending, factory);
}

void AddDescendingSort(Por::Construction::Unit& options, const Por::View::Unit& key,
                       Por::Construction::UnitFactory& factory) {
  AddSort(options, key, kDescending, factory);
}

void SetLimit(Por::Construction::Unit& options, uint32_t limit, Por::Construction::UnitFactory& factory) {
  Por::Util::SetProperty(Por::Util::GetConstructionCompositeValue(options), kLimitOptions, factory.CreateDWord(limit),
                         factory);
}

void RemoveWindow(Por::Construction::Unit& options) {
  Por::Util::RemoveProperty(options, kLimitOptions);
  Por::Util::RemoveProperty(options, kOffsetOptions);
}

void SetCounterObjectTemplate(Por::Construction::Unit& options, const Por::View::Unit& counter_template,
                              Por::Construction::UnitFactory& factory) {
  GetObjectKey(counter_template);
  std::unique_ptr<Por::Construction::Unit> copy = Por::Util::CopyUnit(counter_template, factory);
  Por::Construction::Property* counter = Por::Util::FindConstructionProperty(options, kCounter);
  if (counter == nullptr) {
    Por::Util::AddProperty(options, kCounter, factory.CreateComposite(), factory);
    counter = &Por::Util::GetConstructionProperty(options, kCounter);
  }
  Por::Util::SetProperty(Por::Util::GetConstructionCompositeValue(counter->GetUnit()), kCounterObjectTemplate,
                         std::move(copy), factory);
}

void EnableCounter(Por::Construction::Unit& options, Por::Construction::UnitFactory& factory) {
  std::unique_ptr<Por::Construction::Unit> id = factory.CreateGuid(NewRandomId(VELRUN_TAG(2)));
  Por::Util::AddFlagTrait(*id, kPrimaryKeyTrait, factory);
  std::unique_ptr<Por::Construction::Unit> counter_template = factory.CreateComposite();
  Por::Util::AddProperty(*counter_template, kId, std::move(id), factory);
  SetCounterObjectTemplate(options, *counter_template, factory);
}

namespace {

template <class Change>
ViewSpec WithNewOptions(const ViewSpec& view, Por::Construction::UnitFactory& factory, Change change) {
  std::unique_ptr<Por::Construction::Unit> options = Por::Util::CopyCompositeOrNew(view.options.get(), factory);
  change(*options);
  return ViewSpec(view.pattern, std::move(options));
}

}  // namespace

ViewSpec WithLimit(const ViewSpec& view, uint32_t limit, Por::Construction::UnitFactory& factory) {
  return WithNewOptions(view, factory, [&](Por::Construction::Unit& options) { SetLimit(options, limit, factory); });
}

ViewSpec WithLimitStated(const ViewSpec& view, Por::Construction::UnitFactory& factory) {
  if (HasLimit(view.options.get())) return view;
  return WithLimit(view, 0xFFFFFFFFu, factory);
}

ViewSpec WithCounter(const ViewSpec& view, Por::Construction::UnitFactory& factory) {
  return WithNewOptions(view, factory, [&](Por::Construction::Unit& options) { EnableCounter(options, factory); });
}

ViewSpec WithoutFullObjectNotifications(const ViewSpec& view, Por::Construction::UnitFactory& factory) {
  if (!IsFullObjectNotifications(view.options.get())) return view;
  return WithNewOptions(view, factory, [](Por::Construction::Unit& options) {
    Por::Util::RemoveProperty(options, "FullObjectNotifications");
  });
}

ViewSpec WithTimeStampOrder(const ViewSpec& view, Por::Construction::UnitFactory& factory) {
  return WithNewOptions(view, factory, [&](Por::Construction::Unit& options) {
    std::unique_ptr<Por::Construction::Unit> key = factory.CreateComposite();
    Por::Util::AddProperty(*key, kTimeStampProperty, factory.CreateSQWord(0), factory);
    AddAscendingSort(options, *key, factory);
  });
}

bool HasSorting(const Por::View::Unit* options) { return FindOption(options, kSortingOptions) != nullptr; }
bool HasLimit(const Por::View::Unit* options) { return FindOption(options, kLimitOptions) != nullptr; }
bool HasOffset(const Por::View::Unit* options) { return FindOption(options, kOffsetOptions) != nullptr; }
bool HasCounter(const Por::View::Unit* options) { return FindOption(options, kCounter) != nullptr; }

uint32_t GetLimit(const Por::View::Unit* options) { return ReadDWord(options, kLimitOptions, 0xFFFFFFFFu); }
uint32_t GetOffset(const Por::View::Unit* options) { return ReadDWord(options, kOffsetOptions, 0); }

bool IsReverseReportOrder(const Por::View::Unit* options) { return ReadBoolean(options, "ReverseReportOrder"); }
bool IsReentrantNotifications(const Por::View::Unit* options) {
  return ReadBoolean(options, "ReentrantNotifications");
}
bool IsFullObjectNotifications(const Por::View::Unit* options) {
  return ReadBoolean(options, "FullObjectNotifications");
}
bool IsCacheReadDisabled(const Por::View::Unit* options) { return ReadBoolean(options, "CacheReadDisabled"); }

bool IsTimeStampAscending(const Por::View::Unit* options) {
  const Por::View::Unit* stamp = FindOption(options, kTimeStampProperty);
  return stamp != nullptr && Por::Util::HasTrait(*stamp, kAscending);
}

const Por::View::Unit& GetCounterObjectTemplate(const Por::View::Unit* options) {
  if (options == nullptr) return Por::View::UnitLocator(kCounter).Get();
  return Por::View::UnitLocator(*options).Child(kCounter).Child(kCounterObjectTemplate).Get();
}

uint32_t GetCounterValue(const Por::View::Unit& object) {
  const Por::View::Unit* value = FindOption(&object, kCounterValue);
  if (value == nullptr || Por::Util::GetValueTypeIndex(*value) != Por::Type::kDWord) return 0;
  return Por::Util::GetUnitValue<uint32_t>(*value);
}

std::unique_ptr<Por::Construction::Unit> MakeCounterObject(uint32_t count, const Por::View::Unit& counter_template,
                                                           Por::Construction::UnitFactory& factory) {
  std::unique_ptr<Por::Construction::Unit> counter = Por::Util::CopyUnit(counter_template, factory);
  Por::Util::SetProperty(Por::Util::GetConstructionCompositeValue(*counter), kCounterValue,
                         factory.CreateDWord(count), factory);
  return counter;
}

std::shared_ptr<const Por::View::Unit> WithoutOffset(const Por::View::Unit* options,
                                                     Por::Construction::UnitFactory& factory) {
  if (options == nullptr) return nullptr;
  std::unique_ptr<Por::Construction::Unit> copy = Por::Util::CopyUnit(*options, factory);
  if (Por::Util::GetValueTypeIndex(*copy) != Por::Type::kComposite) return copy;
  const uint32_t offset = GetOffset(options);
  Por::Util::RemoveProperty(*copy, kOffsetOptions);
  if (HasLimit(options)) {
    const uint64_t limit = std::min<uint64_t>(uint64_t{GetLimit(options)} + offset, 0xFFFFFFFFu);
    Por::Util::SetProperty(Por::Util::GetConstructionCompositeValue(*copy), kLimitOptions,
                           factory.CreateDWord(static_cast<uint32_t>(limit)), factory);
  }
  return copy;
}

std::shared_ptr<const Por::View::Unit> WithoutReverseOrder(const Por::View::Unit* options,
                                                           Por::Construction::UnitFactory& factory) {
  if (options == nullptr) return nullptr;
  std::unique_ptr<Por::Construction::Unit> copy = Por::Util::CopyUnit(*options, factory);
  if (Por::Util::GetValueTypeIndex(*copy) == Por::Type::kComposite) Por::Util::RemoveProperty(*copy, kReverseReportOrder);
  return copy;
}

std::shared_ptr<const Por::View::Unit> GetMask(const Por::View::Unit* options,
                                               Por::Construction::UnitFactory& factory) {
  const Por::View::Unit* mask = FindOption(options, kMask);
  if (mask == nullptr) return nullptr;
  return Por::Util::CopyUnit(*mask, factory);
}

std::shared_ptr<const Por::View::Unit> GetMask(const ViewSpec& view, Por::Construction::UnitFactory& factory) {
  return GetMask(view.options.get(), factory);
}

std::vector<Por::Util::SortingSpec> ReadSorting(const Por::View::Unit* options) {
  const Por::View::Unit* sorting = FindOption(options, kSortingOptions);
  if (sorting == nullptr) Por::View::UnitLocator(kSortingOptions).Check();
  std::vector<Por::Util::SortingSpec> keys;
  SortingReader(keys).Visit(*sorting, Common::WString());
  return keys;
}

}  // namespace ReportOptions
}  // namespace Dml
