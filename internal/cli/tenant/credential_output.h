#pragma once
// How the key and control-token commands hand out a secret that is shown
// exactly once: the secret alone on standard output (so that it can be
// captured by itself), and everything meant for the person - the box at a
// terminal, the notes - on standard error. With -o json|yaml the record
// alone is printed and nothing else.

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

#include "core/error.h"
#include "internal/cli/frame/root.h"

namespace cli {

/// The three lines of the box around a new or rotated secret: `lead`, the
/// record's name in accentBoldStyle and `tail` form the first line; the last
/// line is dimmed.
struct credentialBox {
  std::string lead;  // "Key "
  std::string name;
  std::string tail;  // " angelegt für ana@example.com"
  std::string second;
  std::string last;
};

/// Writes the box to `err` when standard input and output are terminals.
core::Status writeCredentialBox(const rootOptions& opts, std::ostream& err, const credentialBox& box);

/// `secret` and a line break on `out`, flushed.
core::Status writeSecretLine(std::ostream& out, std::string_view secret);

/// A rotated key or control token as its rotation answer tells it.
struct rotatedCredential {
  std::string lead;      // the box's "Key " or "Control-Token "
  std::string previous;  // "Der bisherige Key": the note's subject
  std::string name;
  int64_t rotation = 0;
  std::string fingerprint;
  std::string secret;
  std::string previousFingerprint;
};

/// The text output of a rotation: the box on `err`, the new secret on `out`,
/// then on `err` which secret stays valid until the next rotation, if any.
core::Status writeRotation(const rootOptions& opts, std::ostream& out, std::ostream& err,
                           const rotatedCredential& rotated);

}  // namespace cli
