#include "por/serialization/por_serializer.h"

#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "common/dynamic_caster.h"
#include "common/error.h"
#include "common/line_tag.h"
#include "common/message_catalogue.h"
#include "por/module_error.h"
#include "por/string_trait.h"
#include "por/util/arrays.h"
#include "por/util/copy_unit.h"
#include "por/util/properties.h"
#include "por/util/traits.h"
#include "por/value_type.h"
#include "por/value_type_index.h"

namespace Por {
namespace Serialization {

namespace {
constexpr uint32_t kFileTag = Common::FileTag("por/serialization/por_serializer.cpp");

using ::Serialization::EntryInfo;
using ::Serialization::MetaInfoTrait;
using UnitPtr = std::unique_ptr<Construction::Unit>;

Common::WString Widen(const std::string& text) { return Common::WidenBytes(text); }

// The entry's "Version" and meta traits on the unit.
void ApplyEntry(const EntryInfo& entry, Construction::Unit& unit, Construction::UnitFactory& factory) {
  if (entry.version != 0) Util::AddTrait(unit, "Version", factory.CreateQWord(entry.version), factory);
  for (const auto* list : {&entry.traits_one, &entry.traits_two}) {
    if (*list == nullptr) continue;
    for (const MetaInfoTrait& trait : **list) {
      UnitPtr value;
      if (trait.type == "StringValue") {
        value = factory.CreateString(trait.value);
      } else if (trait.type == "NilValue") {
        value = factory.CreateNil();
      }
      // Another kind has no value unit: the trait set refuses it (0xFA000B).
      Util::AddTrait(unit, NameRef(trait.name), std::move(value), factory);
    }
  }
}

class ProcessingNode {
 public:
  virtual ~ProcessingNode() = default;
  virtual UnitPtr TakeValue() = 0;
  virtual void SetValue(const EntryInfo& child, UnitPtr unit) = 0;
  virtual const EntryInfo& GetEntry() const = 0;
  // The element ends: the node hands its unit to its parent.
  virtual void Close() = 0;
};

class SimpleNode : public ProcessingNode {
 public:
  SimpleNode(ProcessingNode* parent, const EntryInfo& entry, Construction::UnitFactory& factory)
      : parent_(parent), entry_(entry), factory_(factory) {}
  UnitPtr TakeValue() override { return std::move(value_); }
  const EntryInfo& GetEntry() const override { return entry_; }
  void Close() override {
    if (parent_ == nullptr) return;
    if (value_ == nullptr) {
      throw MakeError(VELRUN_TAG(1), ErrorCode::kSerialization, Common::Msg::PorSerializeNoValue, Widen(entry_.name));
    }
    ApplyEntry(entry_, *value_, factory_);
    parent_->SetValue(entry_, std::move(value_));
  }

 protected:
  ProcessingNode* parent_;
  EntryInfo entry_;
  UnitPtr value_;
  Construction::UnitFactory& factory_;
};

// The root, and an element whose content is one unnamed value or one shape element: the last
// value wins, its name is ignored.
class BridgeNode final : public SimpleNode {
 public:
  using SimpleNode::SimpleNode;
  void SetValue(const EntryInfo&, UnitPtr unit) override { value_ = std::move(unit); }
};

// An element with named content: a composite of its children, the last of a name winning.
class CompositeNode final : public SimpleNode {
 public:
  using SimpleNode::SimpleNode;
  void SetValue(const EntryInfo& child, UnitPtr unit) override { children_.emplace_back(child.name, std::move(unit)); }
  void Close() override {
    if (!FoldPolymorph()) {
      UnitPtr composite = factory_.CreateComposite();
      for (auto& child : children_) Util::AddProperty(*composite, NameRef(child.first), std::move(child.second), factory_);
      value_ = std::move(composite);
    }
    SimpleNode::Close();
  }

 private:
  // Exactly a "ClassID" and a composite "Object": the object itself, marked by its class id.
  bool FoldPolymorph() {
    if (children_.size() != 2) return false;
    std::pair<std::string, UnitPtr>* class_id = nullptr;
    std::pair<std::string, UnitPtr>* object = nullptr;
    for (auto& child : children_) {
      if (class_id == nullptr && child.first == "ClassID") class_id = &child;
      else if (object == nullptr && child.first == "Object") object = &child;
    }
    if (class_id == nullptr || object == nullptr || object->second == nullptr ||
        Util::GetValueTypeIndex(*object->second) != Type::kComposite) {
      return false;
    }
    value_ = std::move(object->second);
    Util::AddTrait(*value_, "IsPolymorph", std::move(class_id->second), factory_);
    return true;
  }

  std::vector<std::pair<std::string, UnitPtr>> children_;
};

class ContainerNode final : public SimpleNode {
 public:
  using SimpleNode::SimpleNode;
  void SetValue(const EntryInfo&, UnitPtr unit) override { children_.push_back(std::move(unit)); }
  void Close() override {
    UnitPtr array = factory_.CreateArray();
    Construction::AddStringTrait(*array, "IsContainer", Widen(entry_.name), factory_);
    for (UnitPtr& child : children_) Util::AppendArrayElement(*array, std::move(child));
    value_ = std::move(array);
    SimpleNode::Close();
  }

 private:
  std::vector<UnitPtr> children_;
};

class RawPtrNode final : public SimpleNode {
 public:
  using SimpleNode::SimpleNode;
  void SetValue(const EntryInfo& child, UnitPtr unit) override {
    if (child.name == "ptr_mark") {
      mark_ = std::move(unit);
    } else if (child.name == "ptr_value") {
      pointee_ = std::move(unit);
    } else {
      throw MakeError(VELRUN_TAG(2), ErrorCode::kSerialization, Common::Msg::PorSerializePointer, Widen(entry_.name),
                      Widen(child.name));
    }
  }
  void Close() override {
    if (pointee_ == nullptr) pointee_ = factory_.CreateNil();
    Construction::AddStringTrait(*pointee_, "IsReference", u"raw_ptr", factory_);
    Util::AddTrait(*pointee_, "ptr_mark", std::move(mark_), factory_);
    value_ = std::move(pointee_);
    SimpleNode::Close();
  }

 private:
  UnitPtr mark_;
  UnitPtr pointee_;
};

class SmartPtrNode final : public SimpleNode {
 public:
  using SimpleNode::SimpleNode;
  void SetValue(const EntryInfo& child, UnitPtr unit) override {
    if (child.name == "ClassID") {
      class_id_ = std::move(unit);
    } else {
      pointee_ = std::move(unit);
    }
  }
  void Close() override {
    if (pointee_ == nullptr) pointee_ = factory_.CreateNil();
    Construction::AddStringTrait(*pointee_, "IsReference", Widen(entry_.name), factory_);
    if (class_id_ != nullptr) Util::AddTrait(*pointee_, "IsPolymorph", std::move(class_id_), factory_);
    value_ = std::move(pointee_);
    SimpleNode::Close();
  }

 private:
  UnitPtr class_id_;
  UnitPtr pointee_;
};

class OptionalTypeNode final : public SimpleNode {
 public:
  using SimpleNode::SimpleNode;
  void SetValue(const EntryInfo& child, UnitPtr unit) override {
    if (child.name == "is_null" || child.name == "is_init") {
      flag_name_ = child.name;
      flag_ = std::move(unit);
    } else if (child.name == "value") {
      if (unit != nullptr && Util::HasTrait(*unit, "IsOptional")) {
        // A nested optional keeps its own markers inside a wrapping composite.
        UnitPtr wrapper = factory_.CreateComposite();
        Util::AddProperty(*wrapper, "value", std::move(unit), factory_);
        Util::AddFlagTrait(*wrapper, "IsRecursive", factory_);
        unit = std::move(wrapper);
      }
      value_unit_ = std::move(unit);
    } else {
      throw MakeError(VELRUN_TAG(3), ErrorCode::kSerialization, Common::Msg::PorSerializeOptional, Widen(entry_.name),
                      Widen(child.name));
    }
  }
  void Close() override {
    if (value_unit_ == nullptr) value_unit_ = factory_.CreateNil();
    Construction::AddStringTrait(*value_unit_, "IsOptional", Widen(entry_.name), factory_);
    if (flag_ == nullptr) Util::ThrowNullUnit();
    Util::AddTrait(*value_unit_, NameRef(flag_name_), std::move(flag_), factory_);
    value_ = std::move(value_unit_);
    SimpleNode::Close();
  }

 private:
  std::string flag_name_;
  UnitPtr flag_;
  UnitPtr value_unit_;
};

using NodeCreator = std::shared_ptr<ProcessingNode> (*)(ProcessingNode*, const EntryInfo&, Construction::UnitFactory&);

template <class Node>
std::shared_ptr<ProcessingNode> Create(ProcessingNode* parent, const EntryInfo& entry,
                                       Construction::UnitFactory& factory) {
  return std::make_shared<Node>(parent, entry, factory);
}

// The shape keywords; every other element name is a plain element.
NodeCreator FindShape(const std::string& name) {
  static const std::map<std::string, NodeCreator> kShapes = {
      {"vector", &Create<ContainerNode>},        {"map", &Create<ContainerNode>},
      {"multimap", &Create<ContainerNode>},      {"set", &Create<ContainerNode>},
      {"list", &Create<ContainerNode>},          {"raw_ptr", &Create<RawPtrNode>},
      {"shared_ptr", &Create<SmartPtrNode>},     {"auto_ptr", &Create<SmartPtrNode>},
      {"optional_type", &Create<OptionalTypeNode>}, {"optional", &Create<OptionalTypeNode>},
      {"checked_type", &Create<OptionalTypeNode>},
  };
  auto found = kShapes.find(name);
  return found == kShapes.end() ? nullptr : found->second;
}

class PORSerializer final : public PorAwareSerializer {
 public:
  PORSerializer(Construction::UnitFactory& factory, UnitPtr& result)
      : factory_(factory), result_(result), root_(nullptr, EntryInfo(), factory) {
    result_.reset();
    caster_.Register(Common::InterfaceName<PorAwareSerializer>(), static_cast<PorAwareSerializer*>(this));
  }

  void* Find(const char* type_name) const override { return caster_.Find(type_name); }

  Serializer& WriteBlob(const EntryInfo& entry, const std::vector<uint8_t>& value) override {
    return Place(entry, factory_.CreateBlob(value));
  }
  Serializer& WriteUInt16(const EntryInfo& entry, uint16_t value) override {
    return Place(entry, factory_.CreateWord(value));
  }
  Serializer& WriteInt16(const EntryInfo& entry, int16_t value) override {
    return Place(entry, factory_.CreateSWord(value));
  }
  // Each byte up to the first zero byte is one code unit of the same value.
  Serializer& WriteString(const EntryInfo& entry, const std::string& value) override {
    return Place(entry, factory_.CreateString(Common::WidenBytes(std::string_view(value.c_str()))));
  }
  Serializer& WriteInt64(const EntryInfo& entry, int64_t value) override {
    return Place(entry, factory_.CreateSQWord(value));
  }
  Serializer& WriteInt32(const EntryInfo& entry, int32_t value) override {
    return Place(entry, factory_.CreateSDWord(value));
  }
  Serializer& WriteUInt64(const EntryInfo& entry, uint64_t value) override {
    return Place(entry, factory_.CreateQWord(value));
  }
  Serializer& WriteDouble(const EntryInfo& entry, double value) override {
    return Place(entry, factory_.CreateDouble(value));
  }
  Serializer& WriteUInt32(const EntryInfo& entry, uint32_t value) override {
    return Place(entry, factory_.CreateDWord(value));
  }
  Serializer& WriteWString(const EntryInfo& entry, const Common::WString& value) override {
    return Place(entry, factory_.CreateString(value));
  }
  Serializer& WriteError(const EntryInfo& entry, const Common::Error& value) override {
    return Place(entry, factory_.CreateError(value));
  }
  Serializer& WriteGuid(const EntryInfo& entry, const Common::Guid& value) override {
    return Place(entry, factory_.CreateGuid(value));
  }
  Serializer& WriteByte(const EntryInfo& entry, uint8_t value) override {
    return Place(entry, factory_.CreateByte(value));
  }
  Serializer& WriteBool(const EntryInfo& entry, bool value) override {
    return Place(entry, factory_.CreateBoolean(value));
  }
  PorAwareSerializer& WriteUnit(const EntryInfo& entry, const View::Unit* unit) override {
    UnitPtr value;
    if (unit != nullptr) {
      value = Util::CopyUnit(*unit, factory_);
    } else {
      value = factory_.CreateNil();
      Util::AddFlagTrait(*value, "IsEmpty", factory_);
    }
    Place(entry, std::move(value));
    return *this;
  }

  // Produces no bytes.
  void Finish(std::vector<uint8_t>& out) override { out.clear(); }

  void GetCurrentEntry(EntryInfo& out) const override {
    if (pending_) {
      out = pending_entry_;
    } else if (!nodes_.empty()) {
      out = nodes_.back()->GetEntry();
    } else {
      out = EntryInfo();
    }
  }

  void BeginEntry(const EntryInfo& entry) override {
    NodeCreator shape = FindShape(entry.name);
    if (shape == nullptr) {
      // A plain element: its first content decides what it becomes.
      if (pending_) Push(&Create<CompositeNode>);
      pending_entry_ = entry;
      pending_ = true;
      return;
    }
    if (pending_) Push(&Create<BridgeNode>);
    nodes_.push_back(shape(Innermost(), entry, factory_));
  }

  void EndEntry(const EntryInfo&) override {
    // An element without content is an empty composite.
    if (pending_) Push(&Create<CompositeNode>);
    if (nodes_.empty()) return;
    nodes_.back()->Close();
    nodes_.pop_back();
    if (nodes_.empty()) result_ = root_.TakeValue();
  }

  void SetVersion(uint64_t version) override { version_ = version; }
  uint64_t GetVersion() const override { return version_; }

 private:
  ProcessingNode* Innermost() { return nodes_.empty() ? static_cast<ProcessingNode*>(&root_) : nodes_.back().get(); }

  // Makes the node of the pending entry a child of the innermost open node.
  void Push(NodeCreator create) {
    std::shared_ptr<ProcessingNode> node = create(Innermost(), pending_entry_, factory_);
    pending_ = false;
    nodes_.push_back(std::move(node));
  }

  Serializer& Place(const EntryInfo& entry, UnitPtr unit) {
    ApplyEntry(entry, *unit, factory_);
    if (!pending_ && nodes_.empty()) {
      result_ = std::move(unit);
      return *this;
    }
    if (pending_) Push(entry.name.empty() ? &Create<BridgeNode> : &Create<CompositeNode>);
    nodes_.back()->SetValue(entry, std::move(unit));
    return *this;
  }

  Construction::UnitFactory& factory_;
  UnitPtr& result_;
  Common::DynamicCasterImpl caster_;
  BridgeNode root_;
  std::deque<std::shared_ptr<ProcessingNode>> nodes_;
  EntryInfo pending_entry_;
  bool pending_ = false;
  uint64_t version_ = 0;
};

}  // namespace

std::unique_ptr<PorAwareSerializer> CreatePORSerializer(Construction::UnitFactory& factory,
                                                        std::unique_ptr<Construction::Unit>& result) {
  return std::make_unique<PORSerializer>(factory, result);
}

}  // namespace Serialization
}  // namespace Por
