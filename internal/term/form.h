#pragma once
// Interactive forms on a terminal in raw mode: a yes/no confirmation, a
// single choice from a list and a line of text (plain or masked, with a
// check before it is taken).
//
// Each form switches the terminal it reads keys from into raw mode for the
// time it asks, draws on the stream it is given and restores the terminal
// before it returns. Keys are read one byte at a time, so keys typed ahead
// of a form wait for it instead of being swallowed by the one before.
//
// Texts are drawn as given: callers pass outside text through SafeText
// (core/sanitize.h) before it reaches a form.

#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "internal/term/style.h"

namespace term {

/// "user aborted": Ctrl+C, Ctrl+D, Escape or the end of input ended a form.
extern const core::Error ErrUserAborted;

enum class Answer { Yes, No, Aborted };

struct ConfirmForm {
  std::string title;        // shown above the buttons
  std::string affirmative;  // label of the yes button
  std::string negative;     // label of the no button
  bool defaultYes = false;
  Style selected;           // the focused button
  Style unselected;
  std::string description;  // shown below the title when not empty

  /// Asks on the terminal `inFd` (switched to raw mode while asking),
  /// drawing on `out`, whose descriptor is `outFd` (-1: none; with one, the
  /// form is drawn only while the terminal is the program's, term/turn.h). Left/right/tab move, y/n answer at once, Enter takes
  /// the focused button, Ctrl+C, Ctrl+D and Escape abort.
  core::Result<Answer> Run(int inFd, std::ostream& out, int outFd = -1) const;

  /// The button line for a focus (true: yes focused), without line break.
  std::string RenderButtons(bool yesFocused) const;
};

/// The looks shared by the choice and the text form.
struct FormStyles {
  Style title;
  Style description;
  Style selected;    // the entry under the cursor; the prompt of a text form
  Style unselected;
  Style error;       // the message of a refused value
};

/// A single choice: the title, an optional description, then one line per
/// entry with the cursor on one of them.
struct SelectForm {
  std::string title;
  std::string description;  // empty: no description line
  std::vector<std::string> labels;
  size_t cursor = 0;  // the entry the cursor starts on
  FormStyles styles;

  /// Asks on the terminal `inFd`, drawing on `out` (`outFd` as for
  /// ConfirmForm), and returns the index of
  /// the chosen entry. Up/down (k/j, tab/shift+tab) move without wrapping,
  /// Enter chooses; ErrUserAborted on Ctrl+C, Ctrl+D, Escape or end of input.
  /// Fails without asking when there are no entries.
  core::Result<size_t> Run(int inFd, std::ostream& out, int outFd = -1) const;

  /// The lines of the entries with the cursor on `at`, each cut to `width`
  /// columns (0: not cut).
  std::vector<std::string> RenderEntries(size_t at, size_t width) const;
};

/// One line of text. Masked, it shows one mask character per character
/// typed and never the text itself.
struct InputForm {
  std::string title;
  bool masked = false;
  /// Checks the text when Enter is pressed: an error keeps the form open and
  /// shows the error's message under the input. Unset: every text is taken.
  std::function<core::Status(std::string_view)> validate;
  FormStyles styles;

  /// Asks on the terminal `inFd`, drawing on `out` (`outFd` as for
  /// ConfirmForm), and returns the text as
  /// typed. Printable characters are taken, Backspace removes the last one,
  /// Ctrl+U all of them; ErrUserAborted on Ctrl+C, Ctrl+D, Escape or end of
  /// input.
  core::Result<std::string> Run(int inFd, std::ostream& out, int outFd = -1) const;

  /// The input line for `text`, cut to `width` columns (0: not cut).
  std::string RenderInput(std::string_view text, size_t width) const;
};

}  // namespace term
