// Training jobs. Their log streams live elsewhere.

#include "client/client.h"
#include "client/paging.h"
#include "client/segment.h"

namespace client {
namespace {

constexpr std::string_view kTrainingJobs = "/v1/training-jobs";

core::Result<std::string> trainingJobPath(std::string_view name) {
  return itemPath(kTrainingJobs, "training job name", name);
}

}  // namespace

core::Result<std::vector<apitypes::TrainingJob>> Client::ListTrainingJobs(const core::Context& ctx) const {
  return listAll<apitypes::TrainingJob>(ctx, *this, kTrainingJobs);
}

core::Result<apitypes::TrainingJob> Client::GetTrainingJob(const core::Context& ctx, std::string_view name) const {
  const std::string path = TRY(trainingJobPath(name));
  return DoAs<apitypes::TrainingJob>(ctx, "GET", path);
}

core::Result<apitypes::TrainingJob> Client::SubmitTrainingJob(const core::Context& ctx,
                                                              const apitypes::TrainingJob& job) const {
  return DoAs<apitypes::TrainingJob>(ctx, "POST", kTrainingJobs, &job);
}

core::Result<apitypes::TrainingDryRunResult> Client::DryRunTrainingJob(const core::Context& ctx,
                                                                       const apitypes::TrainingJob& job) const {
  return DoAs<apitypes::TrainingDryRunResult>(ctx, "POST", std::string(kTrainingJobs) + "?dryRun=true", &job);
}

core::Status Client::CancelTrainingJob(const core::Context& ctx, std::string_view name) const {
  const std::string path = TRY(trainingJobPath(name));
  return Do(ctx, "DELETE", path, nullptr, nullptr);
}

}  // namespace client
