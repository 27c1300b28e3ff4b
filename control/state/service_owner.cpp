/*
 * Passes a session's stops on to a listener under a mutex until its handle is detached, and tears
 * the client down in that order.
 */
#include "control/state/service_owner.h"

#include <utility>

namespace halyard {

void ListenerHandle::Stop() {
  std::lock_guard hold(mutex_);
  if (listener_ != nullptr && !listener_->IsStopped()) listener_->Stop();
}

bool ListenerHandle::IsStopped() const {
  std::lock_guard hold(mutex_);
  return listener_ == nullptr || listener_->IsStopped();
}

void ListenerHandle::Detach() {
  // Waits for a stop in progress, which holds the mutex.
  std::lock_guard hold(mutex_);
  listener_ = nullptr;
}

ServiceOwner::ServiceOwner(const AppConfig& running, std::string folder)
    : routes_(running, std::move(folder)),
      http_port_(http_listener_, running, routes_),
      socks_port_(socks_listener_, running, routes_) {}

ServiceOwner::~ServiceOwner() {
  http_handle_.Detach();
  socks_handle_.Detach();
  http_listener_.Stop();
  socks_listener_.Stop();
}

}  // namespace halyard
