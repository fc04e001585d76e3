// Dml::Client::Consumer: the receiver of the updates a remote subscriber's pull cycle reads, either
// for the whole subscriber (its dispatcher) or for one interest (that channel's update cache).
#ifndef VELRUN_DML_CLIENT_REMOTE_CONSUMER_H_
#define VELRUN_DML_CLIENT_REMOTE_CONSUMER_H_

#include <vector>

#include "common/error.h"
#include "dml/view_management.h"

namespace Dml {
namespace Client {

using ViewUpdates = std::vector<ViewManagement::ViewUpdate>;

class Consumer {
 public:
  virtual ~Consumer() = default;
  // One pulled list, in the service's order (possibly empty).
  virtual void Consume(ViewUpdates updates) = 0;
  // The pull failed, was cancelled, or the service reported a failure of this interest.
  virtual void OnError(const Common::Error& error) = 0;
};

}  // namespace Client
}  // namespace Dml

#endif  // VELRUN_DML_CLIENT_REMOTE_CONSUMER_H_
