// The model, model-store and credential commands in-process against the fake
// control plane, with a clock whose waits return at once.

#include "internal/cli/models/models.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "internal/cli/frame/secret_input.h"
#include "tests/support/api_harness.h"

namespace {

using nlohmann::json;

using ModelsTest = test_support::InProcessApiTest;

// ---- cells ----------------------------------------------------------------------------------

TEST(ModelCells, Price) {
  using P = apitypes::ModelPricing;
  // Token prices win when either one is set, even alongside a per-image price, and a missing side
  // shows as 0.00. Otherwise the one unit price that is set is scaled to its unit. For example,
  // 0.001 per second times 60 gives 0.0600 per minute, and 0.00002 per character times 1,000,000
  // gives 20.00. A negative price is printed as it is.
  const std::vector<std::pair<std::optional<P>, std::string>> cases = {
      {std::nullopt, "-"},
      {P{}, "-"},
      {P{.OutputPer1MTokensEUR = 2.5}, "0.00 in / 2.50 out per 1M tok"},
      {P{.InputPer1MTokensEUR = 0.1, .PerImageEUR = 0.04}, "0.10 in / 0.00 out per 1M tok"},
      {P{.PerSecondEUR = 0.001}, "0.0600 per min audio"},
      {P{.PerCharacterEUR = 0.00002}, "20.00 per 1M chars"},
      {P{.PerImageEUR = 0.04}, "0.040 per image"},
      {P{.PerQueryEUR = -0.002}, "-0.0020 per query"},
  };
  for (const auto& [pricing, want] : cases) EXPECT_EQ(cli::formatPrice(pricing), want);
}

TEST(ModelCells, ContextToolsModalitiesDeprecation) {
  // Non-positive context sizes show -, values below 1000 are printed whole, and larger ones become
  // a rounded k count. For example, 131072 gives 128k and 200000 gives 200k.
  const std::vector<std::pair<int64_t, std::string>> contexts = {
      {0, "-"},         {-5, "-"},        {512, "512"}, {999, "999"}, {1000, "1k"}, {1024, "1k"},
      {131072, "128k"}, {200000, "200k"}, {1536, "2k"}, {2500, "2k"}, {3500, "4k"}};
  for (const auto& [n, want] : contexts) EXPECT_EQ(cli::formatContext(n), want) << n;
  EXPECT_EQ(cli::formatTools(std::nullopt), "-");
  EXPECT_EQ(cli::formatTools(true), "yes");
  EXPECT_EQ(cli::formatTools(false), "no");
  EXPECT_EQ(cli::formatModalities(std::nullopt), "-");
  // Empty modalities still print the > separator. A deprecation with no fields prints ?, and no
  // deprecation at all prints an empty cell.
  EXPECT_EQ(cli::formatModalities(apitypes::ModelModalities{}), ">");
  EXPECT_EQ(cli::formatModalities(apitypes::ModelModalities{{"text", "image"}, {"text"}}), "text,image>text");
  EXPECT_EQ(cli::formatDeprecation(std::nullopt), "");
  EXPECT_EQ(cli::formatDeprecation(apitypes::ModelDeprecation{}), "?");
  EXPECT_EQ(cli::formatDeprecation(apitypes::ModelDeprecation{"2026-06-30", "llama-4"}), "2026-06-30 (llama-4)");
}

TEST(ModelCells, HumanSizeAndCaps) {
  // humanSize steps up one binary unit per factor of 1024 and prints one decimal. 1048575 stays in
  // KiB and rounds to 1024.0, because MiB starts only at 1048576. INT64_MAX is just under 2^63
  // bytes, so it rounds to 8.0 EiB.
  const std::vector<std::pair<int64_t, std::string>> sizes = {{0, "0 B"},
                                                              {-3, "-3 B"},
                                                              {1023, "1023 B"},
                                                              {1536, "1.5 KiB"},
                                                              {1048575, "1024.0 KiB"},
                                                              {1048576, "1.0 MiB"},
                                                              {int64_t{5} << 40, "5.0 TiB"},
                                                              {INT64_MAX, "8.0 EiB"}};
  for (const auto& [n, want] : sizes) EXPECT_EQ(cli::humanSize(n), want) << n;
  // Each capability that is set adds its word, with immutable revisions written as revisions. None
  // set gives -.
  EXPECT_EQ(cli::capsString({.Read = true, .List = true, .ImmutableRevision = true}), "read,list,revisions");
  EXPECT_EQ(cli::capsString({}), "-");
}

TEST(SecretLine, ReadsOneLineAtATime) {
  cli_test::Harness h;
  auto opts = h.Options();
  // The same stream is read line by line. Surrounding spaces and the carriage return are trimmed,
  // and each blank or all-space line is used up and refused on its own.
  std::istringstream in("  tok-1 \r\nsecret-2\n\n   \nlast");
  EXPECT_EQ(*cli::readSecretLine(*opts, in, "token"), "tok-1");
  EXPECT_EQ(*cli::readSecretLine(*opts, in, "secret access key"), "secret-2");
  EXPECT_EQ(cli::readSecretLine(*opts, in, "token").error().message(), "no token on stdin");
  EXPECT_EQ(cli::readSecretLine(*opts, in, "token").error().message(), "no token on stdin");  // blanks only
  EXPECT_EQ(*cli::readSecretLine(*opts, in, "x"), "last");  // no final line break: taken whole
  EXPECT_EQ(cli::readSecretLine(*opts, in, "x").error().message(), "no x on stdin");
  // No-break, em and ideographic spaces count as whitespace for the trim as well.
  std::istringstream unicode("\u00a0\u2003value\u3000\n");
  EXPECT_EQ(*cli::readSecretLine(*opts, unicode, "v"), "value");
}

// ---- credential and model-store ---------------------------------------------------------------

TEST_F(ModelsTest, CredentialCreateReadsTheSecretFromStdin) {
  // The reply echoes a secret and a token back, and the output checks below make sure neither
  // appears.
  cp.On("POST", "/v1/credentials")
      .Reply(201, R"({"name":"backup","type":"s3","accessKeyId":"AK","secretAccessKey":"echoed","token":"t",
                      "fingerprint":"fp:1"})");
  // Standard input gives a leading space and CRLF, and the first line is trimmed to s3cr3t.
  // --token-stdin is passed too, yet the s3 body carries only the key pair.
  cli_test::RunResult r = Run(
      {"credential", "create", "s3", "backup", "--access-key-id", "AK", "--secret-access-key-stdin", "--token-stdin"},
      " s3cr3t\r\nnext line\n");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "credential backup (s3) stored - the value is not shown again\n");
  EXPECT_EQ(json::parse(cp.Last().body),
            json::parse(R"({"name":"backup","type":"s3","accessKeyId":"AK","secretAccessKey":"s3cr3t"})"));
  // Only the presence of the Idempotency-Key is checked, not its value.
  EXPECT_FALSE(cp.Last().Header("Idempotency-Key").empty());

  // No secret in a structured output, even when the server echoes one.
  r = Run({"cred", "create", "huggingface", "hf", "--token-stdin", "-o", "json"}, "hf_abc\n");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(json::parse(cp.Last().body), json::parse(R"({"name":"hf","type":"huggingface","token":"hf_abc"})"));
  EXPECT_EQ(r.out.find("echoed"), std::string::npos) << r.out;
  // The JSON output drops the token field that the server returned.
  EXPECT_EQ(json::parse(r.out).count("token"), 0u);
}

TEST_F(ModelsTest, CredentialRefusalsSendNothing) {
  // Each refusal comes from argument checks or from the empty standard input, and each is checked
  // against the full error line. The final count confirms that the control plane saw no request.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"credential", "create", "s3", "n", "--access-key-id", "K"},
       "an s3 credential needs --access-key-id and --secret-access-key-stdin"},
      {{"credential", "create", "s3", "n", "--secret-access-key-stdin"},
       "an s3 credential needs --access-key-id and --secret-access-key-stdin"},
      {{"credential", "create", "huggingface", "n", "--access-key-id", "K", "--secret-access-key-stdin"},
       "a huggingface credential needs --token-stdin"},
      {{"credential", "create", "S3", "n"}, "type must be huggingface or s3, not \"S3\""},
      {{"credential", "create", "huggingface", "n", "--token-stdin"}, "no token on stdin"},
      {{"credential", "create", "n"}, "accepts 2 arg(s), received 1"},
      {{"model-store", "create", "x"}, "required flag(s) \"type\" not set"},
  };
  for (const auto& [args, message] : cases) {
    // Standard input is empty, so a flag that asks for a secret finds nothing to read.
    const cli_test::RunResult r = Run(args, "");
    EXPECT_EQ(r.code, 1) << message;
    EXPECT_EQ(r.err, "Error: " + message + "\n");
  }
  EXPECT_EQ(cp.Count(), 0u);
}

TEST_F(ModelsTest, StoresAndCredentialsListed) {
  cp.On("POST", "/v1/model-stores").Reply(201, R"({"name":"s"})");
  cli_test::RunResult r = Run({"store", "create", "s", "--type", "huggingface", "--endpoint", "E", "--bucket", "B"});
  EXPECT_EQ(r.out, "model store s created - `halvon-ai model-store list` shows its capabilities once probed\n");
  // A huggingface store sends no s3 block, even when --endpoint and --bucket are given.
  EXPECT_EQ(json::parse(cp.Last().body), json::parse(R"({"name":"s","type":"huggingface"})"));
  r = Run({"model-store", "create", "s", "--type", "s3"});
  // An s3 store always sends its s3 block, with empty strings when the flags are absent.
  EXPECT_EQ(json::parse(cp.Last().body), json::parse(R"({"name":"s","type":"s3","s3":{"endpoint":"","bucket":""}})"));

  cp.On("GET", "/v1/model-stores")
      .Reply(200, R"({"items":[{"name":"b","type":"s3","s3":{"endpoint":"E","bucket":"B","region":"r"},
                               "credential":"c","capabilities":{"read":true,"list":true,"immutableRevision":true}},
                              {"name":"h","type":"s3","phase":"Ready"}]})");
  // model-stores ls reaches the store list. Missing values print as -, and the padding of the
  // columns follows the widest cell.
  r = Run({"model-stores", "ls"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "NAME  TYPE  WHERE        CREDENTIAL  CAN                  PHASE  MESSAGE\n"
            "b     s3    E/B/         c           read,list,revisions  -      -\n"
            "h     s3    huggingface  -           -                    Ready  -\n");

  cp.On("GET", "/v1/credentials?limit=10").Reply(200, R"({"items":[{"name":"c","type":"s3"}],"nextCursor":"n"})");
  r = Run({"credential", "list", "--limit", "10", "-o", "json"});
  // The JSON form passes the next cursor from the reply through unchanged.
  EXPECT_EQ(json::parse(r.out)["nextCursor"], "n");
  r = Run({"credential", "list", "--limit", "10"});
  EXPECT_EQ(r.code, 1);

  // A 204 without a body is enough for the delete to report success.
  cp.On("DELETE", "/v1/credentials/c").Reply(204);
  r = Run({"credential", "delete", "c"});
  EXPECT_EQ(r.out, "credential c deleted\n");
}

// ---- own models -------------------------------------------------------------------------------

TEST_F(ModelsTest, ImportReadsBothSecretsAndWaits) {
  // Five GET answers drive the wait: Verifying twice, Importing twice with byte counts, then
  // Ready.
  cp.On("POST", "/v1/models/import").Reply(201, R"({"name":"m","phase":"Verifying"})");
  cp.On("GET", "/v1/models/own/m")
      .Reply(200, R"({"name":"m","phase":"Verifying"})")
      .Reply(200, R"({"name":"m","phase":"Verifying"})")
      .Reply(200, R"({"name":"m","phase":"Importing","importedBytes":1073741824,"sizeBytes":4294967296})")
      .Reply(200, R"({"name":"m","phase":"Importing","importedBytes":2147483648,"sizeBytes":4294967296})")
      .Reply(200, R"({"name":"m","ref":"halvon://models/m","mode":"chat","phase":"Ready","revision":"abc",
                      "requestedRevision":"abc","format":"safetensors","fileCount":3,"sizeBytes":4294967296})");
  // Standard input holds tok and then sec. The first line becomes accessToken and the second
  // becomes secretAccessKey, and --files is split at its comma into a list.
  const cli_test::RunResult r = Run({"model", "import", "m", "--from", "hf://acme/m", "--files", "a.gguf,b.gguf",
                                     "--token-stdin", "--secret-access-key-stdin", "--access-key-id", "AK", "--wait"},
                                    "tok\nsec\n");
  EXPECT_EQ(r.code, 0) << r.err;
  // Progress goes to standard error, one line per change. The repeated Verifying answer prints
  // once, and byte counts are shown in GiB, 1073741824 bytes being 1.0 GiB.
  EXPECT_EQ(r.err,
            "m: Verifying\n"
            "m: Importing 1.0 GiB / 4.0 GiB\n"
            "m: Importing 2.0 GiB / 4.0 GiB\n"
            "m: Ready\n");
  EXPECT_EQ(r.out,
            "model:     m (chat, -)\n"
            "ref:       halvon://models/m\n"
            "phase:     Ready\n"
            "revision:  abc\n"
            "format:    safetensors, 3 files, 4.0 GiB\n");
  EXPECT_EQ(json::parse(cp.Requests("POST", "/v1/models/import").at(0).body),
            json::parse(R"({"name":"m","source":"hf://acme/m","accessToken":"tok","accessKeyId":"AK",
                            "secretAccessKey":"sec","files":["a.gguf","b.gguf"]})"));
  // Five polls have four sleeps between them, the first one 3 s long. The harness records each
  // sleep instead of waiting.
  EXPECT_EQ(h.sleeps.size(), 4u);
  EXPECT_EQ(h.sleeps.at(0), std::chrono::seconds(3));
}

TEST_F(ModelsTest, ImportAndRegisterRefusalsAndFailure) {
  // A secret key read from standard input without --access-key-id is refused before any request.
  cli_test::RunResult r = Run({"model", "import", "m", "--secret-access-key-stdin", "--token-stdin"}, "tok\nsec\n");
  EXPECT_EQ(r.err, "Error: --secret-access-key-stdin needs --access-key-id\n");
  r = Run({"model", "register", "m", "--token-stdin"});
  EXPECT_EQ(r.code, 1);
  // rfind at position 0 tests for a prefix, so the message may go on after the flag name.
  EXPECT_EQ(r.err.rfind("Error: unknown flag: --token-stdin", 0), 0u) << r.err;
  EXPECT_EQ(cp.Count(), 0u);

  // A Failed model in the register answer is printed in full, including the publication's state,
  // reason and message, and the command then exits with code 1.
  cp.On("POST", "/v1/models").Reply(201, R"({"name":"m","phase":"Failed","message":"no such repo",
                                            "publications":[{"store":"s","path":"p","state":"Failed","reason":"Auth",
                                                             "message":"denied"}]})");
  r = Run({"model", "register", "m", "--store", "hub", "--path", "acme/m"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out,
            "model:     m (, -)\n"
            "ref:       \n"
            "phase:     Failed\n"
            "message:   no such repo\n"
            "copy:      s:p  Failed (Auth: denied)\n");
  EXPECT_EQ(r.err, "Error: model m failed: no such repo\n");
  // With JSON output the same Failed reply is reported as data, and the command exits 0.
  r = Run({"model", "register", "m", "-o", "json"});
  EXPECT_EQ(r.code, 0) << r.err;
}

// The address carries a revision prefix, so the command first reads the model and checks that its
// current revision 84ab19d0 starts with 84ab19d. The copy answer still lists a Published entry for
// an older revision. --wait ignores that entry and polls until the entry for the current revision
// is Published.
TEST_F(ModelsTest, CopyChecksTheRevisionAndWaitsForItsPublication) {
  const std::string stale = R"({"name":"m","revision":"84ab19d0","publications":[
      {"store":"hub","path":"acme/m","revision":"old","state":"Published"},
      {"store":"hub","path":"acme/m","revision":"84ab19d0","state":"Pending"}]})";
  cp.On("GET", "/v1/models/own/m")
      .Reply(200, R"({"name":"m","revision":"84ab19d0"})")
      .Reply(200, R"({"name":"m","revision":"84ab19d0","publications":[
          {"store":"hub","path":"acme/m","revision":"84ab19d0","state":"Published"}]})");
  cp.On("POST", "/v1/models/own/m/copy").Reply(200, stale);
  const cli_test::RunResult r = Run({"model", "copy", "halvon://models/m@84ab19d", "--to", "hub:acme/m", "--wait"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "copied m@84ab19d0 to hub:acme/m\n");
  const fakes::Request copy = cp.Requests("POST", "/v1/models/own/m/copy").at(0);
  EXPECT_EQ(json::parse(copy.body), json::parse(R"({"store":"hub","path":"acme/m"})"));
  // A copy carries no Idempotency-Key, and CopyRefusalsAndTheOrderedLine shows that a copy is not
  // retried either.
  EXPECT_FALSE(copy.HasHeader("Idempotency-Key"));
  EXPECT_EQ(cp.Count("GET", "/v1/models/own/m"), 2u);  // the revision check, then one poll
}

TEST_F(ModelsTest, CopyRefusalsAndTheOrderedLine) {
  cp.On("GET", "/v1/models/own/m").Reply(200, R"({"name":"m","revision":"deadbeef"})");
  // 84ab is not a prefix of deadbeef, so the copy is refused after the revision read and nothing
  // is posted.
  cli_test::RunResult r = Run({"model", "copy", "m@84ab", "--to", "hub:acme/m"});
  EXPECT_EQ(r.err, "Error: model m is at revision deadbeef - copy takes the current revision only\n");
  r = Run({"model", "copy", "m", "--to", "hub"});
  EXPECT_EQ(r.err, "Error: --to: want STORE:PATH, got \"hub\"\n");
  EXPECT_EQ(cp.Count("POST", "/v1/models/own/m/copy"), 0u);

  // The 503 ends the first run with code 1. The queued 200 is left for the second run.
  cp.On("POST", "/v1/models/own/m/copy").Reply(503).Reply(200, R"({"name":"m"})");
  r = Run({"model", "copy", "m@", "--to", "hub:acme/m"});
  EXPECT_EQ(r.code, 1);  // sent once: no retry for a copy
  EXPECT_EQ(cp.Count("POST", "/v1/models/own/m/copy"), 1u);
  r = Run({"model", "copy", "m@", "--to", "hub:acme/m"});
  // Without --wait the output only says that the copy was ordered.
  EXPECT_EQ(r.out, "copy of m to hub:acme/m ordered - `halvon-ai model show m` reports it\n");

  cp.On("POST", "/v1/models/own/f/copy").Reply(200, R"({"name":"f","revision":"r","publications":[
          {"store":"hub","path":"p","revision":"r","state":"Failed","reason":"Quota","message":"full"}]})");
  // With --wait, a Failed publication of the model's revision becomes the error, carrying its
  // reason and message.
  r = Run({"model", "copy", "f", "--to", "hub:p", "--wait"});
  EXPECT_EQ(r.err, "Error: copy to hub:p failed (Quota): full\n");
}

// The sparse items in the catalog show how each missing field renders: context, tools, modalities
// and price fall back to -, and the other cells stay empty.
TEST_F(ModelsTest, CatalogTable) {
  cp.On("GET", "/v1/models").Reply(200, R"({"items":[
          {"name":"llama","visibility":"public","phase":"Ready","mode":"chat","contextTokens":131072,"tools":true,
           "modalities":{"input":["text","image"],"output":["text"]},"runtime":"vllm","size":"8B",
           "pricing":{"inputPer1MTokensEUR":0.1,"outputPer1MTokensEUR":0.2},"priceSource":"list 2026-01"},
          {"name":"mine","source":"placement","visibility":"tenant","phase":"Ready"},
          {"name":"old","visibility":"public","phase":"Pending","deprecation":{"at":"2026-06-30"}},
          {"name":"bare"}]})");
  cli_test::RunResult r = Run({"models", "ls"});
  EXPECT_EQ(r.code, 0) << r.err;
  // Empty cells before the last column keep their padding.
  EXPECT_EQ(r.out,
            "NAME   SOURCE             MODE  CONTEXT  TOOLS  IN>OUT           RUNTIME  BASE  PRICE (EUR)               "
            "     SIZE  ENDS (SUCCESSOR)\n"
            "llama  public             chat  128k     yes    text,image>text  vllm           0.10 in / 0.20 out per 1M "
            "tok  8B    \n"
            "mine   placement (Ready)        -        -      -                               -                         "
            "           \n"
            "old    public (Pending)         -        -      -                               -                         "
            "           2026-06-30\n"
            "bare                            -        -      -                               -                         "
            "           \n");
  // The listing's price source goes to standard error as a note, apart from the table. The JSON
  // run below leaves standard error empty.
  EXPECT_EQ(r.err, "Preisquelle: list 2026-01\n");
  r = Run({"model", "list", "-o", "json"});
  EXPECT_EQ(json::parse(r.out)["items"].size(), 4u);
  EXPECT_EQ(r.err, "");
}

TEST_F(ModelsTest, OwnModelsTable) {
  cp.On("GET", "/v1/models")
      .Reply(200, R"({"items":[{"name":"m","phase":"Ready","mode":"chat","ref":"halvon://models/m",
                                "revision":"0123456789abcdef0123456789abcdef01234567","sizeBytes":1536},
                               {"name":"n","ref":"r"}]})");
  const cli_test::RunResult r = Run({"model", "list", "--own"});
  EXPECT_EQ(r.code, 0) << r.err;
  // --own adds scope=own as the first query parameter.
  EXPECT_EQ(cp.Last().query.find("scope=own"), 0u) << cp.Last().target;
  // Revisions are cut to their first 12 characters, and sizes go through humanSize, 1536 bytes
  // being 1.5 KiB.
  EXPECT_EQ(r.out,
            "NAME  PHASE  MODE  FORMAT  SIZE     REVISION      ORIGIN  REF\n"
            "m     Ready  chat  -       1.5 KiB  0123456789ab  -       halvon://models/m\n"
            "n                  -       -        -             -       r\n");
}

}  // namespace

#include <fcntl.h>
#include <termios.h>

namespace {

// A stream that notes whether the terminal echoed while it was read.
class EchoProbe : public std::streambuf {
 public:
  EchoProbe(int fd, std::string text) : fd_(fd), text_(std::move(text)) {}
  // Starts as true, so a probe that is never read cannot pass the check that echo was off.
  bool echoedDuringRead = true;

 protected:
  // Reads the terminal mode on each refill, so the flag reflects the latest read, the one at end
  // of input included. The whole text is handed out on the first call and end of input on every
  // later call.
  int_type underflow() override {
    termios mode{};
    tcgetattr(fd_, &mode);
    echoedDuringRead = (mode.c_lflag & ECHO) != 0;
    if (done_) return traits_type::eof();
    done_ = true;
    // The get area spans the whole text, so later reads take it from the buffer without calling
    // underflow again.
    setg(text_.data(), text_.data(), text_.data() + text_.size());
    return traits_type::to_int_type(text_[0]);
  }

 private:
  int fd_;
  std::string text_;
  bool done_ = false;
};

TEST(SecretLine, EchoIsOffWhileATerminalIsRead) {
  // Opens a pseudo-terminal pair whose slave side is a real terminal with an echo flag that
  // tcgetattr can read. grantpt and unlockpt must succeed before the slave can be opened.
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);

  cli_test::Harness h;
  // Marking the harness as a terminal, with the slave as standard input, is what makes
  // readSecretLine switch echo off on that descriptor.
  h.tty = true;
  h.stdinFd = slave;
  auto opts = h.Options();
  // The typed text comes from the probe, not from the terminal. The slave is only consulted for
  // its mode.
  EchoProbe probe(slave, "typed\n");
  std::istream in(&probe);
  EXPECT_EQ(*cli::readSecretLine(*opts, in, "token"), "typed");
  EXPECT_FALSE(probe.echoedDuringRead);
  termios after{};
  tcgetattr(slave, &after);
  EXPECT_NE(after.c_lflag & ECHO, 0u);  // restored
  close(slave);
  close(master);
}

}  // namespace
