#pragma once
// proxy: which proxy libcurl takes from the environment for a URL, so that a failure to reach the
// proxy names it (libcurl of this platform does not report whether it used one). The environment is
// an argument, so that the choice is a pure function of it. Any thread may call it.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace launcher::proxy {

// The value of the environment variable `name`, or nothing when it is not set.
using Environment = std::function<std::optional<std::string>(const char* name)>;

// The proxy for `url`: "<scheme>_proxy" (lower case; for https also HTTPS_PROXY), else all_proxy /
// ALL_PROXY; nothing when none is set or the one found is empty, or when no_proxy (else NO_PROXY)
// names the URL's host: "*" alone names every host; otherwise its entries, separated by commas or
// blanks, each name the same host or one below it ("example.com" and ".example.com" name
// "www.example.com"), the same IP address (IPv6 in brackets or not), or an IPv4 range as "10.0.0.0/8".
[[nodiscard]] std::optional<std::string> proxy_for(std::string_view url, const Environment& environment);

}  // namespace launcher::proxy
