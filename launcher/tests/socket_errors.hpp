#pragma once
// The socket error codes whose texts the platform layer words itself (platform/net_shared.hpp).

#include <cerrno>

namespace launcher::platform {

inline constexpr int kSocketErrorCodes[] = {
    EINTR,      EBADF,       EACCES,          EFAULT,       EINVAL,       EMFILE,       ENOMEM,
    EAGAIN,     EWOULDBLOCK, EINPROGRESS,     EALREADY,     ENOTSOCK,     EDESTADDRREQ, EMSGSIZE,
    EPROTOTYPE, ENOPROTOOPT, EPROTONOSUPPORT, EOPNOTSUPP,   EAFNOSUPPORT, EADDRINUSE,   EADDRNOTAVAIL,
    ENETDOWN,   ENETUNREACH, ENETRESET,       ECONNABORTED, ECONNRESET,   ENOBUFS,      EISCONN,
    ENOTCONN,   ETIMEDOUT,   ECONNREFUSED,    EHOSTUNREACH, EPIPE};

}  // namespace launcher::platform
