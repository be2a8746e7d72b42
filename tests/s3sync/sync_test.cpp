#include <gtest/gtest.h>

#include <cstdio>
#include <mutex>
#include <thread>

#include "core/quote.h"
#include "core/thread.h"
#include "tests/s3sync/fixture.h"

namespace {

using s3sync_test::ClientFor;
using s3sync_test::Tree;

const core::Context kCtx = core::Context::Background();

// Everything a run reported, in order.
struct Recorder {
  std::mutex mu;
  std::vector<std::string> events;  // "action key"
  std::vector<std::string> warnings;

  s3sync::SyncOptions Options(bool deleteMissing = false, int workers = 8) {
    return {
        .deleteMissing = deleteMissing,
        .workers = workers,
        .progress =
            [this](std::string_view action, std::string_view key) {
              std::lock_guard lock(mu);
              events.push_back(std::string(action) + " " + std::string(key));
            },
        .warn =
            [this](std::string_view message) {
              std::lock_guard lock(mu);
              warnings.emplace_back(message);
            },
    };
  }
  size_t CountOf(std::string_view action) {
    std::lock_guard lock(mu);
    return static_cast<size_t>(std::count_if(events.begin(), events.end(), [&](const std::string& e) {
      return e.starts_with(std::string(action) + " ");
    }));
  }
};

std::vector<std::string> PutTargets(const fakes::S3& s3) {
  std::vector<std::string> targets;
  for (const auto& r : s3.Requests()) {
    if (r.method == "PUT") targets.push_back(r.target);
  }
  return targets;
}

TEST(SyncTest, PrefixRule) {
  const std::pair<std::string, std::string> cases[] = {
      {"data", "data/"}, {"/data/", "data/"}, {"data/", "data/"}, {"//a/b//", "a/b/"}, {"", ""}, {"///", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(s3sync::normalizePrefix(in), want) << in;
}

TEST(SyncTest, Md5FileIsTheLowerHexDigest) {
  Tree tree;
  tree.Write("a", "a");
  EXPECT_EQ(*s3sync::md5File(tree.Path("a")), "0cc175b9c0f1b6a831c399e269772661");
  auto missing = s3sync::md5File(tree.Path("none"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "open " + tree.Path("none") + ": no such file or directory");
  tree.Fifo("fifo");
  s3sync_test::FifoWriter bound(tree.Path("fifo"));
  auto fifo = s3sync::md5File(tree.Path("fifo"));
  ASSERT_FALSE(fifo);
  EXPECT_EQ(fifo.error().message(), tree.Path("fifo") + ": not a regular file");
}

TEST(SyncTest, FirstRunUploadsInWalkOrderAndARerunUploadsNothing) {
  fakes::S3 s3;
  Tree tree;
  tree.Write("b.txt", "bee");
  tree.Write("b/c", "sea");
  tree.Write("a", "");
  tree.Write("b/d/e f", "deep");
  Recorder first;
  s3sync::Stats stats;
  ASSERT_TRUE(ClientFor(s3).Sync(kCtx, tree.root() + "/", "/sets/v1/", first.Options(false, 1), stats));
  EXPECT_EQ(stats.Uploaded, 4);
  EXPECT_EQ(stats.Skipped, 0);
  EXPECT_EQ(stats.Bytes, 10);
  // Names in byte order, directories where their name sorts: "b" < "b.txt".
  EXPECT_EQ(PutTargets(s3), (std::vector<std::string>{"/data/sets/v1/a", "/data/sets/v1/b/c",
                                                      "/data/sets/v1/b/d/e%20f", "/data/sets/v1/b.txt"}));
  EXPECT_EQ(first.events, (std::vector<std::string>{"upload sets/v1/a", "upload sets/v1/b/c",
                                                   "upload sets/v1/b/d/e f", "upload sets/v1/b.txt"}));
  EXPECT_EQ(s3.Get("sets/v1/b/d/e f")->body, "deep");

  s3.ClearLog();
  Recorder again;
  ASSERT_TRUE(ClientFor(s3).Sync(kCtx, tree.root(), "sets/v1", again.Options(), stats));
  EXPECT_EQ(stats.Uploaded, 0);
  EXPECT_EQ(stats.Skipped, 4);
  EXPECT_EQ(stats.Bytes, 0);
  EXPECT_EQ(s3.Count("PUT"), 0u);
  EXPECT_EQ(s3.Count("GET"), 1u);  // one listing, nothing per file
  EXPECT_EQ(again.CountOf("skip"), 4u);
  EXPECT_EQ(s3.SignatureFailures(), 0u);
}

TEST(SyncTest, SkipRuleBySizeThenETag) {
  fakes::S3 s3;
  Tree tree;
  tree.Write("same", "same content");
  tree.Write("resized", "four");
  tree.Write("multipart", "different!");
  tree.Write("upper", "a");
  s3.Put("same", "same content");
  s3.Put("resized", "three");
  s3.PutWithETag("multipart", 10, "0123456789abcdef-2");       // same size, content differs: size decides
  s3.PutWithETag("upper", 1, "0CC175B9C0F1B6A831C399E269772661");  // the right MD5, upper case: no match
  Recorder rec;
  s3sync::Stats stats;
  ASSERT_TRUE(ClientFor(s3).Sync(kCtx, tree.root(), "", rec.Options(false, 1), stats));
  EXPECT_EQ(stats.Skipped, 2);
  EXPECT_EQ(stats.Uploaded, 2);
  EXPECT_EQ(stats.Bytes, 5);
  EXPECT_EQ(PutTargets(s3), (std::vector<std::string>{"/data/resized", "/data/upper"}));
}

// A rerun's tree: files of every kind the walk tells apart, under names
// whose byte order is their number ("d00/f000", "d00/f001", ...).
enum class Kind { Unchanged, Changed, Resized, New, Multipart, Fifo, Unreadable, Broken };

struct Rerun {
  std::vector<Kind> kinds;

  static std::string Name(size_t i) {
    char name[32];
    std::snprintf(name, sizeof name, "d%02zu/f%03zu", i / 50, i % 50);
    return name;
  }
  static std::string Content(size_t i) { return "content of file " + std::to_string(1000 + i); }

  // Writes the tree and the objects a first run would have left.
  void Build(const Tree& tree, fakes::S3& s3) const {
    for (size_t i = 0; i < kinds.size(); ++i) {
      const std::string name = Name(i);
      const std::string content = Content(i);
      std::filesystem::create_directories(std::filesystem::path(tree.Path(name)).parent_path());
      switch (kinds[i]) {
        case Kind::Unchanged:
          tree.Write(name, content);
          s3.Put(name, content);
          break;
        case Kind::Changed:
          tree.Write(name, content);
          s3.Put(name, std::string(content.size(), '#'));
          break;
        case Kind::Resized:
          tree.Write(name, content);
          s3.Put(name, content + "!");
          break;
        case Kind::New:
          tree.Write(name, content);
          break;
        case Kind::Multipart:
          tree.Write(name, content);
          s3.PutWithETag(name, static_cast<int64_t>(content.size()), "0123456789abcdef-3");
          break;
        case Kind::Fifo:
          tree.Fifo(name);
          break;
        case Kind::Unreadable:
          // A regular file of size 0 whose first read fails; an object of
          // the same size and an MD5 ETag makes the walk read it.
          tree.Symlink("/proc/self/mem", name);
          s3.PutWithETag(name, 0, "d41d8cd98f00b204e9800998ecf8427e");
          break;
        case Kind::Broken:
          tree.Symlink(tree.Path("nowhere"), name);
          break;
      }
    }
    s3.Put("stale", "s");
  }

  // What a walk that settles each file before the next one reports.
  struct Outcome {
    s3sync::Stats stats;
    std::vector<std::string> skips, warnings, puts;
    std::string error;
  };
  Outcome Expected(const Tree& tree) const {
    Outcome want;
    for (size_t i = 0; i < kinds.size() && want.error.empty(); ++i) {
      const std::string name = Name(i);
      switch (kinds[i]) {
        case Kind::Unchanged:
        case Kind::Multipart:
          ++want.stats.Skipped;
          want.skips.push_back("skip " + name);
          break;
        case Kind::Changed:
        case Kind::Resized:
        case Kind::New:
          want.stats.Bytes += static_cast<int64_t>(Content(i).size());
          want.puts.push_back("/data/" + name);
          break;
        case Kind::Fifo:
          want.warnings.push_back(tree.Path(name) + ": not a regular file, skipped");
          break;
        case Kind::Unreadable:
          want.error = "read " + tree.Path(name) + ": input/output error";
          break;
        case Kind::Broken:
          want.error = "stat " + tree.Path(name) + ": no such file or directory";
          break;
      }
    }
    if (want.error.empty()) {
      want.stats.Uploaded = static_cast<int64_t>(want.puts.size());
      want.stats.Deleted = 1;
    } else {
      want.puts.clear();
    }
    return want;
  }
};

// `count` files of a steady mix, with `special` put at the given places.
Rerun Mixed(size_t count, std::vector<std::pair<size_t, Kind>> special = {}) {
  static constexpr Kind kCycle[] = {Kind::Unchanged, Kind::Unchanged, Kind::Changed, Kind::Unchanged,
                                    Kind::Resized,   Kind::Unchanged, Kind::Multipart, Kind::New};
  Rerun r;
  for (size_t i = 0; i < count; ++i) r.kinds.push_back(kCycle[i % std::size(kCycle)]);
  for (const auto& [at, kind] : special) r.kinds[at] = kind;
  return r;
}

// The MD5s of a rerun are computed beside the walk; what the run reports,
// uploads and fails with is still what a walk that hashes each file in
// turn would give, wherever the first error stands.
TEST(SyncTest, RerunSettlesFilesInWalkOrder) {
  const struct {
    std::string name;
    Rerun rerun;
  } cases[] = {
      {"all unchanged", Rerun{.kinds = std::vector<Kind>(400, Kind::Unchanged)}},
      {"mixed", Mixed(600, {{13, Kind::Fifo}, {599, Kind::Fifo}})},
      {"unreadable first", Mixed(600, {{0, Kind::Unreadable}})},
      {"unreadable in the middle", Mixed(600, {{1, Kind::Fifo}, {311, Kind::Unreadable}, {400, Kind::Fifo}})},
      {"unreadable last", Mixed(600, {{599, Kind::Unreadable}})},
      {"unreadable before a broken link", Mixed(600, {{250, Kind::Unreadable}, {251, Kind::Broken}})},
      {"broken link before an unreadable file", Mixed(600, {{250, Kind::Broken}, {251, Kind::Unreadable}})},
      {"broken link late, after many files to hash", Mixed(600, {{590, Kind::Broken}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Rerun& rerun = c.rerun;
    fakes::S3 s3;
    Tree tree;
    rerun.Build(tree, s3);
    const Rerun::Outcome want = rerun.Expected(tree);
    Recorder rec;
    s3sync::Stats stats;
    core::Status st = ClientFor(s3).Sync(kCtx, tree.root(), "", rec.Options(true, 8), stats);
    EXPECT_EQ(st ? std::string() : st.error().message(), want.error);
    EXPECT_EQ(stats.Skipped, want.stats.Skipped);
    EXPECT_EQ(stats.Bytes, want.stats.Bytes);
    EXPECT_EQ(stats.Uploaded, want.stats.Uploaded);
    EXPECT_EQ(stats.Deleted, want.stats.Deleted);
    std::vector<std::string> skips;
    for (const std::string& e : rec.events) {
      if (e.starts_with("skip ")) skips.push_back(e);
    }
    EXPECT_EQ(skips, want.skips);
    EXPECT_EQ(rec.warnings, want.warnings);
    std::vector<std::string> puts = PutTargets(s3);
    std::sort(puts.begin(), puts.end());
    EXPECT_EQ(puts, want.puts);
    EXPECT_EQ(s3.Get("stale").has_value(), !want.error.empty());
  }
}

// A rerun of `rerun` (with the delete switch, 4 workers) while `count`
// thread starts are refused after `after` good ones.
struct RefusedRun {
  core::Status status;
  s3sync::Stats stats;
  size_t skips = 0;
  size_t puts = 0;
  bool staleKept = false;
  Rerun::Outcome want;
};
RefusedRun RunRefusing(const Rerun& rerun, int count, int after = 0) {
  fakes::S3 s3;
  Tree tree;
  rerun.Build(tree, s3);
  RefusedRun run{.want = rerun.Expected(tree)};
  Recorder rec;
  core::testing::FailThreadStarts(count, after);
  run.status = ClientFor(s3).Sync(kCtx, tree.root(), "", rec.Options(true, 4), run.stats);
  core::testing::FailThreadStarts(0);
  run.skips = rec.CountOf("skip");
  run.puts = PutTargets(s3).size();
  run.staleKept = s3.Get("stale").has_value();
  return run;
}

// The threads that hash beside the walk are a help, not a need: a refused
// one leaves the run as it was, while a refused upload thread fails the
// run after the walk as before.
TEST(SyncTest, RefusedThreadsOfARerun) {
  const std::string refused = "cannot start a thread: resource temporarily unavailable";
  const Rerun rerun = Mixed(120);
  // Every start refused: the walk hashes alone, the uploads cannot start.
  RefusedRun all = RunRefusing(rerun, 1000);
  ASSERT_FALSE(all.status);
  EXPECT_EQ(all.status.error().message(), refused);
  EXPECT_EQ(all.stats.Skipped, all.want.stats.Skipped);
  EXPECT_EQ(all.stats.Bytes, all.want.stats.Bytes);
  EXPECT_EQ(all.stats.Uploaded, 0);
  EXPECT_EQ(all.skips, all.want.skips.size());
  EXPECT_EQ(all.puts, 0u);
  EXPECT_TRUE(all.staleKept);

  // All files unchanged: no upload thread is needed, and none refused matters.
  RefusedRun same = RunRefusing(Rerun{.kinds = std::vector<Kind>(120, Kind::Unchanged)}, 1000);
  ASSERT_TRUE(same.status) << same.status.error().message();
  EXPECT_EQ(same.stats.Skipped, 120);
  EXPECT_EQ(same.stats.Deleted, 1);

  // One refusal at each start in turn: the hash helpers first, then the
  // four upload threads, then none left to refuse.
  std::vector<int> failedAt;
  for (int after = 0; after < 14; ++after) {
    SCOPED_TRACE(after);
    RefusedRun run = RunRefusing(rerun, 1, after);
    EXPECT_EQ(run.stats.Skipped, run.want.stats.Skipped);
    EXPECT_EQ(run.stats.Bytes, run.want.stats.Bytes);
    EXPECT_EQ(run.skips, run.want.skips.size());
    if (run.status) {
      EXPECT_EQ(run.stats.Uploaded, run.want.stats.Uploaded);
      EXPECT_EQ(run.puts, run.want.puts.size());
      EXPECT_EQ(run.stats.Deleted, 1);
      continue;
    }
    failedAt.push_back(after);
    EXPECT_EQ(run.status.error().message(), refused);
    EXPECT_LE(run.stats.Uploaded, run.want.stats.Uploaded);
    EXPECT_EQ(run.stats.Deleted, 0);
    EXPECT_TRUE(run.staleKept);
  }
  ASSERT_EQ(failedAt.size(), 4u);  // one per upload thread, after every helper
  EXPECT_GE(failedAt.front(), 1);
  EXPECT_EQ(failedAt.back() - failedAt.front(), 3);
}

TEST(SyncTest, DeletePassRemovesOnlyVanishedKeysUnderThePrefix) {
  fakes::S3 s3;
  Tree tree;
  tree.Write("keep", "k");
  s3.Put("p/keep", "k");
  s3.Put("p/gone", "g");
  s3.Put("p/sub/gone", "g");
  s3.Put("pp/outside", "o");
  s3.Put("other", "o");
  Recorder rec;
  s3sync::Stats stats;
  ASSERT_TRUE(ClientFor(s3).Sync(kCtx, tree.root(), "p", rec.Options(true), stats));
  EXPECT_EQ(stats.Deleted, 2);
  EXPECT_EQ(stats.Skipped, 1);
  EXPECT_EQ(s3.Keys(), (std::vector<std::string>{"other", "p/keep", "pp/outside"}));
  EXPECT_EQ(rec.CountOf("delete"), 2u);

  Tree empty;
  ASSERT_TRUE(ClientFor(s3).Sync(kCtx, empty.root(), "p/", rec.Options(true), stats));
  EXPECT_EQ(stats.Deleted, 1);
  EXPECT_EQ(s3.Keys(), (std::vector<std::string>{"other", "pp/outside"}));
}

// A listing of "pre/" that names keys elsewhere: only the keys under the
// prefix are deleted, each once, and every other one is warned about.
TEST(SyncTest, DeletePassTakesOnlyListedKeysUnderThePrefix) {
  fakes::S3 s3;
  std::string contents;
  for (const char* key : {"pre/stale", "other/secret", "/abs", "pre/../../x", "pre/./y", "pre/a/..", "pre/stale",
                          "prefix-other", "", "pre/ok/..x"}) {
    contents += std::string("<Contents><Key>") + key + "</Key><Size>1</Size><ETag>\"e\"</ETag></Contents>";
  }
  s3.Fail("GET", "", 200, "<ListBucketResult><IsTruncated>false</IsTruncated>" + contents + "</ListBucketResult>");
  Tree empty;
  Recorder rec;
  s3sync::Stats stats;
  ASSERT_TRUE(ClientFor(s3).Sync(kCtx, empty.root(), "pre", rec.Options(true), stats));
  std::vector<std::string> deleted;
  for (const auto& r : s3.Requests()) {
    if (r.method == "DELETE") deleted.push_back(r.target);
  }
  EXPECT_EQ(deleted, (std::vector<std::string>{"/data/pre/stale", "/data/pre/ok/..x"}));
  EXPECT_EQ(stats.Deleted, 2);
  EXPECT_EQ(rec.warnings,
            (std::vector<std::string>{
                R"(listing key "other/secret" is not a plain key under "pre/", left out)",
                R"(listing key "/abs" is not a plain key under "pre/", left out)",
                R"(listing key "pre/../../x" is not a plain key under "pre/", left out)",
                R"(listing key "pre/./y" is not a plain key under "pre/", left out)",
                R"(listing key "pre/a/.." is not a plain key under "pre/", left out)",
                R"(listing key "prefix-other" is not a plain key under "pre/", left out)",
                R"(listing key "" is not a plain key under "pre/", left out)",
            }));
}

TEST(SyncTest, KeysUnderAPrefix) {
  const struct {
    std::string_view key, prefix;
    bool under;
  } cases[] = {
      {"a", "", true},          {"a/b/", "", true},        {"pre/", "pre/", true},   {"pre/x", "pre/", true},
      {"", "", false},          {"/a", "", false},         {"a/../b", "", false},    {"..", "", false},
      {"./a", "", false},       {"pre", "pre/", false},    {"pre//x", "pre/", true}, {"pre/x/.", "pre/", false},
      {"pre/...", "pre/", true}, {"other/pre/x", "pre/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(s3sync::isKeyUnder(c.key, c.prefix), c.under) << c.key << " " << c.prefix;
}

TEST(SyncTest, FirstUploadErrorEndsTheRunWithoutDeletePass) {
  fakes::S3 s3;
  Tree tree;
  for (const char* name : {"a", "b", "c", "d"}) tree.Write(name, "12345");
  s3.Put("stale", "s");
  s3.Fail("PUT", "b", 500, "boom");
  Recorder rec;
  s3sync::Stats stats;
  core::Status st = ClientFor(s3).Sync(kCtx, tree.root(), "", rec.Options(true, 1), stats);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "put b: HTTP 500: boom");
  EXPECT_EQ(stats.Uploaded, 1);   // a, before the failure
  EXPECT_EQ(stats.Bytes, 20);     // every queued file, made or not
  EXPECT_EQ(stats.Deleted, 0);
  EXPECT_EQ(PutTargets(s3), (std::vector<std::string>{"/data/a", "/data/b"}));  // c and d never begun
  EXPECT_TRUE(s3.Get("stale").has_value());
}

TEST(SyncTest, AWorkerThatCannotStartEndsTheRunWithTheError) {
  fakes::S3 s3;
  Tree tree;
  for (const char* name : {"a", "b", "c", "d"}) tree.Write(name, "12345");
  s3.Put("stale", "s");
  Recorder rec;
  s3sync::Stats stats;
  core::testing::FailThreadStarts(1);
  core::Status st = ClientFor(s3).Sync(kCtx, tree.root(), "", rec.Options(true, 4), stats);
  core::testing::FailThreadStarts(0);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "cannot start a thread: resource temporarily unavailable");
  EXPECT_EQ(stats.Uploaded, 0);
  EXPECT_EQ(stats.Bytes, 20);
  EXPECT_EQ(stats.Deleted, 0);
  EXPECT_TRUE(PutTargets(s3).empty());
  EXPECT_TRUE(s3.Get("stale").has_value());  // no delete pass after it
}

TEST(SyncTest, CountsOfUploadsBesideTheFailedOneComeBack) {
  fakes::S3 s3;
  Tree tree;
  for (int i = 0; i < 6; ++i) tree.Write("f" + std::to_string(i), "x");
  s3.Fail("PUT", "f0", 500);
  s3.Hang("PUT", "f0");  // fails once every other upload is under way
  std::thread release([&] {
    s3.WaitForRequests(1 + 6);
    s3.Release();
  });
  Recorder rec;
  s3sync::Stats stats;
  core::Status st = ClientFor(s3).Sync(kCtx, tree.root(), "", rec.Options(false, 8), stats);
  release.join();
  ASSERT_FALSE(st);
  EXPECT_EQ(stats.Uploaded, 5);
  EXPECT_EQ(rec.CountOf("upload"), 5u);
}

TEST(SyncTest, WorkersBoundTheUploadsAtOnce) {
  for (int workers : {0, -3, 3}) {
    fakes::S3 s3;
    Tree tree;
    for (int i = 0; i < 20; ++i) tree.Write("f" + std::to_string(i), "x");
    s3.Hang("PUT", "*");
    const size_t want = workers > 0 ? static_cast<size_t>(workers) : 8;
    std::thread release([&] {
      s3.WaitForRequests(1 + want);  // the listing, then a full set of uploads
      s3.Release();
    });
    s3sync::Stats stats;
    Recorder rec;
    ASSERT_TRUE(ClientFor(s3).Sync(kCtx, tree.root(), "", rec.Options(false, workers), stats));
    release.join();
    EXPECT_EQ(stats.Uploaded, 20);
    EXPECT_EQ(s3.MaxInFlight(), want) << workers;
  }
}

TEST(SyncTest, ConnectionsAreKeptPerWorker) {
  fakes::S3 s3;
  Tree tree;
  for (int i = 0; i < 40; ++i) tree.Write("f" + std::to_string(i), "x");
  Recorder rec;
  s3sync::Stats stats;
  ASSERT_TRUE(ClientFor(s3).Sync(kCtx, tree.root(), "", rec.Options(false, 4), stats));
  std::set<int> ports;
  for (const auto& r : s3.Requests()) ports.insert(r.remotePort);
  EXPECT_LE(ports.size(), 5u);  // the listing's and at most one per worker
}

TEST(SyncTest, WalkTakesRegularFilesOnlyAndWarnsAboutTheRest) {
  fakes::S3 s3;
  Tree tree;
  tree.Write("dir/file", "content");
  tree.Symlink(tree.Path("dir/file"), "link-to-file");
  tree.Symlink(tree.Path("dir"), "link-to-dir");
  tree.Fifo("fifo");
  s3.Put("fifo", "an object that a FIFO of the same name must not delete");
  Recorder rec;
  s3sync::Stats stats;
  ASSERT_TRUE(ClientFor(s3).Sync(kCtx, tree.root(), "", rec.Options(true, 1), stats));
  EXPECT_EQ(PutTargets(s3), (std::vector<std::string>{"/data/dir/file", "/data/link-to-file"}));
  EXPECT_EQ(s3.Get("link-to-file")->body, "content");
  EXPECT_EQ(rec.warnings, (std::vector<std::string>{tree.Path("fifo") + ": not a regular file, skipped",
                                                   tree.Path("link-to-dir") + ": not a regular file, skipped"}));
  EXPECT_TRUE(s3.Get("fifo").has_value());
}

// A file that the walk saw as a regular one is something else by the time
// it is opened, to be hashed (its object has its size and an MD5 ETag) or
// to be uploaded (it has no object): a FIFO, a socket (whose open fails
// with its own reason), a directory or a link to a socket. It is skipped
// as the walk skips such an entry, without waiting for a writer, and the
// other files go on.
TEST(SyncTest, AFileThatIsNoRegularFileWhenItIsOpenedIsSkippedAsTheWalkSkipsOne) {
  enum class Kind { Fifo, Socket, Directory, LinkToSocket };
  const std::pair<std::string, Kind> kinds[] = {
      {"FIFO", Kind::Fifo},
      {"socket", Kind::Socket},
      {"directory", Kind::Directory},
      {"link to a socket", Kind::LinkToSocket},
  };
  const struct {
    std::string name;
    bool hashed;
    int64_t bytes;
  } steps[] = {{"at the upload", false, 17}, {"at the hashing", true, 10}};
  for (const auto& [kindName, kind] : kinds) {
    for (const auto& c : steps) {
      SCOPED_TRACE(kindName + " " + c.name);
      fakes::S3 s3;
      Tree tree;
      Tree elsewhere;
      ASSERT_TRUE(elsewhere.Socket("socket"));
      tree.Write("a", "first");
      tree.Write("b", "swapped");
      tree.Write("c", "third");
      if (c.hashed) s3.PutWithETag("b", 7, "0123456789abcdef0123456789abcdef");
      const std::string path = tree.Path("b");
      s3sync_test::FifoWriter bound(path);
      s3sync_test::FileHook hook([&](s3sync::FileStep step, const std::string& p) {
        if (step != s3sync::FileStep::Open || p != path) return;
        ASSERT_EQ(::unlink(path.c_str()), 0);
        switch (kind) {
          case Kind::Fifo:
            ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
            break;
          case Kind::Socket:
            ASSERT_TRUE(tree.Socket("b"));
            break;
          case Kind::Directory:
            ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
            break;
          case Kind::LinkToSocket:
            tree.Symlink(elsewhere.Path("socket"), "b");
            break;
        }
      });
      Recorder rec;
      s3sync::Stats stats;
      core::Status st = ClientFor(s3).Sync(kCtx, tree.root(), "", rec.Options(true, 1), stats);
      if (!st) {
        ADD_FAILURE() << st.error().message();  // and on to the other cases
        continue;
      }
      EXPECT_EQ(rec.warnings, (std::vector<std::string>{path + ": not a regular file, skipped"}));
      EXPECT_EQ(rec.events, (std::vector<std::string>{"upload a", "upload c"}));
      EXPECT_EQ(PutTargets(s3), (std::vector<std::string>{"/data/a", "/data/c"}));
      EXPECT_EQ(stats.Uploaded, 2);
      EXPECT_EQ(stats.Skipped, 0);
      EXPECT_EQ(stats.Bytes, c.bytes);  // queued before it turned out no regular file, or not
      EXPECT_EQ(stats.Deleted, 0);      // its name was seen: its object stays
      EXPECT_EQ(s3.Get("b").has_value(), c.hashed);
    }
  }
}

TEST(SyncTest, AFileThatShrinksWhileItUploadsFailsTheRunAtOnce) {
  fakes::S3 s3;
  Tree tree;
  tree.Write("a", "12345");
  tree.Write("b", "0123456789");
  tree.Write("c", "x");
  s3.Put("stale", "s");
  const std::string path = tree.Path("b");
  s3sync_test::FileHook hook([&](s3sync::FileStep step, const std::string& p) {
    if (step == s3sync::FileStep::Sized && p == path) {
      ASSERT_EQ(::truncate(path.c_str(), 4), 0);
    }
  });
  // Bounds the test if an upload ever waits for bytes that never come.
  auto [ctx, cancel] = core::WithTimeout(kCtx, std::chrono::seconds(10));
  Recorder rec;
  s3sync::Stats stats;
  core::Status st = ClientFor(s3).Sync(ctx, tree.root(), "", rec.Options(true, 1), stats);
  cancel();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "read " + path + ": file shrank to 4 bytes while its 10 bytes were sent");
  EXPECT_EQ(stats.Uploaded, 1);
  EXPECT_EQ(rec.events, (std::vector<std::string>{"upload a"}));
  EXPECT_FALSE(s3.Get("b").has_value());
  EXPECT_FALSE(s3.Get("c").has_value());  // not begun after the failure
  EXPECT_TRUE(s3.Get("stale").has_value());
}

TEST(SyncTest, WalkErrorsEndTheRunBeforeAnyUpload) {
  fakes::S3 s3;
  Tree tree;
  tree.Write("a", "x");
  tree.Symlink(tree.Path("nowhere"), "broken");
  Recorder rec;
  s3sync::Stats stats;
  core::Status st = ClientFor(s3).Sync(kCtx, tree.root(), "", rec.Options(), stats);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "stat " + tree.Path("broken") + ": no such file or directory");
  EXPECT_EQ(s3.Count("PUT"), 0u);

  st = ClientFor(s3).Sync(kCtx, tree.Path("missing"), "", rec.Options(true), stats);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "stat " + tree.Path("missing") + ": no such file or directory");

  st = ClientFor(s3).Sync(kCtx, tree.Path("a"), "", rec.Options(true), stats);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), tree.Path("a") + " is not a directory");
  EXPECT_EQ(s3.Count("PUT") + s3.Count("DELETE"), 0u);
}

// A "." or ".." segment could carry the uploads (and the delete pass)
// into another bucket on a server that resolves it: the run refuses the
// prefix before its listing.
TEST(SyncTest, APrefixWithADotSegmentIsRefusedBeforeAnyRequest) {
  fakes::S3 s3;
  Tree tree;
  tree.Write("a", "x");
  for (const std::string prefix : {"..", "../other", "/a/./b/", "a/.."}) {
    SCOPED_TRACE(prefix);
    Recorder rec;
    s3sync::Stats stats;
    core::Status st = ClientFor(s3).Sync(kCtx, tree.root(), prefix, rec.Options(true), stats);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), "prefix " + core::Quote(s3sync::normalizePrefix(prefix)) +
                                        " holds a \".\" or \"..\" segment, which the server may resolve to "
                                        "another path");
  }
  EXPECT_EQ(s3.Count(), 0u);
}

TEST(SyncTest, ListingErrorEndsTheRunAtOnce) {
  fakes::S3 s3;
  Tree tree;
  tree.Write("a", "x");
  s3.Fail("GET", "", 503, "slow down");
  Recorder rec;
  s3sync::Stats stats;
  core::Status st = ClientFor(s3).Sync(kCtx, tree.root(), "", rec.Options(), stats);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "list: HTTP 503: slow down");
  EXPECT_EQ(s3.Count(), 1u);
}

TEST(SyncTest, DeleteErrorEndsThePass) {
  fakes::S3 s3;
  Tree tree;
  s3.Put("x", "1");
  s3.Put("y", "2");
  s3.Fail("DELETE", "x", 403);
  Recorder rec;
  s3sync::Stats stats;
  core::Status st = ClientFor(s3).Sync(kCtx, tree.root(), "", rec.Options(true), stats);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "delete x: HTTP 403");
  EXPECT_EQ(s3.Count("DELETE"), 1u);
}

TEST(SyncTest, ACancelledRunReportsTheCancellation) {
  fakes::S3 s3;
  Tree tree;
  for (int i = 0; i < 4; ++i) tree.Write("f" + std::to_string(i), "x");
  s3.Put("stale", "s");
  s3.Hang("PUT", "*");
  auto [ctx, cancel] = core::WithCancel(core::Context::Background());
  std::thread canceller([&, cancel = cancel] {
    s3.WaitForRequests(2);
    cancel();
    s3.Release();
  });
  Recorder rec;
  s3sync::Stats stats;
  core::Status st = ClientFor(s3).Sync(ctx, tree.root(), "", rec.Options(true, 1), stats);
  canceller.join();
  ASSERT_FALSE(st);
  EXPECT_TRUE(core::Is(st.error(), core::ErrCanceled)) << st.error().message();
  EXPECT_EQ(s3.Count("DELETE"), 0u);

  // Cancelled before it starts: not even the listing goes out.
  s3.ClearLog();
  st = ClientFor(s3).Sync(ctx, tree.root(), "", rec.Options(true), stats);
  ASSERT_FALSE(st);
  EXPECT_TRUE(core::Is(st.error(), core::ErrCanceled));
  EXPECT_EQ(s3.Count(), 0u);
}

}  // namespace
