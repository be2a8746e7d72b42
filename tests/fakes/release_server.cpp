/*
 * Serves a scripted release feed on a ControlPlane. The constructor routes three GET patterns to
 * Serve, which works under mu_: it answers from the override map first, else builds the version
 * JSON or the release list from the stored state, else returns the stored artifact bytes or 404.
 * AddArtifact stores bytes together with a list entry derived from them, and Edit, SetVersion and
 * Override change what later answers read.
 */
#include "tests/fakes/release_server.h"

#include "core/digest.h"
#include "wire/json.h"

namespace fakes {

std::string Sha256Hex(std::string_view bytes) { return core::HexLower(core::Sha256(bytes)); }

ReleaseServer::ReleaseServer(std::string version, std::string apiVersion)
    : version_(std::move(version)), apiVersion_(std::move(apiVersion)) {
  for (const char* pattern : {"/v1/version", "/download/", "/artifacts/*"}) {
    plane_.On("GET", pattern).Handle([this](const Request& r) { return Serve(r); });
  }
}

apitypes::CLIArtifact ReleaseServer::AddArtifact(std::string name, std::string os, std::string arch,
                                                 std::string bytes) {
  // The entry is built before the lock is taken, because URL() reads the plane and not mu_; the 9
  // bytes "new build", for example, give Size 9 and the hex SHA-256 of those bytes.
  apitypes::CLIArtifact artifact{
      .Name = name,
      .OS = std::move(os),
      .Arch = std::move(arch),
      .Size = static_cast<int64_t>(bytes.size()),
      .SHA256 = Sha256Hex(bytes),
      .URL = URL() + "/artifacts/" + name,
  };
  std::lock_guard lock(mu_);
  files_["/artifacts/" + name] = std::move(bytes);
  release_.Artifacts.push_back(artifact);
  return artifact;
}

void ReleaseServer::Edit(const std::function<void(apitypes::CLIRelease&)>& change) {
  std::lock_guard lock(mu_);
  change(release_);
}

void ReleaseServer::SetVersion(std::string version) {
  std::lock_guard lock(mu_);
  version_ = std::move(version);
}

void ReleaseServer::Override(std::string path, Answer answer) {
  std::lock_guard lock(mu_);
  overrides_[std::move(path)] = std::move(answer);
}

Answer ReleaseServer::Serve(const Request& r) {
  std::lock_guard lock(mu_);
  // An override is returned whole, so it carries no X-Halvon-Version header unless the test put
  // one in it.
  if (auto it = overrides_.find(r.path); it != overrides_.end()) return it->second;
  Answer answer;
  answer.headers.emplace_back("X-Halvon-Version", version_);
  if (r.path == "/v1/version") {
    apitypes::VersionInfo info{.Version = version_, .APIVersion = apiVersion_};
    answer.body = wire::ToJSON(info).value_or("{}");
    return answer;
  }
  if (r.path == "/download/") {
    // Works on a copy, so the version stamped here follows SetVersion without overwriting what
    // Edit left in the stored list.
    apitypes::CLIRelease release = release_;
    release.Version = version_;
    answer.body = wire::ToJSON(release).value_or("{}");
    return answer;
  }
  auto file = files_.find(r.path);
  if (file == files_.end()) {
    answer.status = 404;
    answer.body = R"({"error":"no such file"})";
    return answer;
  }
  answer.headers.emplace_back("Content-Type", "application/octet-stream");
  answer.body = file->second;
  return answer;
}

}  // namespace fakes
