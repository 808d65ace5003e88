/*
 * Each message pairs a static type_id with a fields() layout, which is what the frame body carries
 * after its type id. message.cpp sends the type_id through group_of to pick a group codec and uses
 * its low byte as a 1-based index into that group's encoders and decoders. So a low byte of 0, or
 * one past the group's count, is reported as UnknownMessageType.
 */
#pragma once
// Session messages: the greeting, its answers and the ping exchange.
// Each message lists its fields once, in wire order; fields the launcher does not use are named by
// position.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/enums.hpp"
#include "protocol/records.hpp"
#include "protocol/wire.hpp"

namespace protocol::codec {

// The type_id is not part of fields(): write_frame writes it ahead of the body.
struct ClientHello {
  static constexpr std::uint16_t type_id = 0x0001;
  std::uint16_t protocol_version = 0;
  std::uint32_t protocol_fingerprint = 0;
  ClientKind client_kind{};
  std::string client_name;

  static constexpr auto fields() {
    // client_name is read with a limit of 32 bytes. The two integers come first, so the fixed part
    // is 2 + 4 bytes plus the enum's encoding.
    return FieldList{field<&ClientHello::protocol_version>, field<&ClientHello::protocol_fingerprint>,
                     field<&ClientHello::client_kind>, field<&ClientHello::client_name, 32>};
  }
  friend bool operator==(const ClientHello&, const ClientHello&) = default;
};

// dev is a bool on the wire, so any byte other than 0 or 1 fails the whole message with
// InvalidBool.
struct ServerAccept {
  static constexpr std::uint16_t type_id = 0x0002;
  std::uint16_t f0 = 0;
  std::uint8_t f1 = 0;
  std::uint32_t f2 = 0;
  bool dev = false;

  static constexpr auto fields() {
    return FieldList{field<&ServerAccept::f0>, field<&ServerAccept::f1>, field<&ServerAccept::f2>,
                     field<&ServerAccept::dev>};
  }
  friend bool operator==(const ServerAccept&, const ServerAccept&) = default;
};

struct ServerRefuse {
  static constexpr std::uint16_t type_id = 0x0003;
  DisconnectReason reason{};
  std::string text;

  // text is limited to 128 bytes on read. reason is checked against its enum's value count before
  // text is read.
  static constexpr auto fields() { return FieldList{field<&ServerRefuse::reason>, field<&ServerRefuse::text, 128>}; }
  friend bool operator==(const ServerRefuse&, const ServerRefuse&) = default;
};

struct Ping {
  static constexpr std::uint16_t type_id = 0x0004;
  std::uint32_t nonce = 0;

  static constexpr auto fields() { return FieldList{field<&Ping::nonce>}; }
  friend bool operator==(const Ping&, const Ping&) = default;
};

// nonce comes first and f1 follows, 8 bytes in all.
struct Pong {
  static constexpr std::uint16_t type_id = 0x0005;
  std::uint32_t nonce = 0;
  std::uint32_t f1 = 0;

  static constexpr auto fields() { return FieldList{field<&Pong::nonce>, field<&Pong::f1>}; }
  friend bool operator==(const Pong&, const Pong&) = default;
};

struct SessionNotice {
  static constexpr std::uint16_t type_id = 0x0006;
  std::string f0;
  std::vector<NoticeEntry> f1;
  std::string f2;

  static constexpr auto fields() {
    // f1 allows at most 4 NoticeEntry values, and each entry applies its own limits of 16 and 48
    // bytes. f2 allows up to 256 bytes.
    return FieldList{field<&SessionNotice::f0, 48>, field<&SessionNotice::f1, 4>, field<&SessionNotice::f2, 256>};
  }
  friend bool operator==(const SessionNotice&, const SessionNotice&) = default;
};

}  // namespace protocol::codec
