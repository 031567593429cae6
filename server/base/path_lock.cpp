#include "server/base/path_lock.h"

#include <map>

namespace velk {
namespace {

struct Registry {
  std::mutex mutex;
  std::map<std::string, std::weak_ptr<std::recursive_mutex>> entries;
};

Registry& registry() {
  static Registry instance;
  return instance;
}

}  // namespace

PathLock::PathLock(const std::filesystem::path& path) : key_(path.lexically_normal().string()) {
  {
    Registry& reg = registry();
    std::lock_guard guard(reg.mutex);
    auto& slot = reg.entries[key_];
    mutex_ = slot.lock();
    if (!mutex_) {
      mutex_ = std::make_shared<std::recursive_mutex>();
      slot = mutex_;
    }
  }
  mutex_->lock();
}

PathLock::~PathLock() {
  mutex_->unlock();
  Registry& reg = registry();
  std::lock_guard guard(reg.mutex);
  // Only the last holder's release may drop the entry; a waiter still holds
  // its shared_ptr and so keeps use_count above one.
  if (mutex_.use_count() == 1) reg.entries.erase(key_);
  mutex_.reset();
}

}  // namespace velk
