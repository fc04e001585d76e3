#include "tol/history/progress.h"

#include "por/interface_names.h"

namespace Tol {
namespace History {
namespace Plain {
namespace {

using Impl::Declared;
using Impl::Default;

const Common::WString kActivityProgressType(u"Tol::History::Plain::ActivityProgress");
const Common::WString kCoreProgressType(u"Tol::History::Plain::CoreProgress");
const Common::WString kInfiniteProgressType(u"Tol::History::Plain::InfiniteProgress");
const Common::WString kExtendedActivityProgressType(u"Tol::History::Plain::ExtendedActivityProgress");

const Declared kCoreProgressProperties[] = {
    {"Total", Default::kDWord},
    {"Current", Default::kDWord},
    {"Message", Default::kString},
    {"ApplicationData", Default::kBlob},
    {"Timestamp", Default::kSQWord},
};

const Declared kExtendedActivityProgressProperties[] = {
    {"ItemName", Default::kString},
    {"TotalItems", Default::kDWord},
    {"ItemsProcessed", Default::kDWord},
    {"ItemsDeleted", Default::kDWord},
    {"BytesProcessed", Default::kQWord, Impl::kMeasureByte},
    {"BytesSaved", Default::kQWord, Impl::kMeasureByte},
    {"BytesDeduped", Default::kQWord, Impl::kMeasureByte},
    {"ProgressSpeed", Default::kDouble},
    {"EstimatedTime", Default::kSQWord},
    {"ElapsedTime", Default::kSQWord},
};

}  // namespace

const Common::WString& ActivityProgress::TypeName() { return kActivityProgressType; }

Por::Util::BuilderCursor ActivityProgress::Describe(Por::Util::BuilderCursor cursor) {
  return Impl::Mark(cursor, kActivityProgressType);
}

const Common::WString& CoreProgress::TypeName() { return kCoreProgressType; }

Por::Util::BuilderCursor CoreProgress::Describe(Por::Util::BuilderCursor cursor) {
  cursor.ApplySchema(&ActivityProgress::Describe);
  Impl::Mark(Impl::Mark(cursor, kCoreProgressType), Por::InterfaceNames::CoreProgress());
  return Impl::Declare(cursor, kCoreProgressProperties);
}

const Common::WString& InfiniteProgress::TypeName() { return kInfiniteProgressType; }

Por::Util::BuilderCursor InfiniteProgress::Describe(Por::Util::BuilderCursor cursor) {
  return Impl::Mark(cursor.ApplySchema(&ActivityProgress::Describe), kInfiniteProgressType);
}

const Common::WString& ExtendedActivityProgress::TypeName() { return kExtendedActivityProgressType; }

Por::Util::BuilderCursor ExtendedActivityProgress::Describe(Por::Util::BuilderCursor cursor) {
  cursor.ApplySchema(&CoreProgress::Describe);
  return Impl::Declare(Impl::Mark(cursor, kExtendedActivityProgressType), kExtendedActivityProgressProperties);
}

}  // namespace Plain
}  // namespace History
}  // namespace Tol
