#include "startup/cli.hpp"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <exception>
#include <limits>
#include <type_traits>
#include <utility>
#include <variant>

#include "platform/fs.hpp"
#include "startup/config.hpp"
#include "text_util/escape.hpp"
#include "text_util/utf8.hpp"

#ifndef TSM_LAUNCHER_VERSION
#error "TSM_LAUNCHER_VERSION must name the launcher's version"
#endif

namespace launcher::cli {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kVersion = TSM_LAUNCHER_VERSION;
constexpr std::string_view kGameArgsName = "GAME ARGS";
// The options without a value (the parser itself would read "--check=0" as a value for the flag).
constexpr std::string_view kFlagNames[] = {"--check",          "--update",       "--verify", "--status", "--play",
                                           "--no-self-update", "--self-updated", "--help",   "--version"};

// The options with a value and their value names (for the usage error of a missing value).
constexpr std::pair<std::string_view, std::string_view> kValueOptions[] = {
    {"--install-dir", "DIR"},  {"--config", "FILE"},   {"--patch-url", "URL"},  {"--channel", "NAME"},
    {"--server", "HOST:PORT"}, {"--language", "LANG"}, {"--screenshot", "PNG"}, {"--demo", "STATE"}};

// The first valued option among `words` (the part before "--") written as its own word and followed
// by a word that begins with "-", or by nothing: that word is another option, never the value (no
// option takes a value that begins with "-"). The "--opt=VALUE" form is left to the parser.
std::optional<std::string> missing_value(std::span<const std::string> words) {
  for (std::size_t i = 0; i < words.size(); ++i) {
    for (const auto& [name, value_name] : kValueOptions) {
      if (words[i] != name) continue;
      if (i + 1 == words.size() || words[i + 1].starts_with('-')) {
        return "a value is required for '" + std::string(name) + " <" + std::string(value_name) +
               ">' but none was supplied";
      }
      ++i;  // the value
      break;
    }
  }
  return std::nullopt;
}

// The help layout: our own usage line, "GAME ARGS" for the positional, and only the value name after
// an option.
class HelpFormatter : public CLI::Formatter {
 public:
  std::string make_usage(const CLI::App* /*app*/, std::string name) const override {
    return "Usage: " + name + " [OPTIONS] [-- <" + std::string(kGameArgsName) + ">...]\n";
  }
  std::string make_option_name(const CLI::Option* opt, bool is_positional) const override {
    if (is_positional) return "<" + std::string(kGameArgsName) + ">...";
    return CLI::Formatter::make_option_name(opt, is_positional);
  }
  std::string make_option_opts(const CLI::Option* opt) const override {
    if (opt->get_positional() || opt->get_type_name().empty() || opt->get_expected_max() == 0) return {};
    return " " + opt->get_type_name();
  }
};

// The values the parser fills.
struct Values {
  std::string install_dir, config, patch_url, channel, server, language, screenshot, demo;
  bool check = false, update = false, verify = false, status = false, play = false;
  bool no_self_update = false, self_updated = false;
  std::vector<std::string> positional;
};

// The command definition over `values`; option order is the help text's order.
std::unique_ptr<CLI::App> make_command(std::string_view program, Values& values) {
  auto app = std::make_unique<CLI::App>(std::string(kAbout), std::string(program));
  app->formatter(std::make_shared<HelpFormatter>());
  app->set_version_flag("-V,--version", std::string(kCommandName) + " " + std::string(kVersion));
  app->get_formatter()->column_width(30);
  auto value_option = [&](const char* name, std::string& into, const char* value_name, const char* help) {
    return app->add_option(name, into, help)->type_name(value_name);
  };
  auto flag = [&](const char* name, bool& into, const char* help) {
    return app->add_flag(name, into, help)->disable_flag_override();
  };
  value_option("--install-dir", values.install_dir, "DIR", "Install folder (default: the folder of this executable)");
  value_option("--config", values.config, "FILE", "Settings file (default: <install dir>/launcher.toml)");
  value_option("--patch-url", values.patch_url, "URL", "Patch server base URL for this run (not saved)");
  value_option("--channel", values.channel, "NAME", "Release channel for this run (not saved)");
  value_option("--server", values.server, "HOST:PORT", "Game server host:port for this run (not saved)");
  value_option("--language", values.language, "LANG",
               "Language for this run: `auto` or a code like `en`, `ru` (not saved; an explicit code is also "
               "passed to the game as `--locale`)");
  flag("--check", values.check,
       "Headless: report whether an update is needed (exit 0 = up to date, 2 = update available)");
  flag("--update", values.update,
       "Headless: download and install the update (self-updates and re-runs itself if needed)");
  flag("--verify", values.verify, "Headless: re-hash every file ignoring the cache, then repair what differs");
  flag("--status", values.status, "Headless: probe the game server (Hello + Ping) and print its status");
  flag("--play", values.play,
       "Headless PLAY: update like `--update`, then start the game exactly as the window's PLAY button does "
       "(`<client> --server <server>`), plus any arguments after `--`");
  app->add_option("game_args", values.positional, "Extra arguments for the game (`--play -- <args>`)");
  flag("--no-self-update", values.no_self_update, "Never replace the launcher itself");
  flag("--self-updated", values.self_updated, "Set by a self-update restart (loop guard)")->group("");
  value_option("--screenshot", values.screenshot, "PNG",
               "GUI: save a PNG of the window after it settles, then exit (screenshots / tests)")
      ->group("");
  value_option("--demo", values.demo, "STATE",
               "GUI: show a canned state without network (checking, downloading, ready, offline, error, "
               "settings, public_offer) \xE2\x80\x94 for screenshots")
      ->group("");
  return app;
}

std::string usage_line(std::string_view program) { return HelpFormatter().make_usage(nullptr, std::string(program)); }

ParseStop usage_error(std::string_view program, std::string_view message) {
  std::string text =
      "error: " + std::string(message) + "\n\n" + usage_line(program) + "\nFor more information, try '--help'.\n";
  return ParseStop{2, false, std::move(text)};
}

std::string program_name(std::span<const std::string> argv) {
  if (argv.empty()) return std::string(kCommandName);
  std::string name = platform::path_text(platform::path_from_text(argv.front()).filename());
  return name.empty() ? std::string(kCommandName) : text_util::escape_text(name);
}

// The first usage error among what the parser accepted: a repeated flag, two console options, a
// positional before "--", a text that is not UTF-8, a bad --language value.
std::optional<std::string> check_values(const CLI::App& app, const Values& values) {
  for (const CLI::Option* option : app.get_options()) {
    if (!option->get_positional() && option->count() > 1) {
      return "the argument '" + option->get_name() + "' cannot be used multiple times";
    }
  }
  const std::pair<const char*, bool> modes[] = {{"--check", values.check},
                                                {"--update", values.update},
                                                {"--verify", values.verify},
                                                {"--status", values.status},
                                                {"--play", values.play}};
  const char* first = nullptr;
  for (const auto& [name, given] : modes) {
    if (!given) continue;
    if (first != nullptr) return "the argument '" + std::string(first) + "' cannot be used with '" + name + "'";
    first = name;
  }
  if (!values.positional.empty()) {
    return "unexpected argument '" + text_util::escape_text(values.positional.front()) +
           "' found (arguments for the game go after '--')";
  }
  for (const char* name : {"--patch-url", "--channel", "--server", "--language", "--demo"}) {
    const CLI::Option* option = app.get_option_no_throw(name);
    if (option == nullptr || option->count() == 0) continue;
    const std::string value = option->as<std::string>();
    if (!text_util::is_utf8(value)) return "invalid UTF-8 in the value of '" + std::string(name) + "'";
  }
  return std::nullopt;
}

Args fill_args(const CLI::App& app, Values values, std::vector<std::string> game_args, std::vector<std::string> raw) {
  Args args;
  auto given = [&](const char* name) { return app.get_option(name)->count() > 0; };
  if (given("--install-dir")) args.install_dir = platform::path_from_text(values.install_dir);
  if (given("--config")) args.config = platform::path_from_text(values.config);
  if (given("--patch-url")) args.patch_url = std::move(values.patch_url);
  if (given("--channel")) args.channel = std::move(values.channel);
  if (given("--server")) args.server = std::move(values.server);
  args.check = values.check;
  args.update = values.update;
  args.verify = values.verify;
  args.status = values.status;
  args.play = values.play;
  args.game_args = std::move(game_args);
  args.no_self_update = values.no_self_update;
  args.self_updated = values.self_updated;
  if (given("--screenshot")) args.screenshot = platform::path_from_text(values.screenshot);
  if (given("--demo")) args.demo = std::move(values.demo);
  args.raw = std::move(raw);
  return args;
}

}  // namespace

std::expected<Args, ParseStop> parse_args(std::span<const std::string> argv) {
  const std::string program = program_name(argv);
  std::vector<std::string> raw;
  if (!argv.empty()) raw.assign(argv.begin() + 1, argv.end());

  // Split at the first literal "--": the rest is the game's, whatever it looks like.
  std::vector<std::string> before;
  std::vector<std::string> game_args;
  bool after = false;
  for (const std::string& arg : raw) {
    if (!after && arg == "--") {
      after = true;
      continue;
    }
    (after ? game_args : before).push_back(arg);
  }

  for (const std::string& arg : before) {
    for (std::string_view flag : kFlagNames) {
      if (arg.size() > flag.size() && arg.starts_with(flag) && arg[flag.size()] == '=') {
        return std::unexpected(
            usage_error(program, "unexpected value '" + text_util::escape_text(arg.substr(flag.size() + 1)) +
                                     "' for '" + std::string(flag) + "' found; no more were expected"));
      }
    }
  }

  if (auto problem = missing_value(before)) return std::unexpected(usage_error(program, *problem));
  // "--language=" with nothing after it asks for the automatic language, as an empty value does.
  for (std::string& arg : before) {
    if (arg == "--language=") arg = "--language=auto";
  }

  Values values;
  try {
    auto app = make_command(program, values);
    std::vector<std::string> reversed(before.rbegin(), before.rend());
    try {
      app->parse(reversed);
    } catch (const CLI::CallForHelp&) {
      return std::unexpected(ParseStop{0, true, app->help()});
    } catch (const CLI::CallForAllHelp&) {
      return std::unexpected(ParseStop{0, true, app->help()});
    } catch (const CLI::CallForVersion&) {
      return std::unexpected(ParseStop{0, true, std::string(kCommandName) + " " + std::string(kVersion) + "\n"});
    } catch (const CLI::ParseError& error) {
      return std::unexpected(usage_error(program, text_util::escape_text(error.what())));
    }
    if (auto problem = check_values(*app, values)) return std::unexpected(usage_error(program, *problem));
    for (const std::string& arg : game_args) {
      if (!text_util::is_utf8(arg))
        return std::unexpected(usage_error(program, "invalid UTF-8 in the game's arguments"));
    }
    std::optional<std::optional<std::string>> language;
    if (app->get_option("--language")->count() > 0) {
      auto parsed = language_value_parser(values.language);
      if (!parsed) {
        return std::unexpected(usage_error(program, "invalid value '" + text_util::escape_text(values.language) +
                                                        "' for '--language <LANG>': " + parsed.error()));
      }
      language = std::move(*parsed);
    }
    Args args = fill_args(*app, std::move(values), std::move(game_args), std::move(raw));
    args.language = std::move(language);
    return args;
  } catch (const std::exception& error) {
    return std::unexpected(usage_error(program, error.what()));
  }
}

std::expected<std::optional<std::string>, std::string> language_value_parser(std::string_view raw) {
  if (!text_util::is_utf8(raw)) return std::unexpected(std::string("invalid UTF-8"));
  const config::LanguageSetting setting = config::parse_language_setting(raw);
  switch (setting.kind) {
    case config::LanguageSetting::Kind::Automatic: return std::optional<std::string>();
    case config::LanguageSetting::Kind::Code: return std::optional<std::string>(setting.code);
    case config::LanguageSetting::Kind::Invalid: break;
  }
  return std::unexpected("expected \"auto\" or a two-letter code like \"ru\" (got " + text_util::quote_text(raw) + ")");
}

}  // namespace launcher::cli
