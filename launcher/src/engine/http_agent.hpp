#pragma once
// The shared part of an HttpAgent, private to the HTTP client: the run's settings, the user agent
// text, a pool of libcurl handles on one connection cache, and the reader threads of its responses.
//
// Guarantees: libcurl is initialised once per process, before the first agent, and never cleaned up,
// so reader threads may outlive every agent and static destruction. Every request gets a handle of
// its own (never one used for an earlier transfer), and all of an agent's handles share one
// connection cache, so a request reuses a connection that a finished request left open. The cache is
// guarded by the pool's own mutexes (libcurl's share locks), which the reader threads take; the pool
// lives until the last reader thread that holds the agent has ended.

#include <curl/curl.h>

#include <array>
#include <mutex>
#include <string>

#include "engine/body_reader.hpp"
#include "engine/http.hpp"

namespace launcher::http {

// The libcurl handles of one agent's requests. A handle is never used for a second transfer: libcurl
// 7.88 keeps a pointer to a freed header of the previous response in a reused handle and follows it
// when the next response begins with a folded header line (curl issue 11101, fixed in 8.1.0), which
// a hostile server can send.
//
// Threads: take() and give() may be called by any thread (each handle by one thread at a time); the
// share's lock callbacks guard the connection cache.
class HandlePool {
 public:
  HandlePool();
  HandlePool(const HandlePool&) = delete;
  HandlePool& operator=(const HandlePool&) = delete;
  // Every handle has been given back by then: each reader thread holds the agent until it ends.
  ~HandlePool();

  // A new handle on the shared connection cache; nullptr on failure.
  [[nodiscard]] CURL* take();
  // Ends a handle once its transfer is over; its connection stays in the shared cache.
  void give(CURL* handle);

 private:
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user);
  static void unlock(CURL*, curl_lock_data data, void* user);
  std::mutex& mutex_for(curl_lock_data data);

  CURLSH* share_;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> mutexes_;
};

struct HttpAgent::Shared {
  HttpSettings settings;
  std::string user_agent;
  mutable HandlePool pool;  // shared by the agent's requests and their reader threads
  // The threads that read the agent's responses, one per connection in use; each lets go of its
  // libcurl multi handle as its last step.
  body_reader::Readers readers;

  Shared();
};

}  // namespace launcher::http
