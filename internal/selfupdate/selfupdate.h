#pragma once
// Replacing the running executable with a build from the release list:
// which artifact fits this platform, where the running executable lies, and
// the download beside it, checked by size and SHA-256 and renamed into
// place. Knows nothing of the API client; the caller fetches the release
// list and hands in the HTTP transport.
//
// The executable NAME on disk goes through: NAME -> NAME.old plus the
// temporary download -> NAME (new) plus NAME.old -> (next update) NAME. A
// failed download or check leaves NAME untouched and removes the temporary
// file; a failed last rename puts the old executable back under NAME. The
// running process keeps its old code; the new build runs from the next
// start.
//
// Thread-safety: none needed; two updates of one executable at once are not
// coordinated, each uses a temporary file of its own.

#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>

#include "apitypes/platform.h"
#include "core/context.h"
#include "core/duration.h"
#include "core/error.h"

namespace client {
class HttpTransport;  // client/http.h
}

namespace selfupdate {

/// "no matching artifact": both failures of Pick wrap it.
extern const core::Error ErrNoMatchingArtifact;

/// The first artifact whose os and arch equal `os` and `arch` exactly.
/// Fails with "no matching artifact for OS/ARCH (available: a/b, c/d)", or
/// "no matching artifact: this control plane bundles no CLI binaries" for an
/// empty list.
core::Result<apitypes::CLIArtifact> Pick(const apitypes::CLIRelease& release, std::string_view os,
                                         std::string_view arch);

/// The names of this build's operating system and architecture as release
/// lists spell them ("linux", "darwin", "windows"; "amd64", "arm64").
std::string_view HostOS();
std::string_view HostArch();

/// Pick for this build's platform.
core::Result<apitypes::CLIArtifact> PickHost(const apitypes::CLIRelease& release);

/// The running executable's path with symbolic links resolved (the
/// unresolved path when resolving fails). Fails with "locating the running
/// binary: <reason>".
core::Result<std::string> ExecutablePath();

/// The HTTP side of a download: the transport and the time the whole
/// download may take.
struct HttpClient {
  std::shared_ptr<const client::HttpTransport> transport;
  core::Duration timeLimit = std::chrono::minutes(10);
};

/// Downloads `artifact` beside the executable at `path` (a temporary file
/// ".halvon-ai-update-XXXXXX" of mode 0600 in its directory), streaming it
/// into the file and a SHA-256 digest at once, checks size (when 1 or more)
/// and digest (hex, without regard to case), gives it the executable's
/// permission bits with owner execute added and without setuid or setgid
/// (0755 when the executable cannot be examined), and renames it into place
/// with `replace`. Refuses an artifact without URL, with a URL that is not
/// absolute http or https, or without a published digest before anything is
/// written. The download stops at the first byte past the artifact's size,
/// with "NAME: got N bytes, expected SIZE" for the N bytes received by then
/// (with "NAME: got more than 1073741824 bytes, expected an unknown size"
/// past 1 GiB when the size is 0 or negative, so unknown). `progress` (may be null) gets "downloading URL" and "checksum ok
/// (first 16 hex digits)". No temporary file is left behind on any path.
core::Status Apply(const core::Context& ctx, const HttpClient& http, const std::string& path, std::ostream* progress,
                   const apitypes::CLIArtifact& artifact);

/// Moves `path` aside to `path`.old (removing an older one first) and
/// renames `newPath` to `path`; when that last rename fails, moves the old
/// executable back. Fails with "cannot move the running binary aside: ..."
/// (nothing changed) or "cannot install the new binary: ..."; when moving
/// the old executable back fails too, the message says that it is at
/// `path`.old and how to move it back.
core::Status replace(const std::string& newPath, const std::string& path);

namespace testing {
/// Makes the next `count` renames of `replace` fail with the errno
/// `number`, after `after` more succeed; FailRenames(0, 0) ends it.
void FailRenames(int count, int number, int after = 0);
}  // namespace testing

/// Removes `path`.old and the temporary downloads (".halvon-ai-update-"
/// and six characters, regular files) that an update which was killed left
/// beside it, ignoring every error; nothing for an empty path.
void CleanupOld(const std::string& path);

}  // namespace selfupdate
