// The data commands in-process, against a fake control plane that hands
// out the credentials of a fake S3.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "internal/cli/data/data.h"
#include "tests/cli/harness.h"
#include "tests/fakes/control_plane.h"
#include "tests/fakes/s3.h"

namespace {

using cli_test::Harness;
using cli_test::TempDir;

// Fixture that points the CLI at a fake control plane with a token. PATH holds only an empty
// directory, so no rclone is found, and the datastore lookup answers with credentials for the fake
// S3. Tests may swap the server variable for another fake or put a stub rclone on PATH.
class DataTest : public ::testing::Test {
 protected:
  DataTest() {
    h.env["HALVON_SERVER"] = cp.URL();
    h.env["HALVON_TOKEN"] = "T";
    h.env["PATH"] = empty.path();  // no rclone unless a test puts one there
    ServeDatastore(s3.URL());
  }

  // Registers the datastore answer for the given endpoint; bucket, region and the key pair are
  // fixed values the fake S3 accepts.
  void ServeDatastore(const std::string& endpoint) {
    cp.On("GET", "/v1/datastore")
        .Reply(200, R"({"endpoint":")" + endpoint +
                        R"(","bucket":"data","region":"us-east-1","accessKey":"AKIDFAKE","secretKey":"fake-secret"})");
  }

  void Write(const std::string& relative, const std::string& content) { local.Write(relative, content); }

  fakes::S3 s3;
  fakes::ControlPlane cp;
  // local is the directory that sync reads from; empty only serves as a PATH with nothing in it.
  TempDir local;
  TempDir empty;
  Harness h;
};

TEST_F(DataTest, LsListsTheWholeBucketOrAPrefixInListingOrder) {
  s3.Put("a/small", std::string(52428, 'x'));  // just below 0.05 MiB
  // 3 << 20 bytes is exactly 3 MiB, so it prints as 3.0 MiB; keys are listed in listing order, so
  // a/deep/large comes before a/small.
  s3.Put("a/deep/large", std::string(3 << 20, 'y'));
  s3.Put("b", "z");
  // No argument, a bare slash and -o json all give the same table. The slash means the whole
  // bucket, and the output flag does not turn ls into JSON.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"data", "ls"},
                                               std::vector<std::string>{"data", "ls", "/"},
                                               std::vector<std::string>{"data", "ls", "-o", "json"}}) {
    auto r = h.RunPlain(args);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "KEY           SIZE\na/deep/large  3.0 MiB\na/small       0.0 MiB\nb             0.0 MiB\n");
  }
  // The leading slash is dropped from the prefix, and the prefix reaches S3 URL-encoded as a query
  // parameter.
  auto r = h.RunPlain({"data", "ls", "/a/"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "KEY           SIZE\na/deep/large  3.0 MiB\na/small       0.0 MiB\n");
  EXPECT_NE(s3.Requests().back().target.find("prefix=a%2F"), std::string::npos);
  // Every request was signed with the handed-out credentials in a way the fake S3 verifies.
  EXPECT_EQ(s3.SignatureFailures(), 0u);
}

TEST_F(DataTest, RmAsksFirstAndTakesAMissingKeyAsDeleted) {
  s3.Put("k k", "v");
  // Without --yes the command fails with exit 1 and contacts neither the control plane nor S3.
  auto refused = h.RunPlain({"data", "rm", "k k"});
  EXPECT_EQ(refused.code, 1);
  EXPECT_EQ(refused.err, "Error: delete \"k k\" from the datastore - re-run with --yes\n");
  EXPECT_EQ(cp.Count(), 0u);
  EXPECT_EQ(s3.Count(), 0u);

  auto r = h.RunPlain({"data", "rm", "k k", "--yes"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "deleted k k\n");
  EXPECT_FALSE(s3.Get("k k").has_value());
  // The space in the key is percent-encoded, and the bucket is the first path segment.
  EXPECT_EQ(s3.Requests().back().target, "/data/k%20k");

  // Deleting a key that does not exist still reports success.
  r = h.RunPlain({"data", "rm", "never-was", "--yes"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "deleted never-was\n");

  // With no key at all, the error points to data ls.
  r = h.RunPlain({"data", "rm"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("the names are in: halvon-ai data ls"), std::string::npos) << r.err;
}

// An empty key, or one of slashes alone, would address the bucket itself
// (DELETE /data removes the bucket); a dot segment may be resolved into
// another path. Such a key is refused before the question and before any
// request, to the control plane or to the datastore.
TEST_F(DataTest, RmRefusesAKeyThatNamesNoObjectBeforeAnyRequest) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "key \"\" names no object: an empty key addresses the bucket itself"},
      {"/", "key \"/\" names no object: a key of slashes alone addresses the bucket itself"},
      {"//", "key \"//\" names no object: a key of slashes alone addresses the bucket itself"},
      {"../other", "key \"../other\" holds a \".\" or \"..\" segment, which the server may resolve to another path"},
  };
  s3.Put("k", "v");
  for (const auto& [key, want] : cases) {
    for (bool yes : {true, false}) {
      SCOPED_TRACE(key + (yes ? " --yes" : ""));
      std::vector<std::string> args{"data", "rm", key};
      if (yes) args.push_back("--yes");
      auto r = h.RunPlain(args);
      EXPECT_EQ(r.code, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "Error: " + want + "\n");
    }
  }
  EXPECT_EQ(cp.Count(), 0u);
  EXPECT_EQ(s3.Count(), 0u);

  // A valid key afterwards gives exactly one S3 request, so the refused runs above left no request
  // behind.
  auto r = h.RunPlain({"data", "rm", "k", "--yes"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "deleted k\n");
  const auto requests = s3.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method + " " + requests[0].target, "DELETE /data/k");
  EXPECT_FALSE(s3.Get("k").has_value());
}

// The remote prefix of a sync, for rclone as for the built-in engine.
TEST_F(DataTest, SyncRefusesAPrefixWithADotSegmentBeforeAnyRequest) {
  // With --native, the built-in engine's own check refuses the prefix.
  Write("f", "x");
  auto r = h.RunPlain({"data", "sync", local.path(), "../other", "--native"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err,
            "Error: prefix \"../other\" holds a \".\" or \"..\" segment, which the server may resolve to another "
            "path\n");
  TempDir bin;
  // A stub rclone that leaves a marker file next to itself if it is ever started.
  bin.Write("rclone", "#!/bin/sh\ntouch \"$0.ran\"\n", true);
  h.env["PATH"] = bin.path();
  // The outer slashes are trimmed before the check, as the quoted prefix in the error shows, and
  // the dot segment is still refused.
  r = h.RunPlain({"data", "sync", local.path(), "/a/./b/"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err,
            "Error: prefix \"a/./b\" holds a \".\" or \"..\" segment, which the server may resolve to another path\n");
  // The marker never appears, so rclone was not started.
  EXPECT_FALSE(std::filesystem::exists(bin.Path("rclone.ran")));
  EXPECT_EQ(cp.Count(), 0u);
  EXPECT_EQ(s3.Count(), 0u);
}

TEST_F(DataTest, EnvPrintsExportsThatAShellCannotRunAnythingFrom) {
  fakes::ControlPlane hostile;
  h.env["HALVON_SERVER"] = hostile.URL();
  // A control plane whose answer puts command substitution, quotes, backticks and backslashes into
  // the bucket and keys.
  hostile.On("GET", "/v1/datastore")
      .Reply(200, R"j({"endpoint":"https://s3.example.com","bucket":"b$(touch x)","region":"",)j"
                  R"j("accessKey":"AK'ID","secretKey":"se\"cr`et`\\n"})j");
  // -o yaml has no effect: env always prints export lines.
  auto r = h.RunPlain({"data", "env", "-o", "yaml"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "export AWS_ACCESS_KEY_ID=\"AK'ID\"\n"
            "export AWS_SECRET_ACCESS_KEY=\"se\\\"cr\\`et\\`\\\\n\"\n"
            "export AWS_ENDPOINT_URL=\"https://s3.example.com\"\n"
            "export AWS_S3_FORCE_PATH_STYLE=true\n"
            "export HALVON_DATASTORE_BUCKET=\"b\\$(touch x)\"\n"
            "export RCLONE_CONFIG_HALVON_TYPE=\"s3\"\n"
            "export RCLONE_CONFIG_HALVON_PROVIDER=\"Ceph\"\n"
            "export RCLONE_CONFIG_HALVON_ACCESS_KEY_ID=\"AK'ID\"\n"
            "export RCLONE_CONFIG_HALVON_SECRET_ACCESS_KEY=\"se\\\"cr\\`et\\`\\\\n\"\n"
            "export RCLONE_CONFIG_HALVON_ENDPOINT=\"https://s3.example.com\"\n"
            "export RCLONE_CONFIG_HALVON_REGION=\"\"\n"
            "export RCLONE_CONFIG_HALVON_FORCE_PATH_STYLE=\"true\"\n");
  // The notice goes to stderr, so evaluating stdout never sees it.
  EXPECT_EQ(r.err,
            "Hinweis: Credentials sind jetzt in deiner Shell sichtbar; Rotation nach Leak über die halvon-Backend-UI.\n");
}

// Every value of the answer holds control characters and shell syntax: the
// exports hold no control byte, and a shell that evaluates them runs nothing
// and gets the printable values back as they were sent.
TEST_F(DataTest, EnvUnderEvalRunsNothingAndPrintsNoControlByte) {
  TempDir work;
  const std::string marker = work.path() + "/ran";
  // The text is built with JSON escapes, so the decoded values hold real control bytes, including
  // a C1 byte, alongside command substitutions and quotes.
  const std::string hostileText = "\\u001b]0;owned\\u0007$(touch " + marker + ")`touch " + marker + "`\\n;touch " +
                                  marker + "\\r\\u0000\\u009b'\\\"\\\\";
  fakes::ControlPlane hostile;
  h.env["HALVON_SERVER"] = hostile.URL();
  hostile.On("GET", "/v1/datastore")
      .Reply(200, R"({"endpoint":")" + hostileText + R"(","bucket":")" + hostileText + R"(","region":")" +
                      hostileText + R"(","accessKey":")" + hostileText + R"(","secretKey":")" + hostileText + R"("})");
  auto r = h.RunPlain({"data", "env"});
  ASSERT_EQ(r.code, 0) << r.err;
  int lines = 0;
  // Apart from line ends, every byte must be 0x20 or above and not DEL.
  for (unsigned char c : r.out) {
    if (c == '\n') {
      ++lines;
      continue;
    }
    EXPECT_TRUE(c >= 0x20 && c != 0x7f) << "control byte " << int(c) << " in\n" << r.out;
  }
  // Twelve lines, one per export, so no newline inside a value split a line.
  EXPECT_EQ(lines, 12);
  EXPECT_EQ(r.out.find("\xc2\x9b"), std::string::npos);  // C1 CSI as UTF-8

  const std::string script = work.path() + "/exports";
  std::ofstream(script) << r.out;
  const std::string dump = work.path() + "/values";
  // sh evaluates the exports and prints three of the variables, one per line, into the dump file.
  const std::string command = "sh -c 'eval \"$(cat \"$1\")\" && printf \"%s\\n\" \"$AWS_SECRET_ACCESS_KEY\" "
                              "\"$RCLONE_CONFIG_HALVON_REGION\" \"$HALVON_DATASTORE_BUCKET\"' sh " +
                              script + " > " + dump;
  ASSERT_EQ(std::system(command.c_str()), 0);
  // The marker would only exist if a substitution or backtick had run.
  EXPECT_FALSE(std::filesystem::exists(marker));
  std::ifstream in(dump);
  const std::string values((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Control characters come back as the printable escapes the CLI wrote in their place. The quotes
  // and the backslash come back as they were sent.
  const std::string want = "\\x1b]0;owned\\a$(touch " + marker + ")`touch " + marker + "`\\n;touch " + marker +
                           "\\r\\x00\\u009b'\"\\";
  // Secret key, region and bucket all carried the same text, so each line must equal it.
  EXPECT_EQ(values, want + "\n" + want + "\n" + want + "\n");
}

TEST(ShellWordTest, DoubleQuotesWithExpansionsAndControlCharactersEscaped) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain-value_1.2/3:4", "\"plain-value_1.2/3:4\""},
      {"", "\"\""},
      {"it's", "\"it's\""},
      {"ä €", "\"ä €\""},
      {"$HOME", "\"\\$HOME\""},
      {"`id`", "\"\\`id\\`\""},
      {"a\\b", "\"a\\\\b\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"line\nbreak", "\"line\\nbreak\""},
      {"\x1b]0;t\a", "\"\\x1b]0;t\\a\""},
      {"it's $x", "\"it's \\$x\""},
      {"\xff", "\"\\xff\""},
  };
  for (const auto& [value, want] : cases) EXPECT_EQ(cli::shellWord(value), want) << value;
}

TEST_F(DataTest, NativeSyncReportsEachFileAndSumsUp) {
  // 1 << 20 bytes plus three more print as 1.0 MiB uploaded.
  Write("a.txt", std::string(1 << 20, 'a'));
  Write("sub/b.txt", "bee");
  // ds/old exists only remotely, so --delete removes it and counts it as deleted.
  s3.Put("ds/old", "gone locally");
  // A single worker keeps the upload lines in a fixed order, so stderr can be compared exactly.
  auto r = h.RunPlain({"data", "sync", local.path(), "/ds/", "--delete", "--workers", "1"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "synced: 2 hochgeladen (1.0 MiB), 0 unverändert, 1 gelöscht\n");
  // With no rclone on PATH, sync falls back to the built-in engine and says so. Progress lines go
  // to stderr and the summary to stdout.
  EXPECT_EQ(r.err,
            "rclone not found - using the built-in engine\n"
            "upload  ds/a.txt\n"
            "upload  ds/sub/b.txt\n"
            "delete  ds/old\n");

  // A prefix without slashes addresses the same place as /ds/. Files already there unchanged are
  // skipped, not uploaded again.
  r = h.RunPlain({"data", "sync", local.path(), "ds", "--native"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "synced: 0 hochgeladen (0.0 MiB), 2 unverändert, 0 gelöscht\n");
  EXPECT_EQ(r.err, "skip    ds/a.txt\nskip    ds/sub/b.txt\n");
  EXPECT_EQ(s3.SignatureFailures(), 0u);
}

// A key's tab and bidirectional controls show in the sync's progress lines
// as `data ls` shows them.
TEST_F(DataTest, SyncProgressShowsKeysAsLsDoes) {
  Write("a\tb", "x");
  Write("c\u202ed", "y");
  auto r = h.RunPlain({"data", "sync", local.path(), "--native"});
  ASSERT_EQ(r.code, 0) << r.err;
  // The uploads run side by side: their lines come in either order.
  const std::string tab = "upload  a\\tb\n", bidi = "upload  c\\u202ed\n";
  EXPECT_TRUE(r.err == tab + bidi || r.err == bidi + tab) << r.err;
  r = h.RunPlain({"data", "ls"});
  ASSERT_EQ(r.code, 0) << r.err;
  // The KEY column is as wide as the escaped form of the key, not the raw one.
  EXPECT_EQ(r.out, "KEY       SIZE\na\\tb      0.0 MiB\nc\\u202ed  0.0 MiB\n");
  // The stored keys keep the raw tab and bidirectional control; only their display is escaped.
  EXPECT_TRUE(s3.Get("a\tb").has_value());
  EXPECT_TRUE(s3.Get("c\u202ed").has_value());
}

TEST_F(DataTest, NativeSyncWarnsAboutEntriesThatAreNoRegularFiles) {
  Write("f", "x");
  ::mkfifo((local.path() + "/pipe").c_str(), 0600);
  auto r = h.RunPlain({"data", "sync", local.path(), "--native"});
  ASSERT_EQ(r.code, 0) << r.err;
  // The walk warns; the uploads come after it.
  EXPECT_EQ(r.err, "warning: " + local.path() + "/pipe: not a regular file, skipped\nupload  f\n");
}

TEST_F(DataTest, SyncFailuresEndWithoutSummary) {
  Write("f", "x");
  // The fake S3 refuses the PUT. The error carries the status and body, and no summary is printed.
  s3.Fail("PUT", "f", 403, "<Error><Code>AccessDenied</Code></Error>");
  auto r = h.RunPlain({"data", "sync", local.path(), "--native"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: put f: HTTP 403: <Error><Code>AccessDenied</Code></Error>\n");

  // When the datastore lookup fails, the missing-rclone notice never appears, so the engine is
  // never chosen.
  cp.On("GET", "/v1/datastore").Reply(500, R"({"error":"datastore not provisioned"})");
  r = h.RunPlain({"data", "sync", local.path()});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err.find("rclone not found"), std::string::npos) << r.err;  // credentials first
}

TEST_F(DataTest, AnEmptyRegionSignsAsUsEast1) {
  fakes::ControlPlane regionless;
  h.env["HALVON_SERVER"] = regionless.URL();
  // The answer carries no region at all, yet requests must still verify at the fake S3.
  regionless.On("GET", "/v1/datastore")
      .Reply(200, R"({"endpoint":")" + s3.URL() + R"(","bucket":"data","accessKey":"AKIDFAKE","secretKey":"fake-secret"})");
  auto r = h.RunPlain({"data", "ls"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(s3.SignatureFailures(), 0u);
}

TEST(RcloneEnvTest, SevenEntriesAfterTheEnvironmentWithoutTheUsersCopies) {
  const apitypes::DatastoreInfo info{.Endpoint = "https://s3", .Bucket = "b", .Region = "", .AccessKey = "AK",
                                     .SecretKey = "SK"};
  // Inherited entries for the remote's own seven keys are dropped, with or without "=". A longer
  // name sharing the prefix and entries for other remotes stay. The seven fresh entries follow the
  // kept environment in a fixed order.
  EXPECT_EQ(cli::rcloneEnv({"PATH=/bin", "RCLONE_CONFIG_HALVON_TYPE=local", "RCLONE_CONFIG_HALVON_REGION",
                            "RCLONE_CONFIG_HALVON_ACCESS_KEY_ID=mine", "RCLONE_CONFIG_HALVON_ACCESS_KEY_IDX=kept",
                            "RCLONE_CONFIG_OTHER_TYPE=s3"},
                           info),
            (std::vector<std::string>{"PATH=/bin", "RCLONE_CONFIG_HALVON_ACCESS_KEY_IDX=kept",
                                      "RCLONE_CONFIG_OTHER_TYPE=s3", "RCLONE_CONFIG_HALVON_TYPE=s3",
                                      "RCLONE_CONFIG_HALVON_PROVIDER=Ceph", "RCLONE_CONFIG_HALVON_ACCESS_KEY_ID=AK",
                                      "RCLONE_CONFIG_HALVON_SECRET_ACCESS_KEY=SK",
                                      "RCLONE_CONFIG_HALVON_ENDPOINT=https://s3", "RCLONE_CONFIG_HALVON_REGION=",
                                      "RCLONE_CONFIG_HALVON_FORCE_PATH_STYLE=true"}));
}

// A CA bundle is kept for an https:// endpoint and left out for a plain
// one, whatever the scheme's case; only that exact name goes.
TEST(RcloneEnvTest, ACABundleOnlyForTLS) {
  const struct {
    std::string endpoint;
    bool kept;
  } rows[] = {{"https://s3", true}, {"HTTPS://s3", true}, {"http://127.0.0.1:9000", false}, {"HTTP://s3", false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.endpoint);
    const apitypes::DatastoreInfo info{.Endpoint = row.endpoint, .Bucket = "b", .AccessKey = "AK", .SecretKey = "SK"};
    const std::vector<std::string> env =
        cli::rcloneEnv({"AWS_CA_BUNDLE=/etc/ca.pem", "AWS_CA_BUNDLEX=kept", "PATH=/bin"}, info);
    // The last seven entries are the remote's own, so the head is what survived of the input
    // environment.
    const std::vector<std::string> head(env.begin(), env.end() - 7);
    EXPECT_EQ(head, row.kept ? (std::vector<std::string>{"AWS_CA_BUNDLE=/etc/ca.pem", "AWS_CA_BUNDLEX=kept", "PATH=/bin"})
                             : (std::vector<std::string>{"AWS_CA_BUNDLEX=kept", "PATH=/bin"}));
  }
}

}  // namespace
