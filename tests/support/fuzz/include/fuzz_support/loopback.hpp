#pragma once
// Loopback plumbing for the fuzz targets that play an HTTP server on 127.0.0.1: the listening
// socket, a connection's request head, whole sends, answers that cannot redirect, a process without
// proxies and a work folder. Any thread may call these.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tsm::fuzzing {

// A socket listening on 127.0.0.1 at a port of the system's choosing, put in `port`. Ends the
// process when none can be made.
[[nodiscard]] int listen_on_loopback(std::uint16_t& port);

// Gives `connection` send and receive time limits of 200 ms, so that a client that stops reading or
// writing holds a server thread no longer than that.
void limit_connection(int connection);

// The request head of `connection`, up to and with its blank line; nothing when the client closed
// first or the head grew past 64 KiB.
[[nodiscard]] std::optional<std::string> read_request_head(int connection);

// Sends `data`, stopping at the first failure.
void send_all(int connection, std::string_view data);

// `answer` with every "location" (ASCII case ignored) spoilt, so that it redirects nowhere.
[[nodiscard]] std::string without_location(std::string answer);

// Takes the proxy variables out of this process's environment and sets no_proxy to "*", so that no
// request leaves the loopback interface. Call before any thread starts.
void keep_off_proxies();

// A new folder /tmp/<name>.XXXXXX, removed with what it holds when the process exits. Ends the
// process when none can be made.
[[nodiscard]] std::filesystem::path temp_folder_until_exit(const std::string& name);

}  // namespace tsm::fuzzing
