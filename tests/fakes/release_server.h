#pragma once
// A control plane that hands out builds of this program, for the tests of
// `update`: GET /v1/version, the release list at GET /download/ and the
// artifact files at GET /artifacts/NAME, every answer with the server's
// version header.
//
//   fakes::ReleaseServer rs("v0.59.0");
//   rs.AddArtifact("halvon-ai-linux-amd64", "linux", "amd64", "new build");
//   rs.Edit([](apitypes::CLIRelease& r) { r.Artifacts[0].SHA256.clear(); });
//   ... halvon-ai update --server rs.URL() ...
//   EXPECT_EQ(rs.Downloads("halvon-ai-linux-amd64"), 1u);
//
// The release list names each artifact with the size and SHA-256 of the
// bytes it serves and its URL on this server, unless a test edits them.
// A test may put another answer in place of any of them (a status, a cut
// body) with Override.
//
// Thread-safety: every method may be called from any thread.

#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "apitypes/platform.h"
#include "tests/fakes/control_plane.h"

namespace fakes {

class ReleaseServer {
 public:
  explicit ReleaseServer(std::string version = "v0.59.0", std::string apiVersion = "v1");

  std::string URL() const { return plane_.URL(); }
  ControlPlane& plane() { return plane_; }

  /// Adds a file served at /artifacts/NAME and its entry in the release
  /// list; returns that entry as first listed.
  apitypes::CLIArtifact AddArtifact(std::string name, std::string os, std::string arch, std::string bytes);
  /// Changes the release list under the server's lock.
  void Edit(const std::function<void(apitypes::CLIRelease&)>& change);
  /// The version /v1/version, the header and the release list report.
  void SetVersion(std::string version);
  /// Answers GET `path` ("/v1/version", "/download/", "/artifacts/NAME")
  /// with `answer` from now on.
  void Override(std::string path, Answer answer);

  /// How often the release list and a file were asked for.
  size_t ListRequests() const { return plane_.Count("GET", "/download/"); }
  size_t Downloads(const std::string& name) const { return plane_.Count("GET", "/artifacts/" + name); }

 private:
  Answer Serve(const Request& r);

  mutable std::mutex mu_;
  std::string version_;
  std::string apiVersion_;
  apitypes::CLIRelease release_;
  std::map<std::string, std::string> files_;  // path -> bytes
  std::map<std::string, Answer> overrides_;   // path -> answer
  ControlPlane plane_;
};

/// The lower-case hex SHA-256 of `bytes`.
std::string Sha256Hex(std::string_view bytes);

}  // namespace fakes
