#include "core/file_descriptor.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "tests/temp_dir.h"

namespace {

// The open decides by what it opened, never waits, and leaves a regular
// file to be read as a blocking descriptor.
TEST(FileDescriptorTest, OpenRegularFileTellsKindsApartWithoutWaiting) {
  test_support::TempDir dir;
  dir.Write("file", "content");
  ASSERT_EQ(::mkfifo(dir.Path("fifo").c_str(), 0600), 0);
  const struct {
    std::string name;
    std::string error;  // "" for success
    bool notRegular;
  } cases[] = {
      {"file", "", false},
      {"fifo", dir.Path("fifo") + ": not a regular file", true},
      {"", dir.Path("") + ": not a regular file", true},  // the directory
      {"missing", "open " + dir.Path("missing") + ": no such file or directory", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    core::FileDescriptor file;
    auto st = core::OpenRegularFile(dir.Path(c.name), file);
    if (!c.error.empty()) {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().message(), c.error);
      EXPECT_EQ(core::Is(st.error(), core::ErrNotRegular), c.notRegular);
      continue;
    }
    ASSERT_TRUE(st) << st.error().message();
    EXPECT_EQ(st->st_size, 7);
    EXPECT_EQ(::fcntl(file.fd, F_GETFL) & O_NONBLOCK, 0);
  }

  // Anything that opens is handed back with its kind; a FIFO stays non-blocking.
  core::FileDescriptor fifo;
  auto st = core::OpenForReading(dir.Path("fifo"), fifo);
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_TRUE(S_ISFIFO(st->st_mode));
  EXPECT_NE(::fcntl(fifo.fd, F_GETFL) & O_NONBLOCK, 0);
}

}  // namespace
