// Training jobs. Their log streams live elsewhere.

#include "client/client.h"
#include "client/paging.h"
#include "client/segment.h"

namespace client {
namespace {

constexpr std::string_view kTrainingJobs = "/v1/training-jobs";

core::Result<std::string> trainingJobPath(std::string_view name) {
  return std::string(kTrainingJobs) + "/" + TRY(pathSegment("training job name", name));
}

}  // namespace

core::Result<std::vector<apitypes::TrainingJob>> Client::ListTrainingJobs(const core::Context& ctx) const {
  return listAll<apitypes::TrainingJob>(ctx, *this, kTrainingJobs);
}

core::Result<apitypes::TrainingJob> Client::GetTrainingJob(const core::Context& ctx, std::string_view name) const {
  const std::string path = TRY(trainingJobPath(name));
  apitypes::TrainingJob job;
  TRY(Do(ctx, "GET", path, nullptr, &job));
  return job;
}

core::Result<apitypes::TrainingJob> Client::SubmitTrainingJob(const core::Context& ctx,
                                                              const apitypes::TrainingJob& job) const {
  apitypes::TrainingJob submitted;
  TRY(Do(ctx, "POST", kTrainingJobs, &job, &submitted));
  return submitted;
}

core::Result<apitypes::TrainingDryRunResult> Client::DryRunTrainingJob(const core::Context& ctx,
                                                                       const apitypes::TrainingJob& job) const {
  apitypes::TrainingDryRunResult result;
  TRY(Do(ctx, "POST", std::string(kTrainingJobs) + "?dryRun=true", &job, &result));
  return result;
}

core::Status Client::CancelTrainingJob(const core::Context& ctx, std::string_view name) const {
  const std::string path = TRY(trainingJobPath(name));
  return Do(ctx, "DELETE", path, nullptr, nullptr);
}

}  // namespace client
