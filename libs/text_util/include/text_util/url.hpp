#pragma once
// URLs built from local text.

#include <string>
#include <string_view>

namespace text_util {

// The file:// URL of a full path (one that begins with "/"): "file://" and the path's bytes, each
// byte other than an ASCII letter, digit, "-", ".", "_", "~" or "/" written as "%" and two upper-case
// hexadecimal digits. The URL holds no white space, control character or non-ASCII byte, so a program
// that receives it as an argument reads it as one URL, whatever the path's names hold.
[[nodiscard]] std::string file_url(std::string_view path);

}  // namespace text_util
