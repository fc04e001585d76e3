// Dml::CallThrough: runs one store call through a handler made for it, which wraps the caller's
// handler and keeps itself (and whatever it holds for the call) alive until the call has completed,
// whatever the caller does with the job handle. One allocation per call.
#ifndef VELRUN_DML_STORES_CALL_THROUGH_H_
#define VELRUN_DML_STORES_CALL_THROUGH_H_

#include <memory>
#include <utility>

#include "async/action.h"

namespace Dml {

// Makes a W (an Async::ActionHandler) from `args` and returns call(w). If `call` throws, the
// handler goes at once and the exception passes on.
template <class W, class Call, class... A>
std::shared_ptr<Async::Job> CallThrough(Call&& call, A&&... args) {
  class Holder final : public W {
   public:
    explicit Holder(A&&... a) : W(std::forward<A>(a)...) {}
    void OnCompletion(Common::Error result) override {
      std::shared_ptr<Holder> last = std::move(self_);
      W::OnCompletion(std::move(result));
    }
    std::shared_ptr<Holder> self_;
  };
  auto holder = std::make_shared<Holder>(std::forward<A>(args)...);
  holder->self_ = holder;
  try {
    return call(static_cast<W&>(*holder));
  } catch (...) {
    holder->self_.reset();
    throw;
  }
}

// A handler that holds a T for the duration of a call and passes the completion on to `target`.
template <class T>
class Holding : public Async::ActionHandler {
 public:
  template <class... A>
  explicit Holding(Async::ActionHandler& target, A&&... args) : held(std::forward<A>(args)...), target_(target) {}
  void OnCompletion(Common::Error result) override { target_.OnCompletion(std::move(result)); }

  T held;

 private:
  Async::ActionHandler& target_;
};

}  // namespace Dml

#endif  // VELRUN_DML_STORES_CALL_THROUGH_H_
