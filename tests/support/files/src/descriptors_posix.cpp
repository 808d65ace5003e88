#include "test_files/descriptors.hpp"

#include <fcntl.h>
#include <unistd.h>

namespace tsm::testing {

int open_descriptor(const std::filesystem::path& path, DescriptorAccess access) {
  const int flags = access == DescriptorAccess::Read ? O_RDONLY : O_WRONLY;
  return ::open(path.c_str(), flags | O_CLOEXEC);
}

bool descriptor_is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

bool seek_descriptor(int fd, std::int64_t offset) { return ::lseek(fd, offset, SEEK_SET) == offset; }

void close_descriptor(int fd) { ::close(fd); }

}  // namespace tsm::testing
