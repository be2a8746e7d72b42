#include "internal/term/form.h"

#include "internal/term/console.h"
#include "internal/term/keys.h"

namespace term {

std::string ConfirmForm::RenderButtons(bool yesFocused) const {
  auto button = [&](const std::string& label, bool focused) {
    return (focused ? selected : unselected).Render("  " + label + "  ");
  };
  return "  " + button(affirmative, yesFocused) + "  " + button(negative, !yesFocused);
}

core::Result<Answer> ConfirmForm::Run(int inFd, std::ostream& out) const {
  auto raw = TRY(RawMode::Enable(inFd));
  bool yes = defaultYes;
  out << title << "\n" << RenderButtons(yes) << std::flush;
  std::string pending;
  auto finish = [&](Answer a) {
    out << "\r\n" << std::flush;
    return a;
  };
  for (;;) {
    auto key = ReadKey(inFd, pending);
    if (!key) return finish(Answer::Aborted);
    switch (key->type) {
      case Key::Type::CtrlC:
      case Key::Type::CtrlD:
      case Key::Type::Escape:
        return finish(Answer::Aborted);
      case Key::Type::Enter:
        return finish(yes ? Answer::Yes : Answer::No);
      case Key::Type::Left:
      case Key::Type::Right:
      case Key::Type::Tab:
      case Key::Type::BackTab:
        yes = !yes;
        break;
      case Key::Type::Rune:
        if (key->text == "y" || key->text == "Y") return finish(Answer::Yes);
        if (key->text == "n" || key->text == "N") return finish(Answer::No);
        if (key->text == "h") yes = true;
        if (key->text == "l") yes = false;
        break;
      default:
        break;
    }
    out << "\r\x1b[2K" << RenderButtons(yes) << std::flush;
  }
}

}  // namespace term
