#pragma once
// The serving block of a placement: which engine container runs, how it is
// probed, exposed and routed. The training container reuses EnvVar.
//
// Members whose name is also a record type spell the type with its
// namespace, so that the member does not change what the name means inside
// the struct.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wire/types.h"

namespace apitypes {

/// One plain environment variable (visible in the placement: no secrets).
struct EnvVar {
  std::string Name;
  std::string Value;
};
WIRE_RECORD(EnvVar);

/// The engine's OpenAI-compatible port.
struct Endpoint {
  int32_t Port = 0;
};
WIRE_RECORD(Endpoint);

/// An HTTP port published behind a password gate. Its JSON reader is strict:
/// unknown keys fail, and the retired key `kind` is accepted only as "http"
/// or empty and never written back.
struct Expose {
  int32_t Port = 0;
  std::string AuthSecretRef;
};
WIRE_RECORD(Expose);

/// Persistent volume of a placement without a model.
struct Workspace {
  std::string Size;
  std::string MountPath;  // empty means /workspace
};
WIRE_RECORD(Workspace);

struct LivenessCheck {
  bool Disabled = false;
  std::optional<int32_t> FailureThreshold;
};
WIRE_RECORD(LivenessCheck);

struct ReadinessCheck {
  std::optional<int32_t> FailureThreshold;
};
WIRE_RECORD(ReadinessCheck);

struct HealthCheck {
  std::string Path;
  int32_t TimeoutSeconds = 0;
  std::optional<LivenessCheck> Liveness;
  std::optional<ReadinessCheck> Readiness;
};
WIRE_RECORD(HealthCheck);

/// The engine's Prometheus endpoint.
struct MetricsEndpoint {
  int32_t Port = 0;   // 0 means the endpoint port
  std::string Path;   // empty means /metrics
};
WIRE_RECORD(MetricsEndpoint);

struct Routing {
  std::string Telemetry;
  std::optional<int32_t> MaxConcurrency;
  std::optional<int32_t> RequestTimeoutSeconds;
};
WIRE_RECORD(Routing);

struct AdapterSupport {
  std::string Protocol;
};
WIRE_RECORD(AdapterSupport);

struct Serving {
  std::string Image;  // always written, even when empty
  std::string ImageTag;
  std::string ImagePolicy;
  std::vector<std::string> Command;
  std::vector<std::string> Args;
  std::vector<EnvVar> Env;
  std::vector<std::string> SecretRefs;
  std::optional<apitypes::Endpoint> Endpoint;
  wire::HeapOptional<apitypes::Expose> Expose;
  wire::HeapOptional<apitypes::Workspace> Workspace;
  std::optional<HealthCheck> Health;
  std::string Spread;
  std::string ModelMountPath;
  wire::HeapOptional<MetricsEndpoint> Metrics;
  std::optional<apitypes::Routing> Routing;
  wire::HeapOptional<AdapterSupport> Adapters;
};
WIRE_RECORD(Serving);

// ---- Image references (serving_validate.cpp) -------------------------------

/// `reference` without its digest and tag; a registry port before the first
/// "/" is kept, a reference with neither comes back unchanged.
std::string ImageRepository(std::string_view reference);

/// True when `reference` ends in "@sha256:" and exactly 64 lower-case hex
/// digits.
bool ImageIsDigestPinned(std::string_view reference);

}  // namespace apitypes
