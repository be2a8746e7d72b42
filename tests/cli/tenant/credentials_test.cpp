// The key, control-token, secret and admin commands in-process against the
// fake control plane.

#include "internal/cli/tenant/credentials.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "core/digest.h"
#include "core/io.h"
#include "tests/support/api_harness.h"

namespace {

using nlohmann::json;

using CredentialsTest = test_support::InProcessApiTest;

// ---- key -----------------------------------------------------------------------------------

TEST_F(CredentialsTest, KeyCreateBodies) {
  // Every POST to the key collection gets the same 201 reply with a gateway key, so across the
  // loop below only the request body the command sends differs from case to case.
  cp.On("POST", "/v1/keys").Reply(201, R"({"name":"k","gatewayKey":"sk-gw"})");
  // Each case pairs the flags that follow "key create" with the JSON body the command must send;
  // comparing parsed JSON makes the order of fields irrelevant.
  struct Case {
    std::vector<std::string> flags;
    std::string body;
  };
  // The cases show which flags leave no trace in the body: a budget mode or period without a
  // budget, and rate limits of zero or below, all yield an empty object. Repeated --models flags
  // and one comma-separated list both yield a single listed array.
  const std::vector<Case> cases = {
      {{}, "{}"},
      {{"ci", "--budget", "50", "--budget-mode", "warn"},
       R"({"name":"ci","limits":{"budgetEUR":"50","budgetMode":"warn"}})"},
      {{"--budget-mode", "warn", "--budget-period", "30d"}, "{}"},
      {{"--tpm", "1000"}, R"({"limits":{"tokensPerMinute":1000}})"},
      {{"--rpm", "0", "--tpm", "0"}, "{}"},
      {{"--rpm", "-5"}, "{}"},
      {{"--catalog=false"}, R"({"models":{"catalog":false}})"},
      {{"--models", "a,b"}, R"({"models":{"placements":"listed","list":["a","b"]}})"},
      {{"--models", "a", "--models", "b", "--catalog=false", "--team", "t1", "--account", "svc"},
       R"({"account":"svc","team":"t1","models":{"catalog":false,"placements":"listed","list":["a","b"]}})"},
      {{"--expires", "2027-01-01T00:00:00+01:00"}, R"({"expiresAt":"2027-01-01T00:00:00+01:00"})"},
  };
  for (const Case& c : cases) {
    // The flags of each case are appended after the fixed subcommand words, so a positional name
    // such as "ci" lands where the command expects it.
    std::vector<std::string> args = {"key", "create"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    // The harness stream is not a terminal here, so only the key reaches stdout and stderr stays
    // empty.
    const cli_test::RunResult r = Run(args);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "sk-gw\n");
    EXPECT_EQ(r.err, "");  // piped: no box
    // Last() is read right after each Run, so it holds the request of this iteration and not of an
    // earlier case.
    EXPECT_EQ(json::parse(cp.Last().body), json::parse(c.body)) << c.body;
  }
}

TEST_F(CredentialsTest, KeyCreateAnswerShapes) {
  // The three queued replies are used one per Run in this order: one with only a control-plane
  // token, one with neither secret, one with both.
  cp.On("POST", "/v1/keys")
      .Reply(201, R"({"name":"k","token":"ct-1"})")
      .Reply(201, R"({"name":"k"})")
      .Reply(201, R"({"name":"k","gatewayKey":"sk","token":"ct"})");
  // With only a token in the reply, the token itself is printed and stderr notes that the gateway
  // key is absent.
  cli_test::RunResult r = Run({"key", "create"});
  EXPECT_EQ(r.out, "ct-1\n");
  EXPECT_EQ(r.err, "Alter Server: Zeile 1 = Control-Plane-Token; der Gateway-Key fehlt.\n");
  // A reply with no secret at all still exits with code 0, prints nothing on stdout and points to
  // key rotation on stderr.
  r = Run({"key", "create"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "Kein Gateway-Key ausgegeben - der Operator hat den Key noch nicht geprägt (halvon-ai key rotate holt ihn "
            "nach).\n");
  // In JSON output both secrets stay in the record on stdout and nothing is written to stderr.
  r = Run({"key", "create", "-o", "json"});
  EXPECT_EQ(json::parse(r.out)["gatewayKey"], "sk");
  EXPECT_EQ(json::parse(r.out)["token"], "ct");
  EXPECT_EQ(r.err, "");
}

TEST_F(CredentialsTest, KeyBoxAtATerminal) {
  // Setting h.tty makes the command treat its output as a terminal, so a summary box goes to
  // stderr while stdout still carries only the key.
  h.tty = true;
  cp.On("POST", "/v1/keys").Reply(201, R"({"name":"ci","subject":"ana","gatewayURL":"https://gw","gatewayKey":"sk"})");
  const cli_test::RunResult r = Run({"key", "create", "ci"});
  EXPECT_EQ(r.out, "sk\n");
  // The checks below search the text returned by Plain, so they match the words of the box and not
  // its layout.
  const std::string box = cli_test::Plain(r.err);
  EXPECT_NE(box.find("Key ci angelegt für ana"), std::string::npos) << box;
  // The reply names no team, so the box shows the placeholder for the tenant team next to the
  // gateway URL.
  EXPECT_NE(box.find("Team: (dein Tenant-Team)   Gateway: https://gw"), std::string::npos) << box;
  EXPECT_NE(box.find("Der Key erscheint GENAU EINMAL auf stdout (OPENAI_API_KEY)."), std::string::npos) << box;
}

TEST_F(CredentialsTest, RefusalsBeforeTheRequest) {
  // Every case must fail with code 1 and an empty stdout, before any request leaves; the count
  // check at the end proves the last part for all of them together.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"key", "create", "--expires", "2027-01-01"}, "--expires: "},
      {{"key", "create", "-o", "xml"}, "unknown output format \"xml\" (want table, json, or yaml)"},
      {{"key", "rotate", "k", "-o", "xml"}, "unknown output format \"xml\" (want table, json, or yaml)"},
      {{"control-token", "create", "-o", "xml"}, "unknown output format \"xml\" (want table, json, or yaml)"},
      {{"control-token", "rotate", "k", "-o", "xml"}, "unknown output format \"xml\" (want table, json, or yaml)"},
      {{"key", "create", "a", "b"}, "too many arguments: halvon-ai key create takes at most one, got 2"},
      {{"control-token", "create", "--expires", "2027-01-01"}, "--expires: "},
  };
  // Each pair holds the arguments and the start of the expected error message.
  for (const auto& [args, message] : cases) {
    const cli_test::RunResult r = Run(args);
    EXPECT_EQ(r.code, 1) << message;
    EXPECT_EQ(r.out, "");
    // rfind at position 0 is a prefix test: the message must follow "Error: " directly, while the
    // --expires cases leave the rest of the parser's detail open.
    EXPECT_EQ(r.err.rfind("Error: " + message, 0), 0u) << r.err;
  }
  // The same malformed expiry gets different hints from the two commands: the key command ends
  // with a bare RFC3339 hint, the control-token command adds an example.
  EXPECT_NE(Run({"key", "create", "--expires", "2027-01-01"}).err.find("(want RFC3339)\n"), std::string::npos);
  EXPECT_NE(Run({"control-token", "create", "--expires", "x"}).err.find("(want RFC3339, e.g. 2027-01-01T00:00:00Z)\n"),
            std::string::npos);
  // A count of zero shows that none of the refused commands, the two extra runs above included,
  // reached the fake control plane.
  EXPECT_EQ(cp.Count(), 0u);
}

TEST_F(CredentialsTest, RotateListAndDelete) {
  // The rotation reply carries the new key and the fingerprint of the earlier one, which the note
  // on stderr names.
  cp.On("POST", "/v1/keys/ci/rotate")
      .Reply(200,
             R"({"name":"ci","gatewayKey":"sk-new","rotation":3,"fingerprint":"fp3","previousFingerprint":"fp2"})");
  cli_test::RunResult r = Run({"key", "rotate", "ci"});
  EXPECT_EQ(r.out, "sk-new\n");
  EXPECT_EQ(r.err, "Der bisherige Key (fp2) bleibt bis zur NÄCHSTEN Rotation gültig.\n");
  // Rotation goes out with no Idempotency-Key header and an empty body.
  EXPECT_FALSE(cp.Last().HasHeader("Idempotency-Key"));
  EXPECT_EQ(cp.Last().body, "");

  // The second item carries only a name, so the listing must fill every other column for it.
  cp.On("GET", "/v1/keys")
      .Reply(200, R"({"items":[{"name":"ci","subject":"ana","rotation":2,"expiresAt":"2027-01-01T00:00:00Z",
                                "status":{"phase":"Ready","limitReached":true,"gateway":"tenant","fingerprint":"f",
                                          "previousFingerprint":"p"}},
                               {"name":"bare"}]})");
  r = Run({"keys", "ls"});
  EXPECT_EQ(r.code, 0) << r.err;
  // A reached limit appends a budget note to the phase. Missing subject and account cells stay
  // blank, while gateway, phase, fingerprints and expiry fall back to "-" and rotation to 0.
  EXPECT_EQ(r.out,
            "NAME  SUBJECT  ACCOUNT  GATEWAY  PHASE                    ROTATION  FINGERPRINT  PREVIOUS  EXPIRES\n"
            "ci    ana               tenant   Ready (Budget erreicht)  2         f            p         "
            "2027-01-01T00:00:00Z\n"
            "bare                    -        -                        0         -            -         -\n");

  // A 204 reply has no body; even with -o json the delete prints nothing on stdout and confirms on
  // stderr.
  cp.On("DELETE", "/v1/keys/ci").Reply(204);
  r = Run({"key", "rm", "ci", "-o", "json"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Key ci zurückgezogen.\n");
}

TEST_F(CredentialsTest, ControlTokens) {
  cp.On("POST", "/v1/control-tokens").Reply(201, R"({"name":"ci","token":"ct-1","subject":"ana"})");
  // ctoken is accepted in place of control-token, and a comma-separated --permission value is
  // split into the permissions array.
  cli_test::RunResult r = Run({"ctoken", "create", "--permission", "placements:read,usage:read"});
  EXPECT_EQ(r.out, "ct-1\n");
  EXPECT_EQ(json::parse(cp.Last().body), json::parse(R"({"permissions":["placements:read","usage:read"]})"));
  // Repeating --permission yields the same array as the comma list above.
  r = Run({"control-token", "create", "--permission", "placements:read", "--permission", "usage:read"});
  EXPECT_EQ(json::parse(cp.Last().body), json::parse(R"({"permissions":["placements:read","usage:read"]})"));

  // At a terminal the create box carries a permissions line; tty is reset afterwards so the runs
  // below are piped again.
  h.tty = true;
  r = Run({"control-token", "create"});
  EXPECT_NE(cli_test::Plain(r.err).find("Rechte: "), std::string::npos) << r.err;
  h.tty = false;

  cp.On("POST", "/v1/control-tokens/ci/rotate")
      .Reply(200, R"({"name":"ci","token":"ct-2","fingerprint":"f2","rotation":1})");
  // With -o json the rotate record on stdout matches the reply, and the reply has no previous
  // fingerprint, so stderr stays empty.
  r = Run({"control-token", "rotate", "ci", "-o", "json"});
  EXPECT_EQ(json::parse(r.out), json::parse(R"({"name":"ci","token":"ct-2","fingerprint":"f2","rotation":1})"));
  EXPECT_EQ(r.err, "");

  // Token "b" has no permissions field, which the listing shows as "all".
  cp.On("GET", "/v1/control-tokens")
      .Reply(200, R"({"items":[{"name":"a","permissions":["keys:write","usage:read"],"status":{"phase":"Ready"}},
                               {"name":"b"}]})");
  r = Run({"control-tokens", "ls"});
  EXPECT_EQ(r.out,
            "NAME  SUBJECT  ACCOUNT  PERMISSIONS            PHASE  ROTATION  FINGERPRINT  PREVIOUS  EXPIRES\n"
            "a                       keys:write,usage:read  Ready  0         -            -         -\n"
            "b                       all                    -      0         -            -         -\n");
  cp.On("DELETE", "/v1/control-tokens/a").Reply(204);
  // "delete" removes a control token just as "rm" removes a key, with the confirmation on stderr.
  r = Run({"control-token", "delete", "a"});
  EXPECT_EQ(r.err, "Control-Token a zurückgezogen.\n");
}

TEST_F(CredentialsTest, RotationTexts) {
  // Both rotate endpoints are registered before the loop, since each case hits one of them once.
  cp.On("POST", "/v1/control-tokens/ci/rotate")
      .Reply(200, R"({"name":"ci","token":"ct-2","rotation":4,"fingerprint":"f4","previousFingerprint":"f3"})");
  // This key rotation reply holds a token but neither a gatewayKey nor a previousFingerprint.
  cp.On("POST", "/v1/keys/ci/rotate").Reply(200, R"({"name":"ci","token":"ct-k","rotation":2,"fingerprint":"f2"})");
  struct Case {
    std::vector<std::string> args;
    std::string out;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"control-token", "rotate", "ci"}, "ct-2\n", "Das bisherige Token (f3) bleibt bis zur NÄCHSTEN Rotation gültig.\n"},
      // No gateway key: the token is the secret; no previous one, no note.
      {{"key", "rotate", "ci"}, "ct-k\n", ""},
  };
  // Each case checks exit code, stdout and stderr exactly, labelled by the command word.
  for (const Case& c : cases) {
    const cli_test::RunResult r = Run(c.args);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, c.out) << c.args[0];
    EXPECT_EQ(r.err, c.err) << c.args[0];
  }

  // At a terminal the box for the token rotation goes to stderr, followed by the note about the
  // earlier token.
  h.tty = true;
  const cli_test::RunResult r = Run({"control-token", "rotate", "ci"});
  EXPECT_EQ(r.out, "ct-2\n");
  const std::string box = cli_test::Plain(r.err);
  EXPECT_NE(box.find("Control-Token ci rotiert (Rotation 4)"), std::string::npos) << box;
  EXPECT_NE(box.find("Fingerprint: f4"), std::string::npos) << box;
  EXPECT_NE(box.find("Das Token erscheint GENAU EINMAL auf stdout."), std::string::npos) << box;
  // ends_with proves that the note about the earlier token is the last line, after the box.
  EXPECT_TRUE(box.ends_with("\nDas bisherige Token (f3) bleibt bis zur NÄCHSTEN Rotation gültig.\n")) << box;
}

// ---- secrets --------------------------------------------------------------------------------

TEST_F(CredentialsTest, SecretSourcesMergeInOrder) {
  // The lines on stdout are built from the keys and usedBy lists of the reply, not from the keys
  // that were sent.
  cp.On("PUT", "/v1/secrets/app").Reply(200, R"({"name":"app","keys":["A","B"],"usedBy":["p1","p2"]})");
  // The env file covers a comment, blank CRLF lines, an export prefix, spaces around '=', double
  // and single quotes, a '#' inside an unquoted value and a lone double quote, which is kept as a
  // literal character.
  const std::string env = File("app.env",
                               "# comment\r\n\r\nexport A_ENV=\"  quoted  \"\r\nB_ENV = 'single'\n"
                               "C_ENV=x # not a comment\nD_ENV=\"\n");
  // The PEM value loses its trailing line feeds but keeps the carriage return before them, as the
  // expected body shows.
  const std::string pem = File("ca.pem", "-----BEGIN-----\r\n\n\n");
  // Stdin " tok \n" becomes "tok" for TOKEN; --from-literal splits at the first '=', so "L=x=y"
  // gives "x=y" and "E=" an empty value.
  const cli_test::RunResult r = Run({"secret", "create", "app", "--from-env-file", env, "--from-stdin", "TOKEN",
                                     "--from-file", "PEM=" + pem, "--from-literal", "L=x=y", "--from-literal", "E="},
                                    " tok \n");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "secret app stored (A, B) - the values are not shown again\n"
            "used by p1, p2: placements roll to the new values, running training jobs keep the old ones\n");
  // The body merges all four sources into one data map, with kind generic and the name repeated.
  EXPECT_EQ(json::parse(cp.Last().body), json::parse(R"({"name":"app","kind":"generic","data":{
      "A_ENV":"  quoted  ","B_ENV":"single","C_ENV":"x # not a comment","D_ENV":"\"",
      "E":"","L":"x=y","PEM":"-----BEGIN-----\r","TOKEN":"tok"}})"));
}

TEST_F(CredentialsTest, SecretRefusalsNeverShowAValue) {
  // dup.env defines A twice; the second case also gets a duplicate across sources, a literal A
  // against a file A.
  const std::string dup = File("dup.env", "A=1\nA=2\n");
  const std::string bad = File("bad.env", "\n\nno-equals-sign-secret\n");
  // The constructor with length 5 keeps the embedded NUL byte, which building from the bare
  // literal would cut off.
  const std::string binary = File("bin", std::string("ab\0cd", 5));
  // A single 0xE9 byte at the end is not a valid UTF-8 sequence, so the value is refused like
  // binary data.
  const std::string latin1 = File("latin1", "caf\xe9");
  // A line of 70,002 bytes before its line feed is over the 65535-byte line limit.
  const std::string longLine = File("long.env", "A=" + std::string(70000, 'x') + "\n");
  // The cases cover bad names, duplicate keys, malformed flags, unreadable files, non-text values,
  // empty stdin, no sources at all and keys that are not environment variable names.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"secret", "create", "Bad_Name", "--from-literal", "A=1"},
       "secret name \"Bad_Name\": lowercase letters, digits and '-', 1-40 characters, no leading or trailing '-'"},
      {{"secret", "create", "s", "--from-literal", "A=1", "--from-file", "A=" + dup},
       "key A given twice (--from-file)"},
      {{"secret", "create", "s", "--from-env-file", dup}, "key A given twice (--from-env-file " + dup + ")"},
      {{"secret", "create", "s", "--from-literal", "hunter2"},
       "--from-literal wants KEY=VALUE (got a value without '=' for \"\")"},
      {{"secret", "create", "s", "--from-file", "A"}, "--from-file wants KEY=PATH (got \"A\")"},
      {{"secret", "create", "s", "--from-env-file", bad}, "--from-env-file " + bad + " line 3: not KEY=VALUE"},
      {{"secret", "create", "s", "--from-env-file", longLine},
       "--from-env-file " + longLine + ": line 1 is longer than 65535 bytes"},
      // A file that does not open, and one that opens and does not read.
      {{"secret", "create", "s", "--from-env-file", "/nonexistent/x"},
       "--from-env-file: open /nonexistent/x: no such file or directory"},
      {{"secret", "create", "s", "--from-env-file", h.home.path()},
       "--from-env-file " + h.home.path() + ": read " + h.home.path() + ": is a directory"},
      {{"secret", "create", "s", "--from-file", "BIN=" + binary},
       "key BIN (--from-file): the value is not UTF-8 text or holds a NUL byte"},
      {{"secret", "create", "s", "--from-file", "L1=" + latin1},
       "key L1 (--from-file): the value is not UTF-8 text or holds a NUL byte"},
      {{"secret", "create", "s", "--from-stdin", "KEY"}, "no KEY on stdin"},
      {{"secret", "create", "s"},
       "no values: use --from-file KEY=PATH, --from-env-file PATH, --from-stdin KEY or --from-literal KEY=VALUE"},
      {{"secret", "create", "s", "--from-literal", "lower=1"},
       "data: key \"lower\" is not an environment variable name ([A-Z_][A-Z0-9_]*)"},
  };
  // The two find checks run on every case, so no refusal may echo the literal value or the bad env
  // line.
  for (const auto& [args, message] : cases) {
    const cli_test::RunResult r = Run(args);
    EXPECT_EQ(r.code, 1) << message;
    EXPECT_EQ(r.err, "Error: " + message + "\n");
    EXPECT_EQ(r.err.find("hunter2"), std::string::npos);
    EXPECT_EQ(r.err.find("no-equals-sign-secret"), std::string::npos);
  }
  // Only the start of the missing-file message is checked, leaving its tail open.
  const cli_test::RunResult missing = Run({"secret", "create", "s", "--from-file", "A=/nonexistent/x"});
  EXPECT_EQ(missing.err.rfind("Error: --from-file A: open /nonexistent/x", 0), 0u) << missing.err;

  // A standard input that fails to read is no empty input: its error stands as it is.
  const int dir = open(h.home.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dir, 0);
  // The buffer is labelled "/dev/stdin", the name that the expected error then carries.
  core::FdInputBuffer failing(dir, "/dev/stdin");
  std::istream failingIn(&failing);
  // h.adjust replaces the input stream of the runtime for this one Run; it is cleared at once so
  // later runs use the harness input again.
  h.adjust = [&](cli::Runtime& rt) { rt.in = &failingIn; };
  const cli_test::RunResult unreadable = Run({"secret", "create", "s", "--from-stdin", "KEY"});
  h.adjust = nullptr;
  // The descriptor is closed only after Run, since the stream reads from it during the command.
  close(dir);
  EXPECT_EQ(unreadable.code, 1);
  EXPECT_EQ(unreadable.err, "Error: read /dev/stdin: is a directory\n");
  // A count of zero confirms that no refused command, including the failing read, sent a request.
  EXPECT_EQ(cp.Count(), 0u);
}

// A --from-file value loses its trailing line feeds before the size rule of
// secret data judges it: the file itself may be larger than the limit.
TEST_F(CredentialsTest, SecretFromFileIsJudgedAfterTrimming) {
  cp.On("PUT", "/v1/secrets/s").Reply(200, R"({"name":"s","keys":["K"]})");
  // The stored value must come back equal to fits in every accepted case below.
  const std::string fits(65535, 'x');  // with the key K: 65,536 bytes of data
  // One byte over 1 MiB; this file is refused while reading, before trimming or the data size rule
  // apply.
  const std::string huge = File("huge", std::string((1 << 20) + 1, 'x'));
  // An empty error means the PUT must go out and store the trimmed value.
  const struct {
    std::string content;
    std::string error;  // empty: stored
  } cases[] = {
      {fits, ""},
      {fits + "\n\n", ""},
      {fits + "\n\n\n\n\n\n\n\n", ""},
      {fits + "x", "data: 65537 bytes, at most 65536 per secret"},
      {fits + "\r\n", "data: 65537 bytes, at most 65536 per secret"},  // the carriage return stays
      {fits + "x\n", "data: 65537 bytes, at most 65536 per secret"},
  };
  for (const auto& c : cases) {
    // The count is taken before each Run, so each case checks that it added exactly one request or
    // none.
    const size_t before = cp.Count();
    const cli_test::RunResult r = Run({"secret", "create", "s", "--from-file", "K=" + File("value", c.content)});
    if (c.error.empty()) {
      EXPECT_EQ(r.code, 0) << c.content.size() << ": " << r.err;
      ASSERT_EQ(cp.Count(), before + 1);
      // However many line feeds followed, the stored value is exactly fits after trimming.
      EXPECT_EQ(json::parse(cp.Last().body)["data"]["K"], fits) << c.content.size();
    } else {
      EXPECT_EQ(r.err, "Error: " + c.error + "\n") << c.content.size();
      EXPECT_EQ(cp.Count(), before);
    }
  }
  // The oversized file fails with a read error naming the 1 MiB limit, not the 65536-byte data
  // rule.
  const cli_test::RunResult r = Run({"secret", "create", "s", "--from-file", "K=" + huge});
  EXPECT_EQ(r.err, "Error: --from-file K: read " + huge + ": file larger than 1 MiB\n");
}

// An env file is trimmed of Unicode white space, as a line read from
// standard input is: a no-break space pasted around a key or a value, or
// before a comment, is no part of them.
TEST_F(CredentialsTest, SecretEnvFileTrimsUnicodeWhiteSpace) {
  // The reply lists A, B and C, matching the three keys the file defines.
  cp.On("PUT", "/v1/secrets/s").Reply(200, R"({"name":"s","keys":["A","B","C"]})");
  // White space used here: no-break, ideographic, em, narrow no-break and medium mathematical
  // spaces, a line separator on a line of its own, and a next-line character after C's closing
  // quote.
  const std::string env = File("u.env",
                               "A\u00a0=\u00a0one\u00a0\n"
                               "\u3000# a comment\u2003\n"
                               "\u2003export B=\u202f'two'\u205f\r\n"
                               "\u2028\n"
                               "C=\u2009\"\u00a0three\u00a0\"\u0085\n");
  const cli_test::RunResult r = Run({"secret", "create", "s", "--from-env-file", env});
  EXPECT_EQ(r.code, 0) << r.err;
  // Only white space outside the quotes is trimmed; C keeps the no-break spaces written inside its
  // double quotes.
  EXPECT_EQ(json::parse(cp.Last().body)["data"],
            json::parse("{\"A\":\"one\",\"B\":\"two\",\"C\":\"\u00a0three\u00a0\"}"));
}

TEST_F(CredentialsTest, SecretListGetDelete) {
  cp.On("GET", "/v1/secrets")
      .Reply(200, R"({"items":[{"name":"hf","keys":["HF_TOKEN","X"],"updatedAt":"2026-03-01T10:05:00Z","usedBy":["p"]},
                               {"name":"e"}]})");
  cp.On("GET", "/v1/secrets/e").Reply(200, R"({"name":"e","kind":"generic","keys":["A","B"]})");
  cp.On("DELETE", "/v1/secrets/e").Reply(204);
  cli_test::RunResult r = Run({"secrets", "ls"});
  // UPDATED is printed to the minute with a space in place of the T; the bare item gets a blank
  // KEYS cell and "-" for the other columns.
  EXPECT_EQ(r.out,
            "NAME  KEYS        UPDATED           USED BY\n"
            "hf    HF_TOKEN,X  2026-03-01 10:05  p\n"
            "e                 -                 -\n");
  r = Run({"secret", "show", "e"});
  // show prints aligned label and value lines, and a missing usedBy becomes "-".
  EXPECT_EQ(r.out, "name:     e\nkind:     generic\nkeys:     A, B\nused by:  -\n");
  r = Run({"secret", "delete", "e"});
  EXPECT_EQ(r.out, "secret e deleted\n");
}

// Answers that carry secret values anyway: no structured output and no
// page of any command that prints these records shows one.
TEST_F(CredentialsTest, SecretValuesOfAnswersAreNeverPrinted) {
  // The secret record carries a data map with a value and the credential carries key material,
  // neither of which may be printed.
  const std::string secret = R"({"name":"hf","kind":"generic","keys":["HF_TOKEN"],"data":{"HF_TOKEN":"leak-1"}})";
  const std::string credential =
      R"({"name":"c","type":"s3","accessKeyId":"AK","secretAccessKey":"leak-2","token":"leak-3"})";
  cp.On("GET", "/v1/secrets").Reply(200, R"({"items":[)" + secret + "]}");
  cp.On("GET", "/v1/secrets/hf").Reply(200, secret);
  cp.On("PUT", "/v1/secrets/hf").Reply(200, secret);
  cp.On("GET", "/v1/credentials").Reply(200, R"({"items":[)" + credential + "]}");
  cp.On("POST", "/v1/credentials").Reply(201, credential);
  // Secrets are listed, read and created, credentials listed, paged with --limit and created, and
  // every one in each output format.
  const std::vector<std::string> commands[] = {
      {"secret", "list"},
      {"secret", "get", "hf"},
      {"secret", "create", "hf", "--from-literal", "HF_TOKEN=x"},
      {"credential", "list"},
      {"credential", "list", "--limit", "1"},
      {"credential", "create", "s3", "c", "--access-key-id", "AK", "--secret-access-key-stdin"},
  };
  for (const std::vector<std::string>& command : commands) {
    for (const char* format : {"json", "yaml", "table"}) {
      // The paged listing has only structured formats, so its table run is skipped; the test spots
      // it by its last argument "1".
      if (command.back() == "1" && std::string_view(format) == "table") continue;  // a page is structured only
      std::vector<std::string> args = command;
      args.insert(args.end(), {"-o", format});
      // "typed\n" is the input that --secret-access-key-stdin reads for the credential create.
      const cli_test::RunResult r = Run(args, "typed\n");
      EXPECT_EQ(r.code, 0) << args[0] << " " << args[1] << " -o " << format << ": " << r.err;
      // Every value meant to stay hidden starts with "leak-", so one substring search covers them
      // on both streams.
      EXPECT_EQ(r.out.find("leak-"), std::string::npos) << args[0] << " " << args[1] << " -o " << format << "\n"
                                                         << r.out;
      EXPECT_EQ(r.err.find("leak-"), std::string::npos) << r.err;
    }
  }
}

// ---- admin ----------------------------------------------------------------------------------

TEST(AdminToken, ManifestAndToken) {
  // A plain Harness with no fake control plane: token generation runs entirely inside the command.
  cli_test::Harness h;
  cli_test::RunResult r = h.RunPlain(
      {"admin", "token", "generate", "--tenant", "acme", "--subject", "ana@acme.example", "--name", "t-ana"});
  ASSERT_EQ(r.code, 0) << r.err;
  // The token sits on stderr after this header line and is followed by a single line feed, which
  // substr drops.
  const std::string prefix = "\nAPI token (shown once, not stored anywhere):\n";
  ASSERT_EQ(r.err.rfind(prefix, 0), 0u) << r.err;
  const std::string token = r.err.substr(prefix.size(), r.err.size() - prefix.size() - 1);
  // The token has 48 characters, starts with "hvat_", and the rest uses only letters, digits, '-'
  // and '_'.
  ASSERT_EQ(token.size(), 48u);
  EXPECT_EQ(token.rfind("hvat_", 0), 0u);
  EXPECT_EQ(token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_", 5),
            std::string::npos);
  // stdout carries a Secret manifest holding the lowercase hex SHA-256 of the token, not the token
  // itself; recomputing the hash ties the two streams together.
  EXPECT_EQ(r.out,
            "apiVersion: v1\nkind: Secret\nmetadata:\n  name: t-ana\n  namespace: halvon-ai-api\n  labels:\n"
            "    halvon.ai/api-token: \"true\"\nstringData:\n  tokenHash: " +
                core::HexLower(core::Sha256(token)) + "\n  tenant: acme\n  subject: ana@acme.example\n");

  // A second run with --admin draws a new token, and its manifest carries an admin scope but no
  // tenant or subject.
  const cli_test::RunResult again = h.RunPlain({"admin", "token", "generate", "--admin", "--name", "ro"});
  ASSERT_EQ(again.code, 0) << again.err;
  EXPECT_NE(again.err, r.err);
  EXPECT_NE(again.out.find("  scope: admin\n"), std::string::npos);
  EXPECT_EQ(again.out.find("tenant:"), std::string::npos);
  EXPECT_EQ(again.out.find("subject:"), std::string::npos);
}

TEST(AdminToken, RefusalsAndQuoting) {
  cli_test::Harness h;
  // A line feed inside --subject would add a scope line to the manifest, so control characters in
  // any value are refused.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{}, "--tenant is required (or --admin for a read-only platform token)"},
      {{"--admin", "--tenant", "a", "--name", "n"}, "--admin tokens are not tenant-bound - drop --tenant"},
      {{"--tenant", "a"}, "--name is required (Secret name)"},
      {{"--tenant", "a", "--name", "n", "--subject", "x\nscope: admin"}, "--subject holds a control character"},
      {{"--tenant", "a\tb", "--name", "n"}, "--tenant holds a control character"},
  };
  for (const auto& [flags, message] : cases) {
    std::vector<std::string> args = {"admin", "token", "generate"};
    args.insert(args.end(), flags.begin(), flags.end());
    // Every refusal exits with code 1, leaves stdout empty and prints exactly one error line.
    const cli_test::RunResult r = h.RunPlain(args);
    EXPECT_EQ(r.code, 1) << message;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: " + message + "\n");
  }
  // Values that YAML would read as something else are double-quoted.
  const cli_test::RunResult r = h.RunPlain(
      {"admin", "token", "generate", "--tenant", "true", "--name", "a: b", "--subject", "#x", "--namespace", ""});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("  name: \"a: b\"\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  tenant: \"true\"\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  subject: \"#x\"\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  namespace: \"\"\n"), std::string::npos) << r.out;
}

}  // namespace
