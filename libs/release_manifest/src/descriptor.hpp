#pragma once
// Reading and closing a file descriptor: a POSIX descriptor, or on Windows a C runtime descriptor in
// binary mode. One implementation per system, descriptor_posix.cpp and descriptor_win.cpp.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <system_error>

namespace release_manifest::detail {

// Reads up to `buffer.size()` bytes from `fd`'s position into `buffer`: the count read, 0 at the end,
// or the system's error (an interrupted read is retried). Any thread may call it.
[[nodiscard]] std::expected<std::size_t, std::error_code> read_descriptor(int fd, std::span<std::uint8_t> buffer);

// Closes `fd` when it is not negative.
void close_descriptor(int fd) noexcept;

}  // namespace release_manifest::detail
