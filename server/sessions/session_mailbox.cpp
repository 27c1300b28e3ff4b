/*
 * Collects posted mail under the mutex and wakes the connection's thread, which empties it all at
 * once with Take.
 */
#include "server/sessions/session_mailbox.h"

namespace halyard {

bool SessionMailbox::PostNotice(std::string text) {
  {
    std::lock_guard lock(mutex_);
    if (mail_.notices.size() >= kMaxQueuedNotices) return false;
    mail_.notices.push_back(std::move(text));
  }
  wake_.Notify();
  return true;
}

void SessionMailbox::PostClose(std::uint8_t reason) {
  {
    std::lock_guard lock(mutex_);
    if (!mail_.close_reason) mail_.close_reason = reason;
  }
  wake_.Notify();
}

SessionMailbox::Mail SessionMailbox::Take() {
  std::lock_guard lock(mutex_);
  // Cleared under the lock: a post that comes after this Take notifies again, so its wake is not
  // lost.
  wake_.Clear();
  Mail taken = std::move(mail_);
  mail_ = Mail{};
  return taken;
}

}  // namespace halyard
