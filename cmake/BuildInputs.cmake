# Build inputs compiled into the program; nothing here is read at run time.

# The release-key text: Ed25519 public keys (64 hex digits each), separated by white space or commas,
# `#` starting a comment. The default is the development key of tests/fixtures/dev-release-key.txt.
set(TSM_DEV_RELEASE_PUBKEY "d0860969ab4fbf94969a4e899f8febbdabcddc384b3bb67486cf624c53ec80eb")
set(TSM_DEV_RELEASE_SEED "70eb5a2cae4aa3b39726839ee4908da5560fc87ff6fb47f30f677b2c16cc3e66")
set(TSM_RELEASE_PUBKEYS "${TSM_DEV_RELEASE_PUBKEY}" CACHE STRING "Release-key text trusted by the launcher")

# Name the key ids in use (first 8 bytes of each key's SHA-256) so a build with the wrong key stands out.
string(REGEX REPLACE "#[^\n]*" "" _tsm_keys "${TSM_RELEASE_PUBKEYS}")
string(REGEX MATCHALL "[0-9A-Fa-f]+" _tsm_keys "${_tsm_keys}")
set(_tsm_ids "")
foreach(_key IN LISTS _tsm_keys)
  execute_process(
    COMMAND sh -c "perl -e 'print pack(\"H*\", \"${_key}\")' | openssl dgst -sha256 -r"
    OUTPUT_VARIABLE _digest RESULT_VARIABLE _rc OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(_rc EQUAL 0)
    string(SUBSTRING "${_digest}" 0 16 _id)
    list(APPEND _tsm_ids ${_id})
  endif()
endforeach()
if(TSM_RELEASE_PUBKEYS STREQUAL TSM_DEV_RELEASE_PUBKEY)
  message(STATUS "Release keys: DEVELOPMENT key ${_tsm_ids} (set TSM_RELEASE_PUBKEYS for a production build)")
else()
  message(STATUS "Release keys: ${_tsm_ids}")
endif()

# The game server's root certificate: a PEM text whose every certificate section the status probe
# trusts, and nothing else. The default is the development root of tests/pki (made by
# tests/pki/make-dev-root; its key is in the repository for the tests).
set(TSM_DEV_GAME_ROOT_PEM "${PROJECT_SOURCE_DIR}/tests/pki/dev-root.pem")
set(TSM_GAME_ROOT_PEM "${TSM_DEV_GAME_ROOT_PEM}" CACHE FILEPATH "PEM file of the game server's root certificate")
if(NOT EXISTS "${TSM_GAME_ROOT_PEM}")
  message(FATAL_ERROR "TSM_GAME_ROOT_PEM: no such file: ${TSM_GAME_ROOT_PEM}")
endif()
file(REAL_PATH "${TSM_GAME_ROOT_PEM}" _tsm_game_root)
file(REAL_PATH "${TSM_DEV_GAME_ROOT_PEM}" _tsm_dev_game_root)
if(_tsm_game_root STREQUAL _tsm_dev_game_root)
  message(STATUS "Game root certificate: DEVELOPMENT root ${TSM_GAME_ROOT_PEM} (set TSM_GAME_ROOT_PEM for a production build)")
else()
  message(STATUS "Game root certificate: ${TSM_GAME_ROOT_PEM}")
endif()

# The build's public game server (host:port) and patch server URL: the settings defaults, the servers
# offered in place of this PC's development servers, and the defaults marker "tsm_launcher_defaults=".
# The reserved .example domain of the defaults fails fast anywhere.
set(TSM_PUBLIC_SERVER "play.tesmir.example:7777" CACHE STRING "Public game server (host:port) of this build")
set(TSM_PUBLIC_PATCH_URL "http://patch.tesmir.example:8088" CACHE STRING "Public patch server URL of this build")
if(NOT TSM_PUBLIC_SERVER MATCHES "^[A-Za-z0-9.][A-Za-z0-9.-]*:[0-9]+$")
  message(FATAL_ERROR "TSM_PUBLIC_SERVER must be host:port, got: ${TSM_PUBLIC_SERVER}")
endif()
if(NOT TSM_PUBLIC_PATCH_URL MATCHES "^https?://[^ /\t\"?#][^ \t\"?#]*$")
  message(FATAL_ERROR "TSM_PUBLIC_PATCH_URL must be an http:// or https:// URL, got: ${TSM_PUBLIC_PATCH_URL}")
endif()
message(STATUS "Public servers: ${TSM_PUBLIC_SERVER}, ${TSM_PUBLIC_PATCH_URL}")
