// Arbitrary bytes as a received stream: cut into frames whole and byte by byte (both must give the
// same frames and the same error), every frame decoded, and every decoded message re-encoded: the
// frame it writes must be the frame that was read and must decode to an equal message.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <vector>

#include "protocol/frame.hpp"
#include "protocol/message.hpp"

namespace {

using protocol::codec::DecodeError;
using protocol::frame::Frame;
using protocol::frame::FrameReader;

constexpr std::size_t kLimit = 65536;

void check(bool ok) {
  if (!ok) std::abort();
}

struct Cut {
  std::vector<Frame> frames;
  std::optional<DecodeError> error;
};

// Takes every frame that is ready, and the error that ends the stream, if any.
void drain(FrameReader& reader, Cut& cut) {
  while (!cut.error) {
    auto next = reader.next_frame();
    if (!next) {
      cut.error = next.error();
      auto again = reader.next_frame();  // an error stays
      check(!again && again.error() == *cut.error);
      return;
    }
    if (!next->has_value()) return;
    cut.frames.push_back(std::move(**next));
  }
}

void check_frame(const Frame& frame) {
  auto message = frame.decode();
  if (!message) return;
  protocol::codec::ByteBuffer bytes;
  protocol::codec::write_message(*message, bytes);
  FrameReader reader(kLimit);
  reader.extend(bytes);
  auto again = reader.next_frame();
  check(again.has_value() && again->has_value() && reader.buffered() == 0);
  check(**again == frame);  // decoding is strict, so the encoding is the one that was read
  auto redecoded = (*again)->decode();
  check(redecoded.has_value() && *redecoded == *message);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);

  Cut whole;
  FrameReader at_once(kLimit);
  at_once.extend(input);
  drain(at_once, whole);

  Cut pieces;
  FrameReader byte_by_byte(kLimit);
  for (std::size_t i = 0; i < size && !pieces.error; ++i) {
    byte_by_byte.extend(input.subspan(i, 1));
    drain(byte_by_byte, pieces);
  }
  check(whole.frames == pieces.frames && whole.error == pieces.error);

  for (const Frame& frame : whole.frames) check_frame(frame);
  return 0;
}
