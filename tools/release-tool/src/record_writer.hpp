#pragma once
// The release records as JSON values for the canonical writer: empty `product`, false `exec` and empty
// `l10n` are left out, `news` is always written.

#include "release_manifest/canonical.hpp"
#include "release_manifest/channel.hpp"
#include "release_manifest/manifest.hpp"

namespace release_tool {

[[nodiscard]] release_manifest::JsonValue to_json_value(const release_manifest::manifest::Manifest& manifest);
[[nodiscard]] release_manifest::JsonValue to_json_value(const release_manifest::channel::ChannelPointer& pointer);
[[nodiscard]] release_manifest::JsonValue to_json_value(const release_manifest::channel::SignatureFile& file);

}  // namespace release_tool
