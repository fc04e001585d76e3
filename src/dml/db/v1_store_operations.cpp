#include "dml/db/v1_store_operations.h"

#include <algorithm>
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
#include "por/util/patterns.h"
#include "por/util/properties.h"
#include "por/util/sort_keys.h"
#include "por/util/traits.h"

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
      if (keys_ != nullptr) Por::Util::RemoveProperty(*options, Por::NameRef("SortingOptions"));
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

  // Sorts the matches a sorted read collected and gives the page of them to `consumer`.
  void ConsumeSorted(std::vector<std::pair<Common::Guid, ObjectPtr>>& matches, ObjectConsumer& consumer) const {
    const std::vector<Por::Util::SortingSpec>& keys = *keys_;
    std::sort(matches.begin(), matches.end(), [&keys](const auto& a, const auto& b) {
      const int order = Por::Util::CompareByKeys(*a.second, *b.second, keys);
      return order != 0 ? order < 0 : a.first < b.first;
    });
    const size_t offset = std::min<size_t>(report_.GetOffset(), matches.size());
    const size_t end = offset + std::min<size_t>(report_.GetLimit(), matches.size() - offset);
    // "ReverseReportOrder" delivers the page from its end.
    if (ReportOptions::IsReverseReportOrder(report_.GetOptions())) {
      for (size_t i = end; i > offset; --i) consumer.Consume(matches[i - 1].second);
      return;
    }
    for (size_t i = offset; i < end; ++i) consumer.Consume(matches[i].second);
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
    return tuples.SelectSubjects(plan_->Query(), subjects_, handler);
  }

  std::shared_ptr<Async::Job> ProcessImages(ObjectImageTable& images, Async::ActionHandler& handler) override {
    if (subjects_.empty()) return Async::CompleteWithSuccess(handler);
    if (ReportOptions::IsReverseReportOrder(report_.GetOptions())) std::reverse(subjects_.begin(), subjects_.end());
    return images.ReadMany(subjects_, *this, handler);
  }

  Common::Error Complete(Por::Construction::UnitFactory&) override {
    if (decode_error_) return decode_error_;
    if (plan_->Error()) return plan_->Error();
    if (plan_->Keys() != nullptr) plan_->ConsumeSorted(sorted_, consumer_);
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
      if (plan_->Answers(*object, true)) consumer_.Consume(object);
    } else if (plan_->Answers(*object, false)) {
      sorted_.emplace_back(GetObjectId(*object), object);
    }
  }

  const ReportSpecification report_;
  const TableNamesV1& names_;
  ObjectConsumer& consumer_;
  Por::Construction::UnitFactory& factory_;
  std::unique_ptr<ReadPlan> plan_;
  std::vector<Common::Guid> subjects_;
  std::vector<std::pair<Common::Guid, ObjectPtr>> sorted_;  // the matches of a sorted read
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
  return std::make_unique<SelectOperation>(report, names, consumer, factory);
}

std::unique_ptr<DataOperation> MakeSelectSingleObjectOperation(const Por::View::Unit& key, ObjectConsumer& consumer) {
  return std::make_unique<SelectSingleObjectOperation>(key, consumer);
}

}  // namespace Dml
