#pragma once
// Interactive forms on a terminal in raw mode. For now the yes/no
// confirmation; text, masked and choice forms follow the same pattern.

#include <ostream>
#include <string>

#include "core/error.h"
#include "internal/term/style.h"

namespace term {

enum class Answer { Yes, No, Aborted };

struct ConfirmForm {
  std::string title;        // shown above the buttons
  std::string affirmative;  // label of the yes button
  std::string negative;     // label of the no button
  bool defaultYes = false;
  Style selected;           // the focused button
  Style unselected;

  /// Asks on the terminal `inFd` (switched to raw mode while asking),
  /// drawing on `out`. Left/right/tab move, y/n answer at once, Enter takes
  /// the focused button, Ctrl+C, Ctrl+D and Escape abort.
  core::Result<Answer> Run(int inFd, std::ostream& out) const;

  /// The button line for a focus (true: yes focused), without line break.
  std::string RenderButtons(bool yesFocused) const;
};

}  // namespace term
