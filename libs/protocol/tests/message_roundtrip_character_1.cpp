// The round trip of the character messages, part 1 of 2 (message_roundtrip.hpp).

#include "message_roundtrip.hpp"

namespace protocol::codec::roundtrip {
namespace {

[[maybe_unused]] const bool kRegistered = register_group<group_of(Character01::type_id), 0, 2>();

}  // namespace
}  // namespace protocol::codec::roundtrip
