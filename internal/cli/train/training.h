#pragma once
// Training jobs: submit (from a spec file, flags or both), list, show, logs,
// cancel, watch, artifact, and the follow loop that submit and watch share
// with its status cells and reports.

#include <memory>
#include <string>

#include "apitypes/training.h"
#include "client/client.h"
#include "core/context.h"
#include "core/error.h"
#include "internal/cli/frame/root.h"
#include "internal/cmdline/command.h"

namespace cli {

/// `train` (training, trainings): the tenant's training jobs.
std::unique_ptr<cmdline::Command> newTrainCommand(rootOptions& opts);

/// The status phase, "-" without a status or phase.
std::string trainPhase(const apitypes::TrainingJob& job);
/// "epoch N[/M][ loss L]"; "-" without a status or progress.
std::string trainProgress(const apitypes::TrainingJob& job);
/// "CATEGORY/REASON[ (exit N)][ on attempt N][ - sentence][\n  message]".
std::string formatTrainingFailure(const apitypes::TrainingFailure& failure);
/// Where the trained result went: the success line on standard output, the
/// warnings on standard error, and the kept-as-model line.
void printPublication(cmdline::Command& cmd, const apitypes::TrainingPublication& publication);

/// Polls the job every 15 s (through the run's clock) until it Succeeded or
/// Failed, printing a time-stamped status line whenever it changes, then the
/// report; "training job %q failed" for a failed run.
core::Status followTraining(const core::Context& ctx, cmdline::Command& cmd, const rootOptions& opts,
                            const ::client::Client& c, const std::string& name);

}  // namespace cli
