#pragma once
// The process environment, for the tests that set the variables a library reads (the HTTP client's
// proxies). POSIX setenv/unsetenv; on Windows the C runtime's copy and the process's own block
// (src/sockets_posix.cpp, src/sockets_win.cpp).

#include <optional>
#include <string>

namespace tsm::testing::net {

// Sets (or with nothing, removes) the variable `name` of this process's environment, as the C library's
// getenv and, on Windows, GetEnvironmentVariable see it. On Windows names ignore ASCII case and an
// empty value removes the variable from the C library's copy. Call it while no other thread reads or
// changes the environment.
void set_environment(const std::string& name, const std::optional<std::string>& value);

}  // namespace tsm::testing::net
