// The readers and writers of the character messages, compiled apart from the other groups' (see
// message_groups.hpp).

#include "message_group_codec.hpp"
#include "protocol/character_messages.hpp"

namespace protocol::codec::message_groups {

template GroupCodec group_codec<group_of(Character01::type_id)>() noexcept;

}  // namespace protocol::codec::message_groups
