/*
 * Exercises s3sync::Client against a fake S3 server and a scripted control-plane fake, covering
 * List, PutFile and Delete. The fake S3 records every request, so each test checks request
 * targets, headers and signature checks after the calls. Some tests bound a listing or watch a
 * local file through process-wide test hooks (SetListPageCap, SetListHeldCap, SetFileHook). Each
 * test that sets a hook resets it after its call, so later tests see the defaults. Key and bucket
 * checks must fail before any request is sent, so several tests assert that the fake's request
 * count stays at zero.
 */
#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdio>
#include <set>
#include <thread>

#include "core/quote.h"
#include "tests/fakes/control_plane.h"
#include "tests/s3sync/fixture.h"

namespace {

using s3sync_test::ClientFor;
using s3sync_test::Tree;

// A background context with no deadline and no cancel, shared by every test that does not need to
// abort a call.
const core::Context kCtx = core::Context::Background();

TEST(S3ClientTest, ListFollowsContinuationTokensAcrossPages) {
  fakes::S3::Options o;
  // Two objects per page and five keys under "data/" give pages of 2, 2 and 1 objects, so exactly
  // three GET requests.
  o.pageSize = 2;
  fakes::S3 s3(o);
  for (const char* key : {"data/a", "data/b", "data/c/d", "data/e", "data/f", "other/x"}) s3.Put(key, key);

  auto objects = ClientFor(s3).List(kCtx, "data/");
  ASSERT_TRUE(objects) << objects.error().message();
  std::vector<std::string> keys;
  for (const auto& obj : *objects) keys.push_back(obj.Key);
  EXPECT_EQ(keys, (std::vector<std::string>{"data/a", "data/b", "data/c/d", "data/e", "data/f"}));
  // The fake stores each key as its own body, and "data/a" is 6 bytes long.
  EXPECT_EQ((*objects)[0].Size, 6);
  EXPECT_EQ((*objects)[0].ETag, s3.Get("data/a")->etag);  // without its quotes

  const auto requests = s3.Requests();
  ASSERT_EQ(requests.size(), 3u);
  // The bucket "data" is the first path segment. The query parameters come in sorted order, and
  // the prefix's slash is escaped as %2F.
  EXPECT_EQ(requests[0].target, "/data?list-type=2&max-keys=1000&prefix=data%2F");
  // Each later page asks with the token that the page before it returned.
  EXPECT_NE(requests[1].query.find("continuation-token="), std::string::npos);
  // Zero means the fake verified the signature of every request it received.
  EXPECT_EQ(s3.SignatureFailures(), 0u);
}

TEST(S3ClientTest, ListWithoutPrefixSendsNone) {
  fakes::S3 s3;
  s3.Put("k", "v");
  ASSERT_TRUE(ClientFor(s3).List(kCtx, ""));
  // An empty prefix leaves the prefix parameter out entirely rather than sending it with an empty
  // value.
  EXPECT_EQ(s3.Requests().at(0).target, "/data?list-type=2&max-keys=1000");
}

TEST(S3ClientTest, KeysAreEscapedByteByByteInPathAndQuery) {
  fakes::S3 s3;
  Tree tree;
  tree.Write("f", "x");
  // The key mixes a space, '+', '%' and two high bytes, all of which must be escaped.
  const std::string key = "dir/a b+c%\xC3\xA4.txt";
  s3sync::Client c = ClientFor(s3);
  ASSERT_TRUE(c.PutFile(kCtx, key, tree.Path("f")));
  ASSERT_TRUE(c.List(kCtx, key));
  ASSERT_TRUE(c.Delete(kCtx, key));

  const auto requests = s3.Requests();
  ASSERT_EQ(requests.size(), 3u);
  // In the path, '/' stays as it is, a space becomes %20 rather than '+', and each high byte
  // becomes its own %XX escape.
  EXPECT_EQ(requests[0].target, "/data/dir/a%20b%2Bc%25%C3%A4.txt");
  // In the query, the same key also has its slashes escaped as %2F.
  EXPECT_EQ(requests[1].target, "/data?list-type=2&max-keys=1000&prefix=dir%2Fa%20b%2Bc%25%C3%A4.txt");
  EXPECT_EQ(requests[2].target, "/data/dir/a%20b%2Bc%25%C3%A4.txt");
  EXPECT_EQ(s3.SignatureFailures(), 0u);
  EXPECT_FALSE(s3.Get(key).has_value());  // the fake decoded the same key
}

TEST(S3ClientTest, PutStreamsTheFileWithExactlyTheSignedHeaders) {
  fakes::S3 s3;
  Tree tree;
  // Larger than the size at which HTTP layers like to ask for 100-continue.
  std::string big(3 << 20, 'q');
  // A single byte that differs from the rest, so a chunk sent out of order or twice would not
  // compare equal.
  big[12345] = 'z';
  tree.Write("big.bin", big);
  tree.Write("empty", "");
  s3sync::Client c = ClientFor(s3);
  ASSERT_TRUE(c.PutFile(kCtx, "big.bin", tree.Path("big.bin")));
  ASSERT_TRUE(c.PutFile(kCtx, "empty", tree.Path("empty")));

  const auto requests = s3.Requests();
  ASSERT_EQ(requests.size(), 2u);
  const fakes::S3Request& put = requests[0];
  EXPECT_EQ(put.method, "PUT");
  EXPECT_EQ(put.Header("Content-Length"), std::to_string(big.size()));
  EXPECT_EQ(put.Header("Host"), "127.0.0.1:" + std::to_string(s3.Port()));
  // The body is not hashed, so the signature does not depend on the file's contents.
  EXPECT_EQ(put.Header("X-Amz-Content-Sha256"), "UNSIGNED-PAYLOAD");
  // The upload is 3 MiB, yet no Expect: 100-continue header is sent.
  EXPECT_FALSE(put.HasHeader("Expect"));
  EXPECT_FALSE(put.HasHeader("Content-MD5"));
  EXPECT_FALSE(put.HasHeader("Content-Type"));
  EXPECT_FALSE(put.HasHeader("Transfer-Encoding"));
  // The trailing comma ends the SignedHeaders list, so any extra signed header would make this
  // match fail.
  EXPECT_NE(put.Header("Authorization").find("SignedHeaders=host;x-amz-content-sha256;x-amz-date,"),
            std::string::npos);
  EXPECT_EQ(s3.Get("big.bin")->body, big);

  // An empty file is still sent with an explicit Content-Length of 0.
  EXPECT_EQ(requests[1].Header("Content-Length"), "0");
  EXPECT_EQ(s3.Get("empty")->size, 0);
  EXPECT_EQ(s3.SignatureFailures(), 0u);
}

// Every status except 200 fails, including 201 and 204. The message reads "put KEY: HTTP STATUS: "
// followed by the body, with the body trimmed and control bytes escaped.
TEST(S3ClientTest, PutIsAFailureForEveryStatusBut200) {
  fakes::S3 s3;
  Tree tree;
  tree.Write("f", "x");
  struct Case {
    int status;
    std::string body;
    std::string want;
  };
  // The trimmed body keeps the 7 bytes of "<Error>" and 291 of the 400 'e's, 298 bytes in all, and
  // loses the closing tag.
  const std::string longBody = "  <Error>" + std::string(400, 'e') + "</Error>\n";
  const Case cases[] = {
      {201, "", "put k: HTTP 201: "},
      {204, "", "put k: HTTP 204: "},
      {403, "\n<Error><Code>AccessDenied</Code></Error>\n", "put k: HTTP 403: <Error><Code>AccessDenied</Code></Error>"},
      {500, "\x1b]0;title\x07", "put k: HTTP 500: \\x1b]0;title\\x07"},
      {502, "\u00a0Bad Gateway\u3000\n", "put k: HTTP 502: Bad Gateway"},
      {503, longBody, "put k: HTTP 503: <Error>" + std::string(291, 'e')},
  };
  for (const Case& c : cases) {
    // Sets the fake to answer a PUT of "k" with this case's status and body.
    s3.Fail("PUT", "k", c.status, c.body);
    core::Status st = ClientFor(s3).PutFile(kCtx, "k", tree.Path("f"));
    ASSERT_FALSE(st) << c.status;
    EXPECT_EQ(st.error().message(), c.want);
  }
}

TEST(S3ClientTest, PutOfAMissingFileSendsNothing) {
  fakes::S3 s3;
  core::Status st = ClientFor(s3).PutFile(kCtx, "k", "/nonexistent/file");
  ASSERT_FALSE(st);
  // The file is opened before any request, so a missing file fails with the open error and the
  // fake counts no request.
  EXPECT_EQ(st.error().message(), "open /nonexistent/file: no such file or directory");
  EXPECT_EQ(s3.Count(), 0u);
}

TEST(S3ClientTest, PutOfAFifoFailsWithoutWaitingForAWriter) {
  fakes::S3 s3;
  Tree tree;
  tree.Fifo("fifo");
  // If the client opens the FIFO for reading and waits for a writer, this helper ends the wait
  // instead of letting the test hang.
  s3sync_test::FifoWriter bound(tree.Path("fifo"));
  core::Status st = ClientFor(s3).PutFile(kCtx, "k", tree.Path("fifo"));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), tree.Path("fifo") + ": not a regular file");
  // The error carries the sentinel ErrNotRegular, which callers can test for with core::Is.
  EXPECT_TRUE(core::Is(st.error(), core::ErrNotRegular));
  EXPECT_EQ(s3.Count(), 0u);
}

// The file changes between the open, which takes the size the PUT
// declares, and the reads of its body, or after its first read: a shorter
// file fails the upload as soon as its end is read, with the length it has
// then (not the bytes sent so far), a longer one sends the declared bytes.
TEST(S3ClientTest, PutSendsTheDeclaredSizeOfAFileThatChangesUnderIt) {
  // By default the hook truncates at FileStep::Sized, after the size is taken and before the first
  // read. The Read cases truncate after the first read instead.
  const struct {
    std::string name;
    size_t size;
    size_t changedTo;
    s3sync::FileStep at = s3sync::FileStep::Sized;
  } cases[] = {
      {"emptied", 10, 0},
      {"shortened", 10, 4},
      {"shortened after many reads", 3 << 20, (1 << 20) + 7},
      // the first read takes far more than 1000 bytes of the 4 MiB
      {"cut below what was sent", 4 << 20, 1000, s3sync::FileStep::Read},
      {"emptied after a read", 4 << 20, 0, s3sync::FileStep::Read},
      {"grown", 10, 25},
      {"grown after many reads", 3 << 20, 4 << 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fakes::S3 s3;
    Tree tree;
    std::string content(c.size, 'x');
    // Puts a marker every 4093 bytes, an odd stride, so any shifted or repeated data changes the
    // compared body.
    for (size_t i = 0; i < content.size(); i += 4093) content[i] = static_cast<char>('a' + i % 26);
    tree.Write("f", content);
    const std::string path = tree.Path("f");
    bool changed = false;
    // The changed flag makes the hook truncate only once, and only for this path, however often
    // the step recurs.
    s3sync_test::FileHook hook([&](s3sync::FileStep step, const std::string& p) {
      if (step == c.at && p == path && !changed) {
        changed = true;
        ASSERT_EQ(::truncate(path.c_str(), c.changedTo), 0);
      }
    });
    // Bounds the test if an upload ever waits for bytes that never come.
    auto [ctx, cancel] = core::WithTimeout(kCtx, std::chrono::seconds(10));
    core::Status st = ClientFor(s3).PutFile(ctx, "k", path);
    cancel();
    // On a shrink, the error gives the length after truncation, not the bytes already sent. In
    // "cut below what was sent" that is 1000, though more than 1000 bytes were sent, and the
    // object is never stored.
    if (c.changedTo < c.size) {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().message(), "read " + path + ": file shrank to " + std::to_string(c.changedTo) +
                                          " bytes while its " + std::to_string(c.size) + " bytes were sent");
      EXPECT_FALSE(s3.Get("k").has_value());
      continue;
    }
    ASSERT_TRUE(st) << st.error().message();
    const auto requests = s3.Requests();
    ASSERT_EQ(requests.size(), 1u);
    // A grown file still declares its original size and sends only that many bytes. The stored
    // body equals the original content, not the longer file.
    EXPECT_EQ(requests[0].Header("Content-Length"), std::to_string(c.size));
    EXPECT_EQ(s3.Get("k")->body, content);
  }
}

TEST(S3ClientTest, DeleteTakesMissingObjectsAsDone) {
  fakes::S3 s3;
  s3.Put("k", "v");
  s3sync::Client c = ClientFor(s3);
  // The key exists, so the fake's ordinary answer, 204, applies.
  EXPECT_TRUE(c.Delete(kCtx, "k"));           // 204
  s3.Fail("DELETE", "gone", 404, "<Error><Code>NoSuchKey</Code></Error>");
  // A 404 counts as success, since the object is already gone.
  EXPECT_TRUE(c.Delete(kCtx, "gone"));
  s3.Fail("DELETE", "ok", 200);
  EXPECT_TRUE(c.Delete(kCtx, "ok"));
  s3.Fail("DELETE", "k", 500, "boom");
  core::Status st = c.Delete(kCtx, "k");
  ASSERT_FALSE(st);
  // Unlike a PUT error, a delete error gives no response body, only the status.
  EXPECT_EQ(st.error().message(), "delete k: HTTP 500");
}

// "ok", or the error's message.
std::string Outcome(const core::Status& st) { return st ? "ok" : st.error().message(); }

// An object operation never becomes a request for the bucket (whose DELETE
// removes it) nor for a path that a server may resolve to another bucket:
// such keys fail before anything is opened or sent.
TEST(S3ClientTest, KeysThatNameNoObjectAreRefusedBeforeAnyRequest) {
  // Empty keys and keys made only of slashes would address the bucket itself, and "." or ".."
  // segments could be resolved by the server to another path.
  const std::pair<std::string, std::string> cases[] = {
      {"", "key \"\" names no object: an empty key addresses the bucket itself"},
      {"/", "key \"/\" names no object: a key of slashes alone addresses the bucket itself"},
      {"//", "key \"//\" names no object: a key of slashes alone addresses the bucket itself"},
      {".", "key \".\" holds a \".\" or \"..\" segment, which the server may resolve to another path"},
      {"..", "key \"..\" holds a \".\" or \"..\" segment, which the server may resolve to another path"},
      {"../other/k",
       "key \"../other/k\" holds a \".\" or \"..\" segment, which the server may resolve to another path"},
      {"a/./b", "key \"a/./b\" holds a \".\" or \"..\" segment, which the server may resolve to another path"},
      {"a/..", "key \"a/..\" holds a \".\" or \"..\" segment, which the server may resolve to another path"},
  };
  fakes::S3 s3;
  s3.Put("k", "v");
  Tree tree;
  tree.Write("f", "x");
  const s3sync::Client c = ClientFor(s3);
  for (const auto& [key, want] : cases) {
    SCOPED_TRACE(key);
    EXPECT_EQ(Outcome(c.Delete(kCtx, key)), want);
    EXPECT_EQ(Outcome(c.PutFile(kCtx, key, tree.Path("f"))), want);
  }
  // Neither Delete nor PutFile sent anything for any of the eight keys, though the bucket holds an
  // object.
  EXPECT_EQ(s3.Count(), 0u);

  // Keys that only look odd name objects of their own.
  for (const std::string key : {"/k", "k/", "a//b", "..a/b.", "...", ".hidden"}) {
    SCOPED_TRACE(key);
    EXPECT_TRUE(c.PutFile(kCtx, key, tree.Path("f")));
    EXPECT_TRUE(c.Delete(kCtx, key));
  }
  // Six keys, each with one PUT and one DELETE, make 12 requests.
  EXPECT_EQ(s3.Count(), 12u);
  EXPECT_EQ(s3.SignatureFailures(), 0u);
}

// Every request names the bucket as its first path segment: without one a
// key would stand in the bucket's place.
TEST(S3ClientTest, ABucketThatIsNoPathSegmentFailsBeforeAnyRequest) {
  fakes::S3 s3;
  Tree tree;
  tree.Write("f", "x");
  // "data/k" would put a key where the bucket belongs, and "", ".", ".." and "/" are no path
  // segment of their own.
  for (const std::string bucket : {"", ".", "..", "data/k", "/"}) {
    SCOPED_TRACE(bucket);
    s3sync::Client c = ClientFor(s3);
    c.Bucket = bucket;
    const std::string want = "invalid bucket name " + core::Quote(bucket);
    // List, Delete and PutFile all refuse the bucket with the same message.
    auto listed = c.List(kCtx, "");
    EXPECT_EQ(listed ? "ok" : listed.error().message(), want);
    EXPECT_EQ(Outcome(c.Delete(kCtx, "k")), want);
    EXPECT_EQ(Outcome(c.PutFile(kCtx, "k", tree.Path("f"))), want);
  }
  EXPECT_EQ(s3.Count(), 0u);
}

TEST(S3ClientTest, EndpointWithOrWithoutTrailingSlashAndEmptyRegion) {
  fakes::S3 s3;  // region us-east-1
  s3.Put("k", "v");
  s3sync::Client c = ClientFor(s3);
  // An empty region signs as us-east-1, which matches this fake's default region.
  c.Region = "";
  ASSERT_TRUE(c.List(kCtx, ""));
  c.Endpoint += "/";
  ASSERT_TRUE(c.List(kCtx, ""));
  const auto requests = s3.Requests();
  ASSERT_EQ(requests.size(), 2u);
  // A trailing slash on the endpoint does not change the request target.
  EXPECT_EQ(requests[0].target, requests[1].target);
  EXPECT_NE(requests[0].Header("Authorization").find("/us-east-1/s3/aws4_request"), std::string::npos);
  EXPECT_EQ(s3.SignatureFailures(), 0u);

  fakes::S3::Options o;
  o.region = "eu-central-1";
  fakes::S3 regional(o);
  s3sync::Client r = ClientFor(regional);
  EXPECT_TRUE(r.List(kCtx, ""));
  r.Region = "";
  // The regional fake expects eu-central-1 in the credential scope, so a request signed for
  // us-east-1 is answered with 403.
  auto wrong = r.List(kCtx, "");  // signed for us-east-1: refused
  ASSERT_FALSE(wrong);
  EXPECT_NE(wrong.error().message().find("list: HTTP 403: "), std::string::npos);
}

TEST(S3ClientTest, ListReadsTheAnswerAsGiven) {
  fakes::ControlPlane cp;
  s3sync::Client c{.Endpoint = cp.URL(), .Bucket = "b", .AccessKey = "a", .SecretKey = "s"};
  // Each call of List consumes the next scripted reply, in order.
  cp.On("GET", "/b")
      .Reply(200, "<R><IsTruncated>true</IsTruncated><Contents><Key>x</Key><ETag>\"e\"</ETag></Contents></R>",
             {{"Content-Type", "application/xml"}})
      .Reply(200, "<R><Contents>", {{"Content-Type", "application/xml"}})
      .Reply(403, "  denied \n");
  // IsTruncated is true, but no token follows, so List stops after one request and returns what it
  // has. The ETag comes back without its quotes.
  auto truncatedWithoutToken = c.List(kCtx, "");
  ASSERT_TRUE(truncatedWithoutToken) << truncatedWithoutToken.error().message();
  ASSERT_EQ(truncatedWithoutToken->size(), 1u);
  EXPECT_EQ((*truncatedWithoutToken)[0].ETag, "e");
  EXPECT_EQ(cp.Count("GET", "/b"), 1u);

  auto broken = c.List(kCtx, "");
  ASSERT_FALSE(broken);
  // A body that does not parse fails with a message prefixed "list: ".
  EXPECT_EQ(broken.error().message().rfind("list: ", 0), 0u) << broken.error().message();

  auto denied = c.List(kCtx, "");
  ASSERT_FALSE(denied);
  // The 403 body is trimmed of its surrounding whitespace.
  EXPECT_EQ(denied.error().message(), "list: HTTP 403: denied");
}

TEST(S3ClientTest, ListRefusesARepeatedContinuationToken) {
  fakes::ControlPlane cp;
  s3sync::Client c{.Endpoint = cp.URL(), .Bucket = "b", .AccessKey = "a", .SecretKey = "s"};
  // Two fresh tokens, then the first one again, forever.
  auto page = [](const std::string& token) {
    return "<R><IsTruncated>true</IsTruncated><NextContinuationToken>" + token +
           "</NextContinuationToken><Contents><Key>k</Key></Contents></R>";
  };
  const fakes::Headers xml{{"Content-Type", "application/xml"}};
  // The third page repeats token t1, which List has already followed.
  cp.On("GET", "/b").Reply(200, page("t1"), xml).Reply(200, page("t2"), xml).Reply(200, page("t1"), xml);
  auto listed = c.List(kCtx, "");
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().message(), "list: the server repeated continuation token \"t1\"");
  // All three pages are fetched, and the repeat is detected on the third.
  EXPECT_EQ(cp.Count("GET", "/b"), 3u);
}

TEST(S3ClientTest, ListStopsAtItsPageCap) {
  struct Case {
    int objects;
    bool ok;
  };
  // One object a page and a cap of 3 pages: three objects fit, the fourth
  // would need a fourth page.
  for (const Case& tc : {Case{3, true}, Case{4, false}, Case{50, false}}) {
    SCOPED_TRACE(tc.objects);
    fakes::S3::Options o;
    o.pageSize = 1;
    fakes::S3 s3(o);
    for (int i = 0; i < tc.objects; ++i) s3.Put("k" + std::to_string(100 + i), "v");
    // Caps the listing at 3 pages. The cap is a process-wide hook, reset to 0 right after the
    // call.
    s3sync::testing::SetListPageCap(3);
    auto listed = ClientFor(s3).List(kCtx, "");
    s3sync::testing::SetListPageCap(0);
    // Every case makes exactly three GETs. With 3 objects the third page carries no token, and
    // with more objects it does, which fails the listing.
    EXPECT_EQ(s3.Count("GET"), 3u);
    if (tc.ok) {
      ASSERT_TRUE(listed) << listed.error().message();
      EXPECT_EQ(listed->size(), 3u);
      continue;
    }
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error().message(), "list: the server still sends continuation tokens after 3 pages");
  }
}

// What `objects` take in memory by the allocator's own account: the
// vector's block and each string's heap block with its header word.
size_t MeasuredBytes(const std::vector<s3sync::Object>& objects) {
  // Strings that fit in the inline buffer own no heap block, so they add nothing to the total.
  const size_t inline_capacity = std::string().capacity();
  // Counts the vector's whole capacity, not just its size, since allocated space is held whether
  // used or not.
  size_t bytes = objects.capacity() * sizeof(s3sync::Object);
  for (const s3sync::Object& o : objects) {
    for (const std::string* s : {&o.Key, &o.ETag}) {
      // Uses glibc's malloc_usable_size to get the real block size, which can exceed what the
      // string asked for.
      if (s->capacity() > inline_capacity) bytes += malloc_usable_size(const_cast<char*>(s->data())) + sizeof(void*);
    }
  }
  return bytes;
}

// Keys of 16 bytes and MD5 ETags take more than twice their length in
// memory; the bound on a listing counts what they take.
TEST(S3ClientTest, ListStopsAtTheMemoryItsObjectsTake) {
  fakes::S3::Options o;
  o.pageSize = 100;
  fakes::S3 s3(o);
  constexpr int kObjects = 7000;
  // 7000 objects at 100 per page make 70 pages.
  for (int i = 0; i < kObjects; ++i) {
    char key[17];
    // "key-" plus 12 digits is 16 bytes, and the buffer holds one more for the terminating NUL.
    std::snprintf(key, sizeof key, "key-%012d", i);
    s3.Put(key, "v");
  }
  auto all = ClientFor(s3).List(kCtx, "");
  ASSERT_TRUE(all) << all.error().message();
  ASSERT_EQ(all->size(), size_t{kObjects});
  ASSERT_EQ(all->front().Key.size(), 16u);
  const size_t measured = MeasuredBytes(*all);

  struct Case {
    size_t cap;
    bool ok;
  };
  // The last check comes after 6900 of the 7000 objects, with the vector
  // already at its final capacity: nine tenths of the whole is passed.
  for (const Case& tc : {Case{measured / 10 * 9, false}, Case{measured / 2 * 3, true}}) {
    SCOPED_TRACE(tc.cap);
    // Caps the bytes a listing may hold. The cap is a process-wide hook, reset to 0 right after
    // the call.
    s3sync::testing::SetListHeldCap(tc.cap);
    auto listed = ClientFor(s3).List(kCtx, "");
    s3sync::testing::SetListHeldCap(0);
    if (tc.ok) {
      ASSERT_TRUE(listed) << listed.error().message();
      EXPECT_EQ(listed->size(), size_t{kObjects});
      continue;
    }
    ASSERT_FALSE(listed);
    EXPECT_TRUE(listed.error().message().starts_with("list: the listing passed about ")) << listed.error().message();
  }
}

TEST(S3ClientTest, RedirectsAreAnswersNotFollowed) {
  fakes::ControlPlane cp;
  // Answers with a 307 whose Location points back at the same server, so a followed redirect would
  // show up as a second request.
  cp.On("DELETE", "/b/k").Reply(307, "", {{"Location", cp.URL() + "/elsewhere"}});
  s3sync::Client c{.Endpoint = cp.URL(), .Bucket = "b", .AccessKey = "a", .SecretKey = "s"};
  core::Status st = c.Delete(kCtx, "k");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "delete k: HTTP 307");
  // Exactly one request was made, so the redirect was not followed.
  EXPECT_EQ(cp.Count(), 1u);
}

TEST(S3ClientTest, BadEndpointsFailBeforeSending) {
  // An endpoint without a scheme fails while the request is being built.
  s3sync::Client c{.Endpoint = "s3.example.com", .Bucket = "b"};
  auto listed = c.List(kCtx, "");
  ASSERT_FALSE(listed);
  EXPECT_NE(listed.error().message().find("unsupported protocol scheme"), std::string::npos)
      << listed.error().message();
  // A URL that refuses connections also makes List fail.
  c.Endpoint = fakes::RefusingURL();
  EXPECT_FALSE(c.List(kCtx, ""));
}

TEST(S3ClientTest, CancellingTheContextAbortsAnUploadInFlight) {
  fakes::S3 s3;
  // The fake holds every PUT open without answering, until Release.
  s3.Hang("PUT", "*");
  Tree tree;
  tree.Write("f", "x");
  auto [ctx, cancel] = core::WithCancel(core::Context::Background());
  std::thread canceller([&, cancel = cancel] {
    // Cancels only once the fake has received the PUT, so the cancel lands while the upload is in
    // flight.
    s3.WaitForRequests(1);
    cancel();
  });
  core::Status st = ClientFor(s3).PutFile(ctx, "k", tree.Path("f"));
  canceller.join();
  // Lets the held handler finish after the canceller thread has joined.
  s3.Release();
  ASSERT_FALSE(st);
  // The error wraps ErrCanceled, which core::Is finds.
  EXPECT_TRUE(core::Is(st.error(), core::ErrCanceled)) << st.error().message();
}

}  // namespace
