// The settings file is the player's own text: any bytes must give settings or a read problem, and
// settings that were read must write out and read back unchanged. Beyond reading, the same input goes
// through what the launcher does next with a file: the setting checks (over the values read and over
// the input's text itself), and the display of every settings error (the TOML error with its quoted
// line and marker, and each ConfigError form), which must never fail or come out empty.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

#include "startup/config.hpp"
#include "text_util/number.hpp"

namespace {

using launcher::config::Config;
using launcher::config::ConfigError;
using launcher::platform::IoError;

void check(bool condition) {
  if (!condition) std::abort();
}

// A refusal's message quotes at most the longest value a check accepts, each byte escaped in at most
// ten characters, around a short fixed text.
constexpr std::size_t kLongestMessage = 10 * launcher::config::kMaxPatchUrlBytes + 200;

// The checks of one text: a refusal always has a message of bounded length, a server that passes has
// a port the status probe reads, and the language rule's result is one of its three kinds (a code of
// two lower-case letters).
void check_value_rules(std::string_view text) {
  if (auto message = launcher::config::validate_patch_url(text)) {
    check(!message->empty() && message->size() <= kLongestMessage);
  }
  if (auto message = launcher::config::validate_server(text)) {
    check(!message->empty() && message->size() <= kLongestMessage);
  } else {
    check(text_util::parse_port(text.substr(text.rfind(':') + 1)).has_value());
  }
  const auto language = launcher::config::parse_language_setting(text);
  if (language.kind == launcher::config::LanguageSetting::Kind::Code) {
    check(language.code.size() == 2 && language.code[0] >= 'a' && language.code[0] <= 'z' && language.code[1] >= 'a' &&
          language.code[1] <= 'z');
  } else {
    check(language.code.empty());
  }
}

// Read, Invalid and Write begin with a fixed text.
void check_display(const ConfigError& error) { check(!error.message().empty()); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check_value_rules(text);
  const std::string path(text);
  (void)ConfigError{ConfigError::Message{path}}.message();
  check_display(ConfigError{ConfigError::Read{path, IoError(std::make_error_code(std::errc::io_error), path)}});
  check_display(ConfigError{ConfigError::Write{path, IoError(std::make_error_code(std::errc::permission_denied))}});

  auto config = launcher::config::from_toml(text);
  if (!config) {
    const std::string shown = config.error().text();
    check(shown.starts_with("TOML parse error at line "));
    check_display(ConfigError{ConfigError::Invalid{"launcher.toml", config.error()}});
    return 0;
  }

  check_value_rules(config->patch_url);
  check_value_rules(config->server);
  check_value_rules(config->channel);
  if (config->language) check_value_rules(*config->language);
  auto valid = config->validate();
  if (!valid) {
    check(std::holds_alternative<ConfigError::Message>(valid.error().value));
    check_display(valid.error());
  }

  auto written = launcher::config::to_toml(*config);
  if (!written) {
    // text the writer cannot represent (not UTF-8) is refused, not written
    (void)ConfigError{ConfigError::Message{written.error()}}.message();
    return 0;
  }
  auto again = launcher::config::from_toml(*written);
  if (!again) std::abort();
  auto rewritten = launcher::config::to_toml(*again);
  if (!rewritten || *rewritten != *written) std::abort();
  check(*again == *config);
  return 0;
}
