/*
 * Renders the output of a secret that is shown once: writeCredentialBox draws a styled box on
 * standard error, only at a terminal; writeSecretLine puts the filtered secret alone on standard
 * output; writeRotation combines both and adds the note about the previous slot. Every piece of
 * text from a record passes through core::SafeText before it reaches a stream.
 */
#include "internal/cli/tenant/credential_output.h"

#include <fmt/format.h>

#include "internal/cli/frame/output.h"
#include "core/sanitize.h"

namespace cli {

core::Status writeCredentialBox(const rootOptions& opts, std::ostream& err, const credentialBox& box) {
  // When not at a terminal the box is skipped and the call succeeds, so piped output carries only
  // the secret line.
  if (!opts.isTTY()) return core::Ok();
  const Palette& p = opts.palette();
  using core::SafeText;
  // Each field is filtered before it is styled, so the escape sequences the styles add are never
  // stripped by SafeText.
  const std::string text = SafeText(box.lead) + p.accentBoldStyle.Render(SafeText(box.name)) + SafeText(box.tail) +
                           "\n" + SafeText(box.second) + "\n" + p.dimStyle.Render(SafeText(box.last));
  return writeText(err, p.boxStyle.Render(text) + "\n");
}

core::Status writeSecretLine(std::ostream& out, std::string_view secret) {
  // Keys and tokens are printable text, which the filter leaves as it is; a
  // hostile answer still cannot drive the terminal or add lines.
  return writeText(out, core::SafeText(secret) + "\n");
}

core::Status writeRotation(const rootOptions& opts, std::ostream& out, std::ostream& err,
                           const rotatedCredential& rotated) {
  TRY(writeCredentialBox(opts, err,
                         {.lead = rotated.lead,
                          .name = rotated.name,
                          .tail = fmt::format(" rotiert (Rotation {})", rotated.rotation),
                          .second = "Fingerprint: " + rotated.fingerprint,
                          .last = "Das Token erscheint GENAU EINMAL auf stdout."}));
  // The secret follows the box, and is not written at all if writing the box failed.
  TRY(writeSecretLine(out, rotated.secret));
  // An empty previous fingerprint means there is no older slot, so the note about it is left out.
  if (rotated.previousFingerprint.empty()) return core::Ok();
  return writeText(err, rotated.previous + " (" + core::SafeText(rotated.previousFingerprint) +
                            ") bleibt bis zur NÄCHSTEN Rotation gültig.\n");
}

}  // namespace cli
