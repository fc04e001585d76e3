// The item tree of one connection as the scope "qarn" uses it. A QarnProvider (one per connection,
// made by the connection registries) opens views; a QarnView (behind a GlobalTree) resolves the
// root item once, then serves items, children, item types and URLs, and starts the reports and
// subscriptions whose items reach a script's queue as messages.
//
// Every operation runs in the runtime's execution system under the connection id, so that ending the
// connection cancels it: the synchronous ones with the calling Python thread waiting with the
// interpreter lock released (their consumers are called on worker threads meanwhile), the queue
// ones launched under a new action id. All operations need the interpreter lock.
#ifndef VELRUN_PYBIND_QARN_QARN_VIEW_H_
#define VELRUN_PYBIND_QARN_QARN_VIEW_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/python/object.hpp>

#include "common/guid.h"
#include "dml/post_office.h"
#include "qarn/human/description.h"
#include "qarn/qlm/hierarchy.h"
#include "qarn/qlm/item_provider.h"

namespace PyBind {

class MessageQueue;

struct QarnViewParameters {
  std::optional<std::string> projection;
  std::optional<Common::Guid> session;
  std::optional<Common::Guid> target_machine;
  Qarn::Qlm::Options options;  // used for the root resolution only
};

// What to post the existing items as when a subscription opens.
enum QarnReportMode : int32_t {
  kQarnReportAsCreated = 0,
  kQarnReportAsReport = 1,  // item reports, then one report completion
  kQarnReportNone = 2,
};

struct QarnQueueRequest {
  Qarn::Qlm::ItemKey key;
  Qarn::Qlm::Options options;
  std::shared_ptr<MessageQueue> queue;  // never null
  boost::python::object user_data;      // filed under the action id (None files nothing)
  int32_t report_mode = kQarnReportAsCreated;
};

class QarnView : public Common::NonCopyable {
 public:
  virtual ~QarnView() = default;
  virtual std::shared_ptr<const Qarn::Qlm::Item> GetRoot() const = 0;
  virtual Common::Guid GetSessionId() const = 0;
  // Keys of the synchronous item requests and the queue requests are sent under the view's
  // projection: an untagged key gets it, a key tagged with another one fails with 0x01FA0034.
  virtual void ResolveItem(const Qarn::Qlm::ItemKey& key, const Qarn::Qlm::Options& options,
                           Qarn::Qlm::ItemConsumer& consumer) = 0;
  virtual void SelectChildren(const Qarn::Qlm::ItemKey& key, const Qarn::Qlm::Options& options,
                              Qarn::Qlm::ItemConsumer& consumer) = 0;
  virtual void ReportProvidedTypes(Qarn::Qlm::ItemTypeProcessor& processor) = 0;
  virtual void ResolveHumanPath(const Qarn::Human::Description& url, const Qarn::Qlm::Options& options,
                                Qarn::Qlm::ItemConsumer& consumer) = 0;
  virtual void ReportHumanPath(const Qarn::Qlm::ItemKey& key, const Qarn::Qlm::Options& options,
                               Qarn::Human::DescriptionConsumer& consumer) = 0;
  // Each returns the action id; the subscriptions once they are registered with the source, so
  // that every change made after the call reaches the queue.
  virtual uint64_t ReportChildren(const QarnQueueRequest& request) = 0;
  virtual uint64_t SubscribeToItem(const QarnQueueRequest& request) = 0;
  virtual uint64_t SubscribeToChildren(const QarnQueueRequest& request) = 0;
};

class QarnProvider : public Common::NonCopyable {
 public:
  virtual ~QarnProvider() = default;
  // A target machine without the proxy support fails with 0x01FA0039; a tree without a root item
  // with 0x014B0017.
  virtual std::shared_ptr<QarnView> OpenView(const QarnViewParameters& parameters) = 0;
};

// The provider of a connection whose items come from `post_office` (held for every view opened).
// `remote`: the post office is behind a road (URLs of long paths then ask once for their candidates).
std::shared_ptr<QarnProvider> MakeQarnProviderFacade(const Common::Guid& connection_id, bool proxy_support,
                                                     std::shared_ptr<Dml::PostOffice> post_office,
                                                     bool remote = false);

// The root key of every tree: (".", "engine::virtual_root").
Qarn::Qlm::ItemKey RootItemKey();

}  // namespace PyBind

#endif  // VELRUN_PYBIND_QARN_QARN_VIEW_H_
