// Dml::Server::DelegatingPostOffice: a post-office layer that owns the layer below it and forwards
// Subscribe and Report to it unchanged; the base of the layers that change only some requests.
#ifndef VELRUN_DML_CLIENT_DECORATORS_DELEGATING_POST_OFFICE_H_
#define VELRUN_DML_CLIENT_DECORATORS_DELEGATING_POST_OFFICE_H_

#include <memory>
#include <utility>

#include "dml/post_office.h"

namespace Dml {
namespace Server {

class DelegatingPostOffice : public PostOffice {
 public:
  // Takes an owned office (a std::unique_ptr converts) or shares one.
  explicit DelegatingPostOffice(std::shared_ptr<PostOffice> inner) : inner_(std::move(inner)), raw_(inner_.get()) {}

  std::shared_ptr<Async::Job> Subscribe(const ViewSpec& view, ReportReader& initial, std::unique_ptr<Subscription>& out,
                                        Async::ActionHandler& handler) override {
    return raw_->Subscribe(view, initial, out, handler);
  }
  std::shared_ptr<Async::Job> Report(const ViewSpec& view, ReportReader& reader, Async::ActionHandler& handler) override {
    return raw_->Report(view, reader, handler);
  }

 protected:
  PostOffice& Inner() const { return *raw_; }

 private:
  const std::shared_ptr<PostOffice> inner_;
  PostOffice* const raw_;
};

}  // namespace Server
}  // namespace Dml

#endif  // VELRUN_DML_CLIENT_DECORATORS_DELEGATING_POST_OFFICE_H_
