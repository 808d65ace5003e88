/*
 * Decides from an environment lookup which proxy a URL goes through. url_host extracts the lowered
 * host, and list_names splits no_proxy into entries, each of which entry_names tests by name
 * suffix, exact address or IPv4 range. proxy_for consults no_proxy first, then the scheme's
 * variable, and falls back to all_proxy.
 */
#include "engine/proxy.hpp"

#include <algorithm>
#include <cstdint>

#include "platform/net.hpp"
#include "text_util/ascii.hpp"
#include "text_util/number.hpp"

namespace launcher::proxy {
namespace {

constexpr std::string_view kBlanks = " \t\r\n\f\v";

// A prefix length of an IPv4 range, 0 to 32, with an optional leading "+".
std::optional<std::uint32_t> prefix_bits(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  // With 32 as the bound, "/33" or a non-number gives nothing, and the range then names no host.
  return text_util::parse_decimal(text, 32);
}

// Whether the IPv4 range "a.b.c.d/bits" names `host`.
bool range_names(std::string_view entry, std::size_t slash, const std::string& host) {
  const auto bits = prefix_bits(entry.substr(slash + 1));
  const auto network = platform::parse_ipv4(std::string(entry.substr(0, slash)));
  const auto address = platform::parse_ipv4(host);
  if (!bits || !network || !address) return false;
  const std::uint32_t mask = *bits == 0 ? 0 : ~std::uint32_t{0} << (32 - *bits);
  return (*network & mask) == (*address & mask);
}

// Whether one no_proxy entry names `host`: the same name or a name below it, the same IP address, or
// an IPv4 range.
bool entry_names(std::string_view entry, const std::string& host) {
  // An entry with a slash is only ever a range, so a host that is not IPv4 never matches it.
  if (const auto slash = entry.find('/'); slash != std::string_view::npos) return range_names(entry, slash, host);
  if (entry.starts_with('[') && entry.ends_with(']')) entry = entry.substr(1, entry.size() - 2);
  // Dots at either end are dropped so "example.com." and ".example.com" act as "example.com"; an
  // entry of dots alone ends up empty and names nothing.
  if (entry.ends_with('.')) entry.remove_suffix(1);
  if (entry.starts_with('.')) entry.remove_prefix(1);
  if (entry.empty()) return false;
  if (text_util::equals_ignoring_case(entry, host)) return true;
  return host.size() > entry.size() && host[host.size() - entry.size() - 1] == '.' &&
         text_util::equals_ignoring_case(entry, std::string_view(host).substr(host.size() - entry.size()));
}

bool list_names(std::string_view list, const std::string& host) {
  const auto first = list.find_first_not_of(kBlanks);
  // Only the whole trimmed list being exactly "*" names every host; a "*" among other entries is
  // compared like any name.
  if (first != std::string_view::npos && list.substr(first, list.find_last_not_of(kBlanks) + 1 - first) == "*") {
    return true;
  }
  while (!list.empty()) {
    // Commas, spaces and tabs separate entries; repeated separators give empty entries, which
    // entry_names rejects, while \r or \n stay inside an entry.
    const auto end = std::min(list.find_first_of(", \t"), list.size());
    if (entry_names(list.substr(0, end), host)) return true;
    // At the last entry end equals list.size(), so the min keeps remove_prefix in range and
    // empties the list.
    list.remove_prefix(std::min(end + 1, list.size()));
  }
  return false;
}

// The first of `names` that is set.
std::optional<std::string> first_set(const Environment& environment, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    if (auto value = environment(name)) return value;
  }
  return std::nullopt;
}

// The host of a URL, without user name, port or IPv6 brackets, in lower case.
std::string url_host(std::string_view url) {
  if (const auto separator = url.find("://"); separator != std::string_view::npos) url.remove_prefix(separator + 3);
  url = url.substr(0, url.find_first_of("/?#"));
  if (const auto at = url.rfind('@'); at != std::string_view::npos) url.remove_prefix(at + 1);
  if (url.starts_with('[')) {
    // With brackets, "[::1]:8443" becomes "::1", the port after ']' falling away with it.
    url = url.substr(1, url.find(']') - 1);
  } else {
    url = url.substr(0, url.find(':'));
  }
  return text_util::to_lower(url);
}

}  // namespace

std::optional<std::string> proxy_for(std::string_view url, const Environment& environment) {
  const auto no_proxy = first_set(environment, {"no_proxy", "NO_PROXY"});
  // A set but empty lower-case no_proxy hides NO_PROXY and names no host, since the loop never
  // runs.
  if (no_proxy && list_names(*no_proxy, url_host(url))) return std::nullopt;
  constexpr std::string_view kHttps = "https://";
  const bool https =
      url.size() >= kHttps.size() && text_util::equals_ignoring_case(url.substr(0, kHttps.size()), kHttps);
  // Only the lower-case http_proxy is read for other schemes; HTTP_PROXY is not consulted.
  auto proxy = https ? first_set(environment, {"https_proxy", "HTTPS_PROXY"}) : environment("http_proxy");
  if (!proxy) proxy = first_set(environment, {"all_proxy", "ALL_PROXY"});
  // A set but empty scheme variable does not fall through to all_proxy: the search ends with no
  // proxy.
  if (!proxy || proxy->empty()) return std::nullopt;
  return proxy;
}

}  // namespace launcher::proxy
