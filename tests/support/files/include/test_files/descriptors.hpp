#pragma once
// File descriptors for the tests of code that takes one: POSIX descriptors, or on Windows C runtime
// descriptors in binary mode. One implementation per system, src/descriptors_posix.cpp and
// src/descriptors_win.cpp.

#include <cstdint>
#include <filesystem>

namespace tsm::testing {

enum class DescriptorAccess { Read, Write };

// A new descriptor of the existing file `path`, open for `access`; -1 when it cannot be opened.
[[nodiscard]] int open_descriptor(const std::filesystem::path& path, DescriptorAccess access = DescriptorAccess::Read);

// Whether `fd` is an open descriptor of this process.
[[nodiscard]] bool descriptor_is_open(int fd);

// Moves `fd`'s position to `offset` bytes from the start; false when it cannot.
[[nodiscard]] bool seek_descriptor(int fd, std::int64_t offset);

// Closes `fd`.
void close_descriptor(int fd);

}  // namespace tsm::testing
