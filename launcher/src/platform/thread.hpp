#pragma once
// Starting the launcher's threads, under one rule for a thread the system will not start.
//
// The rule: start_thread() never throws; it gives the system's error instead. A helper whose work its
// caller can do itself then does that work on the calling thread (the "hash", "flush" and "scan"
// helpers, the manifest's signature check, the clean-up of an old launcher skipped until the next
// start); a thread that is the work itself (a "download-body" reader, the window's "update" and
// "server-status" threads) reports the error to whoever asked for it. Any thread may call it.

#include <expected>
#include <functional>
#include <system_error>
#include <thread>

namespace launcher::platform {

// Runs `body` on a new thread that names itself `name` (a literal: at most 15 bytes are kept on
// POSIX) before anything else; the system's error when no thread could be started.
[[nodiscard]] std::expected<std::thread, std::error_code> start_thread(const char* name, std::function<void()> body);

}  // namespace launcher::platform
