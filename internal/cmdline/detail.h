#pragma once
// Helpers shared by the files of cmdline; not for use outside it.

#include <string>
#include <string_view>
#include <vector>

namespace cmdline {
class Command;
}

namespace cmdline::detail {

/// True when the flag word `word` ("--name", "-n", "-abn"; never one with
/// "=") takes the next word as its value, judged with the flags of `cmd`; an
/// unknown "--name" or "-n" is assumed to take one.
bool TakesNextWord(const Command& cmd, std::string_view word);

/// The words of `args` that are neither flags nor flag values, up to "--".
std::vector<std::string> StripFlags(const std::vector<std::string>& args, const Command& cmd);

/// "unknown command %q for %q" with `word` and the command path of `cmd`.
std::string UnknownCommandMessage(const Command& cmd, std::string_view word);

}  // namespace cmdline::detail
