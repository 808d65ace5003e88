/*
 * Turns an HttpError into its English text by visiting the variant with one lambda per
 * alternative, and reads the HTTP status out of a Status error.
 */
#include "engine/http_error.hpp"
#include "common/overloaded.hpp"

namespace launcher::http {

std::string HttpError::message() const {
  // Each lambda builds its text from its own fields, so a Status with url "a" and status 404 gives
  // "a: HTTP 404".
  return std::visit(
      common::Overloaded{
          [](const Status& e) { return e.url + ": HTTP " + std::to_string(e.status); },
          [](const Transport& e) { return e.url + ": " + e.detail; },
          [](const TooLarge& e) { return e.url + ": response larger than " + std::to_string(e.limit) + " bytes"; },
          [](const BadRange& e) { return e.url + ": server sent a wrong byte range (" + e.detail + ")"; },
          [](const Io& e) { return e.path + ": " + e.source.message(); },
          [](const Cancel&) { return std::string("cancelled"); },
          [](const InsecureRedirect& e) {
            return e.url + ": refused the redirect to " + e.target + ", which is not https";
          },
      },
      value);
}

std::uint16_t HttpError::status() const {
  // get_if gives nullptr for every other alternative, so those all report 0.
  const auto* status = std::get_if<Status>(&value);
  return status != nullptr ? status->status : 0;
}

}  // namespace launcher::http
