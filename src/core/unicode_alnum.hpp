#pragma once
// Letters and digits of every script, for the name rules that keep "letters
// and digits" of any language (suggested file names, saved-scan file names).
#include <string>
#include <string_view>

namespace quarno {

// True for characters with the Unicode Alphabetic property or a numeric
// general category (Nd, Nl, No), as of Unicode 15.0.
bool is_unicode_alphanumeric(char32_t c);

// The Unicode scalar values of UTF-8 text; each maximal invalid sequence
// becomes one U+FFFD.
std::u32string utf8_to_scalars(std::string_view text);

// The UTF-8 form of a run of scalar values.
std::string scalars_to_utf8(std::u32string_view scalars);

}  // namespace quarno
