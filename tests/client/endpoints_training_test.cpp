// Training job, model, model store, storage credential and datastore
// endpoints against the fake control plane.

#include <gtest/gtest.h>

#include "tests/client/endpoints_harness.h"
#include "tests/fakes/control_plane.h"

namespace {

using namespace endpoints_test;

// Builds the same job on every call, so Encoded(Job()) in a table row matches the body that
// SubmitTrainingJob and DryRunTrainingJob send.
apitypes::TrainingJob Job() {
  apitypes::TrainingJob job;
  job.Name = "ft-1";
  job.BaseModel = "org/base";
  job.Workers = 2;
  return job;
}

// The name "ft 1" shows the path segment is percent-escaped, giving "ft%201". Cancelling a job is
// a DELETE on the job's path, sent once.
TEST(TrainingEndpointsTest, Requests) {
  const Call calls[] = {
      {"ListTrainingJobs", [](const Client& c) { return Sum(c.ListTrainingJobs(Bg()), Names<apitypes::TrainingJob>); },
       "GET", "/v1/training-jobs?limit=100", "", Attempts::Read, kTwo, "a,b"},
      {"GetTrainingJob", [](const Client& c) { return Sum(c.GetTrainingJob(Bg(), "ft 1"), name); }, "GET",
       "/v1/training-jobs/ft%201", "", Attempts::Read, kAnswer, "ans"},
      {"SubmitTrainingJob", [](const Client& c) { return Sum(c.SubmitTrainingJob(Bg(), Job()), name); }, "POST",
       "/v1/training-jobs", Encoded(Job()), Attempts::Create, kAnswer, "ans"},
      {"DryRunTrainingJob",
       [](const Client& c) {
         // The dry-run reply nests the job under "trainingJob"; the summary never reads its
         // rendered object.
         return Sum(c.DryRunTrainingJob(Bg(), Job()),
                    [](const apitypes::TrainingDryRunResult& r) { return r.TrainingJob.Name; });
       },
       "POST", "/v1/training-jobs?dryRun=true", Encoded(Job()), Attempts::Create,
       R"({"trainingJob":{"name":"ft-1"},"rendered":{"kind":"Job"}})", "ft-1"},
      {"CancelTrainingJob", [](const Client& c) { return Sum(c.CancelTrainingJob(Bg(), "ft-1")); }, "DELETE",
       "/v1/training-jobs/ft-1", "", Attempts::Once, "", "ok"},
  };
  RunCalls(calls);
}

apitypes::ModelImport Import() {
  apitypes::ModelImport import;
  import.Name = "m1";
  import.Source = "hf://org/repo@main";
  return import;
}

// Keeps a missing items field apart from an empty one: "{}" gives "absent", {"items":[]} gives
// "[]" and two named items give "[a,b]".
std::string Models(const wire::NullableList<apitypes::Model>& models) {
  return models.IsNull() ? "absent" : "[" + Names(models) + "]";
}

// Unlike the other lists, ListModels sends no limit and ignores nextCursor, so one reply is the
// whole result. Own models live under /v1/models/own. Import and register POST the same encoded
// record to different targets. SetModelRevision sends the revision even when it is empty.
// CopyModel is a POST sent once.
TEST(ModelEndpointsTest, Requests) {
  const Call calls[] = {
      {"ListModels is one GET of the catalog", [](const Client& c) { return Sum(c.ListModels(Bg()), Models); }, "GET",
       "/v1/models", "", Attempts::Read, R"({"items":[{"name":"a"},{"name":"b"}],"nextCursor":"ignored"})", "[a,b]"},
      {"ListModels without items", [](const Client& c) { return Sum(c.ListModels(Bg()), Models); }, "GET", "/v1/models",
       "", Attempts::Read, "{}", "absent"},
      {"ListModels of an empty catalog", [](const Client& c) { return Sum(c.ListModels(Bg()), Models); }, "GET",
       "/v1/models", "", Attempts::Read, R"({"items":[]})", "[]"},
      {"ListOwnModels keeps its scope in front",
       [](const Client& c) { return Sum(c.ListOwnModels(Bg()), Names<apitypes::RegisteredModel>); }, "GET",
       "/v1/models?scope=own&limit=100", "", Attempts::Read, kTwo, "a,b"},
      {"ImportModel", [](const Client& c) { return Sum(c.ImportModel(Bg(), Import()), name); }, "POST",
       "/v1/models/import", Encoded(Import()), Attempts::Create, kAnswer, "ans"},
      {"RegisterModel", [](const Client& c) { return Sum(c.RegisterModel(Bg(), Import()), name); }, "POST",
       "/v1/models", Encoded(Import()), Attempts::Create, kAnswer, "ans"},
      {"GetOwnModel", [](const Client& c) { return Sum(c.GetOwnModel(Bg(), "m1"), name); }, "GET", "/v1/models/own/m1",
       "", Attempts::Read, kAnswer, "ans"},
      {"SetModelRevision", [](const Client& c) { return Sum(c.SetModelRevision(Bg(), "m1", "abc123"), name); }, "PATCH",
       "/v1/models/own/m1", R"({"revision":"abc123"})", Attempts::Once, kAnswer, "ans"},
      {"SetModelRevision sends an empty revision",
       [](const Client& c) { return Sum(c.SetModelRevision(Bg(), "m1", ""), name); }, "PATCH", "/v1/models/own/m1",
       R"({"revision":""})", Attempts::Once, kAnswer, "ans"},
      {"DeleteOwnModel", [](const Client& c) { return Sum(c.DeleteOwnModel(Bg(), "m1")); }, "DELETE",
       "/v1/models/own/m1", "", Attempts::Once, "", "ok"},
      {"CopyModel is not a create",
       [](const Client& c) { return Sum(c.CopyModel(Bg(), "m1", {.Store = "s1", .Path = "models/m1"}), name); }, "POST",
       "/v1/models/own/m1/copy", R"({"store":"s1","path":"models/m1"})", Attempts::Once, kAnswer, "ans"},
  };
  RunCalls(calls);
}

// A failed catalog read yields only an error, whose message puts the server's "error" text before
// the status in parentheses: "who are you" with 401 gives "who are you (HTTP 401)".
TEST(ModelEndpointsTest, FailedCatalogGivesTheErrorAlone) {
  fakes::ControlPlane cp;
  cp.On("GET", "/v1/models").Reply(401, R"({"error":"who are you"})");
  const Client c = MakeClient(cp.URL());
  auto got = c.ListModels(Bg());
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "who are you (HTTP 401)");
}

// Stores and credentials follow the same list, create, get and delete pattern as the other tables.
// The datastore summary joins only endpoint and bucket, so the access and secret keys in its reply
// are never compared.
TEST(StoreEndpointsTest, Requests) {
  apitypes::ModelStore store;
  store.Name = "s1";
  store.Type = "s3";
  apitypes::StorageCredential credential;
  credential.Name = "cred-1";
  credential.Type = "s3";
  credential.AccessKeyID = "AK";
  const Call calls[] = {
      {"ListModelStores", [](const Client& c) { return Sum(c.ListModelStores(Bg()), Names<apitypes::ModelStore>); },
       "GET", "/v1/model-stores?limit=100", "", Attempts::Read, kTwo, "a,b"},
      {"CreateModelStore", [store](const Client& c) { return Sum(c.CreateModelStore(Bg(), store), name); }, "POST",
       "/v1/model-stores", Encoded(store), Attempts::Create, kAnswer, "ans"},
      {"GetModelStore", [](const Client& c) { return Sum(c.GetModelStore(Bg(), "s1"), name); }, "GET",
       "/v1/model-stores/s1", "", Attempts::Read, kAnswer, "ans"},
      {"DeleteModelStore", [](const Client& c) { return Sum(c.DeleteModelStore(Bg(), "s1")); }, "DELETE",
       "/v1/model-stores/s1", "", Attempts::Once, "", "ok"},
      {"ListCredentials",
       [](const Client& c) { return Sum(c.ListCredentials(Bg()), Names<apitypes::StorageCredential>); }, "GET",
       "/v1/credentials?limit=100", "", Attempts::Read, kTwo, "a,b"},
      {"CreateCredential", [credential](const Client& c) { return Sum(c.CreateCredential(Bg(), credential), name); },
       "POST", "/v1/credentials", Encoded(credential), Attempts::Create, kAnswer, "ans"},
      {"GetCredential", [](const Client& c) { return Sum(c.GetCredential(Bg(), "cred-1"), name); }, "GET",
       "/v1/credentials/cred-1", "", Attempts::Read, kAnswer, "ans"},
      {"DeleteCredential", [](const Client& c) { return Sum(c.DeleteCredential(Bg(), "cred-1")); }, "DELETE",
       "/v1/credentials/cred-1", "", Attempts::Once, "", "ok"},
      {"Datastore",
       [](const Client& c) {
         return Sum(c.Datastore(Bg()), [](const apitypes::DatastoreInfo& d) { return d.Endpoint + " " + d.Bucket; });
       },
       "GET", "/v1/datastore", "", Attempts::Read,
       R"({"endpoint":"https://s3.example","bucket":"t-1","accessKey":"a","secretKey":"s"})", "https://s3.example t-1"},
  };
  RunCalls(calls);
}

// Covers the training-job and own-model gets as well as the store and credential ones: each asked
// for a name the fake lacks must report 404.
TEST(StoreEndpointsTest, GetsReportMissingObjectsAs404) {
  ExpectNotFound([](const Client& c) {
    return std::vector<Summary>{Outcome(c.GetTrainingJob(Bg(), "x")), Outcome(c.GetOwnModel(Bg(), "x")),
                                Outcome(c.GetModelStore(Bg(), "x")), Outcome(c.GetCredential(Bg(), "x"))};
  });
}

}  // namespace
