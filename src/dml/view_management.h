// The records of the remote ViewManager interface (views, subscriptions, topics and their updates)
// and Dml::ViewSpec's codec, by the record rules of binding/marshalling.h. The readers of the
// records that only travel to a service (ViewSpec, SubscriptionSpec, TopicSpec) serve the serving
// side and mirror the writers.
#ifndef VELRUN_DML_VIEW_MANAGEMENT_H_
#define VELRUN_DML_VIEW_MANAGEMENT_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "dml/view_spec.h"
#include "por/view.h"
#include "serialization/serializer.h"

namespace Dml {

// "Pattern", "Options".
Serialization::Serializer& WriteFields(Serialization::Serializer& serializer, const ViewSpec& spec);
Serialization::Deserializer& ReadFields(Serialization::Deserializer& deserializer, ViewSpec& spec);
const Serialization::TraitList& TypeTraitsOf(const ViewSpec*);
inline uint64_t ItemVersionOf(const ViewSpec*) { return 0; }

namespace ViewManagement {

using SharedUnit = std::shared_ptr<const Por::View::Unit>;

struct SubscriptionSpec {};

struct Subscription {
  uint32_t id = 0;  // the subscriber number
};

struct TopicID {
  uint32_t subscriber = 0;
  uint32_t interest = 0;
};

struct TopicSpec {
  uint32_t subscription = 0;
  ViewSpec interest;
};

struct Topic {
  TopicID id;
  std::vector<SharedUnit> content;
};

struct ViewUpdate {
  uint32_t type = 3;  // the update kind of the Dml view layer
  SharedUnit key;
  SharedUnit packedUpdate;
};

struct SubscriptionContent {
  std::vector<ViewUpdate> topicUpdates;
};

// Writers put the fields into the open element; readers read them from it, each field under its
// own catch (a field that cannot be read keeps its value).
Serialization::Serializer& WriteFields(Serialization::Serializer& serializer, const SubscriptionSpec& spec);
Serialization::Serializer& WriteFields(Serialization::Serializer& serializer, const Subscription& subscription);
Serialization::Serializer& WriteFields(Serialization::Serializer& serializer, const TopicID& id);
// "Interest" is written at version 2 with the type trait of Dml::ViewSpec.
Serialization::Serializer& WriteFields(Serialization::Serializer& serializer, const TopicSpec& spec);
// "ID" is written at version 2 with the type trait of TopicID.
Serialization::Serializer& WriteFields(Serialization::Serializer& serializer, const Topic& topic);
Serialization::Serializer& WriteFields(Serialization::Serializer& serializer, const ViewUpdate& update);
Serialization::Serializer& WriteFields(Serialization::Serializer& serializer, const SubscriptionContent& content);

Serialization::Deserializer& ReadFields(Serialization::Deserializer& deserializer, SubscriptionSpec& spec);
Serialization::Deserializer& ReadFields(Serialization::Deserializer& deserializer, Subscription& subscription);
Serialization::Deserializer& ReadFields(Serialization::Deserializer& deserializer, TopicID& id);
Serialization::Deserializer& ReadFields(Serialization::Deserializer& deserializer, TopicSpec& spec);
Serialization::Deserializer& ReadFields(Serialization::Deserializer& deserializer, Topic& topic);
Serialization::Deserializer& ReadFields(Serialization::Deserializer& deserializer, ViewUpdate& update);
Serialization::Deserializer& ReadFields(Serialization::Deserializer& deserializer, SubscriptionContent& content);

const Serialization::TraitList& TypeTraitsOf(const SubscriptionSpec*);
const Serialization::TraitList& TypeTraitsOf(const Subscription*);
const Serialization::TraitList& TypeTraitsOf(const TopicID*);
const Serialization::TraitList& TypeTraitsOf(const TopicSpec*);
const Serialization::TraitList& TypeTraitsOf(const Topic*);
const Serialization::TraitList& TypeTraitsOf(const ViewUpdate*);
const Serialization::TraitList& TypeTraitsOf(const SubscriptionContent*);

// Vector items: updates at version 2, the others at none.
template <class R>
uint64_t ItemVersionOf(const R*) {
  return 0;
}
inline uint64_t ItemVersionOf(const ViewUpdate*) { return 2; }

}  // namespace ViewManagement
}  // namespace Dml

#endif  // VELRUN_DML_VIEW_MANAGEMENT_H_
