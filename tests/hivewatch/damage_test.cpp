// What the instance does when its files are damaged, or something is planted among them.

#include "tests/hivewatch/monitor.h"
#include "tests/hivewatch/store.h"

namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::UnorderedElementsAre;

const std::string ALL = "RegValue 'HKLM\\*'\nRecursive TRUE\nScanInterval 0\n";
// With a scan at start.
const std::string PERIODIC = "RegValue 'HKLM\\*'\nRecursive TRUE\n";
constexpr char SET_ASIDE[] = "ERROR Module 'test': its store cannot be read, and it starts";

class Damage : public monitor_test_t {
 protected:
  fs::path store() const { return host.directory() / "cache" / "test"; }
  fs::path fingerprint() const { return host.directory() / "cache" / "test.hivewatch_cfg"; }
};

TEST_F(Damage, ADamagedStoreIsKeptAsideAndTheInstanceStartsAfresh) {
  const fs::path store = this->store();
  const std::pair<const char*, std::function<void()>> cases[] = {
      {"ovstore", [&] { host.write_file("cache/test/ovstore", "??"); }},
      {"00000001", [&] { fs::remove(store / "00000001"); }},
      {"ovstore' is missing, beside the files of the store's buckets.",
       [&] { fs::remove(store / "ovstore"); }},
      {"ovstore",
       [&] {
         std::string context = file_content(store / "ovstore");
         context.replace(4, 4, std::string(4, '\0'));
         host.write_file("cache/test/ovstore", context);
       }},
      // A byte of the digest.
      {"00000001' does not match its checksum.",
       [&] {
         std::string bucket = file_content(store / "00000001");
         bucket[bucket.size() - 20] ^= 1;
         host.write_file("cache/test/00000001", bucket);
       }},
  };
  int data = 0;
  for (const auto& [named, damage] : cases) {
    registry.set("HKLM\\A", "v", std::to_string(++data));
    fs::remove_all(store);
    watch(PERIODIC);
    host.stop(module);
    damage();
    const contents_t damaged = files_in(store);
    host.clear_log();
    start(PERIODIC);
    EXPECT_EQ(host.logged("ERROR Module 'test': its store cannot be read, and it starts with an "
                          "empty one; the old files are kept in '" +
                          (store / "damaged").string() + "': "),
              1u);
    EXPECT_EQ(host.logged(named), 1u);
    EXPECT_EQ(files_in(store / "damaged"), damaged);
    EXPECT_THAT(scan(), IsEmpty());
    registry.set("HKLM\\A", "v", std::to_string(++data));
    EXPECT_THAT(scan(), testing::ElementsAre("CHANGE HKLM\\A\\v"));
    EXPECT_EQ(host.logged("ERROR"), 1u);
  }
  // A configuration that throws the store away has no need to read it.
  host.write_file("cache/test/ovstore", "??");
  host.clear_log();
  watch(PERIODIC + "Exclude 'x'");
  EXPECT_EQ(host.logged("ERROR"), 0u);
}

// Cut, a file is no longer as long as it says; with a byte flipped, it no longer matches its
// checksum. Either way its records are not taken for what was seen.
TEST_F(Damage, ABucketDamagedWhileItRunsIsSetAsideOnceAndScanningGoesOn) {
  const std::pair<const char*, std::function<void(std::string&)>> damages[] = {
      {"is not valid for a bucket.", [](std::string& content) { content.pop_back(); }},
      {"does not match its checksum.", [](std::string& content) { content[40] ^= 0x10; }},
  };
  for (const auto& [named, damage] : damages) {
    SCOPED_TRACE(named);
    registry.remove_key("", "HKLM");
    for (int key = 0; key < 150; ++key) {
      for (int value = 0; value < 40; ++value) {
        registry.set("HKLM\\K" + std::to_string(100 + key), "v" + std::to_string(value), "1");
      }
    }
    fs::remove_all(store());
    watch_with_small_buckets(ALL);
    ASSERT_GT(files_in(store()).size(), 12u) << "more buckets than the instance keeps loaded";
    // Every bucket is damaged, so that the first one to be read again is.
    contents_t damaged;
    for (auto& [name, content] : files_in(store())) {
      if (name != "ovstore") {
        damage(content);
        host.write_file("cache/test/" + name, content);
      }
      damaged[name] = content;
    }
    host.clear_log();
    registry.set("HKLM\\K150", "v3", "2");
    scan();
    EXPECT_EQ(host.logged(SET_ASIDE), 1u);
    EXPECT_EQ(host.logged(named), 1u);
    contents_t aside = files_in(store() / "damaged");
    EXPECT_EQ(aside.size(), damaged.size());
    EXPECT_EQ(aside.extract("ovstore").mapped(), damaged["ovstore"]);

    // The scan begins again at once over an empty store; the next one reports what it sees.
    ASSERT_THAT(delays(), ElementsAre(SECOND / 5));
    host.advance(SECOND / 5);
    host.run();
    EXPECT_FALSE(scanning());
    registry.set("HKLM\\K120", "v3", "2");
    registry.remove("HKLM\\K121", "v4");
    EXPECT_THAT(scan(), UnorderedElementsAre("CHANGE HKLM\\K120\\v3", "DELETE HKLM\\K121\\v4"));
    EXPECT_EQ(host.logged("ERROR"), 1u);
  }
}

TEST_F(Damage, WhatAnEarlierDamageLeftGivesWayToTheNextOne) {
  registry.set("HKLM\\A", "v", "1");
  host.write_file("outside", "");
  watch(ALL);
  host.stop(module);
  host.write_file("cache/test/ovstore", "??");
  const contents_t damaged = files_in(store());
  // A directory, and a link to one, that took the place of files.
  host.write_file("cache/test/damaged/00000001/inner/file", "x");
  fs::create_directory_symlink(host.directory(), store() / "damaged" / "ovstore");
  host.clear_log();
  start(ALL);
  EXPECT_EQ(host.logged(SET_ASIDE + std::string(" with an empty one")), 1u);
  EXPECT_EQ(files_in(store() / "damaged"), damaged);
  EXPECT_TRUE(fs::exists(host.directory() / "outside"));
  EXPECT_THAT(scan(), IsEmpty());
  registry.set("HKLM\\A", "v", "2");
  EXPECT_THAT(scan(), ElementsAre("CHANGE HKLM\\A\\v"));
  EXPECT_EQ(host.logged("ERROR"), 1u);

  // A link in the place of the directory leads nowhere that is emptied.
  host.stop(module);
  fs::remove_all(store() / "damaged");
  host.write_file("cache/test/ovstore", "??");
  const contents_t again = files_in(store());
  host.write_file("elsewhere/file", "x");
  fs::create_directory_symlink(host.directory() / "elsewhere", store() / "damaged");
  start(ALL);
  EXPECT_EQ(host.logged(SET_ASIDE + std::string(" with an empty one")), 2u);
  EXPECT_FALSE(fs::is_symlink(store() / "damaged"));
  EXPECT_EQ(files_in(store() / "damaged"), again);
  EXPECT_EQ(file_content(host.directory() / "elsewhere" / "file"), "x");
}

// Such a fingerprint could hide that the configuration changed: it counts as a change.
TEST_F(Damage, AFingerprintThatCannotBeReadIsLoggedAndStartsTheStoreAfresh) {
  const std::pair<const char*, std::function<void()>> cases[] = {
      {"is damaged",
       [&] {
         const std::string text = file_content(fingerprint());
         host.write_file("cache/test.hivewatch_cfg", text.substr(0, text.size() - 1));
       }},
      {"is damaged", [&] { host.write_file("cache/test.hivewatch_cfg", "[REGVAL:HKLM\\*]"); }},
      {"cannot be read",
       [&] {
         fs::remove(fingerprint());
         fs::create_directory(fingerprint());
       }},
  };
  for (const auto& [why, damage] : cases) {
    SCOPED_TRACE(why);
    fs::remove_all(host.directory() / "cache");
    registry.set("HKLM\\A", "v", "1");
    watch(ALL);
    host.stop(module);
    damage();
    registry.set("HKLM\\A", "v", "2");
    host.clear_log();
    start(ALL);
    EXPECT_EQ(host.logged(std::string("ERROR Module 'test': its kept configuration ") + why +
                          ", and its store starts empty"),
              1u);
    EXPECT_THAT(scan(), IsEmpty());
    registry.set("HKLM\\A", "v", "3");
    EXPECT_THAT(scan(), ElementsAre("CHANGE HKLM\\A\\v"));
  }
  // The fingerprint could not be kept in the place of the directory, which is logged, and the
  // next start finds it changed again.
  EXPECT_EQ(host.logged("its configuration cannot be kept"), 1u);
}

// A link or directory planted where the store or the host writes a file first, and renames it then.
// A directory goes with what it holds, and a link in it goes without what it leads to.
TEST_F(Damage, NothingPlantedAtATemporaryFileIsWrittenThroughOrStopsTheWrites) {
  const fs::path outside = host.write_file("outside/file", "precious");
  const std::pair<const char*, std::function<void(const fs::path&)>> plants[] = {
      {"a link", [&](const fs::path& at) { fs::create_symlink(outside, at); }},
      {"an empty directory", [](const fs::path& at) { fs::create_directory(at); }},
      {"a directory with a file and links",
       [&](const fs::path& at) {
         fs::create_directories(at / "sub");
         host.write_file(fs::relative(at / "sub" / "file", host.directory()), "x");
         fs::create_directory_symlink(outside.parent_path(), at / "sub" / "to directory");
         fs::create_symlink(outside, at / "to file");
       }},
  };
  const std::pair<const char*, std::string> cases[] = {
      {"cache/test/pending", ALL},
      {"cache/test.hivewatch_cfg.tmp", ALL + "Exclude 'x'"},
  };
  for (const auto& [planted, directives] : cases) {
    for (const auto& [plant, make] : plants) {
      SCOPED_TRACE(std::string(planted) + ", " + plant);
      fs::remove_all(host.directory() / "cache");
      registry.set("HKLM\\A", "v", "1");
      watch(ALL);
      host.stop(module);
      make(host.directory() / planted);
      host.clear_log();
      watch(directives);
      registry.set("HKLM\\A", "v", "3");
      EXPECT_THAT(scan(), ElementsAre("CHANGE HKLM\\A\\v"));
      host.stop(module);
      EXPECT_EQ(file_content(outside), "precious");
      EXPECT_FALSE(fs::exists(fs::symlink_status(host.directory() / planted)));
      EXPECT_EQ(host.logged("ERROR"), 0u);
      // What was written is there.
      registry.set("HKLM\\A", "v", "4");
      start(directives);
      EXPECT_THAT(scan(), ElementsAre("CHANGE HKLM\\A\\v"));
    }
  }
}

}  // namespace
