#pragma once
// The channel memory: what this install folder knows of the last channel record it accepted for each
// channel (`.launcher/channels.json`), and the freshness rule that refuses a replayed or expired record.
//
// The file is written whole through fsx::write_atomic, indented by two spaces, LF line breaks, no line
// break after the final `}`. A file that is missing, unreadable or not valid reads as the empty memory,
// silently; so does one larger than kChannelsLimit, with the warning of state::read_state_text(). Nothing
// else here logs; the update lock keeps two runs from using the file at the same time.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/io_error.hpp"
#include "release_manifest/channel.hpp"
#include "release_manifest/digest.hpp"
#include "release_manifest/version.hpp"

namespace launcher::channel_memory {

inline constexpr std::string_view kChannelsFile = "channels.json";

// The largest channels.json read: that of kMaxRememberedChannels channels, far more than a player
// ever follows (one for each channel the settings named), so a larger file is taken for damaged
// (and, read as such, only forgets the records it holds). An entry is written from an accepted
// record: a channel name of at most 32 bytes that needs no escape, a sequence of at most 20 digits,
// a version of at most 32 characters, 64 hexadecimal digits and a published timestamp of 20
// characters; with its keys, indentation and line breaks 277 bytes, 320 allowed. The frame around
// the entries takes less than 64 bytes.
inline constexpr std::size_t kMaxRememberedChannels = 4096;
inline constexpr std::size_t kChannelEntryLimit = 320;
inline constexpr std::size_t kChannelsLimit = kMaxRememberedChannels * kChannelEntryLimit + 64;

// What is remembered of the last accepted record of one channel.
struct SeenRecord {
  std::uint64_t sequence = 0;
  release_manifest::Version version;
  release_manifest::Sha256 manifest_sha256{};
  std::string published;  // stored and written back, never compared
  friend bool operator==(const SeenRecord&, const SeenRecord&) = default;
};

struct ChannelMemory {
  // By channel name, ascending byte order.
  std::map<std::string, SeenRecord> channels;
  friend bool operator==(const ChannelMemory&, const ChannelMemory&) = default;
};

// Why a fetched channel record is refused.
struct StaleRecord {
  struct Older {
    std::uint64_t seq = 0;
    release_manifest::Version version;
    std::uint64_t seen_seq = 0;
    release_manifest::Version seen_version;
    friend bool operator==(const Older&, const Older&) = default;
  };
  struct SameNumber {
    std::uint64_t seq = 0;
    friend bool operator==(const SameNumber&, const SameNumber&) = default;
  };
  struct Expired {
    std::string expires;
    friend bool operator==(const Expired&, const Expired&) = default;
  };

  std::variant<Older, SameNumber, Expired> value;

  // The English text (the detail of the run's Stale error).
  [[nodiscard]] std::string message() const;
  friend bool operator==(const StaleRecord&, const StaleRecord&) = default;
};

// The memory stored at `path`; the empty memory for a missing, unreadable or invalid file. Never fails.
// Read as state::read_state_text() reads with the limit kChannelsLimit (a larger file gives the empty
// memory and its warning; a linked state folder or file is unreadable).
[[nodiscard]] ChannelMemory read_channel_memory(const std::filesystem::path& path);
// The reader's rules over the file's bytes; nothing when they refuse the text.
[[nodiscard]] std::optional<ChannelMemory> parse_channel_memory(std::string_view text);

// The freshness rule: nothing when `pointer` may be accepted, else why not. A remembered record of the
// pointer's channel refuses a lower sequence (Older) and the same sequence with another manifest digest
// (SameNumber); any record is refused from the second its `expires` names (`now` >= expires, compared as
// text). Versions and `published` take no part. Changes nothing.
[[nodiscard]] std::optional<StaleRecord> check_channel_record(const ChannelMemory& memory,
                                                              const release_manifest::channel::ChannelPointer& pointer,
                                                              std::string_view now);

// Records an accepted pointer: replaces the channel's entry unless it has a sequence at least as high.
// Returns whether the memory changed.
bool remember_channel_record(ChannelMemory& memory, const release_manifest::channel::ChannelPointer& pointer);

// The file's exact text.
[[nodiscard]] std::string channel_memory_text(const ChannelMemory& memory);
// Writes channel_memory_text() to `path` through fsx::write_atomic; its I/O error unchanged.
[[nodiscard]] std::expected<void, platform::IoError> write_channel_memory(const ChannelMemory& memory,
                                                                          const std::filesystem::path& path);

}  // namespace launcher::channel_memory
