// Tests of the cache of open files: what it reuses, and that it never serves a file that has changed.
#include "platform/http/file_cache.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace platform::http {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Checks, in a scratch directory named after the process id, which opened files the cache hands
// out again and which it opens anew. Each test builds its own FileCache, writes files with Put and
// opens them through Must. Comparing the returned pointers tells a reused entry from a new one,
// while Content reads through the open file itself rather than from the bytes kept in memory.
class FileCacheTest : public ::testing::Test {
 protected:
  FileCacheTest() : dir_(fs::temp_directory_path() / ("lumo_file_cache_" + std::to_string(::getpid()))) {
    // Process ids come round again, so a tree left by an earlier run is cleared first.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  ~FileCacheTest() override { fs::remove_all(dir_); }

  std::string Put(const std::string& name, const std::string& content) {
    std::ofstream(dir_ / name, std::ios::binary) << content;
    return (dir_ / name).string();
  }
  // A failed open is recorded without ending the test and yields null, so a caller that
  // dereferences the result relies on the open having worked.
  static std::shared_ptr<const CachedFile> Must(FileCache& cache, const std::string& path) {
    auto got = cache.Open(path);
    EXPECT_TRUE(got.has_value()) << path;
    return got ? *got : nullptr;
  }
  static std::string Content(const CachedFile& cached) { return *cached.file->ReadAt(0, 1024); }

  fs::path dir_;
};

TEST_F(FileCacheTest, ReusesAFileUntilItChanges) {
  FileCache cache(8, 0s);
  const std::string path = Put("a.txt", "first");
  const auto first = Must(cache, path);
  EXPECT_EQ(Must(cache, path), first);
  EXPECT_EQ(first->type, "text/plain; charset=utf-8");
  EXPECT_EQ(first->length, "5");
  EXPECT_EQ(first->content, "first");

  Put("b.txt", "second!");
  fs::rename(dir_ / "b.txt", path);  // another file under the same name
  const auto second = Must(cache, path);
  EXPECT_NE(second, first);
  EXPECT_EQ(Content(*second), "second!");
  EXPECT_EQ(second->length, "7");
  EXPECT_EQ(Content(*first), "first");  // an answer still sending the old file keeps it whole

  // Put truncates a.txt in place, so unlike after the rename the name still leads to the same
  // inode.
  Put("a.txt", "3");  // the same file, shrunk
  const auto third = Must(cache, path);
  EXPECT_EQ(Content(*third), "3");
  EXPECT_EQ(third->length, "1");
  EXPECT_EQ(third->content, "3");

  fs::remove(path);
  auto gone = cache.Open(path);
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().failure, File::Failure::kNotFound);
  Put("a.txt", "again");
  EXPECT_EQ(Content(*Must(cache, path)), "again");
}

TEST_F(FileCacheTest, AFileChangedTooRecentlyToTellLaterChangesApartIsNotKept) {
  FileCache cache(8, 1h);
  const std::string path = Put("a.txt", "fresh");
  // Both pointers are alive while they are compared, so the second entry cannot happen to get the
  // first one's address.
  EXPECT_NE(Must(cache, path), Must(cache, path));
}

TEST_F(FileCacheTest, TypesBySniffingWhenTheNameTellsNoneAndKeepsOnlySmallFilesInMemory) {
  FileCache cache(8, 0s);
  EXPECT_EQ(Must(cache, Put("page", "<html><body>x</body></html>"))->type, "text/html; charset=utf-8");
  // The name wins over the content: a .css file that begins like HTML is still CSS.
  EXPECT_EQ(Must(cache, Put("x.css", "<html>"))->type, "text/css; charset=utf-8");
  EXPECT_EQ(Must(cache, dir_.string())->type, std::nullopt);
  // A large file stays on disk, to be sent from there.
  const auto large = Must(cache, Put("large", std::string(FileCache::kKeptContent + 1, 'x')));
  // At one byte over kKeptContent the bytes are not held in memory, yet the type is still sniffed
  // from them.
  EXPECT_EQ(large->content, std::nullopt);
  EXPECT_EQ(large->type, "text/plain; charset=utf-8");
}

}  // namespace
}  // namespace platform::http
