// The readers and writers of the account messages, compiled apart from the other groups' (see
// message_groups.hpp).

#include "message_group_codec.hpp"
#include "protocol/account_messages.hpp"

namespace protocol::codec::message_groups {

template GroupCodec group_codec<group_of(AuthRequestA::type_id)>() noexcept;

}  // namespace protocol::codec::message_groups
