// Runs the built release tool: publish a small release, verify it, and verify tampered copies.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include "release_manifest/channel.hpp"
#include "release_manifest/digest.hpp"
#include "release_manifest/trust.hpp"
#include "test_files/files.hpp"

namespace {

namespace fs = std::filesystem;

// Exit code and merged output of one tool run; the code stays -1 when the command cannot be
// started or does not exit normally.
struct ToolRun {
  int code = -1;
  std::string output;
};

ToolRun run(const std::string& arguments) {
  // stderr is merged into the pipe, so refusals printed by publish's fail on stderr and by
  // verify's fail on stdout both end up in `output`.
  const std::string command = std::string(RELEASE_TOOL_PATH) + " " + arguments + " 2>&1";
  ToolRun result;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  std::array<char, 4096> buffer{};
  while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) result.output.append(buffer.data(), n);
  const int status = pclose(pipe);
  result.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

using tsm::testing::read_file;
using tsm::testing::write_file;

std::span<const std::uint8_t> as_bytes(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

class ReleaseTool : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test gets a fresh temporary folder, which TearDown removes.
    temp_.emplace("release-tool-test");
    root_ = temp_->path();
    // Two client files, a launcher outside the client folder so it is not among the manifest's
    // files, and news with a Russian translation.
    write_file(root_ / "client/game.exe", "MZ game");
    write_file(root_ / "client/data/a.pak", "pak bytes");
    write_file(root_ / "launcher.exe", "MZ launcher");
    write_file(root_ / "news.json",
               R"([{"date":"2024-05-01","title":"Patch","body":"Text","l10n":{"ru":{"title":"Патч","body":"Т"}}}])");
  }
  void TearDown() override { temp_.reset(); }

  // Publishes channel stable, version 1.4.0, sequence 3, from root_/client to root_/www; `extra`
  // comes last so a test can add options such as --client-exe.
  ToolRun publish(const std::string& extra = "") {
    return run("publish --seed-hex " DEV_RELEASE_SEED " --from " + (root_ / "client").string() + " --out " +
               (root_ / "www").string() +
               " --channel stable --version 1.4.0 --sequence 3 --published 2024-05-01T12:00:00Z"
               " --expires 2030-01-01T00:00:00Z --launcher " +
               (root_ / "launcher.exe").string() + " --launcher-version 1.4.0 --min-launcher-version 1.2.0 --news " +
               (root_ / "news.json").string() + " " + extra);
  }
  ToolRun verify() { return run("verify --keys " DEV_RELEASE_PUBKEY " --channel stable " + (root_ / "www").string()); }

  std::optional<tsm::testing::TempDir> temp_;
  fs::path root_;
};

TEST_F(ReleaseTool, KeygenPrintsPublicKeyAndId) {
  const ToolRun result = run("keygen --seed-hex " DEV_RELEASE_SEED);
  EXPECT_EQ(result.code, 0);
  // "public " is 7 characters, followed by the 64 hex digits of the public key.
  EXPECT_EQ(result.output.substr(0, 7 + 64), "public " DEV_RELEASE_PUBKEY);
  EXPECT_NE(result.output.find("key_id "), std::string::npos);
}

TEST_F(ReleaseTool, PublishedReleaseVerifiesAndLoads) {
  const ToolRun published = publish();
  ASSERT_EQ(published.code, 0) << published.output;
  const ToolRun verified = verify();
  EXPECT_EQ(verified.code, 0) << verified.output;
  // Two files, data/a.pak and game.exe; the launcher is not counted.
  EXPECT_EQ(verified.output, "ok stable 1.4.0 2 files\n");

  // Independent of the tool's own check: the library's loaders accept what it wrote.
  auto keys = release_manifest::trust::parse_trusted_keys(DEV_RELEASE_PUBKEY);
  ASSERT_TRUE(keys.has_value());
  const fs::path folder = root_ / "www/stable";
  const std::string record = read_file(folder / "channel.json");
  auto pointer = release_manifest::channel::load_channel_record(as_bytes(record), *keys);
  ASSERT_TRUE(pointer.has_value()) << pointer.error().message();
  EXPECT_EQ(pointer->sequence, 3u);
  const std::string manifest_bytes = read_file(folder / "manifest.json");
  auto manifest = release_manifest::trust::load_manifest(as_bytes(manifest_bytes),
                                                         as_bytes(read_file(folder / "manifest.sig")), *keys);
  ASSERT_TRUE(manifest.has_value()) << manifest.error().message();
  EXPECT_EQ(manifest->client_exe, "game.exe");
  ASSERT_EQ(manifest->files.size(), 2u);
  // Files are sorted by path, so data/a.pak is first and game.exe, the executable, is second.
  EXPECT_TRUE(manifest->files[1].exec);
  EXPECT_EQ(manifest->launcher.path, "launcher.exe");
  EXPECT_EQ(manifest->news.at(0).text_for("ru").title, "Патч");
  // Every published file holds exactly the bytes of its source, under the digest the manifest names.
  for (const auto& file : manifest->files) {
    EXPECT_EQ(read_file(folder / "files" / release_manifest::digest::to_hex(file.sha256)),
              read_file(root_ / "client" / file.path))
        << file.path;
  }
  EXPECT_EQ(read_file(folder / "files" / release_manifest::digest::to_hex(manifest->launcher.sha256)), "MZ launcher");
  // The launcher's copy leaves no .tmp file beside its final name.
  EXPECT_FALSE(fs::exists(folder / "files" / (release_manifest::digest::to_hex(manifest->launcher.sha256) + ".tmp")));
}

// A file larger than the tool may hold in memory is published whole and byte for byte, and the tool's
// peak memory stays far below the file's size.
TEST_F(ReleaseTool, PublishesALargeFileInPieces) {
  // 128 MiB plus 12345 bytes, so the last 1 MiB piece is only partly used.
  constexpr std::size_t kSize = (std::size_t{128} << 20) + 12345;
  const fs::path big = root_ / "client/data/big.pak";
  release_manifest::digest::Sha256Stream stream;
  {
    std::ofstream out(big, std::ios::binary);
    std::string piece(1 << 20, '\0');
    for (std::size_t done = 0; done < kSize; done += piece.size()) {
      for (std::size_t i = 0; i < piece.size(); ++i) {
        // The pattern depends on the position, so a copy that repeats or drops a piece gets a
        // different digest.
        piece[i] = static_cast<char>((done / 4096 + i * 7 + i / 251) & 0xFF);
      }
      // Only the bytes actually written are hashed: 128 full pieces of 1 MiB, then 12345 bytes of
      // the 129th.
      const std::size_t n = std::min(piece.size(), kSize - done);
      out.write(piece.data(), static_cast<std::streamsize>(n));
      stream.add({reinterpret_cast<const std::uint8_t*>(piece.data()), n});
    }
    ASSERT_TRUE(out.good());
  }
  const auto want = stream.finish();
  ASSERT_TRUE(want.has_value());

  const ToolRun published = publish();
  ASSERT_EQ(published.code, 0) << published.output;
  rusage children{};
  ASSERT_EQ(::getrusage(RUSAGE_CHILDREN, &children), 0);
  // ru_maxrss is in KiB, as the message says, so the limit is 64 MiB, half the file; it is the
  // largest peak among the child processes this test process has waited for.
  EXPECT_LT(children.ru_maxrss, 64 * 1024) << "peak resident memory of the tool, KiB";

  const fs::path copy = root_ / "www/stable/files" / release_manifest::digest::to_hex(want->sha256);
  ASSERT_TRUE(fs::exists(copy));
  EXPECT_EQ(fs::file_size(copy), kSize);
  const int fd = ::open(copy.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  // The stored copy is hashed again from disk, independent of the tool.
  const auto got = release_manifest::digest::sha256_file(fd);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->sha256, want->sha256);
  EXPECT_EQ(got->size, kSize);
  const ToolRun verified = verify();
  // Now 3 files, since big.pak joins the two fixture files.
  EXPECT_EQ(verified.output, "ok stable 1.4.0 3 files\n");
}

TEST_F(ReleaseTool, VerifyReportsTamperedDocuments) {
  ASSERT_EQ(publish().code, 0);
  const fs::path folder = root_ / "www/stable";
  const std::string manifest = read_file(folder / "manifest.json");
  const std::string signature = read_file(folder / "manifest.sig");

  std::string tampered = manifest;
  // Changing the news title changes the manifest bytes, so their digest no longer matches the one
  // the signed record names.
  tampered.replace(tampered.find("Patch"), 5, "Pwned");
  write_file(folder / "manifest.json", tampered);
  ToolRun result = verify();
  EXPECT_EQ(result.code, 1);
  EXPECT_EQ(result.output,
            "error: invalid manifest: the manifest is not the one the channel's signed release record names\n");

  // Restores the manifest so that this case fails on the signature alone.
  write_file(folder / "manifest.json", manifest);
  std::string bad_signature = signature;
  // 13 is the length of the searched prefix, so `at` is the first digit of the signature value.
  const std::size_t at = bad_signature.find("\"signature\":\"") + 13;
  // Swaps that digit between 0 and 1, keeping the signature's length and hex form.
  bad_signature[at] = bad_signature[at] == '0' ? '1' : '0';
  write_file(folder / "manifest.sig", bad_signature);
  result = verify();
  EXPECT_EQ(result.code, 1);
  EXPECT_EQ(result.output, "error: signature does not match the manifest (tampered or corrupted)\n");

  // With a key list that lacks the signing key, the refusal names the key that signed.
  result = run("verify --keys 0300000000000000000000000000000000000000000000000000000000000000 --channel stable " +
               (root_ / "www").string());
  EXPECT_EQ(result.code, 1);
  EXPECT_NE(result.output.find("error: signed by key "), std::string::npos) << result.output;
}

TEST_F(ReleaseTool, PublishRefusesWhatTheRulesRefuse) {
  // Game.EXE and game.exe differ only in case; validation refuses the manifest before anything is
  // written, so no channel record appears.
  write_file(root_ / "client/Game.EXE", "second");
  const ToolRun result = publish("--client-exe game.exe");
  EXPECT_EQ(result.code, 1);
  EXPECT_EQ(result.output,
            "error: invalid manifest: \"game.exe\" collides with another path on a case-insensitive filesystem\n");
  EXPECT_FALSE(fs::exists(root_ / "www/stable/channel.json"));
}

}  // namespace
