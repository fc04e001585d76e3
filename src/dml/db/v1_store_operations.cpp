#include "dml/db/v1_store_operations.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "common/message_catalogue.h"
#include "dml/client/options/errors.h"
#include "dml/client/options/pattern_constraints.h"
#include "dml/client/options/report_options.h"
#include "dml/db/array_error_blob_filter.h"
#include "dml/db/obscured_values.h"
#include "dml/dml_error.h"
#include "dml/object_key.h"
#include "dml/sql/query_decision.h"
#include "dml/sql/tuple_producer.h"
#include "dml/stores/modification_results.h"
#include "dml/stores/run_in_turn.h"
#include "por/util/binary_data.h"
#include "por/util/copy_unit.h"
#include "por/util/paths.h"
#include "por/util/patterns.h"
#include "por/util/properties.h"
#include "por/util/sort_keys.h"
#include "por/util/traits.h"
#include "por/value_type_index.h"

namespace Dml {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("dml/db/v1_store_operations.cpp");

const Por::NameRef kIsTrait("Is");

Async::EntityDescription Description(Common::LineTag tag, Common::Msg::Id text) {
  return Async::EntityDescription(tag, Common::MessageCatalogue::Wide(text));
}

// The query of a count or read; a request that cannot be translated gives 0xFC0023 with the cause.
TupleQuerySql BuildQuery(const ReportSpecification& report, const TableNamesV1& names) {
  try {
    SqlQueryRecipient recipient(names);
    return BuildTupleQuerySql(report, recipient);
  } catch (...) {
    throw report.MakeInvalidError(VELRUN_TAG(1), CaughtError());
  }
}

// The matches a sorted read keeps while it reads: the first `most` in the order of the keys (ties
// by id), in a heap whose top is the last of them, so that a read holds no more than its page and
// what precedes it (offset + limit decoded objects) however many objects match.
class BestMatches {
 public:
  using Entry = std::pair<Common::Guid, ObjectPtr>;

  BestMatches(std::shared_ptr<std::vector<Por::Util::SortingSpec>> keys, size_t most)
      : keys_(std::move(keys)), most_(most) {}

  bool Before(const Entry& a, const Entry& b) const {
    const int order = Por::Util::CompareByKeys(*a.second, *b.second, *keys_);
    return order != 0 ? order < 0 : a.first < b.first;
  }

  void Offer(Entry entry) {
    if (most_ == 0) return;
    auto before = [this](const Entry& a, const Entry& b) { return Before(a, b); };
    if (entries_.size() == most_) {
      if (!Before(entry, entries_.front())) return;
      std::pop_heap(entries_.begin(), entries_.end(), before);
      entries_.back() = std::move(entry);
    } else {
      entries_.push_back(std::move(entry));
    }
    std::push_heap(entries_.begin(), entries_.end(), before);
  }

  // The entries in order; the collection is empty afterwards.
  std::vector<Entry> TakeSorted() {
    std::sort_heap(entries_.begin(), entries_.end(), [this](const Entry& a, const Entry& b) { return Before(a, b); });
    return std::move(entries_);
  }

 private:
  const std::shared_ptr<std::vector<Por::Util::SortingSpec>> keys_;
  const size_t most_;
  std::vector<Entry> entries_;
};

// The objects a read's page may need: offset + limit, all without a limit.
size_t Window(const ReportSpecification& report) {
  if (!report.HasLimit()) return SIZE_MAX;
  return static_cast<size_t>(std::min<uint64_t>(uint64_t{report.GetOffset()} + report.GetLimit(), SIZE_MAX));
}

// Hands the objects [offset, offset + limit) of `ordered` to `consumer`, last first for
// "ReverseReportOrder".
void ConsumePage(const ReportSpecification& report, const std::vector<ObjectPtr>& ordered, ObjectConsumer& consumer) {
  const size_t offset = std::min<size_t>(report.GetOffset(), ordered.size());
  const size_t end = offset + std::min<size_t>(report.GetLimit(), ordered.size() - offset);
  if (ReportOptions::IsReverseReportOrder(report.GetOptions())) {
    for (size_t i = end; i > offset; --i) consumer.Consume(ordered[i - 1]);
    return;
  }
  for (size_t i = offset; i < end; ++i) consumer.Consume(ordered[i]);
}

// How a read finds its objects. Most requests are answered by one tuple query. A pattern the rows
// cannot decide (query_decision.h; the rows keep a Double as six digits and an array as Nil), or one
// that names no value and so makes no query, reads the images a relaxed query selects (every image
// when that one names no value either) and matches each against the request's own pattern; the
// request's excluded ids, offset and limit then apply to the matches. A sorted read (`sorts`)
// always reads so, unsorted: the rows cannot order Doubles or keep objects that lack a key, so the
// matches are sorted as decoded objects (Por::Util::CompareByKeys, ties by id) and paged after.
class ReadPlan {
 public:
  ReadPlan(const ReportSpecification& report, const TableNamesV1& names, bool sorts) : report_(report) {
    Por::Construction::UnitFactory& factory = report.GetUnitFactory();
    if (sorts) keys_ = report.GetSorting();
    filters_ = keys_ != nullptr || !QueryDecides(report.GetPattern(), false);
    if (!filters_) {
      query_ = BuildQuery(report, names);
      if (!query_.text.empty()) return;
      filters_ = true;
    }
    std::unique_ptr<Por::Construction::Unit> options;
    if (report.GetOptions() != nullptr) {
      options = Por::Util::CopyUnit(*report.GetOptions(), factory);
      ReportOptions::RemoveWindow(*options);
      Por::Util::RemoveProperty(*options, Por::NameRef("Counter"));
      // A sorted read sorts the decoded objects; a count has no order.
      Por::Util::RemoveProperty(*options, Por::NameRef("SortingOptions"));
    }
    ReportSpecification relaxed(std::shared_ptr<const Por::View::Unit>(RelaxForQuery(report.GetPattern(), false, factory)),
                                std::move(options), factory);
    relaxed.AddKeys(report.GetKeys());
    query_ = BuildQuery(relaxed, names);
    if (query_.text.empty()) {
      query_.text = Common::WidenBytes("SELECT ObjectID AS Subject FROM " + names.imageTable + " ORDER BY ObjectID");
    }
    skip_ = report.GetOffset();
    left_ = report.GetLimit();
  }

  const TupleQuerySql& Query() const { return query_; }
  bool Filters() const { return filters_; }
  // The sort keys of a sorted read; null otherwise.
  const std::vector<Por::Util::SortingSpec>* Keys() const { return keys_.get(); }

  // The collection of a sorted read's matches.
  std::unique_ptr<BestMatches> MakeBestMatches() const {
    return std::make_unique<BestMatches>(keys_, Window(report_));
  }

  // Gives the page of the matches a sorted read kept to `consumer`.
  void ConsumeSorted(BestMatches& matches, ObjectConsumer& consumer) const {
    std::vector<ObjectPtr> ordered;
    for (BestMatches::Entry& entry : matches.TakeSorted()) ordered.push_back(std::move(entry.second));
    ConsumePage(report_, ordered, consumer);
  }

  // Whether a read image answers the request; with `window`, the offset is skipped and the limit
  // counted. A pattern the matcher refuses fails the read as the translation would.
  bool Answers(const Por::View::Unit& object, bool window) {
    if (!filters_) return true;
    if (report_.GetKeys()->count(GetObjectId(object)) != 0) return false;
    bool matches = false;
    try {
      matches = Por::Util::MatchesPattern(object, report_.GetPattern());
    } catch (const Common::Error& error) {
      if (!error_) error_ = report_.MakeInvalidError(VELRUN_TAG(10), error);
      return false;
    }
    if (!matches || !window) return matches;
    if (skip_ > 0) {
      --skip_;
      return false;
    }
    if (left_ == 0) return false;
    --left_;
    return true;
  }
  const Common::Error& Error() const { return error_; }

 private:
  const ReportSpecification& report_;
  std::shared_ptr<std::vector<Por::Util::SortingSpec>> keys_;
  TupleQuerySql query_;
  bool filters_ = false;
  uint32_t skip_ = 0;
  uint32_t left_ = 0;
  Common::Error error_;
};

class InsertObjectOperation final : public DataOperation {
 public:
  InsertObjectOperation(const Por::View::Unit& object, ModificationResultPtr result, ObjectImageTable& images)
      : object_(object), result_(std::move(result)), images_(images) {}

  std::shared_ptr<Async::Job> ProcessTuples(TupleStoreV1& tuples, Async::ActionHandler& handler) override {
    return RunInTurn({[this](Async::ActionHandler& h) {
                        id_ = GetObjectId(object_);
                        return images_.Exists(id_, exists_, h);
                      },
                      [this, &tuples](Async::ActionHandler& h) {
                        if (exists_) throw Errors::MakeObjectExists(VELRUN_TAG(2), object_);
                        std::unique_ptr<TupleRecorderV1> recorder = tuples.CreateRecorder();
                        recorder->SetFilterUnknownPredicates(IsFilteredObjectV1(object_));
                        FlattenObjectV1(object_, id_, *recorder);
                        return recorder->Flush(h);
                      }},
                     handler);
  }

  Common::Error AfterTuples() override { return {}; }

  std::shared_ptr<Async::Job> ProcessImages(ObjectImageTable& images, Async::ActionHandler& handler) override {
    image_ = MakeObjectImage(object_);
    return images.Insert(id_, image_, handler);
  }

  Common::Error Complete(Por::Construction::UnitFactory& factory) override {
    if (result_ != nullptr) NotifyModification(result_, nullptr, Por::Util::CopyUnitShared(object_, factory));
    return {};
  }

  Async::EntityDescription Describe() const override {
    return Description(VELRUN_TAG(3), Common::Msg::DmlObjectInsertingOperation);
  }

 private:
  const Por::View::Unit& object_;
  const ModificationResultPtr result_;
  ObjectImageTable& images_;
  Common::Guid id_;
  bool exists_ = false;
  Image image_;
};

class DeleteObjectOperation final : public DataOperation {
 public:
  DeleteObjectOperation(const Por::View::Unit& object, ModificationResultPtr result)
      : object_(object), result_(std::move(result)) {}

  std::shared_ptr<Async::Job> ProcessTuples(TupleStoreV1& tuples, Async::ActionHandler& handler) override {
    id_ = GetObjectId(object_);
    return tuples.DeleteSubject(id_, handler);
  }

  Common::Error AfterTuples() override { return {}; }

  std::shared_ptr<Async::Job> ProcessImages(ObjectImageTable& images, Async::ActionHandler& handler) override {
    return RunInTurn({[this, &images](Async::ActionHandler& h) { return images.Read(id_, image_, h); },
                      [this, &images](Async::ActionHandler& h) { return images.Delete(id_, h); }},
                     handler);
  }

  // A missing object fails also where no result is asked for.
  Common::Error Complete(Por::Construction::UnitFactory& factory) override {
    if (image_.empty()) return Errors::MakeObjectNotFound(VELRUN_TAG(4), object_);
    if (result_ != nullptr) NotifyModification(result_, ReadObjectImage(image_, factory), nullptr);
    return {};
  }

  Async::EntityDescription Describe() const override {
    return Description(VELRUN_TAG(5), Common::Msg::DmlObjectDeletingOperation);
  }

 private:
  const Por::View::Unit& object_;
  const ModificationResultPtr result_;
  Common::Guid id_;
  Image image_;
};

// The defaults of the reading operations: nothing to do.
class SelectOperationBase : public DataOperation {
 public:
  std::shared_ptr<Async::Job> ProcessTuples(TupleStoreV1&, Async::ActionHandler& handler) override {
    return Async::CompleteWithSuccess(handler);
  }
  Common::Error AfterTuples() override { return {}; }
  std::shared_ptr<Async::Job> ProcessImages(ObjectImageTable&, Async::ActionHandler& handler) override {
    return Async::CompleteWithSuccess(handler);
  }
  Common::Error Complete(Por::Construction::UnitFactory&) override { return {}; }
};

class SelectCountOperation final : public SelectOperationBase, private ImageDataReader {
 public:
  SelectCountOperation(const ReportSpecification& report, const TableNamesV1& names, ObjectConsumer& consumer,
                       Por::Construction::UnitFactory& factory)
      : report_(report), names_(names), consumer_(consumer), factory_(factory) {}

  std::shared_ptr<Async::Job> ProcessTuples(TupleStoreV1& tuples, Async::ActionHandler& handler) override {
    plan_ = std::make_unique<ReadPlan>(report_, names_, false);
    if (plan_->Filters()) return tuples.SelectSubjects(plan_->Query(), subjects_, handler);
    return tuples.SelectCount(plan_->Query(), count_, handler);
  }

  // A filtered count counts the images that match, whatever the window.
  std::shared_ptr<Async::Job> ProcessImages(ObjectImageTable& images, Async::ActionHandler& handler) override {
    if (subjects_.empty()) return Async::CompleteWithSuccess(handler);
    return images.ReadMany(subjects_, *this, handler);
  }

  Common::Error Complete(Por::Construction::UnitFactory& factory) override {
    if (decode_error_) return decode_error_;
    if (plan_->Error()) return plan_->Error();
    consumer_.Consume(ReportOptions::MakeCounterObject(count_, report_.GetCounterObjectTemplate(), factory));
    return {};
  }

  Async::EntityDescription Describe() const override {
    return Description(VELRUN_TAG(6), Common::Msg::DmlObjectsSelectionOperation);
  }

 private:
  void OnImage(const Common::Guid&, const Image& image) override {
    try {
      if (plan_->Answers(*ReadObjectImage(image, factory_), false)) ++count_;
    } catch (const Common::Error& error) {
      decode_error_ = error;
    }
  }

  const ReportSpecification report_;
  const TableNamesV1& names_;
  ObjectConsumer& consumer_;
  Por::Construction::UnitFactory& factory_;
  std::unique_ptr<ReadPlan> plan_;
  std::vector<Common::Guid> subjects_;
  uint32_t count_ = 0;
  Common::Error decode_error_;
};

class SelectOperation final : public SelectOperationBase, private ImageDataReader {
 public:
  SelectOperation(const ReportSpecification& report, const TableNamesV1& names, ObjectConsumer& consumer,
                  Por::Construction::UnitFactory& factory)
      : report_(report), names_(names), consumer_(consumer), factory_(factory) {}

  std::shared_ptr<Async::Job> ProcessTuples(TupleStoreV1& tuples, Async::ActionHandler& handler) override {
    plan_ = std::make_unique<ReadPlan>(report_, names_, true);
    if (plan_->Keys() != nullptr) sorted_ = plan_->MakeBestMatches();
    return tuples.SelectSubjects(plan_->Query(), subjects_, handler);
  }

  // The subjects come in id order. "ReverseReportOrder" delivers the page from its end: the page the
  // query cut is read backwards, one made of the matches is delivered backwards once complete.
  std::shared_ptr<Async::Job> ProcessImages(ObjectImageTable& images, Async::ActionHandler& handler) override {
    if (subjects_.empty()) return Async::CompleteWithSuccess(handler);
    if (Reversed() && !plan_->Filters()) std::reverse(subjects_.begin(), subjects_.end());
    return images.ReadMany(subjects_, *this, handler);
  }

  Common::Error Complete(Por::Construction::UnitFactory&) override {
    if (decode_error_) return decode_error_;
    if (plan_->Error()) return plan_->Error();
    if (sorted_ != nullptr) plan_->ConsumeSorted(*sorted_, consumer_);
    for (auto object = page_.rbegin(); object != page_.rend(); ++object) consumer_.Consume(*object);
    return {};
  }

  Async::EntityDescription Describe() const override {
    return Description(VELRUN_TAG(7), Common::Msg::DmlObjectsSelectionOperation);
  }

 private:
  // An image that cannot be decoded does not stop the others.
  void OnImage(const Common::Guid&, const Image& image) override {
    ObjectPtr object;
    try {
      object = ReadObjectImage(image, factory_);
    } catch (const Common::Error& error) {
      decode_error_ = error;
      return;
    }
    if (plan_->Keys() == nullptr) {
      if (!plan_->Answers(*object, true)) return;
      if (Reversed() && plan_->Filters()) {
        page_.push_back(object);
      } else {
        consumer_.Consume(object);
      }
    } else if (plan_->Answers(*object, false)) {
      sorted_->Offer({GetObjectId(*object), std::move(object)});
    }
  }

  const ReportSpecification report_;
  const TableNamesV1& names_;
  ObjectConsumer& consumer_;
  Por::Construction::UnitFactory& factory_;
  std::unique_ptr<ReadPlan> plan_;
  std::vector<Common::Guid> subjects_;
  bool Reversed() const { return ReportOptions::IsReverseReportOrder(report_.GetOptions()); }

  std::unique_ptr<BestMatches> sorted_;  // the matches of a sorted read
  std::vector<ObjectPtr> page_;  // the page of an unsorted, reversed read made of matches
  Common::Error decode_error_;
};

// The least value of an integer type the first schema's rows order exactly as numbers (a Boolean is
// text, a QWord may pass 2^63); null for any other type.
std::unique_ptr<Por::Construction::Unit> LeastOf(int type, Por::Construction::UnitFactory& factory) {
  switch (type) {
    case Por::Type::kByte: return factory.CreateByte(0);
    case Por::Type::kSByte: return factory.CreateSByte(INT8_MIN);
    case Por::Type::kWord: return factory.CreateWord(0);
    case Por::Type::kSWord: return factory.CreateSWord(INT16_MIN);
    case Por::Type::kDWord: return factory.CreateDWord(0);
    case Por::Type::kSDWord: return factory.CreateSDWord(INT32_MIN);
    case Por::Type::kSQWord: return factory.CreateSQWord(INT64_MIN);
    default: return nullptr;
  }
}

// A page sorted by one integer key at a top-level property, that the query orders and cuts: the
// query orders the subjects that hold a key of that type by the key and then by id (their texts
// sort as the ids do), which is the order of Por::Util::CompareByKeys among them, and cuts them at
// offset + limit; the other matches (no key, or one of another type: few, as a rule) come from a
// query of their own and sort wholly before or after them. Only the images of the page are read, so
// the read costs the same however many objects match and holds at most offset + limit decoded
// objects. Built when the request is such a page and both queries decide their patterns.
class KeyPageOperation final : public SelectOperationBase, private ImageDataReader {
 public:
  static std::unique_ptr<KeyPageOperation> Plan(const ReportSpecification& report, const TableNamesV1& names,
                                                ObjectConsumer& consumer, Por::Construction::UnitFactory& factory) {
    if (!report.HasLimit() || report.HasCounter() || report.PatternHasObjectId()) return nullptr;
    const std::shared_ptr<std::vector<Por::Util::SortingSpec>> keys = report.GetSorting();
    if (keys == nullptr || keys->size() != 1) return nullptr;
    const Por::Util::SortingSpec& key = keys->front();
    if (key.path.size() < 2 || key.path[0] != u'.' || key.path.find_first_of(u".^", 1) != Common::WString::npos)
      return nullptr;
    std::unique_ptr<Por::Construction::Unit> least = LeastOf(key.value_type, factory);
    const Por::View::Unit& pattern = report.GetPattern();
    if (least == nullptr || Por::Util::GetValueTypeIndex(pattern) != Por::Type::kComposite) return nullptr;
    Common::WString parent = key.path;
    const Por::NameRef name = Por::Util::SplitPath(parent);
    std::unique_ptr<Por::Construction::Unit> typed;
    std::unique_ptr<Por::Construction::Unit> others;
    if (const Por::View::Unit* named = Por::Util::FindUnitAlongPath(key.path, pattern)) {
      // The pattern asks for a value of the key's type there: every match holds such a key.
      if (Por::Util::GetValueTypeIndex(*named) != key.value_type) return nullptr;
      typed = Por::Util::CopyUnit(pattern, factory);
    } else {
      std::unique_ptr<Por::Construction::Unit> any = Por::Util::CopyUnitValue(*least, factory);
      Por::Util::AddTrait(*any, "GreaterEqual", std::move(least), factory);
      typed = Por::Util::CopyUnit(pattern, factory);
      Por::Util::AddPropertyCopy(*typed, name, *any, factory);
      std::unique_ptr<Por::Construction::Unit> holder = factory.CreateComposite();
      Por::Util::AddProperty(*holder, name, std::move(any), factory);
      others = Por::Util::CopyUnit(pattern, factory);
      Por::Util::AddTrait(*others, "Not", std::move(holder), factory);
    }
    if (!QueryDecides(*typed, false) || (others != nullptr && !QueryDecides(*others, false))) return nullptr;
    auto plan = std::unique_ptr<KeyPageOperation>(new KeyPageOperation(report, consumer, factory, keys));
    // The typed subjects in order, as many as the page may need.
    std::unique_ptr<Por::Construction::Unit> options = factory.CreateComposite();
    Por::Util::AddPropertyCopy(*options, "SortingOptions", *Por::Util::FindUnitByPath(u".SortingOptions",
                                                                                      *report.GetOptions()),
                               factory);
    ReportOptions::SetLimit(*options, static_cast<uint32_t>(std::min<size_t>(Window(report), UINT32_MAX)), factory);
    ReportSpecification typed_request(std::shared_ptr<const Por::View::Unit>(std::move(typed)),
                                      std::shared_ptr<const Por::View::Unit>(std::move(options)), factory);
    typed_request.AddKeys(report.GetKeys());
    plan->typed_query_ = BuildQuery(typed_request, names);
    if (others != nullptr) {
      ReportSpecification others_request(std::shared_ptr<const Por::View::Unit>(std::move(others)), nullptr, factory);
      others_request.AddKeys(report.GetKeys());
      plan->others_query_ = BuildQuery(others_request, names);
    }
    if (plan->typed_query_.text.empty()) return nullptr;
    // An object holding the least key stands for every typed one: the others differ from them in
    // the key's presence or type, which alone orders them.
    plan->typed_sample_ = factory.CreateComposite();
    Por::Util::AddProperty(*plan->typed_sample_, name, LeastOf(key.value_type, factory), factory);
    return plan;
  }

  std::shared_ptr<Async::Job> ProcessTuples(TupleStoreV1& tuples, Async::ActionHandler& handler) override {
    return RunInTurn({[this, &tuples](Async::ActionHandler& h) {
                        if (others_query_.text.empty()) return Async::CompleteWithSuccess(h);
                        return tuples.SelectSubjects(others_query_, others_ids_, h);
                      },
                      [this, &tuples](Async::ActionHandler& h) {
                        return tuples.SelectSubjects(typed_query_, typed_ids_, h);
                      }},
                     handler);
  }

  std::shared_ptr<Async::Job> ProcessImages(ObjectImageTable& images, Async::ActionHandler& handler) override {
    return RunInTurn({[this, &images](Async::ActionHandler& h) {
                        if (others_ids_.empty()) return Async::CompleteWithSuccess(h);
                        return images.ReadMany(others_ids_, *this, h);
                      },
                      MakeImmediateCall([this] { PlacePage(); }),
                      [this, &images](Async::ActionHandler& h) {
                        reading_page_ = true;
                        if (page_ids_.empty()) return Async::CompleteWithSuccess(h);
                        return images.ReadMany(page_ids_, *this, h);
                      }},
                     handler);
  }

  // The page's offset was skipped when it was placed: `slots_` is the page.
  Common::Error Complete(Por::Construction::UnitFactory&) override {
    if (decode_error_) return decode_error_;
    std::vector<ObjectPtr> page;
    for (const Slot& slot : slots_) {
      const ObjectPtr& object = slot.object != nullptr ? slot.object : typed_[slot.typed];
      if (object != nullptr) page.push_back(object);
    }
    if (ReportOptions::IsReverseReportOrder(report_.GetOptions())) std::reverse(page.begin(), page.end());
    for (const ObjectPtr& object : page) consumer_.Consume(object);
    return {};
  }

  Async::EntityDescription Describe() const override {
    return Description(VELRUN_TAG(11), Common::Msg::DmlObjectsSelectionOperation);
  }

 private:
  // One place of the page: an other object, or the n-th typed subject of the page.
  struct Slot {
    ObjectPtr object;
    size_t typed = 0;
  };

  KeyPageOperation(const ReportSpecification& report, ObjectConsumer& consumer, Por::Construction::UnitFactory& factory,
                   std::shared_ptr<std::vector<Por::Util::SortingSpec>> keys)
      : report_(report), consumer_(consumer), factory_(factory), keys_(std::move(keys)), others_(keys_, Window(report)) {}

  void OnImage(const Common::Guid& id, const Image& image) override {
    ObjectPtr object;
    try {
      object = ReadObjectImage(image, factory_);
    } catch (const Common::Error& error) {
      decode_error_ = error;
      return;
    }
    if (!reading_page_) {
      others_.Offer({id, std::move(object)});
      return;
    }
    // The images come in the order asked for.
    while (next_ < page_ids_.size() && page_ids_[next_] != id) ++next_;
    if (next_ < page_ids_.size()) typed_[next_++] = std::move(object);
  }

  // The page over the others before the typed subjects, the typed subjects in the query's order and
  // the others after them; the images of its typed subjects are read next.
  void PlacePage() {
    std::vector<ObjectPtr> before;
    std::vector<ObjectPtr> after;
    for (BestMatches::Entry& entry : others_.TakeSorted()) {
      (Por::Util::CompareByKeys(*entry.second, *typed_sample_, *keys_) < 0 ? before : after)
          .push_back(std::move(entry.second));
    }
    const size_t offset = report_.GetOffset();
    const size_t end = Window(report_);
    for (size_t position = offset; position < end; ++position) {
      if (position < before.size()) {
        slots_.push_back({before[position], 0});
      } else if (position - before.size() < typed_ids_.size()) {
        slots_.push_back({nullptr, page_ids_.size()});
        page_ids_.push_back(typed_ids_[position - before.size()]);
      } else if (position - before.size() - typed_ids_.size() < after.size()) {
        slots_.push_back({after[position - before.size() - typed_ids_.size()], 0});
      } else {
        break;
      }
    }
    typed_.resize(page_ids_.size());
  }

  const ReportSpecification report_;
  ObjectConsumer& consumer_;
  Por::Construction::UnitFactory& factory_;
  const std::shared_ptr<std::vector<Por::Util::SortingSpec>> keys_;
  TupleQuerySql typed_query_;
  TupleQuerySql others_query_;
  std::unique_ptr<Por::Construction::Unit> typed_sample_;
  std::vector<Common::Guid> others_ids_;
  std::vector<Common::Guid> typed_ids_;
  BestMatches others_;
  std::vector<Common::Guid> page_ids_;  // the typed subjects of the page, in order
  std::vector<ObjectPtr> typed_;        // their objects
  std::vector<Slot> slots_;
  size_t next_ = 0;  // the next typed subject whose image may come
  bool reading_page_ = false;
  Common::Error decode_error_;
};

class SelectSingleObjectOperation final : public SelectOperationBase {
 public:
  SelectSingleObjectOperation(const Por::View::Unit& key, ObjectConsumer& consumer)
      : id_(GetIdByKey(key)), consumer_(consumer) {}

  std::shared_ptr<Async::Job> ProcessImages(ObjectImageTable& images, Async::ActionHandler& handler) override {
    return images.Read(id_, image_, handler);
  }

  Common::Error Complete(Por::Construction::UnitFactory& factory) override {
    if (!image_.empty()) consumer_.Consume(ReadObjectImage(image_, factory));
    return {};
  }

  Async::EntityDescription Describe() const override {
    return Description(VELRUN_TAG(8), Common::Msg::DmlObjectsSelectionOperation);
  }

 private:
  const Common::Guid id_;
  ObjectConsumer& consumer_;
  Image image_;
};

}  // namespace

bool IsFilteredObjectV1(const Por::View::Unit& object) {
  return Por::Util::HasTraitWithStringValue(object, kIsTrait, u"Tol::History::Plain::Activity") ||
         Por::Util::HasTraitWithStringValue(object, kIsTrait, u"Qarn::Dto::ProtectionPlan");
}

void FlattenObjectV1(const Por::View::Unit& object, const Common::Guid& id, Tuples::TupleConsumer& sink) {
  SubjectGuidDecorator subject(id, sink);
  std::unique_ptr<Por::Util::UnitWalker> producer = CreateTupleProducer(subject);
  ArrayErrorBlobFilterFactory filters;
  Por::Util::FilteringWalker filtering(*producer, filters);
  WalkWithoutObscured(object, filtering);
}

Image MakeObjectImage(const Por::View::Unit& object) {
  Image image;
  Por::Util::WriteBinaryData(object, image);
  return image;
}

ObjectPtr ReadObjectImage(const Image& image, Por::Construction::UnitFactory& factory) {
  return Por::Util::ReadBinaryBlob(image, factory);
}

std::unique_ptr<DataOperation> MakeInsertObjectOperation(const Por::View::Unit& object, ModificationResultPtr result,
                                                         ObjectImageTable& images) {
  return std::make_unique<InsertObjectOperation>(object, std::move(result), images);
}

std::unique_ptr<DataOperation> MakeDeleteObjectOperation(const Por::View::Unit& object, ModificationResultPtr result) {
  return std::make_unique<DeleteObjectOperation>(object, std::move(result));
}

std::unique_ptr<DataOperation> MakeSelectCountOperation(const ReportSpecification& report, const TableNamesV1& names,
                                                        ObjectConsumer& consumer,
                                                        Por::Construction::UnitFactory& factory) {
  if (Common::Error malformed = CheckPatternConstraints(report)) throw malformed;
  return std::make_unique<SelectCountOperation>(report, names, consumer, factory);
}

std::unique_ptr<DataOperation> MakeSelectOperation(const ReportSpecification& report, const TableNamesV1& names,
                                                   ObjectConsumer& consumer, Por::Construction::UnitFactory& factory) {
  if (Common::Error malformed = CheckPatternConstraints(report)) throw malformed;
  if (std::unique_ptr<KeyPageOperation> page = KeyPageOperation::Plan(report, names, consumer, factory)) return page;
  return std::make_unique<SelectOperation>(report, names, consumer, factory);
}

std::unique_ptr<DataOperation> MakeSelectSingleObjectOperation(const Por::View::Unit& key, ObjectConsumer& consumer) {
  return std::make_unique<SelectSingleObjectOperation>(key, consumer);
}

}  // namespace Dml
