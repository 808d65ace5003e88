// SHA-256 of a file: the read errors only POSIX descriptors can give.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <system_error>

#include "release_manifest/digest.hpp"
#include "test_files/descriptors.hpp"
#include "test_files/files.hpp"

namespace {

using release_manifest::digest::sha256_file;

TEST(DigestPosix, FolderReadErrorIsPassedOnAndTheFolderClosed) {
  tsm::testing::TempDir dir;
  int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  auto r = sha256_file(fd);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), std::error_code(EISDIR, std::system_category()));
  EXPECT_FALSE(tsm::testing::descriptor_is_open(fd));
}

}  // namespace
