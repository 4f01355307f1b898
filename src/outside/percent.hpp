#pragma once
#include <string>
#include <string_view>

namespace quarno::outside {

// Percent-encodes the UTF-8 bytes of `text` for query strings and form
// bodies: the unreserved characters (ASCII letters, digits, "-", ".", "_",
// "~") stay, every other byte becomes "%" and two uppercase hex digits (a
// blank is "%20", never "+").
std::string percent_encode(std::string_view text);

}  // namespace quarno::outside
