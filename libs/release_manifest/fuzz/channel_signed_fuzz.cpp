// load_channel_record past its signature check: the `signed` statement of every input is signed inside
// the harness with the test key, so the reader and the channel-record rules see fuzzed statements.
// The first byte chooses how the rest is read:
// - even: the rest is the `signed` statement's bytes as they stand, placed in a signed envelope;
// - odd: the rest is choices from which a statement is built (mostly valid, with a fault here and
//   there) and written canonically, in an envelope that a few choices spoil.
// Checks, for any input: a statement that is signed correctly never fails the signature check; what
// loads passes the rules again and is the statement that was signed.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz_support/release_records.hpp"
#include "release_manifest/channel.hpp"
#include "release_manifest/trust.hpp"

namespace {

using release_manifest::ReleaseError;
using namespace tsm::fuzzing;

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput in({data, size});
  const bool built = (in.byte() & 1) != 0;
  std::string statement;
  std::string record;
  if (built) {
    statement = canonical_bytes(make_channel_pointer(in));
    record = make_channel_record(in, statement);
  } else {
    const auto rest = in.rest();
    statement.assign(reinterpret_cast<const char*>(rest.data()), rest.size());
    FuzzInput plain({});  // no choices: a correct signature and envelope
    record = make_channel_record(plain, statement);
  }
  auto loaded = release_manifest::channel::load_channel_record(as_bytes(record), test_keys());
  if (!loaded) {
    const ReleaseError& error = loaded.error();
    if (std::getenv("FUZZ_DEBUG")) std::fprintf(stderr, "%s\n", error.message().c_str());
    check(!error.message().empty());
    if (!built) {
      check(error.kind != ReleaseError::Kind::SignatureMismatch && error.kind != ReleaseError::Kind::UntrustedKey);
    }
    return 0;
  }
  check(release_manifest::channel::validate_channel_pointer(*loaded).has_value());
  auto value = release_manifest::canonical::parse_json_value(statement);
  check(value.has_value());
  auto again = release_manifest::channel::ChannelPointer::from_json_value(std::move(*value));
  check(again.has_value() && *again == *loaded);
  return 0;
}
