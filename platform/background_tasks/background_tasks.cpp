/*
 * Tracks named background tasks in one process-wide service: beginBackgroundTask hands out an
 * identifier and keeps the task with its expiration handler until endBackgroundTask removes it.
 * Per-name counts of begun, ended and expired tasks only grow, and counts() sums them over every
 * name. Every member works under mutex_, except that expireAll runs the handlers after letting it
 * go.
 */
#include "platform/background_tasks/background_tasks.h"

namespace platform {

std::shared_ptr<BackgroundTaskService> BackgroundTaskService::shared() {
  // Outlives every static destructor: a queue's task that ends its background task while the
  // program exits still finds it.
  static const auto* service = new std::shared_ptr<BackgroundTaskService>(std::make_shared<BackgroundTaskService>());
  return *service;
}

BackgroundTaskIdentifier BackgroundTaskService::beginBackgroundTask(std::string name,
                                                                    std::function<void()> expirationHandler) {
  std::lock_guard lock(mutex_);
  const BackgroundTaskIdentifier identifier = next_++;
  ++countsByName_[name].begun;
  active_.emplace(identifier, Task{std::move(name), std::move(expirationHandler)});
  return identifier;
}

void BackgroundTaskService::endBackgroundTask(BackgroundTaskIdentifier identifier) {
  std::lock_guard lock(mutex_);
  auto found = active_.find(identifier);
  // An unknown identifier, or one already ended, is ignored and counts nothing as ended.
  if (found == active_.end()) return;
  ++countsByName_[found->second.name].ended;
  active_.erase(found);
}

std::vector<std::string> BackgroundTaskService::activeTaskNames() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> names;
  for (const auto& [identifier, task] : active_) names.push_back(task.name);
  return names;
}

BackgroundTaskService::Counts BackgroundTaskService::counts() const {
  std::lock_guard lock(mutex_);
  Counts total;
  for (const auto& [name, counts] : countsByName_) {
    total.begun += counts.begun;
    total.ended += counts.ended;
    total.expired += counts.expired;
  }
  return total;
}

BackgroundTaskService::Counts BackgroundTaskService::counts(const std::string& name) const {
  std::lock_guard lock(mutex_);
  auto found = countsByName_.find(name);
  // A name never begun reads as all zeros.
  return found == countsByName_.end() ? Counts{} : found->second;
}

void BackgroundTaskService::expireAll() {
  std::vector<std::function<void()>> handlers;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [identifier, task] : active_) {
      ++countsByName_[task.name].expired;
      handlers.push_back(task.expirationHandler);
    }
  }
  // Handlers run on copies outside the lock, so one may call endBackgroundTask. Tasks stay active,
  // and each later call counts them expired again.
  for (const auto& handler : handlers) {
    if (handler) handler();
  }
}

}  // namespace platform
