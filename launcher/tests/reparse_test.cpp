// Where a Windows link leads, read from its reparse data as the system gives it: every system reads
// the same bytes the same way.
#include "platform/reparse.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace launcher::platform::reparse {
namespace {

using Bytes = std::vector<std::byte>;

void put(Bytes& out, std::uint32_t value, std::size_t bytes) {
  for (std::size_t i = 0; i < bytes; ++i) out.push_back(static_cast<std::byte>((value >> (8 * i)) & 0xFF));
}

void put_text(Bytes& out, std::u16string_view text) {
  for (char16_t c : text) put(out, c, 2);
}

// The reparse data of a link of `tag` whose substitute name is `name` (the print name "p" after it),
// with the symbolic link's `flags`; `length` in place of the real data length when not 0.
Bytes link_data(std::uint32_t tag, std::u16string_view name, std::uint32_t flags = 0, std::size_t length = 0) {
  Bytes body;
  const auto bytes = static_cast<std::uint32_t>(name.size() * 2);
  put(body, 0, 2);
  put(body, bytes, 2);
  put(body, bytes, 2);
  put(body, 2, 2);
  if (tag == kSymlinkTag) put(body, flags, 4);
  put_text(body, name);
  put_text(body, u"p");
  Bytes out;
  put(out, tag, 4);
  put(out, static_cast<std::uint32_t>(length != 0 ? length : body.size()), 2);
  put(out, 0, 2);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

TEST(ReparseData, TheTargetOfSymbolicLinksAndJunctions) {
  struct Case {
    const char* name;
    Bytes data;
    LinkTarget target;
  };
  const std::vector<Case> cases = {
      {"a junction", link_data(kMountPointTag, u"\\??\\C:\\Games\\Tesmir"), {u"C:\\Games\\Tesmir", false}},
      {"a junction to a volume", link_data(kMountPointTag, u"\\??\\Volume{1234}\\"), {u"\\\\?\\Volume{1234}\\", false}},
      {"a symbolic link to a share",
       link_data(kSymlinkTag, u"\\??\\UNC\\server\\share\\x"),
       {u"\\\\server\\share\\x", false}},
      {"a relative symbolic link", link_data(kSymlinkTag, u"..\\games", 1), {u"..\\games", true}},
      {"a symbolic link to its drive's root", link_data(kSymlinkTag, u"\\games", 1), {u"\\games", true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto target = link_target(c.data);
    ASSERT_TRUE(target.has_value()) << target.error().message();
    EXPECT_EQ(*target, c.target);
  }
}

TEST(ReparseData, WhatIsNotALinkToFollowIsRefused) {
  Bytes odd = link_data(kSymlinkTag, u"..\\x", 1);
  odd[10] = std::byte{3};  // an odd length of the substitute name
  Bytes outside = link_data(kMountPointTag, u"\\??\\C:\\x");
  outside[8] = std::byte{40};  // the name starts beyond the data
  Bytes empty = link_data(kMountPointTag, u"");
  const Bytes header(empty.begin(), empty.begin() + 8);
  struct Case {
    const char* name;
    Bytes data;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"nothing", {}, "malformed link data"},
      {"a header alone", header, "malformed link data"},
      {"longer than the data", link_data(kMountPointTag, u"\\??\\C:\\x", 0, 200), "malformed link data"},
      {"an odd name length", odd, "malformed link data"},
      {"a name outside the data", outside, "malformed link data"},
      {"an empty name", empty, "malformed link data"},
      {"an app execution link", link_data(0x8000001B, u"x"),
       "a link of a kind the launcher does not follow (reparse tag 0x8000001B)"},
      {"a device's own name", link_data(kSymlinkTag, u"\\Device\\HarddiskVolume1\\x"),
       "a link to a name the launcher does not follow"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto target = link_target(c.data);
    ASSERT_FALSE(target.has_value());
    EXPECT_EQ(target.error().message(), c.text);
  }
  EXPECT_EQ(dos_form(u"C:\\x"), u"C:\\x");
}

}  // namespace
}  // namespace launcher::platform::reparse
