#include "internal/term/form.h"

#include "internal/term/console.h"
#include "internal/term/keys.h"
#include "internal/term/turn.h"
#include "internal/term/width.h"

// Implementation details: a form draws its fixed head (title, description)
// once and redraws only the lines below it that change (the entries, the
// input line and its message). Those lines are cut to the terminal's width,
// so that none of them wraps and the count of lines to move up over stays
// true.

namespace term {

const core::Error ErrUserAborted("user aborted");

namespace {

constexpr std::string_view kMask = "•";

// Columns to cut redrawn lines to: one less than the terminal has (the last
// column makes some terminals wrap early), 0 when unknown.
size_t LineWidth(int fd) {
  auto size = GetSize(fd);
  if (!size || size->columns < 2) return 0;
  return static_cast<size_t>(size->columns - 1);
}

std::string Cut(std::string_view text, size_t width) {
  if (width == 0) return std::string(text);
  return Truncate(text, width, "…");
}

// Moves from the end of the last of `lines` drawn lines to the start of the
// first and clears everything from there down.
void Rewind(std::ostream& out, size_t lines) {
  if (lines > 1) out << "\x1b[" << (lines - 1) << "A";
  out << "\r\x1b[J";
}

void DrawLines(std::ostream& out, const std::vector<std::string>& lines) {
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out << "\r\n";
    out << lines[i];
  }
  out << std::flush;
}

// The next key of a form; nullopt when the user aborts it (Ctrl+C, Ctrl+D,
// Escape) or the input ends, after closing the form's last line.
std::optional<Key> NextKey(int fd, KeyReader& keys, std::ostream& out) {
  std::optional<Key> key = ReadKey(fd, keys);
  if (key && key->type != Key::Type::CtrlC && key->type != Key::Type::CtrlD && key->type != Key::Type::Escape) {
    return key;
  }
  out << "\r\n" << std::flush;
  return std::nullopt;
}

// A typed character that may join the text: one valid UTF-8 character and
// no control character (C1 controls arrive as two-byte runes), so that
// echoing the text can never drive the terminal.
bool Printable(std::string_view rune) {
  int32_t cp = 0;
  if (DecodeRune(rune, &cp) != rune.size()) return false;
  if (cp == 0xfffd && rune != "\xef\xbf\xbd") return false;  // a byte that starts no character
  return cp >= 0x20 && cp != 0x7f && !(cp >= 0x80 && cp < 0xa0);
}

// Removes the last character (not byte) of `text`.
void PopCharacter(std::string& text) {
  while (!text.empty()) {
    const auto last = static_cast<unsigned char>(text.back());
    text.pop_back();
    if ((last & 0xc0) != 0x80) return;
  }
}

size_t CountCharacters(std::string_view text) {
  size_t n = 0;
  for (char c : text) {
    if ((static_cast<unsigned char>(c) & 0xc0) != 0x80) ++n;
  }
  return n;
}

}  // namespace

// ---- ConfirmForm ------------------------------------------------------------------

std::string ConfirmForm::RenderButtons(bool yesFocused) const {
  auto button = [&](const std::string& label, bool focused) {
    return (focused ? selected : unselected).Render("  " + label + "  ");
  };
  return "  " + button(affirmative, yesFocused) + "  " + button(negative, !yesFocused);
}

core::Result<Answer> ConfirmForm::Run(int inFd, std::ostream& stream, int outFd) const {
  TerminalStream out(stream, outFd);
  auto raw = TRY(RawMode::Enable(inFd));
  bool yes = defaultYes;
  out << title << "\r\n";
  if (!description.empty()) out << description << "\r\n";
  out << RenderButtons(yes) << std::flush;
  KeyReader keys;
  auto finish = [&](Answer a) {
    out << "\r\n" << std::flush;
    return a;
  };
  for (;;) {
    auto key = ReadKey(inFd, keys);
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

// ---- SelectForm -------------------------------------------------------------------

std::vector<std::string> SelectForm::RenderEntries(size_t at, size_t width) const {
  std::vector<std::string> lines;
  lines.reserve(labels.size());
  for (size_t i = 0; i < labels.size(); ++i) {
    const bool here = i == at;
    // The marker and the label are cut together, the style goes on after.
    const std::string line = Cut((here ? "> " : "  ") + labels[i], width);
    lines.push_back((here ? styles.selected : styles.unselected).Render(line));
  }
  return lines;
}

core::Result<size_t> SelectForm::Run(int inFd, std::ostream& stream, int outFd) const {
  TerminalStream out(stream, outFd);
  if (labels.empty()) return core::Fail("nothing to choose from");
  auto raw = TRY(RawMode::Enable(inFd));
  const size_t width = LineWidth(inFd);
  size_t at = cursor < labels.size() ? cursor : 0;

  out << styles.title.Render(Cut(title, width)) << "\r\n";
  if (!description.empty()) out << styles.description.Render(Cut(description, width)) << "\r\n";
  DrawLines(out, RenderEntries(at, width));

  KeyReader keys;
  for (;;) {
    const std::optional<Key> key = NextKey(inFd, keys, out);
    if (!key) return core::Fail(ErrUserAborted);
    size_t next = at;
    switch (key->type) {
      case Key::Type::Enter:
        out << "\r\n" << std::flush;
        return at;
      case Key::Type::Up:
      case Key::Type::BackTab:
        if (next > 0) --next;
        break;
      case Key::Type::Down:
      case Key::Type::Tab:
        if (next + 1 < labels.size()) ++next;
        break;
      case Key::Type::Rune:
        if (key->text == "k" && next > 0) --next;
        if (key->text == "j" && next + 1 < labels.size()) ++next;
        break;
      default:
        break;
    }
    if (next == at) continue;
    at = next;
    Rewind(out, labels.size());
    DrawLines(out, RenderEntries(at, width));
  }
}

// ---- InputForm --------------------------------------------------------------------

std::string InputForm::RenderInput(std::string_view text, size_t width) const {
  std::string shown;
  if (masked) {
    const size_t n = CountCharacters(text);
    shown.reserve(n * kMask.size());
    for (size_t i = 0; i < n; ++i) shown += kMask;
  } else {
    shown = std::string(text);
  }
  // With too little room the end of the text, where the typing happens, is
  // what stays in view.
  const size_t promptWidth = 2;
  if (width > promptWidth && DisplayWidth(shown) > width - promptWidth) {
    std::string tail;
    size_t used = 1;  // the "…" in front
    for (size_t end = shown.size(); end > 0;) {
      size_t start = end - 1;
      while (start > 0 && (static_cast<unsigned char>(shown[start]) & 0xc0) == 0x80) --start;
      const std::string_view ch = std::string_view(shown).substr(start, end - start);
      const size_t w = DisplayWidth(ch);
      if (used + w > width - promptWidth) break;
      tail.insert(0, ch);
      used += w;
      end = start;
    }
    shown = "…" + tail;
  }
  return styles.selected.Render("> ") + shown;
}

core::Result<std::string> InputForm::Run(int inFd, std::ostream& stream, int outFd) const {
  TerminalStream out(stream, outFd);
  auto raw = TRY(RawMode::Enable(inFd));
  const size_t width = LineWidth(inFd);
  std::string text;
  std::string message;  // the refusal of the last Enter, shown under the input

  // The input line and the message line below it, always two lines.
  // The cursor goes back to the end of the input, where the typing shows;
  // each redraw starts from that line.
  auto draw = [&] {
    const std::string input = RenderInput(text, width);
    DrawLines(out, {input, message.empty() ? "" : styles.error.Render(Cut(message, width))});
    out << "\x1b[1A\r";
    if (const size_t column = DisplayWidth(input); column > 0) out << "\x1b[" << column << "C";
    out << std::flush;
  };
  out << styles.title.Render(Cut(title, width)) << "\r\n";
  draw();

  KeyReader keys;
  for (;;) {
    const std::optional<Key> key = NextKey(inFd, keys, out);
    if (!key) return core::Fail(ErrUserAborted);
    switch (key->type) {
      case Key::Type::Enter:
        if (validate) {
          if (auto checked = validate(text); !checked) {
            message = checked.error().message();
            break;
          }
        }
        message.clear();
        Rewind(out, 1);
        DrawLines(out, {RenderInput(text, width)});
        out << "\r\n" << std::flush;
        return text;
      case Key::Type::Backspace:
        PopCharacter(text);
        break;
      case Key::Type::Rune:
        if (Printable(key->text)) text += key->text;
        break;
      case Key::Type::CtrlU:
        text.clear();
        break;
      default:
        break;
    }
    Rewind(out, 1);
    draw();
  }
}

}  // namespace term
