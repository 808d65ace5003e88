#pragma once
// Dialog and quest messages.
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

struct DialogPage {
  static constexpr std::uint16_t type_id = 0x0701;
  std::uint32_t f0 = 0;
  std::uint16_t f1 = 0;
  std::uint16_t f2 = 0;
  std::string f3;
  std::string f4;
  std::string f5;
  std::vector<DialogOption> f6;

  static constexpr auto fields() {
    return FieldList{field<&DialogPage::f0>,     field<&DialogPage::f1>,      field<&DialogPage::f2>,
                     field<&DialogPage::f3, 48>, field<&DialogPage::f4, 600>, field<&DialogPage::f5, 32>,
                     field<&DialogPage::f6, 6>};
  }
  friend bool operator==(const DialogPage&, const DialogPage&) = default;
};

struct Dialog02 {
  static constexpr std::uint16_t type_id = 0x0702;
  std::uint16_t f0 = 0;
  std::uint16_t f1 = 0;
  std::uint8_t f2 = 0;

  static constexpr auto fields() { return FieldList{field<&Dialog02::f0>, field<&Dialog02::f1>, field<&Dialog02::f2>}; }
  friend bool operator==(const Dialog02&, const Dialog02&) = default;
};

struct Dialog03 {
  static constexpr std::uint16_t type_id = 0x0703;
  static constexpr auto fields() { return FieldList{}; }
  friend bool operator==(const Dialog03&, const Dialog03&) = default;
};

struct DialogEnded {
  static constexpr std::uint16_t type_id = 0x0704;
  std::uint32_t f0 = 0;
  DialogEndReason f1{};

  static constexpr auto fields() { return FieldList{field<&DialogEnded::f0>, field<&DialogEnded::f1>}; }
  friend bool operator==(const DialogEnded&, const DialogEnded&) = default;
};

struct QuestUpdate {
  static constexpr std::uint16_t type_id = 0x0705;
  QuestEntry f0;

  static constexpr auto fields() { return FieldList{field<&QuestUpdate::f0>}; }
  friend bool operator==(const QuestUpdate&, const QuestUpdate&) = default;
};

struct QuestLog {
  static constexpr std::uint16_t type_id = 0x0706;
  std::vector<QuestEntry> f0;

  static constexpr auto fields() { return FieldList{field<&QuestLog::f0, 32>}; }
  friend bool operator==(const QuestLog&, const QuestLog&) = default;
};

struct Hint {
  static constexpr std::uint16_t type_id = 0x0707;
  std::uint16_t f0 = 0;
  HintTarget f1{};
  std::uint16_t f2 = 0;
  std::string f3;
  std::uint16_t f4 = 0;
  std::uint16_t f5 = 0;
  std::string f6;
  std::string f7;
  std::string f8;

  static constexpr auto fields() {
    return FieldList{field<&Hint::f0>,     field<&Hint::f1>,     field<&Hint::f2>,
                     field<&Hint::f3, 32>, field<&Hint::f4>,     field<&Hint::f5>,
                     field<&Hint::f6, 32>, field<&Hint::f7, 48>, field<&Hint::f8, 200>};
  }
  friend bool operator==(const Hint&, const Hint&) = default;
};

}  // namespace protocol::codec
