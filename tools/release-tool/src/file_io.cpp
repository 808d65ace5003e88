#include "file_io.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

namespace release_tool {

std::expected<std::string, std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return std::unexpected("cannot read " + path.string() + ": " + std::strerror(errno));
  }
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) {
    return std::unexpected("cannot read " + path.string() + ": read error");
  }
  return bytes;
}

std::expected<void, std::string> write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::path temporary = path;
  temporary += ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.flush();
    if (!out) {
      return std::unexpected("cannot write " + temporary.string() + ": " + std::strerror(errno));
    }
  }
  std::error_code ec;
  std::filesystem::rename(temporary, path, ec);
  if (ec) {
    return std::unexpected("cannot write " + path.string() + ": " + ec.message());
  }
  return {};
}

}  // namespace release_tool
