#pragma once
// The release tool's three commands. Each prints its result to standard output (errors as
// "error: <text>" on standard error for publish and keygen, on standard output for verify) and returns
// the process exit code.

#include <optional>
#include <string>

namespace release_tool {

[[nodiscard]] int keygen(const std::string& seed_hex);

struct PublishOptions {
  std::string seed_hex;
  std::string from;  // folder of the game client's files
  std::string out;   // patch-server root; documents go to out/<channel>/
  std::string channel;
  std::string version;
  std::uint64_t sequence = 0;
  std::string published;
  std::string expires;
  std::string min_launcher_version = "0.0.0";
  std::optional<std::string> client_exe;  // default: the first file, in path order, ending in ".exe"
  std::optional<std::string> launcher;    // launcher executable file
  std::optional<std::string> launcher_version;
  std::optional<std::string> news;     // JSON file holding an array of news items
  std::optional<std::string> created;  // default: published
};

[[nodiscard]] int publish(const PublishOptions& options);

[[nodiscard]] int verify(const std::string& key_text, const std::string& channel, const std::string& root);

}  // namespace release_tool
