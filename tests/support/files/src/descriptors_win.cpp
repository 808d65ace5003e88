#include "test_files/descriptors.hpp"

#include <fcntl.h>
#include <io.h>

#include <cstdio>

namespace tsm::testing {

int open_descriptor(const std::filesystem::path& path, DescriptorAccess access) {
  const int flags = access == DescriptorAccess::Read ? _O_RDONLY : _O_WRONLY;
  return ::_wopen(path.c_str(), flags | _O_BINARY | _O_NOINHERIT);
}

bool descriptor_is_open(int fd) { return ::_get_osfhandle(fd) != -1; }

bool seek_descriptor(int fd, std::int64_t offset) { return ::_lseeki64(fd, offset, SEEK_SET) == offset; }

void close_descriptor(int fd) { ::_close(fd); }

}  // namespace tsm::testing
