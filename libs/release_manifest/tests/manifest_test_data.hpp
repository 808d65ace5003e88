#pragma once
// A valid manifest written by hand in canonical form (golden bytes), and helpers to vary its members.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "release_manifest/canonical.hpp"

namespace release_test {

inline const std::string kSha_a(64, 'a');
inline const std::string kSha_b(64, 'b');
inline const std::string kSha_c(64, 'c');

inline const std::string kGoldenManifest =
    R"({"channel":"stable","client_exe":"game.exe","created":"2024-05-01T12:00:00Z","files":[)"
    R"({"path":"data/a.pak","sha256":")" +
    kSha_a +
    R"(","size":10},)"
    R"({"exec":true,"path":"game.exe","sha256":")" +
    kSha_b +
    R"(","size":5}],)"
    R"("format":1,"launcher":{"path":"launcher.exe","sha256":")" +
    kSha_c +
    R"(","size":7,"version":"1.4.0"},)"
    R"("min_launcher_version":"1.2.0","news":[{"body":"Line one\nLine two","date":"2024-05-01",)"
    R"("l10n":{"ru":{"body":"Текст","title":"Заголовок"}},"title":"Patch 1.4"}],)"
    R"("product":"Tesmir Online","version":"1.4.0"})";

inline release_manifest::JsonValue parse(std::string_view text) {
  auto value = release_manifest::canonical::parse_json_value(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value ? std::move(*value) : release_manifest::JsonValue();
}

// `object` with member `key` set to the JSON text `value`, or removed when `value` is empty.
inline release_manifest::JsonValue with_member(release_manifest::JsonValue object, std::string_view key,
                                               std::string_view value) {
  release_manifest::JsonValue::Object members;
  for (auto& member : object.as_object()) {
    if (member.key != key) members.push_back(std::move(member));
  }
  if (!value.empty()) members.push_back({std::string(key), parse(value)});
  return release_manifest::JsonValue::object(std::move(members));
}

}  // namespace release_test
