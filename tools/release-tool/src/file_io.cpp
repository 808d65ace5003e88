/*
 * File helpers for the release tool. read_file loads a whole document, while write_file writes
 * through a sibling ".tmp" that is renamed over the target. hash_file and copy_file_checked stream
 * through read_pieces in fixed pieces, feeding a Sha256Stream; the copy checks the result against
 * a digest taken earlier before it renames. server_file maps a patch-server path to a local file.
 * Every error is text built by cannot().
 */
#include "file_io.hpp"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <system_error>

#include "common/try.hpp"

namespace release_tool {
namespace {

namespace fs = std::filesystem;
namespace digest = release_manifest::digest;

// 256 * 1024 bytes.
constexpr std::size_t kPieceSize = 262144;

std::string cannot(const char* what, const fs::path& path, const std::string& reason) {
  return std::string("cannot ") + what + " " + path.string() + ": " + reason;
}

// Reads `in` to its end in pieces, handing each to `sink` (which returns false to stop with `stop`).
template <typename Sink>
std::expected<void, std::string> read_pieces(std::ifstream& in, const fs::path& path, Sink&& sink) {
  // On the heap, so 256 KiB never sits on the stack.
  const std::unique_ptr<char[]> buffer(new char[kPieceSize]);
  // A short final read sets eofbit and failbit, but gcount still counts its bytes, so the last
  // partial piece reaches `sink` before the loop ends: 600000 bytes arrive as 262144, 262144 and
  // 75712.
  while (in) {
    in.read(buffer.get(), static_cast<std::streamsize>(kPieceSize));
    const auto got = static_cast<std::size_t>(in.gcount());
    // badbit marks a real read error; reaching the end of the file does not set it.
    if (in.bad()) return std::unexpected(cannot("read", path, "read error"));
    if (got == 0) break;
    TSM_TRY(sink(std::string_view(buffer.get(), got)));
  }
  return {};
}

void add(digest::Sha256Stream& stream, std::string_view piece) {
  stream.add({reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size()});
}

}  // namespace

std::expected<std::string, std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(cannot("read", path, std::strerror(errno)));
  // Reads every byte up to the end of the file in one pass.
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::unexpected(cannot("read", path, "read error"));
  return bytes;
}

std::expected<void, std::string> write_file(const fs::path& path, std::string_view bytes) {
  fs::path temporary = path;
  // A sibling in the same folder, e.g. manifest.json.tmp, so the rename stays within one file
  // system.
  temporary += ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.flush();
    // Checked after flush so that write errors on buffered bytes are caught too.
    if (!out) return std::unexpected(cannot("write", temporary, std::strerror(errno)));
  }
  std::error_code ec;
  // fs::rename replaces an existing `path`.
  fs::rename(temporary, path, ec);
  if (ec) return std::unexpected(cannot("write", path, ec.message()));
  return {};
}

std::expected<digest::FileDigest, std::string> hash_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(cannot("read", path, std::strerror(errno)));
  digest::Sha256Stream stream;
  // This sink never fails, so only read errors can end the loop early.
  auto read = read_pieces(in, path, [&](std::string_view piece) -> std::expected<void, std::string> {
    add(stream, piece);
    return {};
  });
  TSM_TRY(read);
  auto done = stream.finish();
  if (!done) return std::unexpected(cannot("read", path, done.error().message()));
  return *done;
}

std::expected<void, std::string> copy_file_checked(const fs::path& from, const fs::path& to,
                                                   const digest::FileDigest& expected) {
  std::ifstream in(from, std::ios::binary);
  if (!in) return std::unexpected(cannot("read", from, std::strerror(errno)));
  digest::Sha256Stream stream;
  fs::path temporary = to;
  temporary += ".tmp";
  // Cleanup errors are dropped so the error that caused the cleanup is the one reported.
  std::error_code ignored;
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) return std::unexpected(cannot("write", temporary, std::strerror(errno)));
    auto copied = read_pieces(in, from, [&](std::string_view piece) -> std::expected<void, std::string> {
      add(stream, piece);
      out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
      if (!out) return std::unexpected(cannot("write", temporary, std::strerror(errno)));
      return {};
    });
    // Flush errors become a write error only when every piece was copied.
    if (copied) {
      out.flush();
      if (!out) copied = std::unexpected(cannot("write", temporary, std::strerror(errno)));
    }
    if (!copied) {
      // Closed before removal, as an open file may not be removable on some systems.
      out.close();
      fs::remove(temporary, ignored);
      return copied;
    }
  }
  auto done = stream.finish();
  // Both the hash and the byte count must match.
  if (!done || done->sha256 != expected.sha256 || done->size != expected.size) {
    fs::remove(temporary, ignored);
    if (!done) return std::unexpected(cannot("read", from, done.error().message()));
    return std::unexpected(from.string() + " changed while it was published");
  }
  std::error_code ec;
  fs::rename(temporary, to, ec);
  if (ec) {
    fs::remove(temporary, ignored);
    return std::unexpected(cannot("write", to, ec.message()));
  }
  return {};
}

std::expected<fs::path, std::string> server_file(
    const fs::path& root, const std::expected<std::string, release_manifest::ReleaseError>& server_path) {
  if (!server_path) return std::unexpected(server_path.error().message());
  // relative_path drops any root, so "/stable/manifest.json" under "out" becomes
  // out/stable/manifest.json; make_preferred switches to the platform's separator.
  return root / fs::path(*server_path).relative_path().make_preferred();
}

}  // namespace release_tool
