#pragma once
// The hosted add-ons that ride on placements: LoRA adapters and hosted
// agents.

#include <cstdint>
#include <optional>
#include <string>

#include "apitypes/page.h"
#include "apitypes/training.h"  // TrainingArtifact
#include "core/time.h"
#include "wire/types.h"
#include "wire/value.h"

namespace apitypes {

/// Adapter source: an uploaded artifact.
struct AdapterS3 {
  std::string Bucket;
  std::string Key;
  std::string Endpoint;
  std::string SHA256;  // hex digest of the artifact; required for this source
};
WIRE_RECORD(AdapterS3);

/// Adapter source: an adapter in one of the tenant's stores.
struct AdapterStore {
  std::string Store;
  std::string Path;
  std::string Revision;  // branch, tag or commit
};
WIRE_RECORD(AdapterStore);

struct AdapterStatus {
  std::string Phase;  // Validating, Converting, AwaitingDeploy, CanaryGate, Live
  std::string Revision;
  std::string Alias;  // the model name callers reach the adapter under
  std::string Message;
  std::optional<TrainingArtifact> Artifact;
  std::string SourceModel;
  std::string PEFTType;
  std::string BaseModel;
  int32_t Rank = 0;
};
WIRE_RECORD(AdapterStatus);

/// A LoRA adapter hosted on a placement; its source is one of
/// `TrainingJobRef`, `S3`, `Model` and `Store`.
struct Adapter {
  std::string Name;
  std::string TrainingJobRef;
  std::optional<AdapterS3> S3;
  std::string Model;
  std::optional<AdapterStore> Store;
  std::string PlacementRef;  // always written
  std::string Scale;
  std::optional<bool> Canary;  // false disables the gate; absent: platform default
  std::optional<AdapterStatus> Status;
  std::optional<core::Time> CreatedAt;
};
WIRE_RECORD(Adapter);

using AdapterList = Page<Adapter>;

struct AdapterDryRunResult {
  apitypes::Adapter Adapter;
  wire::Value Rendered;
};
WIRE_RECORD(AdapterDryRunResult);

struct AgentStatus {
  std::string Phase;
  std::string Message;
};
WIRE_RECORD(AgentStatus);

/// A hosted agent in the tenant's workspace, calling through the workspace
/// gateway with a key scoped to exactly its model.
struct Agent {
  std::string Name;
  std::string Model;      // the workspace-gateway model alias
  std::string Approvals;  // off when empty
  std::string Memory;     // long-term memory provider
  std::string EndpointModel;
  std::optional<AgentStatus> Status;
  std::optional<core::Time> CreatedAt;
};
WIRE_RECORD(Agent);

using AgentList = Page<Agent>;

struct AgentDryRunResult {
  apitypes::Agent Agent;
  wire::Value Rendered;
};
WIRE_RECORD(AgentDryRunResult);

}  // namespace apitypes
