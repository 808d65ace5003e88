#include "texts/progress.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "texts/i18n.hpp"

namespace {

using launcher::progress::eta_text;
using launcher::progress::percent_text;
using launcher::progress::RateWindow;
using launcher::progress::speed_text;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

class ScopedLanguage {
 public:
  explicit ScopedLanguage(std::string code) : previous_(launcher::i18n::swap_locale_override(std::move(code))) {}
  ~ScopedLanguage() { launcher::i18n::restore_locale_override(std::move(previous_)); }
  ScopedLanguage(const ScopedLanguage&) = delete;
  ScopedLanguage& operator=(const ScopedLanguage&) = delete;

 private:
  std::optional<std::string> previous_;
};

TEST(RateWindow, NeedsHalfASecondOfSamples) {
  RateWindow window;
  EXPECT_EQ(window.rate(), std::nullopt);
  EXPECT_EQ(window.eta_seconds(100), std::nullopt);
  window.push(10.0, 1000);
  EXPECT_EQ(window.rate(), std::nullopt);
  window.push(10.49, 2000);
  EXPECT_EQ(window.rate(), std::nullopt);
  window.push(10.5, 3000);
  ASSERT_TRUE(window.rate().has_value());
  EXPECT_DOUBLE_EQ(*window.rate(), 4000.0);
  EXPECT_DOUBLE_EQ(*window.eta_seconds(8000), 2.0);
}

TEST(RateWindow, KeepsTwoSamplesHoweverOld) {
  RateWindow window;
  window.push(0.0, 0);
  window.push(10.0, 5000);
  EXPECT_DOUBLE_EQ(*window.rate(), 500.0);
}

TEST(RateWindow, PrunesToTheLastFourSeconds) {
  // Bytes grow by the square of the time, so the rate tells which sample is the oldest one kept.
  RateWindow window;
  for (int t = 0; t <= 6; ++t) window.push(t, static_cast<std::uint64_t>(t * t * 100));
  // Oldest kept: 2.0 s (6.0 - 2.0 = 4.0 is not more than 4 s): (3600 - 400) / 4.
  EXPECT_DOUBLE_EQ(*window.rate(), 800.0);
  window.push(6.5, 4225);
  // 6.5 - 2.0 > 4: the sample at 2.0 s goes, 3.0 s is the oldest: (4225 - 900) / 3.5.
  EXPECT_DOUBLE_EQ(*window.rate(), 950.0);
}

TEST(RateWindow, ByteCountGoingBackStartsAfresh) {
  RateWindow window;
  window.push(0.0, 1000);
  window.push(1.0, 5000);
  window.push(2.0, 5000);  // equal: kept
  EXPECT_DOUBLE_EQ(*window.rate(), 2000.0);
  window.push(3.0, 100);
  EXPECT_EQ(window.rate(), std::nullopt);
  window.push(3.4, 200);
  EXPECT_EQ(window.rate(), std::nullopt);
  window.push(3.5, 600);
  EXPECT_DOUBLE_EQ(*window.rate(), 1000.0);
  window.clear();
  EXPECT_EQ(window.rate(), std::nullopt);
}

TEST(RateWindow, SlowRateHasSpeedButNoRemainingTime) {
  RateWindow window;
  window.push(0.0, 0);
  window.push(2.0, 1);
  ASSERT_TRUE(window.rate().has_value());
  EXPECT_DOUBLE_EQ(*window.rate(), 0.5);
  EXPECT_EQ(window.eta_seconds(10), std::nullopt);
  ScopedLanguage english("en");
  EXPECT_EQ(speed_text(*window.rate()), "0 B/s");

  RateWindow stalled;
  stalled.push(0.0, 100);
  stalled.push(1.0, 100);
  EXPECT_DOUBLE_EQ(*stalled.rate(), 0.0);
  EXPECT_EQ(stalled.eta_seconds(10), std::nullopt);
}

TEST(ProgressTexts, RemainingTime) {
  struct Case {
    double seconds;
    std::string_view en;
    std::string_view ru;
  };
  const Case cases[] = {
      {-5, "0 s", "0 с"},
      {kNaN, "0 s", "0 с"},
      {-kInf, "0 s", "0 с"},
      {0.49, "0 s", "0 с"},
      {59.49, "59 s", "59 с"},
      {59.5, "1 min 00 s", "1 мин 00 с"},
      {65, "1 min 05 s", "1 мин 05 с"},
      {3599.4, "59 min 59 s", "59 мин 59 с"},
      {3600, "1 h 00 min", "1 ч 00 мин"},
      {90061, "25 h 01 min", "25 ч 01 мин"},
      {1e30, "5124095576030431 h 00 min", "5124095576030431 ч 00 мин"},
      {kInf, "5124095576030431 h 00 min", "5124095576030431 ч 00 мин"},
  };
  for (const Case& c : cases) {
    {
      ScopedLanguage english("en");
      EXPECT_EQ(eta_text(c.seconds), c.en) << c.seconds;
    }
    ScopedLanguage russian("ru");
    EXPECT_EQ(eta_text(c.seconds), c.ru) << c.seconds;
  }
}

TEST(ProgressTexts, Speed) {
  struct Case {
    double rate;
    std::string_view en;
    std::string_view ru;
  };
  const Case cases[] = {
      {6606028.8, "6.3 MB/s", "6,3 МБ/с"},
      {1023.99, "1023 B/s", "1023 Б/с"},
      {-3, "0 B/s", "0 Б/с"},
      {kNaN, "0 B/s", "0 Б/с"},
      {kInf, "16777216 TB/s", "16777216 ТБ/с"},
  };
  for (const Case& c : cases) {
    {
      ScopedLanguage english("en");
      EXPECT_EQ(speed_text(c.rate), c.en) << c.rate;
    }
    ScopedLanguage russian("ru");
    EXPECT_EQ(speed_text(c.rate), c.ru) << c.rate;
  }
}

TEST(ProgressTexts, Percent) {
  struct Case {
    float fraction;
    std::string_view en;
  };
  const Case cases[] = {
      {0.0f, "0%"},
      {0.004f, "0%"},
      {0.125f, "12%"},
      {0.135f, "14%"},
      {0.4408f, "44%"},
      {0.5f, "50%"},
      {0.995f, "100%"},
      {1.0f, "100%"},
      {-0.5f, "0%"},
      {7.0f, "100%"},
      {std::numeric_limits<float>::quiet_NaN(), "0%"},
      {std::numeric_limits<float>::infinity(), "100%"},
      {-std::numeric_limits<float>::infinity(), "0%"},
  };
  for (const Case& c : cases) {
    ScopedLanguage english("en");
    EXPECT_EQ(percent_text(c.fraction), c.en) << c.fraction;
  }
  ScopedLanguage russian("ru");
  EXPECT_EQ(percent_text(0.5f), "50\u00A0%");
}

}  // namespace
