#include "text_util/url.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

TEST(FileUrl, EncodesEveryByteThatCouldEndOrBendTheArgument) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/", "file:///"},
      {"/home/player/Games/Tesmir-Online_1.0~x", "file:///home/player/Games/Tesmir-Online_1.0~x"},
      {"/games/my games", "file:///games/my%20games"},
      {"/tmp/a\nhttps://evil.example/", "file:///tmp/a%0Ahttps%3A//evil.example/"},
      {"/x/%41", "file:///x/%2541"},
      {"/q?a=1#top", "file:///q%3Fa%3D1%23top"},
      {"/'\"`$;&|\\", "file:///%27%22%60%24%3B%26%7C%5C"},
      {std::string("/nul\0x", 6), "file:///nul%00x"},
      {"/\xD0\x98\xD0\xB3\xD1\x80\xD1\x8B", "file:///%D0%98%D0%B3%D1%80%D1%8B"},  // "Игры"
      {"/bad\xFF", "file:///bad%FF"},                                             // not UTF-8: kept as the byte
  };
  for (const auto& [path, url] : cases) EXPECT_EQ(text_util::file_url(path), url) << path;
}

}  // namespace
