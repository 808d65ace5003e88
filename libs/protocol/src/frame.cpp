/*
 * A frame is a 4-byte little-endian body length, then a u16 type id, then the message body, and
 * the length covers both the type id and the body. write_frame writes the length as a placeholder,
 * encodes the rest, and then patches the length in. FrameReader gathers bytes with extend and
 * splits them into frames with next_frame, keeping start_ as the offset of the first byte not yet
 * consumed.
 */
#include "protocol/frame.hpp"

#include <algorithm>
#include <limits>

namespace protocol::frame {
namespace {

std::uint32_t load_u32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// The bytes are promoted to int before the shift, so p[1] << 8 cannot lose its bits before the
// cast back.
std::uint16_t load_u16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

}  // namespace

codec::Result<codec::Message> Frame::decode() const { return codec::decode_message(type_id, payload); }

void write_frame(codec::ByteBuffer& out, std::uint16_t type_id, const codec::Message& message) {
  const std::size_t start = out.size();
  // These four zero bytes hold the place of the length, which is not known until the body has been
  // encoded.
  out.insert(out.end(), 4, 0);
  codec::write_u16(out, type_id);
  codec::encode_body(message, out);
  const std::size_t body = out.size() - start - 4;
  const auto length =
      static_cast<std::uint32_t>(std::min<std::size_t>(body, std::numeric_limits<std::uint32_t>::max()));
  for (std::size_t i = 0; i < 4; ++i) {
    out[start + i] = static_cast<std::uint8_t>(length >> (8 * i));
  }
}

// The reserve is the frame header plus the limit, but no more than 4096 bytes of body.
FrameReader::FrameReader(std::size_t limit) : limit_(limit) { buffer_.reserve(std::min<std::size_t>(limit, 4096) + 4); }

void FrameReader::compact() {
  if (start_ == 0) return;
  // Moves the unconsumed bytes to the front, so the buffer does not grow with bytes that were
  // already handed out.
  buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start_));
  start_ = 0;
}

void FrameReader::extend(std::span<const std::uint8_t> bytes) {
  // Compacting first means the appended bytes reuse the space of the consumed frames.
  compact();
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
}

codec::Result<std::optional<Frame>> FrameReader::next_frame() {
  const std::size_t available = buffered();
  if (available < 4) return std::nullopt;
  const std::uint32_t body_length = load_u32(buffer_.data() + start_);
  // The limit is checked on the header alone, so an oversized frame fails before its body arrives.
  // start_ is not advanced, so each later call returns the same error.
  if (body_length > limit_) {
    return std::unexpected(codec::DecodeError::FrameTooLong{body_length, limit_});
  }
  // A body shorter than 2 bytes cannot hold the type id.
  if (body_length < 2) return std::unexpected(codec::DecodeError::FrameTooShort{body_length});
  const std::size_t frame_size = std::size_t{body_length} + 4;
  if (available < frame_size) {
    const std::size_t missing = frame_size - available;
    // When the missing bytes will not fit in the spare capacity, room for them is made at once
    // rather than over several inserts.
    if (buffer_.capacity() - buffer_.size() < missing) {
      compact();
      buffer_.reserve(buffer_.size() + missing);
    }
    return std::nullopt;
  }
  const auto* begin = buffer_.data() + start_;
  // The type id is read at offset 4, just after the length. For body_length 10 the frame spans 14
  // bytes and the payload is a copy of those bytes past the header.
  Frame frame{load_u16(begin + 4), std::vector<std::uint8_t>(begin + kFrameHeaderSize, begin + frame_size)};
  start_ += frame_size;
  // When every buffered byte has been consumed, the buffer is cleared so the next extend starts at
  // offset 0 with nothing to move.
  if (start_ == buffer_.size()) {
    buffer_.clear();
    start_ = 0;
  }
  return frame;
}

}  // namespace protocol::frame
