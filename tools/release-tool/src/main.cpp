/*
 * Parses the release tool's command line with CLI11 and runs exactly one of keygen, publish or
 * verify, returning its exit code. Each subcommand binds its options straight into local variables
 * or PublishOptions, and after parsing main dispatches on whichever subcommand was given.
 */
#include <CLI/CLI.hpp>

#include "commands.hpp"

int main(int argc, char** argv) {
  CLI::App app{"Signs and checks the release documents of a channel."};
  // Exactly one subcommand; giving none or more than one is a parse error.
  app.require_subcommand(1);

  std::string keygen_seed;
  auto* keygen = app.add_subcommand("keygen", "Print the public key and key id of a signing seed");
  keygen->add_option("--seed-hex", keygen_seed, "Ed25519 seed, 64 hex digits")->required();

  release_tool::PublishOptions options;
  auto* publish = app.add_subcommand("publish", "Write manifest.json, manifest.sig, channel.json and files/");
  publish->add_option("--seed-hex", options.seed_hex, "Ed25519 seed, 64 hex digits")->required();
  publish->add_option("--from", options.from, "Folder of the game client's files")->required();
  publish->add_option("--out", options.out, "Patch-server root folder")->required();
  publish->add_option("--channel", options.channel, "Channel name")->required();
  publish->add_option("--version", options.version, "Release version MAJOR.MINOR.PATCH")->required();
  publish->add_option("--sequence", options.sequence, "Channel record sequence number (> 0)")->required();
  publish->add_option("--published", options.published, "Publication time YYYY-MM-DDTHH:MM:SSZ")->required();
  publish->add_option("--expires", options.expires, "Expiry time YYYY-MM-DDTHH:MM:SSZ")->required();
  publish->add_option("--min-launcher-version", options.min_launcher_version, "Oldest launcher allowed");
  publish->add_option("--client-exe", options.client_exe, "Install path of the game executable");
  auto* launcher = publish->add_option("--launcher", options.launcher, "Launcher executable of the release");
  // Together with the next line, these two options require each other, so --launcher and
  // --launcher-version must be given together or not at all.
  publish->add_option("--launcher-version", options.launcher_version, "Version of that launcher")->needs(launcher);
  launcher->needs(publish->get_option("--launcher-version"));
  publish->add_option("--news", options.news, "JSON file with an array of news items");
  publish->add_option("--created", options.created, "Creation time (default: --published)");

  std::string keys;
  std::string channel;
  std::string root;
  auto* verify = app.add_subcommand("verify", "Check a channel's documents as the launcher does");
  verify->add_option("--keys", keys, "Trusted release-key text")->required();
  verify->add_option("--channel", channel, "Channel name")->required();
  // A positional argument, not a flag.
  verify->add_option("root", root, "Patch-server root folder")->required();

  // On a parse error or --help, CLI11_PARSE returns from main with CLI11's exit code.
  CLI11_PARSE(app, argc, argv);
  if (keygen->parsed()) {
    return release_tool::keygen(keygen_seed);
  }
  if (publish->parsed()) {
    return release_tool::publish(options);
  }
  // With exactly one subcommand required, reaching this line means verify was given.
  return release_tool::verify(keys, channel, root);
}
