#pragma once
// HttpError: the error of every transfer from the patch server, with its English texts; ClientFailure:
// how the client itself failed, as its response readers report it.

#include <cstdint>
#include <string>
#include <variant>

#include "platform/io_error.hpp"

namespace launcher::http {

struct HttpError {
  // "{url}: HTTP {status}"
  struct Status {
    std::string url;
    std::uint16_t status = 0;
    friend bool operator==(const Status&, const Status&) = default;
  };
  // "{url}: {detail}": the server could not be reached or the connection broke.
  struct Transport {
    std::string url;
    std::string detail;
    friend bool operator==(const Transport&, const Transport&) = default;
  };
  // "{url}: response larger than {limit} bytes"
  struct TooLarge {
    std::string url;
    std::uint64_t limit = 0;
    friend bool operator==(const TooLarge&, const TooLarge&) = default;
  };
  // "{url}: server sent a wrong byte range ({detail})"
  struct BadRange {
    std::string url;
    std::string detail;
    friend bool operator==(const BadRange&, const BadRange&) = default;
  };
  // "{path}: {source}": `path` is the partial file's display path or the URL.
  struct Io {
    std::string path;
    platform::IoError source;
    friend bool operator==(const Io&, const Io&) = default;
  };
  // "cancelled"
  struct Cancel {
    friend bool operator==(const Cancel&, const Cancel&) = default;
  };
  // "{url}: refused the redirect to {target}, which is not https": a request for an https URL was
  // redirected to an http one, which the client never follows. `target` is shown as shown_url() shows
  // an address, with its unprintable characters escaped.
  struct InsecureRedirect {
    std::string url;
    std::string target;
    friend bool operator==(const InsecureRedirect&, const InsecureRedirect&) = default;
  };

  std::variant<Status, Transport, TooLarge, BadRange, Io, Cancel, InsecureRedirect> value;

  [[nodiscard]] std::string message() const;
  [[nodiscard]] std::size_t tag() const { return value.index(); }
  // The HTTP status of a Status error, else 0.
  [[nodiscard]] std::uint16_t status() const;
  friend bool operator==(const HttpError&, const HttpError&) = default;
};

// How a transfer failed inside the client, before or instead of a response.
struct ClientFailure {
  enum class Kind : std::uint8_t {
    Refused,            // the connection was refused
    TimedOut,           // a phase ran out of time; detail names the phase ("connect", "receive body", ...)
    HostNotFound,       // the host name could not be resolved
    NoConnection,       // no connection could be made for another reason
    Other,              // anything else; detail is the client's own text of the failure
    ProxyRefused,       // the proxy refused the connection; detail is the proxy as shown
    ProxyNotFound,      // the proxy's host name could not be resolved; detail is the proxy as shown
    ProxyNoConnection,  // no connection to the proxy could be made; detail is the proxy as shown
    InsecureRedirect,   // an https request was redirected to http; detail is the refused address
  };
  Kind kind = Kind::Other;
  std::string detail;
};

}  // namespace launcher::http
