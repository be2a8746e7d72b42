// Training jobs. Their log streams live elsewhere.

#include "client/client.h"
#include "client/paging.h"
#include "client/segment.h"

namespace client {
namespace {

// Job names are escaped or refused under this collection, reported as an invalid "training job
// name".
constexpr Collection kTrainingJobs{.path = "/v1/training-jobs", .kind = "training job name"};

}  // namespace

core::Result<std::vector<apitypes::TrainingJob>> Client::ListTrainingJobs(const core::Context& ctx) const {
  return listAll<apitypes::TrainingJob>(ctx, *this, kTrainingJobs.path);
}

core::Result<apitypes::TrainingJob> Client::GetTrainingJob(const core::Context& ctx, std::string_view name) const {
  return GetItem<apitypes::TrainingJob>(ctx, kTrainingJobs, name);
}

core::Result<apitypes::TrainingJob> Client::SubmitTrainingJob(const core::Context& ctx,
                                                              const apitypes::TrainingJob& job) const {
  // A submit is a POST of the job to the collection path. The reply is decoded as a TrainingJob.
  return DoAs<apitypes::TrainingJob>(ctx, "POST", kTrainingJobs.path, &job);
}

core::Result<apitypes::TrainingDryRunResult> Client::DryRunTrainingJob(const core::Context& ctx,
                                                                       const apitypes::TrainingJob& job) const {
  // The dry run posts the same job to "/v1/training-jobs?dryRun=true". Unlike the reservation dry
  // run, it decodes a TrainingDryRunResult rather than a job.
  return DoAs<apitypes::TrainingDryRunResult>(ctx, "POST", kTrainingJobs.DryRun(), &job);
}

core::Status Client::CancelTrainingJob(const core::Context& ctx, std::string_view name) const {
  // Cancelling is a DELETE of the job's item path. The name is checked first, as in
  // GetTrainingJob.
  return DeleteItem(ctx, kTrainingJobs, name);
}

}  // namespace client
