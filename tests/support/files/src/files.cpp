#include "test_files/files.hpp"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <system_error>

#include "test_kit/wait.hpp"

namespace tsm::testing {

namespace fs = std::filesystem;

namespace {

constexpr int kNameAttempts = 100;
constexpr std::string_view kNameChars = "abcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t kRandomChars = 6;

// `prefix-` and random letters and digits.
std::string random_name(std::string_view prefix, std::mt19937_64& random) {
  std::string name(prefix);
  name += '-';
  std::uniform_int_distribution<std::size_t> pick(0, kNameChars.size() - 1);
  for (std::size_t i = 0; i < kRandomChars; ++i) name += kNameChars[pick(random)];
  return name;
}

}  // namespace

// create_directory() makes the folder or reports that it exists, in one step: a name taken by another
// process is never shared.
TempDir::TempDir(std::string_view prefix) {
  std::error_code error;
  const fs::path parent = fs::temp_directory_path(error);
  if (error) std::abort();
  std::mt19937_64 random{std::random_device{}()};
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    const fs::path candidate = parent / random_name(prefix, random);
    if (!fs::create_directory(candidate, error)) {
      if (error && error != std::errc::file_exists) std::abort();
      continue;
    }
    fs::permissions(candidate, fs::perms::owner_all, fs::perm_options::replace, error);
    path_ = fs::canonical(candidate, error);
    if (error) path_ = candidate;
    return;
  }
  std::abort();
}

TempDir::~TempDir() {
  std::error_code ignored;
  // A test may have taken the owner's rights to the folder away; give them back so that it can go.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
  fs::remove_all(path_, ignored);
}

void write_file(const fs::path& path, std::string_view content, bool executable) {
  std::error_code ignored;
  fs::create_directories(path.parent_path(), ignored);
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
  }
  if (executable) fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec, ignored);
}

// Reads in large blocks: the tests read whole executables, and a byte at a time through an iterator
// takes minutes for one in a sanitizer build.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string content;
  constexpr std::size_t kBlock = 1 << 20;
  for (std::size_t got = kBlock; in && got == kBlock;) {
    const std::size_t at = content.size();
    content.resize(at + kBlock);
    got = static_cast<std::size_t>(in.read(content.data() + at, kBlock).gcount());
    content.resize(at + got);
  }
  return content;
}

bool wait_for_file(const fs::path& path, std::chrono::milliseconds limit) {
  return wait_until(
      [&] {
        std::error_code error;
        return fs::exists(path, error);
      },
      limit);
}

}  // namespace tsm::testing
