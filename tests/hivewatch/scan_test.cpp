// What a scan watches and reports.

#include <random>
#include <set>

#include "common/support/clock.h"
#include "modules/input/hivewatch/reg_val.h"
#include "modules/input/hivewatch/values.h"
#include "tests/hivewatch/monitor.h"

namespace {

using testing::_;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::IsEmpty;
using testing::UnorderedElementsAre;
using testing::UnorderedElementsAreArray;

using Scan = monitor_test_t;

const std::string ALL = "RegValue 'HKLM\\*'\nRecursive TRUE\n";

TEST_F(Scan, ReportsAChangeAndADeletionOnceWithTheirFields) {
  registry.set("HKLM\\K", "changed", "");
  registry.set("HKLM\\K", "deleted", "12345");
  watch(ALL);
  registry.set("HKLM\\K", "changed", "abc");
  registry.remove("HKLM\\K", "deleted");
  registry.set("HKLM\\K", "new", "1");
  run_slice();

  const auto records = host.take_records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_THAT(record_fields(*records[0]),
              ElementsAre(_, "EventType=CHANGE", "RegistryValueName=HKLM\\K\\changed",
                          "PrevValueSize=0", "ValueSize=3", "DigestName=SHA1",
                          "PrevDigest=da39a3ee5e6b4b0d3255bfef95601890afd80709",
                          "Digest=a9993e364706816aba3e25717850c26c9cd0d89d", "Severity=WARNING",
                          "SeverityValue=3"));
  EXPECT_THAT(record_fields(*records[1]),
              ElementsAre(_, "EventType=DELETE", "RegistryValueName=HKLM\\K\\deleted",
                          "PrevValueSize=5", "Severity=WARNING", "SeverityValue=3"));
  EXPECT_EQ(record_value(*records[1], "EventTime")->datetime, host.now());
  EXPECT_GT(records[1]->raw_event->len, 0u);
  EXPECT_EQ(host.logged("keys: 2 Scanned registry values: 2 Read value bytes: 4"), 1u);

  registry.set("HKLM\\K", "deleted", "back");
  EXPECT_THAT(scan(), IsEmpty());
  registry.set("HKLM\\K", "changed", "abd");
  EXPECT_THAT(scan(), ElementsAre("CHANGE HKLM\\K\\changed"));
}

TEST_F(Scan, WatchesWhatThePatternsSelect) {
  const std::string recursive = "Recursive TRUE\nRegValue 'HKLM\\S\\*'\n";
  const struct {
    std::string directives;
    std::vector<std::string> watched;  // below HKLM\S
    const char* globals = "";
  } cases[] = {
      {"RegValue 'HKLM\\S\\*'", {"", "a", "b*", "b\\c"}},
      {"RegValue 'HKLM\\S\\a'\nRegValue 'HKLM\\S\\b?'", {"a", "b*"}},
      {"RegValue 'HKLM\\S\\?\\*'", {"b*"}},
      {"RegValue 'HKLM\\S\\?\\*'", {"b\\c"}, "EscapeGlobPatterns FALSE"},
      {"RegValue 'HKLM\\S\\*'\nExclude 'b*'\nExclude 'HKLM\\S\\a'", {""}},
      {recursive + "Exclude '[b]*'", {"", "a", "No\\a", "Noisy\\a", "Noisy\\Sub\\a", "Noisy2\\a"}},
      {recursive + "Exclude 'HKLM\\S\\Noisy\\*'", {"", "a", "b*", "b\\c", "No\\a", "Noisy2\\a"}},
      {recursive + "Exclude 'HKLM\\a'", {"", "b*", "b\\c"}},
      // The mask of a deeper entry also applies above it.
      {"Recursive TRUE\nRegValue 'HKLM\\S\\z'\nRegValue 'HKLM\\S\\Noisy\\a'",
       {"a", "No\\a", "Noisy\\a", "Noisy\\Sub\\a"}},
  };
  for (const auto& each : cases) {
    for (const char* name : {"", "a", "b*", "b\\c"}) {
      registry.set("HKLM\\S", name, "1");
    }
    for (const std::string key : {"No", "Noisy", "Noisy\\Sub", "Noisy2"}) {
      registry.set("HKLM\\S\\" + key, "a", "1");
    }
    watch(each.directives, each.globals);
    registry.remove_key("HKLM", "S");
    std::vector<std::string> expected;
    for (const std::string& name : each.watched) {
      expected.push_back("DELETE HKLM\\S\\" + name);
    }
    EXPECT_THAT(scan(), UnorderedElementsAreArray(expected)) << each.directives;
  }
}

TEST_F(Scan, ReadsEachHiveInTheConfiguredView) {
  for (const std::string hive : {"HKLM", "HKCR", "HKCC", "HKCU", "HKU"}) {
    const bool wide = hive != "HKU";
    registry.set(hive, "v", "1");
    watch("RegValue '" + hive + "\\v'\n" + (wide ? "" : "64bitview FALSE"));
    registry.set(hive, "v", "2");
    EXPECT_THAT(scan(), ElementsAre("CHANGE " + hive + "\\v"));
    EXPECT_EQ(registry.last_access, wide ? 0x20119u : 0x20219u);
  }
}

TEST_F(Scan, WalksWhatEntriesShareOnlyOnce) {
  registry.set("HKLM\\A\\B\\C", "v", "1");
  const std::string outer = "RegValue 'HKLM\\A\\*'\n";
  const std::string inner = "RegValue 'HKLM\\A\\B\\*'\n";
  watch("Recursive TRUE\n" + outer + inner);
  watch("Recursive TRUE\n" + inner + outer);
  EXPECT_EQ(host.logged("keys: 4 Scanned registry values: 1 "), 2u);
}

TEST_F(Scan, CopesWithTheLongestNamesOddNamesAndLargeData) {
  const std::string long_key = "HKLM\\" + std::string(255, 'a');
  const std::string long_name(16383, 'n');
  const auto fill = [&](char last) {
    registry.set(long_key, long_name, {last});
    registry.set("HKLM\\z", "", "the default value");
    registry.set("HKLM\\z", std::string("\0%s\xff", 4), {last});
    registry.set("HKLM\\z", "large", std::string(100000, 'x') + last);
  };
  std::string deep = "HKLM";
  while (deep.size() < OV_KVS_MAX_KEYSIZE - long_name.size()) {
    deep += "\\" + std::string(200, 'd');
  }
  registry.set(deep, long_name, "1");
  fill('1');
  watch(ALL);
  EXPECT_EQ(host.logged("whose path is too long for the store"), 1u);
  fill('2');
  // A byte of the stand-in's names that is not UTF-8 becomes a lone surrogate.
  EXPECT_THAT(scan(), ElementsAre("CHANGE " + long_key + "\\" + long_name,
                                  "CHANGE HKLM\\z\\%00%s\xed\xb3\xbf", "CHANGE HKLM\\z\\large"));
  EXPECT_EQ(host.logged("ERROR"), 0u);
}

TEST_F(Scan, TellsApartNamesInAnyScript) {
  const std::string names[] = {"имя", "тип", "名前", "\xf0\x9f\x94\x91"};
  for (const char* key : {"HKLM\\ключ", "HKLM\\日本語"}) {
    for (const std::string& name : names) {
      registry.set(key, name, name);
    }
  }
  watch(ALL);
  EXPECT_THAT(scan(), IsEmpty());
  registry.set("HKLM\\ключ", "тип", "changed");
  registry.remove_key("HKLM", "日本語");
  std::vector<std::string> expected = {"CHANGE HKLM\\ключ\\тип"};
  for (const std::string& name : names) {
    expected.push_back("DELETE HKLM\\日本語\\" + name);
  }
  EXPECT_THAT(scan(), UnorderedElementsAreArray(expected));
  EXPECT_THAT(scan(), IsEmpty());
}

// As Windows' lone surrogates, the bytes of such names keep each its own name, and a key that has
// one can be opened.
TEST_F(Scan, TellsApartNamesThatAreNotUtf8) {
  for (const char* key : {"HKLM", "HKLM\\k\xff", "HKLM\\k\xfe", "HKLM\\\xed\xb3\xbf"}) {
    for (const char* name : {"x\xff", "x\xfe", "x\xef\xbf\xbd", "\xc0\x80"}) {
      registry.set(key, name, name);
    }
  }
  watch(ALL);
  EXPECT_THAT(scan(), IsEmpty());
  registry.set("HKLM", "x\xfe", "changed");
  registry.remove("HKLM\\k\xff", "\xc0\x80");
  registry.remove_key("HKLM", "\xed\xb3\xbf");
  std::vector<std::string> expected = {"CHANGE HKLM\\x\xed\xb3\xbe",
                                       "DELETE HKLM\\k\xed\xb3\xbf\\\xed\xb3\x80\xed\xb2\x80"};
  for (const char* name :
       {"x\xed\xb3\xbf", "x\xed\xb3\xbe", "x\xef\xbf\xbd", "\xed\xb3\x80\xed\xb2\x80"}) {
    expected.push_back(std::string("DELETE HKLM\\\xed\xb3\xad\xed\xb2\xb3\xed\xb2\xbf\\") + name);
  }
  EXPECT_THAT(scan(), UnorderedElementsAreArray(expected));
  EXPECT_THAT(scan(), IsEmpty());
}

// A build before each byte had a name of its own kept such a value under the name that it read:
// U+FFFD for the byte, and for bytes that encode a surrogate, that surrogate. The store is written
// so, from the records of values with other names.
TEST_F(Scan, TakesTheRecordsOfNamesThatAreNotUtf8AsAnOlderBuildKeptThem) {
  const std::pair<std::string, std::string> names[] = {
      // As the source has it, and as the older build read it.
      {"caf\xe9", "caf\xef\xbf\xbd"},
      {"k\xff\xfe", "k\xef\xbf\xbd\xef\xbf\xbd"},
      {"\xed\xa0\x80s", "\xed\xa0\x80s"},
  };
  for (size_t i = 0; i < std::size(names); ++i) {
    registry.set("HKLM\\latin", "was" + std::to_string(i), "data of " + names[i].first);
  }
  registry.set("HKLM\\latin", "kept", "1");
  watch(ALL);
  ov_kvs_ctx_t& store = *hivewatch_conf(module).reg_kvs;
  for (size_t i = 0; i < std::size(names); ++i) {
    const auto& [name, former] = names[i];
    const std::string was = "HKLM\\latin\\was" + std::to_string(i);
    ov_kvs_put(store, ("HKLM\\latin\\" + former).c_str(),
               std::string(kvs_item_data(*ov_kvs_get(store, was.c_str()))));
    ov_kvs_remove(store, was.c_str());
    registry.remove("HKLM\\latin", "was" + std::to_string(i));
    registry.set("HKLM\\latin", name, "data of " + name);
  }
  host.stop(module);
  start(ALL);
  EXPECT_THAT(scan(), IsEmpty());
  EXPECT_EQ(ov_kvs_size(*hivewatch_conf(module).reg_kvs), 4u);
  registry.set("HKLM\\latin", "caf\xe9", "changed");
  EXPECT_THAT(scan(), ElementsAre("CHANGE HKLM\\latin\\caf\xed\xb3\xa9"));
  registry.remove("HKLM\\latin", "k\xff\xfe");
  EXPECT_THAT(scan(), ElementsAre("DELETE HKLM\\latin\\k\xed\xb3\xbf\xed\xb3\xbe"));
}

// Where a value has the very name that another had in the older build, the record is its own.
TEST_F(Scan, LeavesARecordToTheValueWhoseNameItIs) {
  registry.set("HKLM", "x\xef\xbf\xbd", "1");
  watch(ALL);
  registry.set("HKLM", "x\xff", "2");
  EXPECT_THAT(scan(), IsEmpty());
  registry.set("HKLM", "x\xef\xbf\xbd", "3");
  registry.set("HKLM", "x\xff", "4");
  EXPECT_THAT(scan(),
              UnorderedElementsAre("CHANGE HKLM\\x\xef\xbf\xbd", "CHANGE HKLM\\x\xed\xb3\xbf"));
}

// An older store has the size of text that the code page holds in the code page, and its digest
// is that of the same bytes: the value has not changed for that. Data of another type with those
// bytes that becomes text has changed, since the store has its size as read.
TEST_F(Scan, TakesTheSizeOfTextInTheCodePageFromAnOlderStoreAloneForNoChange) {
  start(ALL);
  const auto bytes = [](std::string_view text) {
    return std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  };
  const std::string abc("abc\0", 4);
  const std::string abd("abd\0", 4);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  ASSERT_EQ(EVP_Digest(abc.data(), abc.size(), digest, &length, EVP_sha1(), nullptr), 1);
  hivewatch_conf_t& conf = hivewatch_conf(module);
  const hivewatch_reg_val_t older = {
      "", 4, "SHA1", {reinterpret_cast<const char*>(digest), length}, ov_now()};
  for (const char* name : {"HKLM\\Kept", "HKLM\\Changed"}) {
    ov_kvs_put(*conf.reg_kvs, name, reg2kvs(older));
  }
  hivewatch_valueprocess(module, "HKLM\\Binary", bytes(abc), 4);
  hivewatch_valueprocess(module, "HKLM\\Kept", bytes(abc), 8);
  hivewatch_valueprocess(module, "HKLM\\Changed", bytes(abd), 8);
  hivewatch_valueprocess(module, "HKLM\\Binary", bytes(abc), 8);
  hivewatch_valueprocess(module, "HKLM\\Kept", bytes(abc), 8);
  ASSERT_TRUE(hivewatch_pending_hand_over(module, *conf.reg_kvs, conf.pending));
  std::vector<std::string> records;
  for (const ov_record_ptr& record : host.take_records()) {
    records.push_back(record_text(*record, "RegistryValueName") + " " +
                      record_text(*record, "PrevValueSize") + " " +
                      record_text(*record, "ValueSize"));
  }
  EXPECT_THAT(records, ElementsAre("HKLM\\Changed 4 8", "HKLM\\Binary 4 8"));
}

TEST_F(Scan, EndsInAKeyThatLinksToItself) {
  memory_key_t& key = registry.key("HKLM\\Loop");
  key.subkeys = registry.key("HKLM").subkeys;
  watch(ALL);
  EXPECT_EQ(host.logged("Scanned registry keys: 513 "), 1u);
  key.subkeys.clear();
}

TEST_F(Scan, TakesTheValuesOfAVeryLargeKeyInTheOrderOfTheStore) {
  memory_key_t& key = registry.key("HKLM");
  for (int i = 2000; i > 0; --i) {
    key.values.emplace_back(std::to_string(i), "1");
  }
  watch(ALL);
  for (auto& value : key.values) {
    value.second = "2";
  }
  const std::vector<std::string> changes = scan();
  EXPECT_EQ(changes.size(), 2000u);
  EXPECT_TRUE(std::is_sorted(changes.begin(), changes.end()));
}

TEST_F(Scan, LogsEachFailureToOpenOnceAndAtMostFiftyInAScan) {
  for (int i = 10; i < 63; ++i) {
    registry.key("HKLM\\" + std::to_string(i)).open_error = ERROR_ACCESS_DENIED;
  }
  watch(ALL);
  EXPECT_EQ(host.logged("ERROR RegOpenKeyEx failed at HKLM\\"), 50u);
  EXPECT_EQ(host.logged("WARNING There were 3 supressed RegOpenKeyEx() failures"), 1u);
  host.clear_log();
  registry.key("HKLM\\20").open_error = ERROR_FILE_NOT_FOUND;
  scan();
  EXPECT_EQ(host.logged("RegOpenKeyEx"), 1u);
  EXPECT_EQ(host.logged("RegOpenKeyEx failed at HKLM\\20 with error code 2"), 1u);
}

TEST_F(Scan, GoesOnAfterKeysThatCannotBeRead) {
  registry.key("HKLM\\A").query_error = 6;
  registry.key("HKLM\\B\\Sub");
  registry.set("HKLM\\B", "v", "1");
  registry.set("HKLM\\B", "w", "1");
  registry.key("HKLM\\B").enum_error = 7;
  registry.set("HKLM\\C", "v", "1");
  watch(ALL);
  EXPECT_EQ(host.logged("RegQueryInfo failed with error code 6"), 1u);
  EXPECT_EQ(host.logged("RegEnumKeyEx failed with error code 7"), 1u);
  EXPECT_EQ(host.logged("RegEnumValue failed at 'HKLM\\B' with error code 7"), 2u);
  EXPECT_EQ(host.logged("keys: 4 Scanned registry values: 1 "), 1u);
}

TEST_F(Scan, TakesAMalformedRecordForANewValue) {
  registry.set("HKLM", "malformed", "1");
  start(ALL);
  ov_kvs_ctx_t& store = *hivewatch_conf(module).reg_kvs;
  ov_kvs_put(store, "HKLM\\malformed", "junk");
  ov_kvs_put(store, "HKLM\\malformed and gone", "junk");
  ov_kvs_put(store, "HKLM\\late", reg2kvs({"", 1, nullptr, {}, INT64_MAX}));
  start(ALL);
  EXPECT_THAT(scan(), ElementsAre("DELETE HKLM\\late"));
  EXPECT_EQ(ov_kvs_size(*hivewatch_conf(module).reg_kvs), 1u);
  registry.set("HKLM", "malformed", "2");
  EXPECT_THAT(scan(), ElementsAre("CHANGE HKLM\\malformed"));
}

TEST_F(Scan, IsNotMisledByAClockThatIsSetBack) {
  for (const char* name : {"1", "2", "3"}) {
    registry.set("HKLM\\A", name, "1");
    registry.set("HKLM\\B", name, "1");
  }
  watch(ALL);

  // A restart, with the clock where it was when the value was last seen.
  start(ALL);
  registry.remove("HKLM\\A", "1");
  EXPECT_THAT(scan(), ElementsAre("DELETE HKLM\\A\\1"));

  host.advance(-3600 * SECOND);
  registry.remove("HKLM\\A", "2");
  EXPECT_THAT(scan(), ElementsAre("DELETE HKLM\\A\\2"));

  host.advance(7200 * SECOND);
  registry.on_open = [&](const memory_key_t&) { host.advance(-SECOND); };
  registry.remove("HKLM\\A", "3");
  EXPECT_THAT(scan(), ElementsAre("DELETE HKLM\\A\\3"));
}

TEST_F(Scan, PassesOverNothingWhenARemovalShiftsTheIndexes) {
  for (const std::string name : {"a", "b", "c"}) {
    registry.set("HKLM\\Keys\\" + name, "v", "1");
    registry.set("HKLM\\Values", name, "1");
  }
  watch(ALL);
  registry.set("HKLM\\Keys\\b", "v", "2");
  registry.set("HKLM\\Values", "b", "2");
  // The counts stay the same, too.
  registry.key("HKLM\\Keys").on_enum = [&](size_t index) {
    if (index == 1) {
      registry.remove_key("HKLM\\Keys", "a");
      registry.key("HKLM\\Keys\\d");
    }
  };
  // Between the reading of the names and that of b.
  int reads = 0;
  registry.on_read = [&](const memory_key_t& key) {
    if (key.name == "Values" && ++reads == 2) {
      registry.remove("HKLM\\Values", "a");
      registry.set("HKLM\\Values", "d", "1");
    }
  };
  host.clear_log();
  EXPECT_THAT(scan(), ElementsAre("CHANGE HKLM\\Keys\\b\\v", "CHANGE HKLM\\Values\\b",
                                  "DELETE HKLM\\Keys\\a\\v"));
  // b\v and c\v in Keys; a before it went, then b, c and d in Values.
  EXPECT_EQ(host.logged("Scanned registry values: 6 "), 1u);
  EXPECT_THAT(scan(), ElementsAre("DELETE HKLM\\Values\\a"));
}

TEST_F(Scan, PutsOffDeletionsInAKeyThatNeverHoldsStill) {
  for (const char* key : {"HKLM\\Busy", "HKLM\\Busy2"}) {
    registry.set(key, "gone", "1");
    registry.set(key, "kept", "1");
  }
  watch(ALL);
  registry.remove("HKLM\\Busy", "gone");
  registry.remove("HKLM\\Busy2", "gone");
  memory_key_t& busy = registry.key("HKLM\\Busy");
  busy.on_enum = [&](size_t) { registry.set("HKLM\\Busy", std::to_string(busy.last_write), ""); };
  EXPECT_THAT(scan(), ElementsAre("DELETE HKLM\\Busy2\\gone"));
  EXPECT_EQ(host.logged("HKLM\\Busy keeps changing"), 1u);
  busy.on_enum = nullptr;
  EXPECT_THAT(scan(), ElementsAre("DELETE HKLM\\Busy\\gone"));
}

TEST_F(Scan, ResumesWhenTheKeyOfTheCutIsGone) {
  for (const std::string key : {"", "\\A", "\\Bc", "\\C"}) {
    registry.set("HKLM" + key, "v", "1");
  }
  watch(ALL + "RegValue 'HKU\\*'");
  make_keys_slow();
  for (const char* recreated : {"HKLM\\A", "HKLM\\B", "HKLM\\bcd"}) {
    registry.set("HKLM\\Bcd", "v", "1");
    scan();
    do {
      run_slice();
    } while (scanning() && hivewatch_conf(module).multi_evt_dat->path != "HKLM\\Bcd");
    registry.remove_key("HKLM", "Bcd");
    registry.key(recreated);
    registry.set("HKLM\\C", "v", recreated);
    EXPECT_THAT(scan(), ElementsAre("CHANGE HKLM\\C\\v", "DELETE HKLM\\Bcd\\v")) << recreated;
  }
}

TEST_F(Scan, InSlicesReportsJustWhatHappenedWhileKeysComeAndGo) {
  std::mt19937 random(2);
  const auto random_name = [&] { return std::string(1 + random() % 2, "aAb"[random() % 3]); };
  const auto random_key = [&] {
    std::string path = "HKLM";
    for (auto depth = random() % 3; depth > 0; --depth) {
      path += "\\" + random_name();
    }
    return path;
  };
  make_keys_slow();
  for (int round = 0; round < 20; ++round) {
    std::set<std::string> keys;
    for (int i = 0; i < 40; ++i) {
      registry.set(*keys.insert(random_key() + "\\" + random_name()).first, "v", "old");
    }
    watch(ALL + "RegValue 'HKLM\\b\\*'\nExclude '" + std::to_string(round) + "'");
    for (const std::string& key : keys) {
      registry.set(key, "v", "new");
    }
    std::set<std::string> survivors = keys;
    for (run_slice(); scanning(); run_slice()) {
      const std::string parent = random_key();
      const std::string name = random_name();
      if (random() % 4 == 0) {
        registry.remove_key(parent, name);
        std::erase_if(survivors, [&](const std::string& key) {
          return (key + "\\").starts_with(parent + "\\" + name + "\\");
        });
      } else {
        registry.set(parent + "\\" + name, "added", "1");
      }
    }

    // A key that went was read either before that, or not at all.
    const std::vector<std::string> found = events();
    EXPECT_EQ(found.size(), keys.size()) << round;
    for (const std::string& key : keys) {
      const auto count = [&](const char* type) {
        return std::count(found.begin(), found.end(), type + key + "\\v");
      };
      EXPECT_EQ(count("CHANGE ") + (survivors.contains(key) ? 0 : count("DELETE ")), 1) << key;
    }
    registry.remove_key("", "HKLM");
  }
}

// Each value takes a tenth of a second to read, so that a slice reads fifty, and the values of
// HKLM\A take three slices. In the order of names its default value comes first, and the first
// slice reads HKLM\A\Sub\x, then HKLM\A\ and v000 to v047.
class SlicedKey : public monitor_test_t {
 protected:
  static constexpr apr_interval_time_t READ_TIME = SECOND / 10;
  static constexpr int VALUES = 120;

  SlicedKey() {
    fill();
    watch(ALL);
    set_all("2");
  }

  static std::string value_name(int i) {
    char name[8];
    std::snprintf(name, sizeof name, "v%03d", i);
    return name;
  }

  // In the order of creation, which is not that of the names.
  void fill() {
    registry.set("HKLM\\A\\Sub", "x", "1");
    for (int i = VALUES - 1; i >= 0; --i) {
      registry.set("HKLM\\A", value_name(i), "1");
    }
    registry.set("HKLM\\A", "", "1");
    registry.set("HKLM\\B", "w", "1");
  }

  void set_all(const std::string& data) {
    for (const char* key : {"HKLM\\A\\Sub", "HKLM\\A", "HKLM\\B"}) {
      for (auto& [name, value] : registry.key(key).values) {
        value = data;
      }
    }
  }

  // Runs the slices of a scan, with `between` after the first, and checks that none overran its
  // bound by more than one value's read.
  void run_slices(const std::function<void()>& between) {
    registry.on_read = [this](const memory_key_t&) { host.advance(READ_TIME); };
    int slices = 0;
    do {
      const apr_time_t begun = host.now();
      run_slice();
      EXPECT_LE(host.now() - begun, 5 * SECOND + READ_TIME) << "slice " << slices;
      if (++slices == 1) {
        ASSERT_TRUE(scanning());
        EXPECT_EQ(hivewatch_conf(module).multi_evt_dat->path, "HKLM\\A");
        between();
      }
    } while (scanning() && slices < 100);
    EXPECT_GE(slices, 2);
    registry.on_read = nullptr;
  }
};

TEST_F(SlicedKey, CutsWithinAKeyAndGoesOnAfterTheLastValueRead) {
  constexpr int CUT = 48;  // the values of HKLM\A that the first slice reads
  const struct {
    const char* change;  // between the first two slices
    std::function<void(memory_registry_t&)> between;
    std::optional<int> gone;             // a value of HKLM\A not read before it went
    bool key_gone = false;               // HKLM\A went
    int read = 0;                        // values
    std::vector<std::string> next_scan;  // what the scan after it reports
  } cases[] = {
      {"nothing", [](memory_registry_t&) {}, std::nullopt, false, 123, {}},
      {"a value read is removed",
       [](auto& keys) { keys.remove("HKLM\\A", "v010"); },
       std::nullopt,
       false,
       123,
       {"DELETE HKLM\\A\\v010"}},
      {"a value not read yet is removed",
       [](auto& keys) { keys.remove("HKLM\\A", "v100"); },
       100,
       false,
       122,
       {}},
      {"values are added on either side and below",
       [](auto& keys) {
         keys.set("HKLM\\A", "v010a", "1");
         keys.set("HKLM\\A", "v100a", "1");
         keys.set("HKLM\\A\\Sub", "y", "1");
       },
       std::nullopt,
       false,
       // v100a comes after the names that the next slice takes again, as a value added behind
       // the walk would.
       123,
       {}},
      {"the key is removed",
       [](auto& keys) { keys.remove_key("HKLM", "A"); },
       std::nullopt,
       true,
       51,
       {"DELETE HKLM\\A\\Sub\\x"}},
  };

  for (const auto& each : cases) {
    SCOPED_TRACE(each.change);
    host.clear_log();
    run_slices([&] { each.between(registry); });
    std::vector<std::string> expected = {"CHANGE HKLM\\A\\Sub\\x", "CHANGE HKLM\\A\\"};
    std::vector<std::string> deleted;
    for (int i = 0; i < VALUES; ++i) {
      const std::string path = "HKLM\\A\\" + value_name(i);
      if (i < CUT || (!each.key_gone && i != each.gone)) {
        expected.push_back("CHANGE " + path);
      } else {
        deleted.push_back("DELETE " + path);
      }
    }
    expected.emplace_back("CHANGE HKLM\\B\\w");
    // Changes in the order of the walk, deletions in that of the store.
    std::vector<std::string> found = events();
    const auto deletions = std::find_if(
        found.begin(), found.end(), [](const std::string& e) { return e.starts_with("DELETE"); });
    EXPECT_THAT(std::vector(deletions, found.end()), UnorderedElementsAreArray(deleted));
    found.erase(deletions, found.end());
    EXPECT_THAT(found, ElementsAreArray(expected));
    EXPECT_EQ(host.logged("Scanned registry values: " + std::to_string(each.read) + " "), 1u);
    std::vector<std::string> next_scan = each.next_scan;
    if (each.key_gone) {
      next_scan.emplace_back("DELETE HKLM\\A\\");
      for (int i = 0; i < CUT; ++i) {
        next_scan.push_back("DELETE HKLM\\A\\" + value_name(i));
      }
    }
    EXPECT_THAT(scan(), UnorderedElementsAreArray(next_scan));
    EXPECT_THAT(scan(), IsEmpty());

    // The next case starts where this one did.
    registry.remove_key("", "HKLM");
    fill();
    scan();
    set_all("2");
  }
}

// HKLM\A\Sub takes the whole first slice. That ends after the first value of HKLM\A, its default
// value, whose empty name the next slice goes on after; and not after the last of HKLM\A\Sub, which
// is not walked again.
TEST_F(SlicedKey, GoesOnAfterTheFirstValueOfAKeyWhoseSubKeysTookTheSlice) {
  for (int i = 1; i < 50; ++i) {
    registry.set("HKLM\\A\\Sub", "x" + std::to_string(i), "1");
  }
  scan();
  set_all("3");
  host.clear_log();
  run_slices([this] {
    EXPECT_EQ(events().size(), 51u);
    EXPECT_EQ(hivewatch_conf(module).multi_evt_dat->last_value, "");
  });
  std::vector<std::string> expected;
  for (int i = 0; i < VALUES; ++i) {
    expected.push_back("CHANGE HKLM\\A\\" + value_name(i));
  }
  expected.emplace_back("CHANGE HKLM\\B\\w");
  EXPECT_THAT(events(), ElementsAreArray(expected));
  EXPECT_EQ(host.logged("Scanned registry keys: 4 Scanned registry values: 172 "), 1u);
  EXPECT_THAT(scan(), IsEmpty());
}

}  // namespace
