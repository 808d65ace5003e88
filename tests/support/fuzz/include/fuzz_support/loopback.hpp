#pragma once
// Loopback plumbing for the fuzz targets that play an HTTP server on 127.0.0.1: the listening
// socket and its connections, a connection's request head, answers that cannot redirect, a process
// without proxies and a work folder. Any thread may call these.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "test_net/sockets.hpp"

namespace tsm::fuzzing {

// A socket listening on 127.0.0.1 at a port of the system's choosing. Ends the process when none can
// be made.
[[nodiscard]] testing::net::Listener listen_on_loopback();

// The next connection of `listener`, however long it takes to come.
[[nodiscard]] testing::net::Socket accept_connection(testing::net::Handle listener);

// Gives `connection` send and receive time limits of 200 ms, so that a client that stops reading or
// writing holds a server thread no longer than that.
void limit_connection(testing::net::Handle connection);

// The request head of `connection`, up to and with its blank line; nothing when the client closed
// first, a time limit passed or the head grew past 64 KiB.
[[nodiscard]] std::optional<std::string> read_request_head(testing::net::Handle connection);

// `answer` with every "location" (ASCII case ignored) spoilt, so that it redirects nowhere.
[[nodiscard]] std::string without_location(std::string answer);

// Takes the proxy variables out of this process's environment and sets no_proxy to "*", so that no
// request leaves the loopback interface. Call before any thread starts.
void keep_off_proxies();

// A new folder <system temporary folder>/<name>-XXXXXX, removed with what it holds when the process
// exits. Ends the process when none can be made.
[[nodiscard]] std::filesystem::path temp_folder_until_exit(const std::string& name);

}  // namespace tsm::fuzzing
