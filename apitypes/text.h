#pragma once
// Text clean-up shared by the record rules, with the results of Go's
// strings.TrimSpace and strings.ToLower (the platform's server side applies
// the same functions, so both sides agree on the normal form).

#include <string>
#include <string_view>

namespace apitypes::detail {

/// `text` without leading and trailing Unicode white space.
std::string_view TrimSpace(std::string_view text);

/// `text` with every letter mapped to lower case (simple Unicode case
/// mapping); bytes that are not UTF-8 become U+FFFD.
std::string ToLower(std::string_view text);

}  // namespace apitypes::detail
