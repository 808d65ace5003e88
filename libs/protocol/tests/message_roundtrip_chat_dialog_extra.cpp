// The round trip of the chat, dialog and extra messages (message_roundtrip.hpp).

#include "message_roundtrip.hpp"

namespace protocol::codec::roundtrip {
namespace {

[[maybe_unused]] const bool kChat = register_group<group_of(ChatText::type_id)>();
[[maybe_unused]] const bool kDialog = register_group<group_of(DialogPage::type_id)>();
[[maybe_unused]] const bool kExtra = register_group<group_of(Extra01::type_id)>();

}  // namespace
}  // namespace protocol::codec::roundtrip
