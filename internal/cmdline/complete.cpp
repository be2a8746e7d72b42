// Shell completion: the candidates for a partly typed command line, and the
// scripts for bash, zsh and fish that ask the program for them through its
// hidden `__complete` command.
//
// What is offered follows cobra, so that the program completes as users of
// Go tools expect: a word that starts with "-" completes flag names (the
// required ones that are missing first, and only them when there are any);
// any other word completes subcommand names as long as no positional word
// and no local flag was given, plus the missing required flags; the value of
// a flag completes to file names (the program knows no values).

#include <algorithm>

#include "core/ascii.h"
#include "internal/cmdline/command.h"
#include "internal/cmdline/detail.h"

namespace cmdline {
namespace {

// "--name" or "-n..." as cobra recognises a flag word.
bool IsFlagWord(std::string_view s) {
  return (s.size() >= 3 && s.starts_with("--")) || (s.size() >= 2 && s[0] == '-' && s[1] != '-');
}

// The flag word among `args` whose value is the word after them, found by
// walking the words as the parser does: a flag takes the next word only
// when the parser would give it that word ("-ojson" takes none, a value
// that looks like a flag is a value), and nothing after "--" is a flag.
// Empty when the next word is no flag's value.
std::string_view FlagAwaitingValue(const Command& cmd, const std::vector<std::string>& args) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& s = args[i];
    if (s == "--") return {};
    if (!IsFlagWord(s) || !detail::TakesNextWord(cmd, s)) continue;
    if (i + 1 == args.size()) return s;
    ++i;
  }
  return {};
}

void AddFlagNames(const Flag& f, std::string_view prefix, std::vector<CompletionCandidate>* out) {
  if (f.Hidden() || !f.Deprecated().empty()) return;
  std::string name = "--" + f.Name();
  if (name.starts_with(prefix)) out->push_back({name, f.Usage()});
  if (!f.Shorthand().empty()) {
    std::string shorthand = "-" + f.Shorthand();
    if (shorthand.starts_with(prefix)) out->push_back({shorthand, f.Usage()});
  }
}

std::vector<const Flag*> SortedByName(std::vector<const Flag*> flags) {
  std::stable_sort(flags.begin(), flags.end(),
                   [](const Flag* a, const Flag* b) { return a->Name() < b->Name(); });
  return flags;
}

// The inherited flags, then the own ones, each sorted by name.
std::vector<const Flag*> CompletionOrder(const Command& cmd) {
  std::vector<const Flag*> out = SortedByName(cmd.InheritedFlags());
  std::vector<const Flag*> local = SortedByName(cmd.LocalFlags());
  out.insert(out.end(), local.begin(), local.end());
  return out;
}

void AddMissingRequired(const Command& cmd, std::string_view prefix,
                        std::vector<CompletionCandidate>* out) {
  for (const Flag* f : CompletionOrder(cmd)) {
    if (f->Required() && !f->Changed()) AddFlagNames(*f, prefix, out);
  }
}

// A name the shells can use in function names: "halvon-ai" gives "halvon_ai".
std::string Identifier(std::string_view program) {
  std::string out;
  for (char c : program) {
    out += core::IsAlnumASCII(c) ? c : '_';
  }
  return out;
}

// Replaces every "@PROG@" in `script` with `program` and "@ID@" with its
// identifier form.
std::string Fill(std::string_view script, std::string_view program) {
  const std::string id = Identifier(program);
  std::string out;
  out.reserve(script.size() + 256);
  for (size_t i = 0; i < script.size();) {
    if (script.substr(i, 6) == "@PROG@") {
      out += program;
      i += 6;
    } else if (script.substr(i, 4) == "@ID@") {
      out += id;
      i += 4;
    } else {
      out += script[i++];
    }
  }
  return out;
}

}  // namespace

Completions Command::Complete(const std::vector<std::string>& args) {
  if (parent_ != nullptr) return Root().Complete(args);
  AddDefaultCommands();

  std::string toComplete = args.empty() ? std::string() : args.back();
  const std::vector<std::string> typed(args.begin(), args.empty() ? args.end() : args.end() - 1);
  auto [cmd, finalArgs] = Find(typed);
  if (!cmd->Runnable() && !detail::StripFlags(finalArgs, *cmd).empty()) return {};
  if (cmd->disableFlagParsing_) return {{}, kCompleteNoFiles};
  cmd->EnsureHelpFlag();

  // Is a flag's value being completed: "--name=val", or "val" after a
  // "--name" that takes one?
  std::vector<std::string> parseArgs = finalArgs;
  std::string flagName;
  bool withEqual = false;
  if (toComplete.starts_with("-")) {
    if (size_t eq = toComplete.find('='); eq != std::string::npos) {
      flagName = toComplete.starts_with("--") ? toComplete.substr(2, eq - 2) : toComplete.substr(eq - 1, 1);
      withEqual = true;
    }
  } else if (const std::string_view prev = FlagAwaitingValue(*cmd, parseArgs); !prev.empty()) {
    // "--name", or shorthands whose last one takes the value ("-vo").
    flagName = prev.starts_with("--") ? prev.substr(2) : prev.substr(prev.size() - 1);
    parseArgs.pop_back();
  }
  const Flag* valueFlag = nullptr;
  bool unknownFlag = false;
  if (!flagName.empty()) {
    valueFlag = flagName.size() == 1 ? cmd->LookupShorthand(flagName[0]) : nullptr;
    if (valueFlag == nullptr) valueFlag = cmd->LookupFlag(flagName);
    if (valueFlag == nullptr) {
      unknownFlag = true;
      parseArgs = finalArgs;
    } else if (!withEqual && valueFlag->IsSwitch()) {
      // A switch takes no value: the word is a word of its own.
      valueFlag = nullptr;
      parseArgs = finalArgs;
    }
  }

  std::vector<std::string> positional;
  if (!cmd->ParseFlags(parseArgs, &positional, true)) return {};
  // After "--" every word is positional, also one that starts with "-", and
  // no word names a subcommand or sets a flag: a group has nothing to offer
  // there, a runnable command only file names.
  const bool flagCompletion = cmd->argsLenAtDash_ < 0;
  if (!flagCompletion && !cmd->Runnable()) return {{}, kCompleteNoFiles};
  if (unknownFlag && flagCompletion) return {};
  if (cmd->Changed("help")) return {{}, kCompleteNoFiles};
  if (valueFlag != nullptr) return {};

  Completions result;
  if (flagCompletion && toComplete.starts_with("-") && toComplete.find('=') == std::string::npos) {
    AddMissingRequired(*cmd, toComplete, &result.candidates);
    if (result.candidates.empty()) {
      for (const Flag* f : CompletionOrder(*cmd)) {
        if (!f->Changed() || f->IsRepeatable()) AddFlagNames(*f, toComplete, &result.candidates);
      }
    }
    result.directive = kCompleteNoFiles;
    return result;
  }

  const bool localFlagGiven = std::any_of(cmd->flags_.All().begin(), cmd->flags_.All().end(),
                                          [](const auto& f) { return f->Changed(); });
  if (flagCompletion && positional.empty() && !localFlagGiven) {
    for (const Command* sub : cmd->SortedCommands()) {
      if (!sub->IsAvailableCommand() && sub->builtin_ != Builtin::Help) continue;
      if (sub->Name().starts_with(toComplete)) {
        result.candidates.push_back({std::string(sub->Name()), sub->Short()});
      }
      result.directive = kCompleteNoFiles;
    }
  }
  if (flagCompletion) AddMissingRequired(*cmd, toComplete, &result.candidates);

  if (cmd->builtin_ == Builtin::Help) {
    // `help` completes the command path it is asked about.
    auto [target, rest] = Find(positional);
    if (target->Runnable() || detail::StripFlags(rest, *target).empty()) {
      for (const Command* sub : target->SortedCommands()) {
        if ((sub->IsAvailableCommand() || sub->builtin_ == Builtin::Help) &&
            sub->Name().starts_with(toComplete)) {
          result.candidates.push_back({std::string(sub->Name()), sub->Short()});
        }
      }
    }
    result.directive = kCompleteNoFiles;
  } else if (cmd->builtin_ == Builtin::Completion) {
    result.directive = kCompleteNoFiles;
  }
  return result;
}

std::string BashCompletionScript(const Command& root) {
  static constexpr std::string_view kScript = R"SCRIPT(# bash completion for @PROG@
#
# Load it with: source <(@PROG@ completion bash)
# Candidates come from "@PROG@ __complete WORDS... CURRENT": one per line,
# a tab and a description after it, and last a line ":N" whose bits say
# 1 = offer nothing, 2 = no blank after the word, 4 = no file names.

__@ID@_complete() {
    local cur=${COMP_WORDS[COMP_CWORD]}
    local -a words=()
    local i w
    # bash splits "--flag=value" at "=" (COMP_WORDBREAKS); join it again.
    for ((i = 0; i < COMP_CWORD; i++)); do
        w=${COMP_WORDS[i]}
        if ((${#words[@]} > 1)) && [[ $w == [=:] || ${words[${#words[@]}-1]} == *[=:] ]]; then
            words[${#words[@]}-1]+=$w
        else
            words+=("$w")
        fi
    done
    local current=$cur filecur=$cur
    local before=${COMP_LINE:0:COMP_POINT}
    if [[ -n $COMP_LINE && $before == *[[:space:]] ]]; then
        current="" filecur=""
    elif [[ $cur == [=:] ]] && ((${#words[@]} > 1)); then
        current=${words[${#words[@]}-1]}$cur filecur=""
        unset 'words[${#words[@]}-1]'
    elif ((${#words[@]} > 1)) && [[ ${words[${#words[@]}-1]} == *[=:] ]]; then
        current=${words[${#words[@]}-1]}$cur
        unset 'words[${#words[@]}-1]'
    fi

    local prog=${words[0]}
    # A program named from the home directory; HOME may be unset (set -u).
    [[ $prog == "~/"* && -n ${HOME-} ]] && prog=$HOME/${prog:2}
    local out
    out=$("$prog" __complete "${words[@]:1}" "$current" 2>/dev/null) || return 0
    local -a lines
    mapfile -t lines <<<"$out"
    local n=${#lines[@]} directive=0
    if ((n > 0)) && [[ ${lines[n-1]} == :* ]]; then
        directive=${lines[n-1]#:}
        unset 'lines[n-1]'
    fi
    [[ $directive =~ ^[0-9]+$ ]] || directive=0
    COMPREPLY=()
    ((directive & 1)) && return 0

    local line value prefix=${current%"$filecur"}
    for line in "${lines[@]}"; do
        value=${line%%$'\t'*}
        [[ -z $value ]] && continue
        # bash replaces only the part after a split-off "=": drop what is before it.
        COMPREPLY+=("${value#"$prefix"}")
    done
    if ((${#COMPREPLY[@]} > 0)); then
        ((directive & 2)) && compopt -o nospace 2>/dev/null
        return 0
    fi
    if ((!(directive & 4))); then
        compopt -o filenames 2>/dev/null
        mapfile -t COMPREPLY < <(compgen -f -- "$filecur")
    fi
    return 0
}

complete -F __@ID@_complete @PROG@
)SCRIPT";
  return Fill(kScript, root.Name());
}

std::string ZshCompletionScript(const Command& root) {
  static constexpr std::string_view kScript = R"SCRIPT(#compdef @PROG@
# zsh completion for @PROG@
#
# Load it with: source <(@PROG@ completion zsh)
# Candidates come from "@PROG@ __complete WORDS... CURRENT": one per line,
# a tab and a description after it, and last a line ":N" whose bits say
# 1 = offer nothing, 2 = no blank after the word, 4 = no file names.

_@ID@() {
    local out directive line name desc
    local -a lines described opts
    out=$(${words[1]} __complete "${(@)words[2,CURRENT]}" 2>/dev/null) || return 1
    lines=("${(@f)out}")
    directive=0
    if [[ ${lines[-1]} == :* ]]; then
        directive=${lines[-1]#:}
        lines=("${(@)lines[1,-2]}")
    fi
    [[ $directive == <-> ]] || directive=0
    (( directive & 1 )) && return 1
    for line in "${lines[@]}"; do
        [[ -z $line ]] && continue
        name=${line%%$'\t'*}
        desc=""
        [[ $line == *$'\t'* ]] && desc=${line#*$'\t'}
        name=${name//:/\\:}
        if [[ -n $desc ]]; then
            described+=("$name:$desc")
        else
            described+=("$name")
        fi
    done
    (( directive & 2 )) && opts=(-S '')
    if (( ${#described} > 0 )); then
        _describe -t @ID@ '@PROG@' described "${opts[@]}"
        return 0
    fi
    (( directive & 4 )) || _files
}

if [[ ${zsh_eval_context[-1]} == loadautofunc ]]; then
    _@ID@ "$@"
else
    compdef _@ID@ @PROG@
fi
)SCRIPT";
  return Fill(kScript, root.Name());
}

std::string FishCompletionScript(const Command& root) {
  static constexpr std::string_view kScript = R"SCRIPT(# fish completion for @PROG@
#
# Load it with: @PROG@ completion fish | source
# Candidates come from "@PROG@ __complete WORDS... CURRENT": one per line,
# a tab and a description after it, and last a line ":N" whose bits say
# 1 = offer nothing, 2 = no blank after the word, 4 = no file names.

# Asks the program and keeps the candidates in __@ID@_results. True when
# the candidates (or nothing) are to be offered, false when fish should offer
# file names instead.
function __@ID@_prepare
    set -g __@ID@_results
    set -l words (commandline -opc)
    set -l current (commandline -ct)
    set -l prog $words[1]
    set -e words[1]
    set -l out ($prog __complete $words "$current" 2>/dev/null)
    set -l directive 0
    if string match -q -r '^:[0-9]+$' -- "$out[-1]"
        set directive (string sub -s 2 -- $out[-1])
        set -e out[-1]
    end
    if test (math "$directive % 2") -eq 1
        return 0
    end
    set -g __@ID@_results $out
    if test (count $out) -gt 0
        return 0
    end
    test (math "floor($directive / 4) % 2") -eq 1
end

complete -c @PROG@ -e
complete -c @PROG@ -n '__@ID@_prepare' -f -a '$__@ID@_results'
)SCRIPT";
  return Fill(kScript, root.Name());
}

std::string PowerShellCompletionScript(const Command& root) {
  static constexpr std::string_view kScript = R"SCRIPT(# powershell completion for @PROG@
#
# Load it with: @PROG@ completion powershell | Out-String | Invoke-Expression
# Candidates come from "@PROG@ __complete WORDS... CURRENT": one per line,
# a tab and a description after it, and last a line ":N" whose bits say
# 1 = offer nothing, 2 = no blank after the word, 4 = no file names.

Register-ArgumentCompleter -Native -CommandName '@PROG@' -ScriptBlock {
    param($wordToComplete, $commandAst, $cursorPosition)

    # The words before the one under the cursor; the first names the program.
    $words = @()
    foreach ($element in $commandAst.CommandElements) {
        if ($element.Extent.EndOffset -ge $cursorPosition) { break }
        if ($element -is [System.Management.Automation.Language.StringConstantExpressionAst]) {
            $words += $element.Value
        } else {
            $words += $element.Extent.Text
        }
    }
    if ($words.Count -eq 0) { return }
    $program = $words[0]
    $rest = @($words | Select-Object -Skip 1)

    # Before PowerShell 7.3 (and in its legacy mode) an empty argument never
    # reaches a native program; quotes make it one.
    $current = $wordToComplete
    $version = $PSVersionTable.PSVersion
    $passing = Get-Variable -Name PSNativeCommandArgumentPassing -ValueOnly -ErrorAction Ignore
    if ($current -eq '' -and ($version.Major -lt 7 -or ($version.Major -eq 7 -and $version.Minor -lt 3) -or
            $passing -eq 'Legacy')) {
        $current = '""'
    }

    $out = @(& $program __complete @rest $current 2>$null)
    if ($out.Count -eq 0) { return }
    $directive = 0
    if ($out[-1] -match '^:(\d+)$') {
        $directive = [int]$Matches[1]
        $out = @($out | Select-Object -SkipLast 1)
    }
    # An empty result keeps PowerShell from offering file names.
    if ($directive -band 1) { return '' }

    $results = @(foreach ($line in $out) {
        $value, $description = $line -split "`t", 2
        if (-not $value) { continue }
        $text = $value
        if ($text -match '[\s''"`$;,(){}@&|<>#]') { $text = "'" + ($text -replace "'", "''") + "'" }
        if (-not $description) { $description = $value }
        [System.Management.Automation.CompletionResult]::new($text, $value, 'ParameterValue', $description)
    })
    if ($results.Count -gt 0) { return $results }
    if ($directive -band 4) { return '' }
}
)SCRIPT";
  return Fill(kScript, root.Name());
}

}  // namespace cmdline
