// The sync engine: one listing of the prefix, a walk of the local tree that
// decides per file, parallel uploads that stop at the first failure, and
// the optional delete pass.
//
// Implementation details. The walk runs first and alone; it fills the
// skip and byte counts and the list of uploads in walk order, so those
// need no lock. The uploads then run on `workers` threads that take jobs
// in walk order from one shared index: at most `workers` uploads at once,
// and once an upload failed (or the context ended, or a worker thread could
// not be started) the jobs not yet begun are given up without a request. The threads are joined before Sync
// returns; only the first-error slot and `Uploaded` are shared, under one
// lock. Deletions run afterwards on the calling thread, one by one.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "core/digest.h"
#include "core/os_error.h"
#include "core/quote.h"
#include "core/thread.h"
#include "internal/s3sync/s3sync.h"

namespace s3sync {
namespace {

constexpr int kDefaultWorkers = 8;

struct Job {
  std::string key;
  std::string path;
};

struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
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

}  // namespace

bool isKeyUnder(std::string_view key, std::string_view prefix) {
  if (key.empty() || key.front() == '/' || !key.starts_with(prefix)) return false;
  for (size_t start = 0;;) {
    const size_t end = key.find('/', start);
    const std::string_view segment = key.substr(start, end == std::string_view::npos ? end : end - start);
    if (segment == "." || segment == "..") return false;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

std::string normalizePrefix(std::string_view prefix) {
  while (!prefix.empty() && prefix.front() == '/') prefix.remove_prefix(1);
  while (!prefix.empty() && prefix.back() == '/') prefix.remove_suffix(1);
  if (prefix.empty()) return "";
  return std::string(prefix) + "/";
}

core::Result<std::string> md5File(const std::string& path) {
  Descriptor file;
  file.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (file.fd < 0) return core::Fail(core::SystemError("open", path, errno));
  core::Md5Stream md5;
  std::string buffer(64 << 10, '\0');
  for (;;) {
    const ssize_t n = ::read(file.fd, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return core::Fail(core::SystemError("read", path, errno));
    }
    if (n == 0) break;
    md5.Update(std::string_view(buffer.data(), static_cast<size_t>(n)));
  }
  return core::HexLower(md5.Finish());
}

core::Status Client::Sync(const core::Context& ctx, const std::string& localDir, std::string_view prefix,
                          const SyncOptions& options, Stats& stats) const {
  stats = {};
  auto progress = [&options](std::string_view action, std::string_view key) {
    if (options.progress) options.progress(action, key);
  };
  auto warn = [&options](std::string_view message) {
    if (options.warn) options.warn(message);
  };

  // One HTTP layer for the run: each upload thread then finds a warm
  // connection for its next request.
  Client run = *this;
  if (!run.HC) run.HC = std::make_shared<::client::HttpTransport>();

  // 1. The remote side, listed once.
  const std::string keyPrefix = normalizePrefix(prefix);
  std::vector<Object> listed = TRY(run.List(ctx, keyPrefix));
  // The index holds only keys under the prefix, each once: a listing that
  // names other keys must not get them deleted.
  std::unordered_map<std::string_view, const Object*> remote;
  std::vector<const Object*> indexed;
  remote.reserve(listed.size());
  for (const Object& object : listed) {
    if (!isKeyUnder(object.Key, keyPrefix)) {
      warn("listing key " + core::Quote(object.Key) + " is not a plain key under " +
           core::Quote(keyPrefix) + ", left out");
      continue;
    }
    if (remote.emplace(object.Key, &object).second) indexed.push_back(&object);
  }

  // 2. The walk decides per file.
  const std::string root = RootPath(localDir);
  struct stat rootStat {};
  if (::stat(root.c_str(), &rootStat) != 0) return core::Fail(core::SystemError("stat", root, errno));
  // A file as the root would become one object named after the prefix,
  // and the delete pass would then remove everything else under it.
  if (!S_ISDIR(rootStat.st_mode)) return core::Fail(root + " is not a directory");

  std::unordered_set<std::string> seen;
  std::vector<Job> jobs;
  auto visit = [&](const FileEntry& file) -> core::Status {
    std::string key = keyPrefix + file.relativeKey;
    seen.insert(key);
    if (!file.regular) {
      // A FIFO would hang the upload and a link to a directory fail it.
      // Its name still counts as seen: the delete pass leaves its object.
      warn(file.path + ": not a regular file, skipped");
      return core::Ok();
    }
    auto it = remote.find(key);
    if (it != remote.end() && it->second->Size == file.size) {
      const std::string& etag = it->second->ETag;
      // A multipart ETag is no MD5 of the content: the size alone decides.
      bool unchanged = etag.find('-') != std::string::npos;
      if (!unchanged) unchanged = TRY(md5File(file.path)) == etag;
      if (unchanged) {
        ++stats.Skipped;
        progress("skip", key);
        return core::Ok();
      }
    }
    stats.Bytes += file.size;
    jobs.push_back({std::move(key), file.path});
    return core::Ok();
  };
  TRY(WalkDir(ctx, root, "", visit));

  // 3. Uploads, at most `workers` at once, in walk order.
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
      if (!put) {
        std::lock_guard lock(mu);
        if (!firstError) firstError = std::move(put).error();
        return;
      }
      {
        std::lock_guard lock(mu);
        ++stats.Uploaded;
      }
      progress("upload", job.key);
    }
  };
  const int workers = options.workers > 0 ? options.workers : kDefaultWorkers;
  const size_t threads = std::min(jobs.size(), static_cast<size_t>(workers));
  {
    std::vector<std::thread> pool;
    pool.reserve(threads);
    for (size_t t = 0; t < threads; ++t) {
      auto started = core::StartThread(worker);
      if (!started) {
        // A refused thread fails the run as a failed upload does: the
        // workers already running take no further job.
        std::lock_guard lock(mu);
        if (!firstError) firstError = std::move(started).error();
        break;
      }
      pool.push_back(std::move(*started));
    }
    for (std::thread& t : pool) t.join();
  }
  if (firstError) return core::Fail(*firstError);
  // Uploads given up because the context ended leave the run unfinished.
  if (auto err = ctx.Err()) return core::Fail(*err);

  // 4. The delete pass: only keys under the prefix are in the index.
  if (options.deleteMissing) {
    for (const Object* object : indexed) {
      if (seen.contains(object->Key)) continue;
      if (auto err = ctx.Err()) return core::Fail(*err);
      TRY(run.Delete(ctx, object->Key));
      ++stats.Deleted;
      progress("delete", object->Key);
    }
  }
  return core::Ok();
}

}  // namespace s3sync
