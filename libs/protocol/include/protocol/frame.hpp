#pragma once
// Frames of the game's wire protocol: a u32 little-endian body length (2 + the payload's length), a u16
// little-endian type id and the payload, one after another on the stream with nothing in between.
//
// `FrameReader` cuts a received byte stream into frames incrementally: feed it with `extend` after
// every receive and ask `next_frame` until it answers "no frame yet".

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "protocol/codec.hpp"
#include "protocol/decode_error.hpp"
#include "protocol/message.hpp"

namespace protocol::frame {

// The bytes of a frame before its payload: body length and type id.
inline constexpr std::size_t kFrameHeaderSize = 6;

// A decoded frame. The payload is owned and never modified.
struct Frame {
  std::uint16_t type_id = 0;
  std::vector<std::uint8_t> payload;

  // `codec::decode_message` of this frame's type id and payload.
  [[nodiscard]] codec::Result<codec::Message> decode() const;

  friend bool operator==(const Frame&, const Frame&) = default;
};

// Appends one whole frame with `type_id` and the message's payload; `out` may already hold earlier
// frames. A body above 4,294,967,295 bytes (which no message comes near) writes 0xFFFFFFFF.
void write_frame(codec::ByteBuffer& out, std::uint16_t type_id, const codec::Message& message);

// The receiving side of one connection. Never grows its buffer beyond the declared size of the
// frame it waits for, which is bounded by `limit`.
class FrameReader {
 public:
  // An empty reader accepting body lengths up to `limit`.
  explicit FrameReader(std::size_t limit);

  // Appends received bytes, in order.
  void extend(std::span<const std::uint8_t> bytes);

  // The next whole frame, taken off the front of the buffer; `std::nullopt` when fewer than a whole
  // frame is buffered; or `FrameTooLong` (decided as soon as the 4 length bytes are there) or
  // `FrameTooShort` (body length below 2). An error leaves the buffer as it is, so every later call
  // returns it again: the caller ends the connection.
  [[nodiscard]] codec::Result<std::optional<Frame>> next_frame();

  [[nodiscard]] std::size_t limit() const noexcept { return limit_; }
  // Received bytes not yet taken as frames.
  [[nodiscard]] std::size_t buffered() const noexcept { return buffer_.size() - start_; }
  // Room held for received bytes: min(limit, 4096) + 4 at first, grown only to fit the frame that
  // the buffered length declares.
  [[nodiscard]] std::size_t capacity() const noexcept { return buffer_.capacity(); }

 private:
  void compact();

  std::size_t limit_;
  std::vector<std::uint8_t> buffer_;
  std::size_t start_ = 0;  // bytes before it are taken
};

}  // namespace protocol::frame
