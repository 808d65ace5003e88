#include "gui/fit_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "engine/http_error.hpp"
#include "engine/update_types.hpp"
#include "gui/ui_model.hpp"
#include "texts/i18n.hpp"
#include "texts/update_failure.hpp"

namespace {

namespace fit = launcher::gui::fit_text;
using fit::Span;

// One unit of width per character, "…" included.
float characters(std::string_view text) {
  float n = 0;
  for (const char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  }
  return n;
}

float width(std::string_view text) { return characters(text); }

const std::string kHash(64, 'd');
const std::string kUrl = "http://127.0.0.1:8088/stable/files/" + kHash;

TEST(FitText, ATextThatFitsStaysWhole) {
  EXPECT_EQ(fit::elide_end("abcdef", 6, width), "abcdef");
  EXPECT_EQ(fit::elide_within("abcdef", Span{1, 4}, 6, width), "abcdef");
  EXPECT_EQ(fit::fit_line("Download failed: " + kUrl, 200, width), "Download failed: " + kUrl);
  EXPECT_EQ(fit::fit_address("host:7777", 9, width), "host:7777");
}

TEST(FitText, TheEndIsCutAtWholeCharacters) {
  struct Case {
    std::string text;
    float max;
    std::string want;
  };
  const Case cases[] = {
      {"abcdefgh", 5, "abcd\xE2\x80\xA6"},
      {"abcdefgh", 1, "\xE2\x80\xA6"},
      {"abcdefgh", 0, "\xE2\x80\xA6"},                                          // nothing fits: the ellipsis alone
      {"\xD0\xB0\xD0\xB1\xD0\xB2\xD0\xB3", 3, "\xD0\xB0\xD0\xB1\xE2\x80\xA6"},  // Cyrillic letters stay whole
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fit::elide_end(c.text, c.max, width), c.want) << c.text << " in " << c.max;
  }
}

TEST(FitText, ThePartLosesItsMiddleAndTheRestStaysWhole) {
  // "<" 10 letters ">": 12 characters in 8 leaves 5 of the part's letters, 3 from its start and 2
  // from its end.
  EXPECT_EQ(fit::elide_within("<abcdefghij>", Span{1, 11}, 8, width), "<abc\xE2\x80\xA6ij>");
  // Even "…" alone in place of the part is too wide: that form is cut at its end.
  EXPECT_EQ(fit::elide_within("head<abcdefghij>tail", Span{5, 15}, 6, width), "head<\xE2\x80\xA6");
  // A part outside the text, or an empty one, cuts the end.
  EXPECT_EQ(fit::elide_within("abcdefgh", Span{4, 40}, 5, width), "abcd\xE2\x80\xA6");
  EXPECT_EQ(fit::elide_within("abcdefgh", Span{3, 3}, 5, width), "abcd\xE2\x80\xA6");
}

TEST(FitText, TheFirstWebAddressIsFoundWithoutTheColonThatEndsIt) {
  const std::string line = "Download failed: " + kUrl + ": connection refused";
  EXPECT_EQ(fit::find_url(line), (Span{17, 17 + kUrl.size()}));
  EXPECT_EQ(fit::find_url("see https://a.example/x), then"), (Span{4, 23}));
  EXPECT_EQ(fit::find_url("at the end http://h"), (Span{11, 19}));
  EXPECT_EQ(fit::find_url("no address here: ftp://h"), std::nullopt);
}

// A failed download's detail line, as the window words it: too narrow for the whole line, it keeps the
// start of the address and its cause, in English and in Russian.
TEST(FitText, AFailedDownloadKeepsItsCause) {
  using launcher::ui_model::Stage;
  using launcher::ui_model::UiModel;
  const launcher::http::HttpError error{launcher::http::HttpError::Transport{kUrl, "connection refused"}};
  const launcher::updater::UpdateError failed{launcher::updater::UpdateError::Download{error}};
  UiModel model;
  model.stage = Stage::Failed{launcher::texts::UpdateFailure::from_error(failed)};
  for (const std::string language : {"en", "ru"}) {
    const launcher::i18n::ScopedLanguage scoped(language);
    const std::string line = model.detail_text();
    ASSERT_NE(line.find(kUrl + ": connection refused"), std::string::npos) << line;
    const std::string shown = fit::fit_line(line, 80, width);
    EXPECT_EQ(width(shown), 80) << shown;
    const std::size_t cut = shown.find(fit::kEllipsis);
    ASSERT_NE(cut, std::string::npos) << shown;
    // What stands before the cut starts the line up to the address's host and port, what follows it
    // ends the address and holds the whole cause.
    EXPECT_TRUE(line.starts_with(shown.substr(0, cut))) << shown;
    EXPECT_TRUE(shown.substr(0, cut).ends_with("http://127.0.0.1:8088")) << shown;
    EXPECT_TRUE(line.ends_with(shown.substr(cut + fit::kEllipsis.size()))) << shown;
    EXPECT_TRUE(shown.ends_with("dddd: connection refused")) << shown;
  }
}

TEST(FitText, AnAddressKeepsItsPort) {
  const std::string host = "very-long-name-of-a-game-server.eu-west.tesmir.example";
  EXPECT_EQ(fit::fit_address(host + ":7777", 20, width),
            "very-lo\xE2\x80\xA6"
            "example:7777");
  EXPECT_EQ(fit::fit_address("[2001:db8::1]:7777", 12, width), "[20\xE2\x80\xA6:1]:7777");
  EXPECT_EQ(fit::fit_address(host, 10, width), "very-\xE2\x80\xA6mple");
}

}  // namespace
