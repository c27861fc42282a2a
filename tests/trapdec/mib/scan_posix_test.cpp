/*
 * Scans directories of MIB files that hold links, FIFOs, a device and very long paths, and checks
 * what scan_mib_dir counts, logs and writes to the directory's .index. The files are real ones
 * below the fixture's host directory, so the tests need POSIX calls such as mkfifo.
 */
#include <sys/stat.h>

#include "tests/trapdec/mib/fixture.h"

namespace {

namespace fs = std::filesystem;

using MibScan = mib_fixture_t;

constexpr const char* MODULE = "A DEFINITIONS ::= BEGIN a ::= { iso 1 } END";

TEST_F(MibScan, AnIndexThatIsALinkOrAFifoIsReplacedAndNotOpened) {
  const fs::path dir = fs::path(host.write_file("mibs/a", MODULE)).parent_path();
  const fs::path index = dir / ".index";
  const fs::path precious = host.write_file("precious", "data");
  // Nothing is created here: opening a link to this path for writing would bring the file into
  // being.
  const fs::path absent = host.directory() / "absent";
  // Writing in place would change the file behind the symbolic or the hard link, and opening a
  // FIFO for writing can wait forever for a reader.
  const std::function<void()> traps[] = {
      [&] { fs::create_symlink(precious, index); }, [&] { fs::create_symlink(absent, index); },
      [&] { fs::create_hard_link(precious, index); }, [&] { mkfifo(index.c_str(), 0600); }};
  for (const auto& set_trap : traps) {
    set_trap();
    EXPECT_EQ(scan_mib_dir(dir), 1);
    EXPECT_EQ(file_content(index), "A a\n");
    EXPECT_EQ(file_content(precious), "data");
    EXPECT_FALSE(fs::exists(absent));
    // The next trap takes the same path. Removing a link leaves its target alone.
    fs::remove(index);
  }
}

TEST_F(MibScan, FollowsLinksToFilesButOpensNoFifoOrDevice) {
  const fs::path dir = host.directory() / "mibs";
  fs::create_directory(dir);
  fs::create_symlink(host.write_file("elsewhere", MODULE), dir / "link");
  fs::create_symlink("/dev/zero", dir / "device");
  // A relative target counts from the link's own directory, so this link leads to itself.
  fs::create_symlink("loop", dir / "loop");
  // Following this link would lead back into the same directory without end. It is passed over
  // without a message.
  fs::create_directory_symlink(dir, dir / "directory");
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  EXPECT_EQ(scan_mib_dir(dir), 1);
  // The order in which a directory lists its entries is not fixed.
  EXPECT_THAT(take_log(), testing::UnorderedElementsAre(
                              testing::StartsWith("ERROR Couldn't open mibs/device; "),
                              testing::StartsWith("ERROR Couldn't open mibs/fifo; "),
                              testing::StartsWith("ERROR Couldn't open mibs/loop; ")));
}

TEST_F(MibScan, UsesLongPathsWhole) {
  // Three names of 201 characters with their slashes make 603, while each name stays below the
  // usual limit of 255.
  const std::string dir = repeated(std::string(200, 'd') + '/', 3);
  const fs::path file = host.write_file(dir + 'a', MODULE);
  EXPECT_EQ(scan_mib_dir(file.parent_path()), 1);
  read_all_mibs();
  EXPECT_EQ(name("1.1"), "A::a");
  EXPECT_EQ(file_content(file.parent_path() / ".index"), "A a\n");
}

}  // namespace
