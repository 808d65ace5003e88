// The round trip of the account messages (message_roundtrip.hpp).

#include "message_roundtrip.hpp"

namespace protocol::codec::roundtrip {
namespace {

[[maybe_unused]] const bool kRegistered = register_group<group_of(AuthRequestA::type_id)>();

}  // namespace
}  // namespace protocol::codec::roundtrip
