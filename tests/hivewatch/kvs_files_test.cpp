// The store's files: their bytes, and what becomes of damaged ones.

#include "modules/input/hivewatch/kvs/bytes.h"
#include "modules/input/hivewatch/kvs/checksum.h"
#include "modules/input/hivewatch/kvs/disk.h"
#include "tests/hivewatch/store.h"

namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Key;
using testing::Pair;

// Numbers are little-endian, and the first one counts the whole file, itself included: 1e is 30
// bytes here, 10 is 16 in ONLY_K. The bucket numbers at the end stand in the order of the buckets'
// keys, not of the numbers, so 1a, which holds "k", comes before 2, which holds "m".
constexpr char TWO_BUCKETS[] =
    "1e000000 00000100 1a000000 02000000 7300 02000000 1a000000 02000000";
constexpr char ONLY_K[] = "10000000 02000000 6b00 02000000 7879";
constexpr char ONLY_M[] = "0e000000 02000000 6d00 00000000";

class StoreFiles : public testing::Test {
 protected:
  // Writes the bytes as given and adds no checksum, so a file from here is judged by its structure
  // alone.
  void write(const std::string& name, std::string_view hex) {
    host.write_file("cache/s/" + name, from_hex(hex));
  }
  void write_sound_store() {
    write("ovstore", TWO_BUCKETS);
    write("0000001a", ONLY_K);
    write("00000002", ONLY_M);
  }
  contents_t files() const { return files_in(host.directory() / "cache" / "s"); }
  // Clears the directory first, since a file left from the previous state would change what a load
  // finds. The directory is made even for an empty map, so that a store with no files left can be
  // tried too.
  void write_store_files(const contents_t& files) const {
    std::filesystem::remove_all(host.directory() / "cache" / "s");
    std::filesystem::create_directories(host.directory() / "cache" / "s");
    for (const auto& [name, content] : files) {
      host.write_file("cache/s/" + name, content);
    }
  }

  test_host_t host;
};

TEST_F(StoreFiles, AreWrittenByteForByteWithTheirChecksums) {
  // The published check value of CRC-32C, which pins the polynomial and bit order apart from the
  // file format.
  EXPECT_EQ(kvs_crc32c("123456789"), 0xE3069283);
  ov_kvs_ptr store = create_store("s");
  // Even a store without buckets gets a context file. Its size says 0x16, or 22 bytes, and leaves
  // out the 8 bytes of marker and checksum that follow.
  ov_kvs_sync(*store);
  EXPECT_THAT(files(), ElementsAre(Pair("ovstore", from_hex("16000000 00000100 00000000 02000000 "
                                                            "7300 00000000 43333243 d82e4b02"))));
  ov_kvs_put(*store, "k", "xy");
  ov_kvs_ctx_destroy(store, false);
  // The marker is part of what the checksum covers, so it has to be appended before the sum is
  // taken.
  const std::string bucket = from_hex(ONLY_K) + "C32C";
  std::string crc;
  kvs_append_number(crc, kvs_crc32c(bucket));
  EXPECT_THAT(files(), ElementsAre(Pair("00000001", bucket + crc), Key("ovstore")));
}

// Whatever the byte, and whatever the bit, it is damage, and not a record that no one stored.
TEST_F(StoreFiles, AFlippedBitAnywhereInAFileWithAChecksumIsDamage) {
  ov_kvs_ptr store = create_store("s");
  ov_kvs_put(*store, "HKLM\\Bvavo", "data of the first value");
  ov_kvs_put(*store, "HKLM\\Second", "data of the second");
  ov_kvs_ctx_destroy(store, false);
  const contents_t sound = files();
  for (const auto& [name, content] : sound) {
    for (size_t at = 0; at < content.size(); ++at) {
      for (const int bit : {0x01, 0x20, 0x80}) {
        std::string flipped = content;
        flipped[at] = static_cast<char>(flipped[at] ^ bit);
        // Both files are put back before the next flip, so that exactly one bit differs from a
        // sound store at each load.
        write_store_files(sound);
        host.write_file("cache/s/" + name, flipped);
        // Two messages will do, because a flip can land in the size or the marker as well as in
        // the records.
        EXPECT_THAT(error_of([] { load_store("s"); }),
                    testing::AnyOf(HasSubstr("does not match its checksum."),
                                   HasSubstr("is not valid for a")))
            << name << " " << at << " " << bit;
      }
    }
  }
  // The same files load when nothing is flipped, which shows that the errors above came from the
  // flips.
  write_store_files(sound);
  EXPECT_EQ(contents_of(*load_store("s")).size(), 2u);
}

TEST_F(StoreFiles, AreReadAndRemovedWithLeftoversButNothingElse) {
  write_sound_store();
  // Named like a bucket file but not listed in the context file, so it counts as a leftover and
  // its invalid content must not matter.
  write("00000007", "ff");
  write("notes", "ff");
  ov_kvs_ptr store = load_store("s");
  EXPECT_EQ(contents_of(*store), (contents_t{{"k", "xy"}, {"m", ""}}));
  ov_kvs_remove(*store, "m");
  // No sync was asked for, yet the leftover is gone, and so is 00000002, whose single item was
  // removed.
  EXPECT_THAT(files(), ElementsAre(Key("0000001a"), Key("notes"), Key("ovstore")));
  ov_kvs_ctx_destroy(store, true);
  EXPECT_THAT(files(), ElementsAre(Key("notes")));
  // A directory with nothing but a foreign file means that there is no store, which is a null
  // result and not an error.
  EXPECT_EQ(load_store("s"), nullptr);
  EXPECT_EQ(load_store(""), nullptr);
  EXPECT_THAT(host.log(), IsEmpty());
}

TEST_F(StoreFiles, MayHaveAGreaterLastNumberAndEmptyBuckets) {
  write_sound_store();
  // The last number, 0x40, is above both listed ones. It has to be kept as it is, although 0x1a is
  // the highest in use.
  write("ovstore", "1e000000 00000100 40000000 02000000 7300 02000000 1a000000 02000000");
  // Just the size and no items: an empty bucket is valid and adds nothing to the contents.
  write("00000002", "04000000");
  const ov_kvs_ptr store = load_store("s");
  EXPECT_EQ(contents_of(*store), (contents_t{{"k", "xy"}}));
  EXPECT_EQ(store->last_id, 0x40u);

  // With no buckets listed, the numbering starts again from 0, whatever last number the file
  // gives.
  write("ovstore", "16000000 00000100 40000000 02000000 7300 00000000");
  EXPECT_EQ(load_store("s")->last_id, 0u);
}

TEST_F(StoreFiles, ADamagedContextFileThrowsAndChangesNothing) {
  // Among the cases are numbers that would pass if the arithmetic wrapped: a count of 0x40000000
  // times 4 bytes is 0 in 32 bits, which would agree with the size of 22. Others list the bucket
  // number 0, the same number twice, or a number above the last one.
  const std::pair<const char*, const char*> cases[] = {
      {"0200", "is not valid for a kvs storage. pers_ctx_load() failed."},
      {"15000000 00000100 00000000 02000000 7300 00000000", "is not valid for a kvs storage"},
      {"04000000", "has inconsistent bucket count.  pers_ctx_load() failed."},
      {"16000000 00000100 00000000 ffffffff 7300 00000000", "inconsistent bucket count"},
      {"16000000 00000100 01000000 02000000 7300 01000000", "inconsistent bucket count"},
      {"16000000 00000100 01000000 02000000 7300 00000040", "inconsistent bucket count"},
      {"1a000000 00000100 01000000 02000000 7300 01000000 00000000", "inconsistent bucket count"},
      {"1e000000 00000100 02000000 02000000 7300 02000000 02000000 02000000", "bucket count"},
      {"1a000000 00000100 01000000 02000000 7300 01000000 02000000", "inconsistent last bucket id"},
      {"16000000 00000000 00000000 02000000 7300 00000000", "has a bucket size of 0.  pers_"},
      {"16000000 01000000 00000000 02000000 7300 00000000", "has a bucket size of 1."},
      {"16000000 ffff0000 00000000 02000000 7300 00000000", "has a bucket size of 65535."},
      {"16000000 01000001 00000000 02000000 7300 00000000", "has a bucket size of 16777217."},
  };
  write_sound_store();
  for (const auto& [hex, message] : cases) {
    write("ovstore", hex);
    const contents_t before = files();
    EXPECT_THAT(error_of([] { load_store("s"); }), HasSubstr(message)) << hex;
    // A refused load must not clear away bucket files as leftovers, even when the damaged list
    // names none of them.
    EXPECT_EQ(files(), before) << hex;
  }
  // The two ends of the accepted range, 65536 and 16777216; the cases above include 65535 and
  // 16777217, just outside it.
  for (const char* size : {"00000100", "00000001"}) {
    write("ovstore", std::string("16000000 ") + size + " 00000000 02000000 7300 00000000");
    EXPECT_NE(load_store("s"), nullptr) << size;
  }
  write("ovstore", "");
  EXPECT_THAT(error_of([] { load_store("s"); }), HasSubstr("(void *) &size_in_file"));
}

// Outside the test because the hook that calls it captures nothing. It refers to the test's
// locals, so the hook has to be taken out before they go.
std::function<void()> before_file_call;

// Bucket files are never left without the context file that lists them, which is how a store
// that lost it is told from no store at all.
TEST_F(StoreFiles, ALostContextFileIsDamageAndRemovingAStoreNeverLosesIt) {
  write_sound_store();
  std::filesystem::remove(host.directory() / "cache" / "s" / "ovstore");
  const contents_t before = files();
  EXPECT_THAT(error_of([] { load_store("s"); }),
              HasSubstr("ovstore' is missing, beside the files of the store's buckets."));
  EXPECT_EQ(files(), before);

  write_sound_store();
  ov_kvs_ptr store = load_store("s");
  std::vector<contents_t> moments;
  // What a kill just before that file call would leave on disk.
  before_file_call = [&] { moments.push_back(files()); };
  kvs_disk_set_fault([](bool) {
    before_file_call();
    return APR_SUCCESS;
  });
  ov_kvs_ctx_destroy(store, true);
  kvs_disk_set_fault(nullptr);
  moments.push_back(files());
  // Two bucket files and the context file take at least three calls, and the state after the last
  // one is added.
  EXPECT_GT(moments.size(), 3u);
  for (const contents_t& moment : moments) {
    write_store_files(moment);
    // A load fails both when bucket files lack their context file and when a listed bucket has no
    // file. So the order of removal must avoid both at every moment; finding no store at all is
    // fine.
    const std::string error = error_of([] { load_store("s"); });
    EXPECT_EQ(error, "") << testing::PrintToString(moment);
  }
}

TEST_F(StoreFiles, ADamagedBucketFileThrowsAndChangesNothing) {
  // The long key has 32768 letters and a NUL, which is 0x8001 bytes; with three numbers of 4 bytes
  // that makes 0x800d, so its size is right and the key's length alone is wrong. The last case is
  // a sound file whose key "m" is not below the next bucket's smallest key.
  const std::string cases[] = {
      "0400",
      "11000000 02000000 6b00 02000000 7879",                        // the size is wrong
      "10000000 02000000 6b00 03000000 7879",                        // the data runs past the end
      "0e000000 02000000 6b6b 00000000",                             // the key has no NUL
      "0d000000 01000000 00 00000000",                               // the key is empty
      "0d800000 01800000" + std::string(65536, '4') + "0000000000",  // the key is too long
      "18000000 02000000 6b00 00000000 02000000 6b00 00000000",      // a key is there twice
      ONLY_M,                                                        // the next bucket has the key
  };
  write_sound_store();
  // A hash keeps no order of its own, yet has to refuse the same files as the ordered containers.
  for (const char* type : {"hash", "skiplist", "list"}) {
    for (const std::string& hex : cases) {
      write("0000001a", hex);
      const contents_t before = files();
      EXPECT_THAT(error_of([&] { load_store("s", type); }),
                  HasSubstr("0000001a' is not valid for a bucket."))
          << type << " " << hex.substr(0, 60);
      EXPECT_TRUE(files() == before);
    }
  }
  std::filesystem::remove(host.directory() / "cache/s/0000001a");
  EXPECT_THAT(error_of([] { load_store("s"); }), HasSubstr("File open error : '"));
}

TEST_F(StoreFiles, ABucketThatFailedToLoadIsNotTakenForEmpty) {
  const ov_kvs_ptr store = create_store("s");
  // Two items of 40000 exceed a bucket of 65536, so each gets its own bucket. With four buckets
  // the one of "n" is unloaded, and its data is then just in file 00000002.
  for (const char* key : {"n", "o", "p", "q"}) {
    ov_kvs_put(*store, key, data_for_size(40000));
  }
  const contents_t sound = files();
  write("00000002", ONLY_M);  // sound in itself, but not what the bucket held
  EXPECT_THAT(error_of([&] { ov_kvs_get(*store, "n"); }), HasSubstr("not valid for a bucket"));
  // Had the failed load left the bucket looking loaded and empty, this sync would record the loss,
  // and "n" would still be missing after its file is restored.
  ov_kvs_sync(*store);
  host.write_file("cache/s/00000002", sound.at("00000002"));
  EXPECT_THAT(contents_of(*store), ElementsAre(Key("n"), Key("o"), Key("p"), Key("q")));
}

TEST_F(StoreFiles, NeedADirectoryWithAShortEnoughPath) {
  // Creates and puts, since some of these errors come from the creation and others from making the
  // first bucket.
  const auto first_put = [](const std::string& name) {
    return error_of([&] { ov_kvs_put(*create_store(name.c_str()), "k", {}); });
  };
  const size_t room = OV_KVS_MAX_PATH - std::string(ov_ctx_get()->cachedir).size() - 1;
  // A bucket's file adds 9 characters to the directory's path, a separator and 8 digits, so this
  // name gives exactly OV_KVS_MAX_PATH. One more fails at the bucket, and with room + 1 the
  // directory's own path is too long.
  EXPECT_EQ(first_put(std::string(room - 9, 'n')), "");
  EXPECT_THAT(first_put(std::string(room - 8, 'n')), HasSubstr("too long for ov_kvs's new_bucket"));
  EXPECT_THAT(first_put(std::string(room + 1, 'n')), HasSubstr("Path too long for ov_kvs_ctx '"));

  const std::string with_separator = (host.directory() / "").string();
  ov_ctx_get()->cachedir = with_separator.c_str();
  // A cache directory that ends in a separator does not get a second one.
  EXPECT_EQ(create_store("s")->storage_path, with_separator + "s");
  host.write_file("file", "");
  EXPECT_THAT(first_put("file/s"), HasSubstr("Couldn't create directory: '"));
  ov_ctx_get()->cachedir = nullptr;
  EXPECT_EQ(first_put("s"), "There is no CacheDir specified.");
  EXPECT_EQ(first_put(""), "");
}

}  // namespace
