// The sync engine: one listing of the prefix, a walk of the local tree that
// decides per file, parallel uploads that stop at the first failure, and
// the optional delete pass.
//
// Implementation details. The walk runs first, before any upload; it fills
// the skip and byte counts and the list of uploads in walk order, so those
// need no lock. A file whose MD5 decides is hashed on helper threads while
// the walk goes on (a rerun of small files is all hashing), but every file
// is settled on the calling thread in walk order: its "skip" report, its
// warning, its upload job and the first error are those of a walk that
// hashed each file itself. A helper thread that cannot start leaves its
// share to the others, down to the calling thread alone. The uploads then
// run on `workers` threads that take jobs in walk order from one shared
// index: at most `workers` uploads at once, and once an upload failed (or
// the context ended, or a worker thread could not be started) the jobs not
// yet begun are given up without a request. The threads are joined before
// Sync returns; only the first-error slot and `Uploaded` are shared, under
// one lock. Deletions run afterwards on the calling thread, one by one.

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "core/digest.h"
#include "core/file_descriptor.h"
#include "core/os_error.h"
#include "core/quote.h"
#include "core/text.h"
#include "core/task_group.h"
#include "internal/s3sync/local_file.h"
#include "internal/s3sync/s3sync.h"

namespace s3sync {
namespace {

// One read of a file being hashed.
constexpr size_t kHashBuffer = 64 << 10;
// How many walked files may wait to be settled; past that the walk waits
// for (or hashes) the first of them, which bounds what it holds.
constexpr size_t kWalkAhead = 4096;
// Queued files per awake hashing helper before another one is woken.
constexpr size_t kFilesPerWake = 8;

struct Job {
  std::string key;
  std::string path;
};

// One entry that is no directory: its key below the local directory, its
// path, whether it (or a link's target) is a regular file, and its size (of
// the link's target for a symbolic link).
struct FileEntry {
  std::string relativeKey;
  std::string path;
  bool regular = false;
  int64_t size = 0;
};

using Visit = std::function<core::Status(const FileEntry&)>;

// The names in the directory at `path`, in ascending byte order.
core::Result<std::vector<std::string>> ReadNames(const std::string& path) {
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return core::Fail(core::SystemError("open", path, errno));
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    dirent* entry = ::readdir(dir);
    if (entry == nullptr) break;
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    names.emplace_back(name);
  }
  const int readErrno = errno;
  ::closedir(dir);
  if (readErrno != 0) return core::Fail(core::SystemError("readdirent", path, readErrno));
  std::sort(names.begin(), names.end());
  return names;
}

// Depth first below the directory at `path` (whose key below the local
// directory is `relative`, "" for the root), names in ascending order:
// directories are descended into, every other entry is visited. Links are
// never followed into directories.
core::Status WalkDir(const core::Context& ctx, const std::string& path, const std::string& relative,
                     const Visit& visit) {
  const std::vector<std::string> names = TRY(ReadNames(path));
  for (const std::string& name : names) {
    if (auto err = ctx.Err()) return core::Fail(*err);
    const std::string child = path + "/" + name;
    const std::string key = relative.empty() ? name : relative + "/" + name;
    struct stat st {};
    if (::lstat(child.c_str(), &st) != 0) return core::Fail(core::SystemError("lstat", child, errno));
    if (S_ISDIR(st.st_mode)) {
      TRY(WalkDir(ctx, child, key, visit));
      continue;
    }
    if (S_ISLNK(st.st_mode) && ::stat(child.c_str(), &st) != 0) {
      return core::Fail(core::SystemError("stat", child, errno));
    }
    TRY(visit({.relativeKey = key,
               .path = child,
               .regular = S_ISREG(st.st_mode),
               .size = static_cast<int64_t>(st.st_size)}));
  }
  return core::Ok();
}

// The local directory as typed, without trailing slashes ("/" stays).
std::string RootPath(const std::string& localDir) {
  std::string root = localDir;
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return root;
}

// md5File with the caller's `buffer`, so that a thread hashing many files
// reads them all through one.
core::Result<std::string> Md5Of(const std::string& path, std::span<char> buffer) {
  core::FileDescriptor file;
  TRY(openLocalFile(path, file));
  core::Md5Stream md5;
  for (;;) {
    const ssize_t n = ::read(file.Get(), buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return core::Fail(core::SystemError("read", path, errno));
    }
    if (n == 0) break;
    md5.Update(std::string_view(buffer.data(), static_cast<size_t>(n)));
  }
  return core::HexLower(md5.Finish());
}

// What the walk found a file to need, before its MD5 is known.
enum class Verdict {
  NotRegular,  // warned about, not uploaded
  Upload,      // no object of its key and size
  Skip,        // an object of its size with a multipart ETag
  Compare,     // an object of its size with an MD5 ETag: the file's MD5 decides
};

// A walked file not yet settled. `etag` (Compare only) points into the
// listing, which outlives the walk. `taken` and `md5` belong to the
// HashPool's lock.
struct Walked {
  std::string key;
  std::string path;
  int64_t size = 0;
  Verdict verdict = Verdict::Upload;
  const std::string* etag = nullptr;
  bool taken = false;   // a thread is hashing it or has hashed it
  bool hashed = false;  // md5 holds the outcome
  core::Result<std::string> md5;
};

// The number of CPUs this process may run on.
size_t UsableCpus() {
  cpu_set_t set;
  if (::sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<size_t>(std::max(1, CPU_COUNT(&set)));
  return std::max(1u, std::thread::hardware_concurrency());
}

// Helper threads that hash Compare files in the order they were queued.
// A file is taken from the front of the queue only, by a helper or by the
// settling thread itself; since files are settled in walk order, a file
// that nobody has taken when it is settled is the queue's front.
// Thread-safety: Add, Hashed and Wait are for the walking thread only.
class HashPool {
 public:
  explicit HashPool(size_t threads) : wanted_(threads) {}
  HashPool(const HashPool&) = delete;
  HashPool& operator=(const HashPool&) = delete;
  ~HashPool() { Stop(); }

  /// Queues `file` for hashing; the first call starts the helpers.
  void Add(Walked& file) {
    if (!started_) Start();
    bool wake = false;
    {
      std::lock_guard lock(mu_);
      queue_.push_back(&file);
      // A sleeping helper is woken for a backlog only: for a few small files
      // a wake-up costs more than hashing them, and a helper that is awake
      // takes the next file without one. Files nobody takes are hashed by
      // the settling thread.
      const size_t awake = helpers_ - idle_;
      wake = idle_ > 0 && queue_.size() > (awake + 1) * kFilesPerWake;
    }
    if (wake) queued_.notify_one();
  }

  /// Whether `file`'s MD5 is there to take.
  bool Hashed(const Walked& file) {
    std::lock_guard lock(mu_);
    return file.hashed;
  }

  /// The MD5 of `file`, hashed here through `buffer` when no helper has
  /// taken it yet.
  core::Result<std::string> Wait(Walked& file, std::span<char> buffer) {
    std::unique_lock lock(mu_);
    if (!file.taken) {
      // Every earlier file is settled, and so taken: this one is the front.
      queue_.pop_front();
      file.taken = true;
      lock.unlock();
      return Md5Of(file.path, buffer);
    }
    hashedOne_.wait(lock, [&] { return file.hashed; });
    return std::move(file.md5);
  }

  /// Ends the helpers after the file each is hashing; files still queued
  /// stay unhashed.
  void Stop() {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    queued_.notify_all();
    running_.Wait();
    helpers_ = 0;
  }

 private:
  // As many helpers as the system gives, up to `wanted_`: a refused start
  // leaves the files to fewer threads, the settling one at the least.
  void Start() {
    started_ = true;
    while (helpers_ < wanted_ && running_.Start([this] { Help(); })) ++helpers_;
  }

  void Help() {
    const auto buffer = std::make_unique_for_overwrite<char[]>(kHashBuffer);
    std::unique_lock lock(mu_);
    for (;;) {
      ++idle_;
      queued_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      --idle_;
      if (stopping_) return;
      Walked& file = *queue_.front();
      queue_.pop_front();
      file.taken = true;
      lock.unlock();
      core::Result<std::string> md5 = Md5Of(file.path, {buffer.get(), kHashBuffer});
      lock.lock();
      file.md5 = std::move(md5);
      file.hashed = true;
      hashedOne_.notify_all();
    }
  }

  const size_t wanted_;
  bool started_ = false;
  std::mutex mu_;
  std::condition_variable queued_;     // a file queued, or stopping
  std::condition_variable hashedOne_;  // a file hashed
  std::deque<Walked*> queue_;          // queued, not taken, in walk order
  size_t idle_ = 0;                    // helpers waiting for a file
  bool stopping_ = false;
  size_t helpers_ = 0;  // started, written by the walking thread only
  core::TaskGroup running_;
};

// How a run reports, through the caller's callbacks where it gave them.
struct Reporter {
  const SyncOptions& options;

  void Progress(std::string_view action, std::string_view key) const {
    if (options.progress) options.progress(action, key);
  }
  void Warn(std::string_view message) const {
    if (options.warn) options.warn(message);
  }
  // A FIFO would hang the upload and a link to a directory fail it. The
  // walk finds most such entries; one that turns up where the walk saw a
  // regular file, when it is opened to be hashed or sent, is met the same way.
  void NotRegular(const std::string& path) const { Warn(path + ": not a regular file, skipped"); }
};

// The listed objects by key, pointing into the listing. It holds only keys
// under the prefix, each once: a listing that names other keys must not get
// them deleted.
struct RemoteIndex {
  std::unordered_map<std::string_view, const Object*> byKey;
  std::vector<const Object*> inOrder;  // in listing order
};

RemoteIndex IndexListing(const std::vector<Object>& listed, const std::string& keyPrefix, const Reporter& report) {
  RemoteIndex index;
  index.byKey.reserve(listed.size());
  for (const Object& object : listed) {
    if (!isKeyUnder(object.Key, keyPrefix)) {
      report.Warn("listing key " + core::Quote(object.Key) + " is not a plain key under " + core::Quote(keyPrefix) +
                  ", left out");
      continue;
    }
    if (index.byKey.emplace(object.Key, &object).second) index.inOrder.push_back(&object);
  }
  return index;
}

// The local directory as typed, without trailing slashes, once it is known
// to be a directory.
core::Result<std::string> LocalRoot(const std::string& localDir) {
  std::string root = RootPath(localDir);
  struct stat rootStat {};
  if (::stat(root.c_str(), &rootStat) != 0) return core::Fail(core::SystemError("stat", root, errno));
  // A file as the root would become one object named after the prefix,
  // and the delete pass would then remove everything else under it.
  if (!S_ISDIR(rootStat.st_mode)) return core::Fail(root + " is not a directory");
  return root;
}

// What the walk leaves for the uploads and the delete pass.
struct LocalPlan {
  std::vector<Job> jobs;                 // in walk order
  std::unordered_set<std::string> seen;  // every key walked; filled only for the delete pass
};

// The walk of one run: each walked file waits in walk order until it is
// settled from the front, its MD5 (where that decides) hashed beside the
// walk. Fills the skip and byte counts of `stats`.
class Walk {
 public:
  Walk(const std::string& keyPrefix, const RemoteIndex& remote, bool deleteMissing, const Reporter& report,
       size_t hashers, Stats& stats)
      : keyPrefix_(keyPrefix),
        remote_(remote),
        deleteMissing_(deleteMissing),
        report_(report),
        stats_(stats),
        hashing_(hashers),
        buffer_(std::make_unique_for_overwrite<char[]>(kHashBuffer)) {}

  /// Walks the tree at `root` and settles every file it found.
  core::Result<LocalPlan> Run(const core::Context& ctx, const std::string& root) {
    core::Status walkedAll = WalkDir(ctx, root, "", [this](const FileEntry& file) { return Visit(file); });
    // The files walked before a walk error are settled first: one of them
    // may hold the earlier error.
    if (!settleFailed_) TRY(Settle(0));
    TRY(std::move(walkedAll));
    return std::move(plan_);
  }

 private:
  core::Status Visit(const FileEntry& file) {
    Walked& entry = walked_.emplace_back();
    entry.key = keyPrefix_ + file.relativeKey;
    entry.path = file.path;
    entry.size = file.size;
    // Every name counts as seen, a FIFO's too: the delete pass leaves its object.
    if (deleteMissing_) plan_.seen.insert(entry.key);
    if (!file.regular) {
      entry.verdict = Verdict::NotRegular;
    } else if (auto it = remote_.byKey.find(entry.key); it != remote_.byKey.end() && it->second->Size == file.size) {
      // A multipart ETag is no MD5 of the content: the size alone decides.
      entry.etag = &it->second->ETag;
      entry.verdict = entry.etag->find('-') != std::string::npos ? Verdict::Skip : Verdict::Compare;
      if (entry.verdict == Verdict::Compare) hashing_.Add(entry);
    }
    core::Status settled = Settle(kWalkAhead);
    settleFailed_ = !settled;
    return settled;
  }

  // Settles walked files from the front: those whose outcome is there,
  // then more, waiting or hashing, while more than `ahead` are left.
  core::Status Settle(size_t ahead) {
    while (!walked_.empty()) {
      Walked& file = walked_.front();
      if (file.verdict == Verdict::Compare && walked_.size() <= ahead && !hashing_.Hashed(file)) break;
      const Verdict verdict = TRY(Decide(file));
      switch (verdict) {
        case Verdict::NotRegular:
          report_.NotRegular(file.path);
          break;
        case Verdict::Skip:
          ++stats_.Skipped;
          report_.Progress("skip", file.key);
          break;
        case Verdict::Upload:
        case Verdict::Compare:
          stats_.Bytes += file.size;
          plan_.jobs.push_back({std::move(file.key), std::move(file.path)});
          break;
      }
      walked_.pop_front();
    }
    return core::Ok();
  }

  // The verdict of `file` once its MD5, where that decides, is known.
  core::Result<Verdict> Decide(Walked& file) {
    if (file.verdict != Verdict::Compare) return file.verdict;
    core::Result<std::string> md5 = hashing_.Wait(file, {buffer_.get(), kHashBuffer});
    if (!md5 && core::Is(md5.error(), core::ErrNotRegular)) return Verdict::NotRegular;
    return TRY(std::move(md5)) == *file.etag ? Verdict::Skip : Verdict::Upload;
  }

  const std::string& keyPrefix_;
  const RemoteIndex& remote_;
  const bool deleteMissing_;
  const Reporter& report_;
  Stats& stats_;
  LocalPlan plan_;
  bool settleFailed_ = false;
  // Walked files in walk order, settled from the front. Declared before
  // the pool, whose helpers write into them until it is stopped.
  std::deque<Walked> walked_;
  HashPool hashing_;
  const std::unique_ptr<char[]> buffer_;  // for the files the walk hashes itself
};

// The uploads of `jobs`, at most `workers` at once, taken in walk order;
// the first failure, an ended context or a worker thread that could not
// be started ends the taking of further ones. Counts `stats.Uploaded`.
core::Status Upload(const core::Context& ctx, const Client& run, const std::vector<Job>& jobs, int workers,
                    const Reporter& report, Stats& stats) {
  std::mutex mu;
  std::optional<core::Error> firstError;
  std::atomic<size_t> next{0};
  auto worker = [&] {
    for (;;) {
      const size_t i = next.fetch_add(1);
      if (i >= jobs.size()) return;
      {
        std::lock_guard lock(mu);
        if (firstError) return;
      }
      if (ctx.Done()) return;
      const Job& job = jobs[i];
      core::Status put = run.PutFile(ctx, job.key, job.path);
      if (!put && core::Is(put.error(), core::ErrNotRegular)) {
        report.NotRegular(job.path);
        continue;
      }
      if (!put) {
        std::lock_guard lock(mu);
        if (!firstError) firstError = std::move(put).error();
        return;
      }
      {
        std::lock_guard lock(mu);
        ++stats.Uploaded;
      }
      report.Progress("upload", job.key);
    }
  };
  {
    core::TaskGroup pool;
    const size_t threads = std::min(jobs.size(), static_cast<size_t>(workers));
    for (size_t t = 0; t < threads; ++t) {
      if (core::Status started = pool.Start(worker); !started) {
        // A refused thread fails the run as a failed upload does: the
        // workers already running take no further job.
        std::lock_guard lock(mu);
        if (!firstError) firstError = std::move(started).error();
        break;
      }
    }
  }
  if (firstError) return core::Fail(*firstError);
  // Uploads given up because the context ended leave the run unfinished.
  if (auto err = ctx.Err()) return core::Fail(*err);
  return core::Ok();
}

// The delete pass: the indexed keys that no walked entry had.
core::Status DeleteMissing(const core::Context& ctx, const Client& run, const RemoteIndex& remote,
                           const std::unordered_set<std::string>& seen, const Reporter& report, Stats& stats) {
  for (const Object* object : remote.inOrder) {
    if (seen.contains(object->Key)) continue;
    if (auto err = ctx.Err()) return core::Fail(*err);
    TRY(run.Delete(ctx, object->Key));
    ++stats.Deleted;
    report.Progress("delete", object->Key);
  }
  return core::Ok();
}

}  // namespace

bool isKeyUnder(std::string_view key, std::string_view prefix) {
  if (key.empty() || key.front() == '/' || !key.starts_with(prefix)) return false;
  return bool(checkObjectKey(key));
}

std::string normalizePrefix(std::string_view prefix) {
  prefix = core::TrimSlashes(prefix);
  if (prefix.empty()) return "";
  return std::string(prefix) + "/";
}

core::Result<std::string> md5File(const std::string& path) {
  const auto buffer = std::make_unique_for_overwrite<char[]>(kHashBuffer);
  return Md5Of(path, {buffer.get(), kHashBuffer});
}

core::Status Client::Sync(const core::Context& ctx, const std::string& localDir, std::string_view prefix,
                          const SyncOptions& options, Stats& stats) const {
  stats = {};
  const Reporter report{options};
  // One HTTP layer for the run: each upload thread then finds a warm
  // connection for its next request.
  Client run = *this;
  if (!run.HC) run.HC = std::make_shared<::client::HttpTransport>();

  const std::string keyPrefix = normalizePrefix(prefix);
  TRY(checkKeyPrefix(keyPrefix));
  const std::vector<Object> listed = TRY(run.List(ctx, keyPrefix));
  const RemoteIndex remote = IndexListing(listed, keyPrefix, report);
  const std::string root = TRY(LocalRoot(localDir));
  const int workers = options.workers > 0 ? options.workers : kDefaultWorkers;
  const LocalPlan plan = TRY(Walk(keyPrefix, remote, options.deleteMissing, report,
                                  std::min(static_cast<size_t>(workers), UsableCpus()), stats)
                                 .Run(ctx, root));
  TRY(Upload(ctx, run, plan.jobs, workers, report, stats));
  if (options.deleteMissing) TRY(DeleteMissing(ctx, run, remote, plan.seen, report, stats));
  return core::Ok();
}

}  // namespace s3sync
