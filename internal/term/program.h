#pragma once
// A full-screen terminal program of the model, update and view kind.
//
// The model holds all state. The loop hands it one message at a time
// (keys, the terminal's size, whatever a command returned) through Update,
// which changes the model and answers with the next command; after the
// messages at hand, View gives the frame to draw. Commands run on tasks of
// the loop, off the loop, and each returns one message; timers, batches and
// quitting are commands too. Tasks run on threads the loop keeps between
// them; a task that cannot get one (the system refuses a thread) is
// answered with a message that carries the error, and the loop goes on.
// Only the rows of a frame that changed since the last one reach the
// terminal.
//
//   class counter final : public term::Model {
//     term::Cmd Init() override { return term::Timer(1s, [](core::Time t) { return term::Msg(t); }); }
//     term::Cmd Update(const term::Msg& msg) override {
//       if (auto* key = term::MsgAs<term::KeyMsg>(msg); key && key->Text() == "q") return term::Quit();
//       ...
//     }
//     term::Frame View() const override { return {text, /*altScreen=*/true}; }
//   };
//   TRY(term::RunProgram(ctx, model, {.inFd = 0, .outFd = 1}));
//
// The loop owns the terminal while it runs: raw mode on the input, the
// cursor hidden, the alternate screen while the frame asks for it. All of it
// is put back on every way out: a quit command, the end of `ctx`, an error,
// and a signal that ends the program, which the loop holds while it runs
// (process/signals.h) and then returns as the command's end by it
// (process::SignalEndError). Every command's task has ended when RunProgram
// returns.
//
// Thread-safety: Init, Update and View run on the caller's thread only; the
// model needs no lock. One program at a time per process.

#include <any>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "core/time.h"
#include "internal/term/keys.h"  // KeyMsg, the key messages

namespace term {

/// A message: any value; an empty one is dropped by the loop.
using Msg = std::any;

/// The message `msg` holds as a T, or null.
template <class T>
const T* MsgAs(const Msg& msg) {
  return std::any_cast<T>(&msg);
}

/// The terminal's size: sent once at start and after every resize.
struct WindowSizeMsg {
  int width = 0;
  int height = 0;
};

/// A task that could not be started, for a Run command without a message
/// of its own for that.
struct TaskRefusedMsg {
  core::Error error;
};

/// What a command does. Build one with Run, Batch, Timer or Quit; a
/// default one does nothing. The parts are open so that a model's tests
/// can look into what Update returned without running a loop.
struct Cmd {
  enum class Kind { None, Run, Batch, Timer, Quit };
  Kind kind = Kind::None;
  /// Run: the work, on a task of its own. The context ends when the
  /// program ends, so that nothing outlives it.
  std::function<Msg(const core::Context&)> run;
  /// Run: the task's message when no thread could be had for it (the
  /// system refused one); unset: a TaskRefusedMsg.
  std::function<Msg(const core::Error&)> refused;
  std::vector<Cmd> batch;  // Batch: commands started together
  std::chrono::milliseconds after{0};
  std::function<Msg(core::Time fired)> fire;  // Timer: the message, from the moment it fired

  explicit operator bool() const { return kind != Kind::None; }
};

/// Runs `work` off the loop; its message goes to Update. When the task
/// cannot get a thread, `work` never runs and Update gets `refused` of the
/// error instead (a TaskRefusedMsg when `refused` is unset).
Cmd Run(std::function<Msg(const core::Context&)> work, std::function<Msg(const core::Error&)> refused = nullptr);
/// All of `cmds` at once, in no order; the empty ones are dropped, so a
/// batch of one is that one, and of none is none.
Cmd Batch(std::vector<Cmd> cmds);
/// Once, `after` from now: the message `fire` builds from that moment.
Cmd Timer(std::chrono::milliseconds after, std::function<Msg(core::Time fired)> fire);
/// Ends the loop once the current frame is drawn.
Cmd Quit();

/// One frame: lines separated by line feeds, and whether it is drawn on the
/// alternate screen. A frame on the normal screen is drawn where the cursor
/// is and stays there when the program ends.
struct Frame {
  std::string text;
  bool altScreen = false;
};

class Model {
 public:
  virtual ~Model() = default;
  /// The first commands, started before the first message.
  virtual Cmd Init() = 0;
  virtual Cmd Update(const Msg& msg) = 0;
  virtual Frame View() const = 0;
};

struct ProgramOptions {
  int inFd = -1;   // keys come from here (raw mode when it is a terminal); -1: no keys
  int outFd = -1;  // frames go here; its size is the screen's
  /// The wall clock that timers report; unset: the system clock.
  std::function<core::Time()> now;
};

/// Runs `model` until a quit command or the end of `ctx`. Fails with the
/// context's error when `ctx` ended the loop, with process::SignalEndError
/// when a signal that ends the program did, and with a terminal error when
/// the terminal could not be set up.
core::Status RunProgram(const core::Context& ctx, Model& model, ProgramOptions options);

}  // namespace term
