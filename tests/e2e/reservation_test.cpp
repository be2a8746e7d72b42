// The room commands run as a user runs them, against the fake control plane.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/support/api_harness.h"

namespace {

using ReservationTest = test_support::ProgramApiTest;

// A room as the fake control plane returns it, shaped to exercise the printer: a card with a
// device and one without, an admitted payload with cards, a refused one with a message, and an
// admitted one with no cards key. reservedAt is given but kLabText shows no line for it.
constexpr const char* kLab = R"({"name":"lab","flavor":"h100-80g-x2","status":{
  "phase":"Reserved","message":"window open",
  "cards":[{"index":0,"device":"GPU-a1"},{"index":1}],
  "budget":{"gpuMemoryGiB":{"total":"160","used":"40","free":"120"},
            "computeShare":{"total":"200","used":"50","free":"150"},
            "cpu":{"total":"32","used":"8","free":"24"},
            "memory":{"total":"240Gi","used":"60Gi","free":"180Gi"}},
  "payloads":[{"kind":"placement","name":"nb","admitted":true,"cards":[0,1],"memoryGiB":40,"computeShare":50},
              {"kind":"training","name":"ft","admitted":false,"memoryGiB":200,"computeShare":100,
               "message":"needs 200 GiB, 120 free"},
              {"kind":"placement","name":"idle","admitted":true,"memoryGiB":0,"computeShare":0}],
  "eurPerHour":"4.98","costSoFarEUR":"12.45","reservedAt":"2026-01-01T00:00:00Z"}})";

// The table rendering of kLab. Labels are padded to ten characters and budget figures print as
// free/total, so gpuMemoryGiB free 120 and total 160 become "GPU 120/160 GiB free". Card 1 has no
// device, so it prints as a bare index. The idle placement has no cards, so it prints "[]".
constexpr const char* kLabText =
    "name:     lab\n"
    "flavor:   h100-80g-x2\n"
    "phase:    Reserved (window open)\n"
    "price:    4.98 EUR/h, so far 12.45 EUR\n"
    "cards:    0=GPU-a1, 1\n"
    "budget:   GPU 120/160 GiB free, compute 150/200, CPU 24/32, memory 180Gi/240Gi\n"
    "  placement/nb  40 GiB  50%  admitted on card(s) [0 1]\n"
    "  training/ft  200 GiB  100%  refused: needs 200 GiB, 120 free\n"
    "  placement/idle  0 GiB  0%  admitted on card(s) []\n";

// ---- create ------------------------------------------------------------------------------

TEST_F(ReservationTest, CreateBooksAStandingRoom) {
  // The fake records every request it receives, so Count and Last can check what the command sent.
  cp.On("POST", "/v1/reservations").Reply(201, kLab);
  // Run returns the exit code, stdout and stderr of one command line as an Outcome.
  const e2e::Outcome r = Run({"reservation", "create", "lab", "--flavor", "h100-80g-x2"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, kLabText);
  // ASSERT stops the test here if no request was sent, because Last below reads the recorded
  // request.
  ASSERT_EQ(cp.Count(), 1u);
  const fakes::Request sent = cp.Last();
  EXPECT_EQ(sent.target, "/v1/reservations");
  // Only the presence of a non-empty key is checked, not its value.
  EXPECT_FALSE(sent.Header("Idempotency-Key").empty());
  // No window: no schedule at all.
  EXPECT_EQ(nlohmann::json::parse(sent.body), nlohmann::json::parse(R"({"name":"lab","flavor":"h100-80g-x2"})"));
}

// "room" is taken as a name for the same command group.
TEST_F(ReservationTest, CreateWithAWindow) {
  cp.On("POST", "/v1/reservations").Reply(201, R"({"name":"w","flavor":"h100-80g"})");
  const e2e::Outcome r = Run({"room", "create", "w", "--flavor", "h100-80g", "--from", "2026-11-02T08:00:00Z",
                              "--until", "2026-11-06T18:00:00.250+01:00"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "name:     w\nflavor:   h100-80g\n");
  const nlohmann::json body = nlohmann::json::parse(cp.Last().body);
  EXPECT_EQ(body["schedule"]["startTime"], "2026-11-02T08:00:00Z");
  // The window is re-serialised, not passed through: ".250" loses its trailing zero and becomes
  // ".25", while the +01:00 offset is kept as given.
  EXPECT_EQ(body["schedule"]["endTime"], "2026-11-06T18:00:00.25+01:00");
}

TEST_F(ReservationTest, DryRunShowsTheWouldBeRoom) {
  // --dry-run adds dryRun=true to the query. The 200 reply then prints exactly like a real
  // booking.
  cp.On("POST", "/v1/reservations?dryRun=true").Reply(200, kLab);
  // "reservations" is a third name for the group.
  const e2e::Outcome r = Run({"reservations", "create", "lab", "--flavor", "h100-80g-x2", "--dry-run"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, kLabText);
  ASSERT_EQ(cp.Count(), 1u);
  EXPECT_EQ(cp.Last().method, "POST");
  EXPECT_EQ(cp.Last().target, "/v1/reservations?dryRun=true");
}

TEST_F(ReservationTest, CreateAsYAML) {
  cp.On("POST", "/v1/reservations").Reply(201, R"({"name":"w","flavor":"h100-80g","status":{"phase":"Reserved"}})");
  const e2e::Outcome r = Run({"reservation", "create", "w", "--flavor", "h100-80g", "-o", "yaml"});
  EXPECT_EQ(r.code, 0);
  // YAML output nests status fields with a four-space indent.
  EXPECT_EQ(r.out,
            "name: w\n"
            "flavor: h100-80g\n"
            "status:\n"
            "    phase: Reserved\n");
}

// Every case must fail locally. The count check after the loop proves that none of them reached
// the fake.
TEST_F(ReservationTest, CreateRefusalsSendNoRequest) {
  struct Case {
    std::vector<std::string> args;
    std::string errPrefix;
  };
  // A prefix ending in a newline is the whole message. The others are only the start, because a
  // time parse error follows them. The first --from value is refused for lacking a zone offset.
  const std::vector<Case> cases = {
      {{"create", "lab", "--flavor", "f", "--from", "2026-11-02T08:00:00Z"},
       "Error: --from and --until go together (omit both for a standing room)\n"},
      {{"create", "lab", "--flavor", "f", "--until", "2026-11-02T08:00:00Z"},
       "Error: --from and --until go together (omit both for a standing room)\n"},
      {{"create", "lab", "--flavor", "f", "--from", "2026-11-02T08:00:00", "--until", "2026-11-03T08:00:00Z"},
       "Error: --from: "},
      {{"create", "lab", "--flavor", "f", "--from", "2026-11-02T08:00:00Z", "--until", "tomorrow"},
       "Error: --until: "},
      {{"create", "lab"}, "Error: required flag(s) \"flavor\" not set\n"},
      {{"create", "--flavor", "f"}, "Error: accepts 1 arg(s), received 0\n"},
      {{"create", "lab", "--flavor", "f", "-o", "xml"},
       "Error: unknown output format \"xml\" (want table, json, or yaml)\n"},
  };
  for (const Case& c : cases) {
    // Cases list only the subcommand's arguments, so the group name is put in front here.
    std::vector<std::string> args = {"reservation"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const e2e::Outcome r = Run(args);
    EXPECT_EQ(r.code, 1) << c.errPrefix;
    EXPECT_EQ(r.out, "");
    // rfind with position 0 can only match at the start, so a result of 0 means err begins with
    // the prefix.
    EXPECT_EQ(r.err.rfind(c.errPrefix, 0), 0u) << r.err;
    // Whole messages are also compared exactly.
    if (c.errPrefix.back() == '\n') {
      EXPECT_EQ(r.err, c.errPrefix);
    }
  }
  EXPECT_EQ(cp.Count(), 0u);
}

TEST_F(ReservationTest, RefusedBookingPrintsNothing) {
  cp.On("POST", "/v1/reservations")
      .Reply(409, R"({"error":"no whole card free","code":"no_capacity","requestId":"r-9"})");
  // With -v the server's code is printed on its own indented line under the error. Stdout stays
  // empty on a 409.
  const e2e::Outcome r = Run({"reservation", "create", "lab", "--flavor", "h100-80g", "-v"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("Error: no whole card free"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("  code: no_capacity\n"), std::string::npos) << r.err;
}

// ---- list and show ---------------------------------------------------------------------------

TEST_F(ReservationTest, ListTable) {
  cp.On("GET", "/v1/reservations")
      .Reply(200, std::string(R"({"items":[)") + kLab +
                      R"(,{"name":"s","flavor":"f","status":{}},{"name":"bare","flavor":"h100-80g"}]})");
  const e2e::Outcome r = Run({"reservation", "ls"});
  EXPECT_EQ(r.code, 0);
  // Column widths follow the widest cell. Room "s" has an empty status, so its phase cell is
  // blank. Room "bare" has no status at all, so its phase is "-". Both lack budget and price,
  // which print as "-".
  EXPECT_EQ(r.out,
            "NAME  FLAVOR       PHASE     GPU GIB FREE  EUR/H\n"
            "lab   h100-80g-x2  Reserved  120/160       4.98\n"
            "s     f                      -             -\n"
            "bare  h100-80g     -         -             -\n");
  // A plain list still asks for pages of at most 100.
  EXPECT_EQ(cp.Last().target, "/v1/reservations?limit=100");
}

TEST_F(ReservationTest, ListAsJSONHoldsEveryRoomAndNoCursor) {
  // The first page returns nextCursor "n", so the command asks again with cursor=n. The JSON
  // printed merges both pages' items and leaves out nextCursor.
  cp.On("GET", "/v1/reservations?limit=100").Reply(200, R"({"items":[{"name":"a","flavor":"f"}],"nextCursor":"n"})");
  cp.On("GET", "/v1/reservations?cursor=n&limit=100").Reply(200, R"({"items":[{"name":"b","flavor":"f"}]})");
  const e2e::Outcome r = Run({"reservation", "list", "-o", "json"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out,
            "{\n"
            "  \"items\": [\n"
            "    {\n"
            "      \"name\": \"a\",\n"
            "      \"flavor\": \"f\"\n"
            "    },\n"
            "    {\n"
            "      \"name\": \"b\",\n"
            "      \"flavor\": \"f\"\n"
            "    }\n"
            "  ]\n"
            "}\n");
}

TEST_F(ReservationTest, ShowPrintsTheRoom) {
  cp.On("GET", "/v1/reservations/lab").Reply(200, kLab);
  cp.On("GET", "/v1/reservations/s").Reply(200, R"({"name":"s","flavor":"f","status":{}})");
  // A slash in the name is percent-encoded so it stays inside one path segment.
  cp.On("GET", "/v1/reservations/a%2Fb").Reply(200, R"({"name":"a/b","flavor":"f"})");
  e2e::Outcome r = Run({"reservation", "show", "lab"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, kLabText);

  // Without price and cards: no price line, a dash for the cards.
  r = Run({"reservation", "get", "s"});
  EXPECT_EQ(r.out, "name:     s\nflavor:   f\nphase:    \ncards:    -\n");

  r = Run({"reservation", "show", "a/b"});
  // With no status at all, only name and flavor lines print; there is no phase or cards line.
  EXPECT_EQ(r.out, "name:     a/b\nflavor:   f\n");
  EXPECT_EQ(cp.Last().target, "/v1/reservations/a%2Fb");
}

TEST_F(ReservationTest, ShowOfAnUnknownRoom) {
  cp.On("GET", "/v1/reservations/nope").Reply(404, R"({"error":"reservation \"nope\" not found"})");
  const e2e::Outcome r = Run({"reservation", "show", "nope"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("Error: reservation \"nope\" not found", 0), 0u) << r.err;
  // A missing name is refused before any request, so the count stays at the single lookup of
  // "nope".
  const e2e::Outcome none = Run({"reservation", "show"});
  EXPECT_EQ(none.code, 1);
  EXPECT_EQ(none.err, "Error: accepts 1 arg(s), received 0\n");
  EXPECT_EQ(cp.Count(), 1u);
}

// ---- delete ----------------------------------------------------------------------------------

TEST_F(ReservationTest, DeleteEndsTheRoom) {
  // 204 carries no body; the confirmation text comes from the command itself.
  cp.On("DELETE", "/v1/reservations/lab").Reply(204);
  e2e::Outcome r = Run({"reservation", "delete", "lab", "--yes"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "reservation lab ended - the cards are released, billing stops\n");
  EXPECT_EQ(cp.Last().target, "/v1/reservations/lab");
  // Unlike create, delete sends no idempotency key.
  EXPECT_FALSE(cp.Last().HasHeader("Idempotency-Key"));

  r = Run({"reservation", "delete", "lab", "--force", "--yes"});
  EXPECT_EQ(r.code, 0);
  // --force adds force=true to the query. The total of two requests shows that both deletes
  // reached the fake.
  EXPECT_EQ(cp.Last().target, "/v1/reservations/lab?force=true");
  EXPECT_EQ(cp.Count(), 2u);
}

TEST_F(ReservationTest, ForceWithoutYesIsRefusedWithoutARequest) {
  // --force needs --yes, and this refusal comes before any request.
  const e2e::Outcome r = Run({"reservation", "delete", "lab", "--force"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "Error: --force releases every placement and training job in the room - confirm with --yes\n");
  // An unknown output format is refused on delete too, even though a successful delete prints only
  // a fixed sentence.
  const e2e::Outcome format = Run({"reservation", "delete", "lab", "-o", "toml"});
  EXPECT_EQ(format.code, 1);
  EXPECT_EQ(format.err, "Error: unknown output format \"toml\" (want table, json, or yaml)\n");
  EXPECT_EQ(cp.Count(), 0u);
}

TEST_F(ReservationTest, DeleteRefusedByTheServerPrintsNothing) {
  cp.On("DELETE", "/v1/reservations/lab")
      .Reply(409, R"({"error":"orders run in the room - end them or pass --force","code":"room_in_use"})");
  // Without --force the server refuses, and its error text is shown as is, with nothing on stdout.
  const e2e::Outcome r = Run({"reservation", "delete", "lab"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("Error: orders run in the room - end them or pass --force", 0), 0u) << r.err;
  EXPECT_EQ(cp.Count(), 1u);
}

}  // namespace
