/*
 * Builds agents and the handle pool behind them. build_agent initialises libcurl once per process,
 * then makes the Shared part with a copy of the settings, the user agent text and the pool. The
 * pool makes a fresh easy handle for each request, attached to one share object, so handles are
 * thrown away while their connections stay in the share's cache; libcurl calls lock and unlock
 * around that cache, which pick a mutex by the kind of data.
 */
#include "engine/http_agent.hpp"

#include <memory>
#include <utility>

#include "engine/http_request.hpp"

namespace launcher::http {

HandlePool::HandlePool() : share_(curl_share_init()) {
  // Without a share the pool still hands out handles; they just keep no common connection cache.
  if (share_ == nullptr) {
    return;
  }
  curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &HandlePool::lock);
  curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &HandlePool::unlock);
  // The share keeps this pointer, so the pool must stay where it is; copying is deleted.
  curl_share_setopt(share_, CURLSHOPT_USERDATA, static_cast<void*>(this));
  curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
}

HandlePool::~HandlePool() {
  if (share_ != nullptr) {
    curl_share_cleanup(share_);
  }
}

CURL* HandlePool::take() {
  CURL* handle = curl_easy_init();
  if (handle != nullptr && share_ != nullptr) {
    curl_easy_setopt(handle, CURLOPT_SHARE, share_);
  }
  return handle;
}

void HandlePool::give(CURL* handle) { curl_easy_cleanup(handle); }

void HandlePool::lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
  static_cast<HandlePool*>(user)->mutex_for(data).lock();
}

void HandlePool::unlock(CURL*, curl_lock_data data, void* user) {
  static_cast<HandlePool*>(user)->mutex_for(data).unlock();
}

std::mutex& HandlePool::mutex_for(curl_lock_data data) {
  const auto index = static_cast<std::size_t>(data);
  // An index past the array falls back to mutex 0 rather than reading out of bounds.
  return mutexes_[index < mutexes_.size() ? index : 0];
}

HttpAgent::Shared::Shared() : readers(release_reader_multi) {}

namespace {

void init_curl_once() {
  static std::once_flag once;  // trivially destructible: safe for threads running at exit
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

const HttpSettings& HttpAgent::settings() const { return shared_->settings; }

HttpAgent build_agent(const HttpSettings& settings) {
  init_curl_once();
  auto shared = std::make_shared<HttpAgent::Shared>();
  shared->settings = settings;
  shared->user_agent = std::string("TesmirOnline-launcher/") + TSM_LAUNCHER_VERSION;
  return HttpAgent(std::move(shared));
}

}  // namespace launcher::http
