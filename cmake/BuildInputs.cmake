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
