/*
 * Converts the engine's UpdateError variants into the flat UpdateFailure record, then gives that
 * record back as a message key and named fields. from_error visits the variant twice: kind_of
 * gives the Kind, and a second visit copies that variant's payload into the string members as
 * text. It turns versions into text with to_string, error codes with message(), and the State path
 * with platform::display. message_key looks up a table by the Kind's numeric value. fields()
 * chooses, for each Kind, which members become named arguments.
 */
#include "texts/update_failure.hpp"

#include <cstddef>
#include <utility>
#include <variant>

#include "common/overloaded.hpp"
#include "platform/fs.hpp"

namespace launcher::texts {

using updater::UpdateError;

namespace {

// The kind of each variant, named one by one: a new variant fails to compile until it has one.
UpdateFailure::Kind kind_of(const UpdateError& error) {
  using K = UpdateFailure::Kind;
  return std::visit(common::Overloaded{
                        [](const UpdateError::Unreachable&) { return K::Unreachable; },
                        [](const UpdateError::NoRelease&) { return K::NoRelease; },
                        [](const UpdateError::NoKeys&) { return K::NoKeys; },
                        [](const UpdateError::Untrusted&) { return K::Untrusted; },
                        [](const UpdateError::Invalid&) { return K::Invalid; },
                        [](const UpdateError::Stale&) { return K::Stale; },
                        [](const UpdateError::LauncherTooOld&) { return K::LauncherTooOld; },
                        [](const UpdateError::Download&) { return K::Download; },
                        [](const UpdateError::Corrupt&) { return K::Corrupt; },
                        [](const UpdateError::Files&) { return K::Files; },
                        [](const UpdateError::State&) { return K::State; },
                        [](const UpdateError::SelfUpdate&) { return K::SelfUpdate; },
                        [](const UpdateError::Busy&) { return K::Busy; },
                        [](const UpdateError::Cancelled&) { return K::Cancelled; },
                    },
                    error.value);
}

}  // namespace

// Members that a variant does not set keep their defaults (empty strings, status 0). operator==
// compares those defaults too, so two failures of one kind are equal only when every member
// matches.
UpdateFailure UpdateFailure::from_error(const UpdateError& error) {
  UpdateFailure failure;
  failure.kind = kind_of(error);
  std::visit(common::Overloaded{
                 [&](const UpdateError::Unreachable& e) { failure.detail = e.detail; },
                 [&](const UpdateError::NoRelease& e) {
                   // status stays a number here; fields() turns it into decimal text when the
                   // message is rendered.
                   failure.channel = e.channel;
                   failure.url = e.url;
                   failure.status = e.status;
                 },
                 [&](const UpdateError::NoKeys&) {},
                 [&](const UpdateError::Untrusted& e) { failure.detail = e.error.message(); },
                 [&](const UpdateError::Invalid& e) { failure.detail = e.detail; },
                 [&](const UpdateError::Stale& e) { failure.detail = e.detail; },
                 [&](const UpdateError::LauncherTooOld& e) {
                   // Versions are stored as text, so the record needs no version type and renders
                   // them exactly as to_string gives them.
                   failure.have = e.have.to_string();
                   failure.need = e.need.to_string();
                   failure.release = e.release.to_string();
                   failure.url = e.url;
                 },
                 [&](const UpdateError::Download& e) { failure.detail = e.error.message(); },
                 [&](const UpdateError::Corrupt& e) { failure.path = e.path; },
                 [&](const UpdateError::Files& e) { failure.detail = e.error.message(); },
                 [&](const UpdateError::State& e) {
                   // The State path goes through platform::display, while Corrupt's path is copied
                   // as it stands. The source error is kept only as its message text.
                   failure.path = platform::display(e.path);
                   failure.source = e.source.message();
                 },
                 [&](const UpdateError::SelfUpdate& e) { failure.detail = e.detail; },
                 [&](const UpdateError::Busy&) {},
                 [&](const UpdateError::Cancelled&) {},
             },
             error.value);
  return failure;
}

// RestartFailed and Other have no UpdateError variant, so the window builds them directly through
// these two factories.
UpdateFailure UpdateFailure::restart_failed(std::string detail) {
  UpdateFailure failure;
  failure.kind = Kind::RestartFailed;
  failure.detail = std::move(detail);
  return failure;
}

UpdateFailure UpdateFailure::other(std::string text) {
  UpdateFailure failure;
  failure.kind = Kind::Other;
  failure.detail = std::move(text);
  return failure;
}

std::string_view UpdateFailure::message_key() const {
  // The table is indexed by the Kind's value, so its order must match the enum's declaration
  // order, one key per enumerator. For example, Kind::Stale is 5 and gives "launcher.error.stale".
  // A new enumerator needs its key at the same position.
  static constexpr std::string_view kKeys[] = {
      "launcher.error.unreachable",
      "launcher.error.no_release",
      "launcher.error.no_keys",
      "launcher.error.untrusted",
      "launcher.error.invalid",
      "launcher.error.stale",
      "launcher.error.launcher_too_old",
      "launcher.error.download",
      "launcher.error.corrupt",
      "launcher.error.files",
      "launcher.error.state",
      "launcher.error.self_update",
      "launcher.error.busy",
      "launcher.error.cancelled",
      "launcher.error.restart_failed",
      "launcher.error.other",
  };
  return kKeys[static_cast<std::size_t>(kind)];
}

std::vector<updater::NamedText> UpdateFailure::fields() const {
  switch (kind) {
    // The status becomes decimal text; for example, 404 gives "404" under the name "status".
    case Kind::NoRelease: return {{"channel", channel}, {"url", url}, {"status", std::to_string(status)}};
    case Kind::LauncherTooOld: return {{"have", have}, {"need", need}, {"release", release}, {"url", url}};
    case Kind::Corrupt: return {{"path", path}};
    case Kind::State: return {{"path", path}, {"source", source}};
    // These kinds carry no data, so render translates their key without arguments.
    case Kind::NoKeys:
    case Kind::Busy:
    case Kind::Cancelled: return {};
    case Kind::Unreachable:
    case Kind::Untrusted:
    case Kind::Invalid:
    case Kind::Stale:
    case Kind::Download:
    case Kind::Files:
    case Kind::SelfUpdate:
    case Kind::RestartFailed:
    // Other appears here as "detail", but error_message returns Other's text before it ever asks
    // for fields.
    case Kind::Other: return {{"detail", detail}};
  }
  // Reached only if kind holds a value outside the enumerators; then no fields are given.
  return {};
}

}  // namespace launcher::texts
