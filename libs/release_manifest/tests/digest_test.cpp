// SHA-256 of bytes and of files, and the digest text form.
#include "release_manifest/digest.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "test_files/descriptors.hpp"
#include "test_files/files.hpp"

namespace {

using release_manifest::ReleaseError;
using namespace release_manifest::digest;

// The SHA-256 digests of empty input and of "abc". The first test checks both against
// sha256_bytes.
constexpr const char* kEmpty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
constexpr const char* kAbc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

using tsm::testing::descriptor_is_open;
using tsm::testing::DescriptorAccess;
using tsm::testing::open_descriptor;
using tsm::testing::TempDir;

// Writes `contents` to the file `name` of `dir` and gives its path.
std::filesystem::path file_in(const TempDir& dir, const std::string& name, const std::string& contents) {
  const auto path = dir.path() / name;
  tsm::testing::write_file(path, contents);
  return path;
}

// Standard vectors cover the empty input, "abc", the two-block 56-byte message and a million 'a'
// bytes. The string_view and byte-span overloads must agree.
TEST(Digest, Sha256OfBytes) {
  EXPECT_EQ(to_hex(sha256_bytes(std::string_view())), kEmpty);
  EXPECT_EQ(to_hex(sha256_bytes(std::string_view("abc"))), kAbc);
  EXPECT_EQ(to_hex(sha256_bytes(std::string_view("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"))),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  const std::string million(1000000, 'a');
  EXPECT_EQ(to_hex(sha256_bytes(million)), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  const std::uint8_t bytes[] = {'a', 'b', 'c'};
  EXPECT_EQ(to_hex(sha256_bytes(std::span<const std::uint8_t>(bytes))), kAbc);
}

TEST(Digest, StreamInPiecesResetAndMove) {
  const std::string million(1000000, 'a');
  const auto bytes = [](std::string_view text) {
    return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  };
  Sha256Stream stream;
  // finish() works on a fresh stream, can be called more than once, and does not end the stream.
  // Adding after it continues from everything added so far.
  EXPECT_EQ(to_hex(stream.finish()->sha256), kEmpty);
  // Uneven pieces, one of them empty; finishing in the middle does not end the stream.
  std::size_t at = 0;
  // The running totals are 1, 1, 64, 129 and 65665, so the pieces stop just short of, exactly on
  // and just past the 64-byte block boundaries.
  for (std::size_t piece : {std::size_t{1}, std::size_t{0}, std::size_t{63}, std::size_t{65}, std::size_t{65536}}) {
    stream.add(bytes(std::string_view(million).substr(at, piece)));
    at += piece;
    EXPECT_EQ(stream.finish()->sha256, sha256_bytes(std::string_view(million).substr(0, at)));
  }
  stream.add(bytes(std::string_view(million).substr(at)));
  EXPECT_EQ(to_hex(stream.finish()->sha256), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  EXPECT_EQ(stream.finish()->size, million.size());
  // reset() forgets everything added before it, and a moved-to stream carries on the state of the
  // stream it was moved from.
  stream.reset();
  stream.add(bytes("abc"));
  Sha256Stream moved = std::move(stream);
  EXPECT_EQ(to_hex(moved.finish()->sha256), kAbc);
  EXPECT_EQ(moved.finish()->size, 3u);
}

TEST(Digest, HexForms) {
  Sha256 d{};
  // The bytes i*8+7 give 0x07 through 0xff, so each of the 16 hex digits appears in the output.
  // to_hex writes lower case.
  for (std::size_t i = 0; i < d.size(); ++i) d[i] = static_cast<std::uint8_t>(i * 8 + 7);
  EXPECT_EQ(to_hex(d), "070f171f272f373f474f575f676f777f878f979fa7afb7bfc7cfd7dfe7eff7ff");
  const std::uint8_t some[] = {0x00, 0xAB, 0xFF, 0x10};
  EXPECT_EQ(hex_lower(some), "00abff10");
  EXPECT_EQ(hex_lower({}), "");
}

TEST(Digest, ParseAcceptsLowercaseHex) {
  auto d = parse_sha256_hex(kAbc);
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(*d, sha256_bytes(std::string_view("abc")));
  EXPECT_EQ(to_hex(*d), kAbc);
  auto zero = parse_sha256_hex(std::string(64, '0'));
  ASSERT_TRUE(zero.has_value());
  EXPECT_EQ(*zero, Sha256{});
}

// Every byte value at every position: exactly 0-9 and a-f are digits, with their values.
TEST(Digest, ParseEveryByteAtEveryPosition) {
  // One byte is changed in each of 64*256 texts. Every accepted digit must land in byte
  // position/2, as the high nibble when the position is even. For example, 'c' at position 5 gives
  // 0x0c in byte 2.
  const std::string base(64, '0');
  for (std::size_t position = 0; position < 64; ++position) {
    for (int byte = 0; byte < 256; ++byte) {
      std::string text = base;
      text[position] = static_cast<char>(byte);
      const bool digit = (byte >= '0' && byte <= '9') || (byte >= 'a' && byte <= 'f');
      auto d = parse_sha256_hex(text);
      ASSERT_EQ(d.has_value(), digit) << position << " " << byte;
      if (digit) {
        const int value = byte <= '9' ? byte - '0' : byte - 'a' + 10;
        Sha256 expected{};
        expected[position / 2] = static_cast<std::uint8_t>(position % 2 == 0 ? value << 4 : value);
        EXPECT_EQ(*d, expected) << position << " " << byte;
      } else {
        EXPECT_EQ(d.error().kind, ReleaseError::Kind::InvalidSha256);
        // The refused text is kept in the error exactly as given.
        EXPECT_EQ(d.error().text, text);
      }
    }
  }
}

TEST(Digest, ParseRefuses) {
  const std::string upper = "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD";
  const std::string abc = kAbc;
  // The rows cover upper case, lengths of 63 and 65, a 0x prefix, a space at either end, a non-hex
  // letter, the empty text and an embedded NUL.
  const std::string rows[] = {
      upper,
      abc.substr(0, 63),
      abc + "0",
      "0x" + abc.substr(0, 62),
      "0x" + abc,
      " " + abc.substr(1),
      abc.substr(0, 63) + " ",
      abc.substr(0, 10) + "g" + abc.substr(11),
      "",
      std::string(64, 'z'),
      abc.substr(0, 32) + std::string("\0", 1) + abc.substr(33),
  };
  for (const auto& text : rows) {
    auto d = parse_sha256_hex(text);
    ASSERT_FALSE(d.has_value()) << text;
    EXPECT_EQ(d.error().kind, ReleaseError::Kind::InvalidSha256);
    EXPECT_EQ(d.error().text, text);  // at most 80 characters: shown whole
  }
  // The upper-case text is shown whole.
  EXPECT_EQ(parse_sha256_hex(upper).error().message(),
            "invalid sha256 \"" + upper + "\" (expected 64 lowercase hex digits)");
  // Texts longer than 80 characters are shown clipped to 80, and a line feed in the text is shown
  // as \n.
  EXPECT_EQ(parse_sha256_hex("XYZ").error().message(), R"(invalid sha256 "XYZ" (expected 64 lowercase hex digits))");
  // A long text shows 80 characters.
  const std::string longer(100, 'a');
  EXPECT_EQ(parse_sha256_hex(longer).error().message(),
            "invalid sha256 \"" + std::string(80, 'a') + "\" (expected 64 lowercase hex digits)");
  EXPECT_EQ(parse_sha256_hex("ab\ncd").error().message(),
            R"(invalid sha256 "ab\ncd" (expected 64 lowercase hex digits))");
}

TEST(Digest, StreamInPiecesEqualsTheWhole) {
  // A length of three 262144-byte blocks plus 17, filled with a varied byte pattern, so that
  // pieces of every size end at unaligned places.
  std::string contents(3 * 262144 + 17, '\0');
  for (std::size_t i = 0; i < contents.size(); ++i) contents[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(contents.data());
  // Pieces of one byte, odd sizes, an empty piece and the whole at once give one digest and one count.
  for (std::size_t piece : {std::size_t{1}, std::size_t{4093}, std::size_t{262144}, contents.size()}) {
    Sha256Stream stream;
    stream.add({});
    for (std::size_t at = 0; at < contents.size(); at += piece) {
      stream.add({bytes + at, std::min(piece, contents.size() - at)});
    }
    Sha256Stream moved = std::move(stream);
    auto done = moved.finish();
    ASSERT_TRUE(done.has_value()) << piece;
    EXPECT_EQ(done->sha256, sha256_bytes(contents)) << piece;
    EXPECT_EQ(done->size, contents.size());
  }
  // finish() can be called on a const stream.
  const Sha256Stream empty;
  EXPECT_EQ(to_hex(empty.finish()->sha256), kEmpty);
}

TEST(Digest, FileEmpty) {
  TempDir dir;
  auto path = file_in(dir, "empty", "");
  int fd = open_descriptor(path);
  ASSERT_GE(fd, 0);
  // sha256_file owns the descriptor it is given and closes it on success as well as on failure.
  auto r = sha256_file(fd);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(to_hex(r->sha256), kEmpty);
  EXPECT_EQ(r->size, 0u);
  EXPECT_FALSE(descriptor_is_open(fd));  // closed by the call
}

TEST(Digest, FileSizesAroundTheBuffer) {
  TempDir dir;
  // The sizes sit one below, exactly at and one above 262144, plus a larger size that does not
  // divide evenly.
  for (std::size_t size :
       {std::size_t{1}, std::size_t{262143}, std::size_t{262144}, std::size_t{262145}, std::size_t{3 * 262144 + 17}}) {
    std::string contents(size, '\0');
    for (std::size_t i = 0; i < size; ++i) contents[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
    auto path = file_in(dir, "f" + std::to_string(size), contents);
    int fd = open_descriptor(path);
    ASSERT_GE(fd, 0);
    auto r = sha256_file(fd);
    ASSERT_TRUE(r.has_value()) << size;
    EXPECT_EQ(r->size, size);
    EXPECT_EQ(r->sha256, sha256_bytes(contents)) << size;
  }
}

TEST(Digest, FileFromTheCurrentPosition) {
  TempDir dir;
  auto path = file_in(dir, "abc", "xxabc");
  int fd = open_descriptor(path);
  ASSERT_GE(fd, 0);
  // Reading starts at the descriptor's current offset, not at the start of the file. After
  // skipping "xx", the digest and size are those of "abc".
  ASSERT_TRUE(tsm::testing::seek_descriptor(fd, 2));
  auto r = sha256_file(fd);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(to_hex(r->sha256), kAbc);
  EXPECT_EQ(r->size, 3u);
}

TEST(Digest, FileReadErrorIsPassedOnAndTheFileClosed) {
  TempDir dir;
  // A write-only descriptor fails on read with EBADF, which is passed on as an error_code, and the
  // descriptor is still closed. A descriptor of -1 gives the same error.
  int fd = open_descriptor(file_in(dir, "write-only", "abc"), DescriptorAccess::Write);
  ASSERT_GE(fd, 0);
  auto r = sha256_file(fd);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), std::errc::bad_file_descriptor);
  EXPECT_FALSE(descriptor_is_open(fd));

  auto bad = sha256_file(-1);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), std::errc::bad_file_descriptor);
}

}  // namespace
