// The directives, the fingerprint, and the stored record.

#include "modules/input/hivewatch/hivewatch.h"
#include "modules/input/hivewatch/instances.h"
#include "modules/input/hivewatch/reg_val.h"
#include "tests/hivewatch/store.h"

namespace {

using testing::HasSubstr;

const std::string WATCH = "RegValue 'HKLM\\A\\*'\n";

// The path ends with the last backslash before the first wildcard, or with the last of all if
// there is none: 'HKLM\Soft*\Run' gives 'HKLM\' and 'Soft*\Run', the later backslash staying in
// the mask. Of two backslashes right before a wildcard, the second goes to the mask.
TEST(Patterns, SplitBeforeTheirMask) {
  const std::pair<std::string, std::string> cases[] = {
      {"HKLM\\Software\\", "*"}, {"HKLM\\Software\\", "Run"},
      {"", "*Cache*"},           {"HKLM\\", "Soft*\\Run"},
      {"HKLM\\", "a?\\b"},       {"HKLM\\Software\\", ""},
      {"HKLM\\A\\", "\\*\\b"},   {"", ""},
  };
  for (const auto& [path, mask] : cases) {
    const hivewatch_reg_entry_t entry = hivewatch_pathglob_separator(path + mask);
    EXPECT_EQ(entry.path, path);
    EXPECT_EQ(entry.glob_candidate, mask);
  }
}

TEST(Config, ReportsWhatIsWrong) {
  const std::pair<std::string, std::string> cases[] = {
      {"Exclude '*'", "test.conf:2: test: 'RegValue' missing for module hivescan"},
      {"RegValue", "test.conf:3: Config error: missing directive value, string type required"},
      {"RegValue 7", "string type required in expression, found 'integer'"},
      {"Exclude field(\"a\")", "only simple string literal type is supported"},
      {"Exclude 'HKLM\\A\\'", "test RegValue/Exclude directive ''HKLM\\A\\'' needs a mask"},
      {"RegValue '*'", "test RegValue directive ''*'' needs a path."},
      {"RegValue 'hklm\\x\\*'", "must start with a valid registry hive id"},
      {"RegValue 'HKUX\\*'", "must start with a valid registry hive id"},
      {WATCH + "Colour red", "test.conf:4: invalid keyword: Colour"},
      {WATCH + "ScanInterval abc", "test.conf:4: invalid ScanInterval: abc"},
      {WATCH + "ScanInterval nan", "invalid ScanInterval"},
      {WATCH + "ScanInterval 1e39", "invalid ScanInterval"},
      {WATCH + "ScanInterval 5m", "test.conf:4: invalid ScanInterval: 5m"},
      {WATCH + "ScanInterval 1s", "invalid ScanInterval: 1s"},
      {WATCH + "ScanInterval 1,5", "invalid ScanInterval: 1,5"},
      {WATCH + "Digest CRC7", "test.conf:4: test: Unknown 'Digest' 'CRC7' for module hivescan"},
      {WATCH + "Recursive TRUE\ndigest CRC7\nDigest SHA1", "test.conf:5: test: Unknown 'Digest'"},
      {WATCH + "64bitview maybe", "must be TRUE or FALSE"},
  };
  test_host_t host;
  for (const auto& [directives, message] : cases) {
    EXPECT_THAT(host.config_error(ov_hivewatch_module, directives), HasSubstr(message));
  }
  host.configure_globals("CacheDir " + (host.directory() / "c").string());
  // Two limits apply in turn. With one letter more, 260 in all, the name itself is refused; at 259
  // it passes that check, but the store's path, which puts the cache directory before it, is too
  // long.
  const std::string name(259, 'n');
  EXPECT_THAT(error_of([&] { host.configure(ov_hivewatch_module, WATCH, name + "n"); }),
              testing::EndsWith("test.conf:2: module name too long to be a kvs directory name"));
  EXPECT_THAT(error_of([&] { host.configure(ov_hivewatch_module, WATCH, name); }),
              HasSubstr("Path too long for ov_kvs_ctx"));
  // An empty error means that the configuration was accepted. NoEscape draws a warning only,
  // whatever its value, and a negative interval is valid although nan is not.
  EXPECT_EQ(host.config_error(ov_hivewatch_module, WATCH + "NoEscape x\nscaninterval -1"), "");
  EXPECT_EQ(host.logged("WARNING The 'NoEscape' directive at test.conf:4 has been deprecated"), 1u);
}

// Windows' file system would give them one store and one fingerprint file, or none.
TEST(Config, RefusesInstanceNamesThatWindowsWouldNotKeepApart) {
  const std::pair<const char*, const char*> refused[] = {
      {"Reg", "reg"}, {"registry", "REGISTRY"}, {"a-Z_9", "A-z_9"}};
  // Each pair gets a host of its own, so that the second name can clash with nothing but the
  // first.
  for (const auto& [first, second] : refused) {
    test_host_t host;
    host.configure(ov_hivewatch_module, WATCH, first);
    EXPECT_THAT(error_of([&] { host.configure(ov_hivewatch_module, WATCH, second); }),
                testing::EndsWith(std::string("test.conf:2: module name '") + second +
                                  "' differs only in letter case from that of module '" + first +
                                  "', whose store and fingerprint it would share on Windows"));
  }
  test_host_t host;
  // A device's name is refused in any letter case, and com0 counts as one too.
  for (const char* device : {"NUL", "con", "Aux", "prn", "COM1", "lpt9", "com0"}) {
    EXPECT_THAT(error_of([&] { host.configure(ov_hivewatch_module, WATCH, device); }),
                testing::EndsWith(std::string("test.conf:2: module name '") + device +
                                  "' is that of a device on Windows, where it can name no store"));
  }
  // Only a whole name counts as a device's, so a longer or shorter one passes. These instances
  // stay configured together, and the Reg among them is what the last check below depends on.
  for (const char* name : {"NULL", "CON1", "COM", "COM10", "LPT_1", "Reg"}) {
    EXPECT_EQ(error_of([&] { host.configure(ov_hivewatch_module, WATCH, name); }), "") << name;
  }
  // A name that merely begins with another's is no clash.
  EXPECT_EQ(error_of([&] { host.configure(ov_hivewatch_module, WATCH, "Reg2"); }), "");
  // The name is free again once the instance is gone.
  host.restart();
  EXPECT_EQ(error_of([&] { host.configure(ov_hivewatch_module, WATCH, "reg"); }), "");
}

TEST(Config, FoldsTheLetterCaseOfNamesInEveryScriptThatHasOne) {
  // The pairs that must stay apart catch folding by a fixed offset: '[' and '{', '@' and '`', and
  // '×' and '÷' each lie 32 code points apart, as many letters and their capitals do, yet are no
  // letters. 'ÿ' and 'Ÿ' lie further apart and must still meet. Cyrillic and Latin lookalikes stay
  // distinct, and 'ß' does not expand to 'SS'.
  const struct {
    const char* name;
    const char* other;
    bool same;
  } cases[] = {
      {"Reg", "rEG", true},
      {"Реестр", "реЕСТР", true},
      {"Ёлка_Ґ", "ёЛКА_ґ", true},
      {"Ärger_ÿ_Ł", "äRGER_Ÿ_ł", true},
      {"Ωμέγα_ς", "ΩΜΈΓΑ_Σ", true},
      {"Ժամ", "ժԱՄ", true},
      {"Ｒｅｇ", "ｒＥＧ", true},
      {"Việt", "VIỆT", true},
      {"日本a", "日本A", true},
      {"\xf0\x9f\x94\x91key", "\xf0\x9f\x94\x91KEY", true},
      {"日本", "中国", false},
      {"\xf0\x9f\x94\x91", "\xf0\x9f\x94\x92", false},
      {"Реестр", "Peectp", false},
      {"ß", "SS", false},
      {"[", "{", false},
      {"@", "`", false},
      {"×", "÷", false},
  };
  for (const auto& each : cases) {
    EXPECT_EQ(hivewatch_name_folded(each.name) == hivewatch_name_folded(each.other), each.same)
        << each.name << " " << each.other;
  }
}

TEST(Fingerprint, IsKeptInTheConfigurationCacheOnceTheModuleStarts) {
  test_host_t host;
  host.configure_globals("LogLevel debug");
  // The same pattern is given twice, to show how the fingerprint and the log treat a duplicate.
  ov_module_t* module =
      host.configure(ov_hivewatch_module, WATCH + "Exclude '*x'\n" + WATCH + "Recursive TRUE");
  char* text = nullptr;
  ov_host_call(ov_config_cache_get_string, "test", "hivewatch_cfg", &text);
  // Configuring alone must write nothing, not even the cache directory, since a configuration may
  // be merely checked.
  EXPECT_EQ(text, nullptr);
  EXPECT_FALSE(std::filesystem::exists(host.directory() / "cache"));
  host.start(module);
  ov_host_call(ov_config_cache_get_string, "test", "hivewatch_cfg", &text);
  // The patterns stand in the order given, duplicates included, so the count is 2. Settings that
  // were not given appear with their defaults.
  EXPECT_STREQ(ov_text_ptr(text).get(),
               "[REGVAL:HKLM\\A\\*][EXCLUDE:*x][REGVAL:HKLM\\A\\*][CFG_REGVAL_NO:2]"
               "[CFG_EXCLUDE_NO:1][DIGEST:SHA1][RECURSIVE:1][NOESCAPE:0][64BITVIEW:1]");
  // Here the duplicate is gone: two equal RegValue patterns make one include.
  EXPECT_EQ(host.logged("Module 'test' : includes: 1 excludes: 1"), 1u);
}

// The files of a directory and of those below it, by their paths.
contents_t files_below(const std::filesystem::path& directory) {
  contents_t files;
  // The iterator throws if the directory does not exist, so this may be called only once the cache
  // has been created.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(directory)) {
    if (entry.is_regular_file()) {
      files[entry.path().string()] = file_content(entry.path());
    }
  }
  return files;
}

TEST(Fingerprint, DecidesWhetherTheStoreIsKept) {
  const std::string other = "RegValue 'HKCU\\[b]'\n";
  // The order of the patterns, the interval and a default spelled out do not matter. A repeated
  // pattern does not stand in for a missing one, though the count is 2 either way, and 'sha1'
  // differs from the default 'SHA1'.
  const struct {
    std::string directives;
    const char* globals;
    bool kept;
  } cases[] = {
      {other + WATCH + "ScanInterval 5\nDigest SHA1", "", true},
      {WATCH, "", false},
      {WATCH + WATCH, "", false},
      {WATCH + other + "Exclude '*x'", "", false},
      {WATCH + other + "Digest sha1", "", false},
      {WATCH + other + "Recursive TRUE", "", false},
      {WATCH + other + "64bitview FALSE", "", false},
      {WATCH + other, "EscapeGlobPatterns FALSE", false},
  };
  for (const auto& each : cases) {
    test_host_t host;
    ov_module_t* first = host.configure(ov_hivewatch_module, WATCH + other + "ScanInterval 0");
    host.start(first);
    ov_kvs_ctx_t& store = *hivewatch_conf(first).reg_kvs;
    ov_kvs_put(store, "k", {});
    // The record must be in the store's files before the restart, as its survival is what tells a
    // kept store from an emptied one.
    ov_kvs_sync(store);
    host.restart();
    // A configuration that fails between the two runs must leave the old fingerprint and store as
    // they were, or the first case would not find its record.
    EXPECT_NE(host.config_error(ov_hivewatch_module, WATCH + "Digest CRC7"), "");

    // Only checked, the configuration changes nothing.
    const contents_t before = files_below(host.directory() / "cache");
    host.configure_globals(each.globals);
    ov_module_t* module = host.configure(ov_hivewatch_module, each.directives + "\nScanInterval 0");
    // The change is already known after configuring, but the store is emptied only at the start.
    EXPECT_EQ(hivewatch_conf(module).changed, !each.kept) << each.directives;
    EXPECT_EQ(files_below(host.directory() / "cache"), before);
    host.start(module);
    EXPECT_EQ(ov_kvs_size(*hivewatch_conf(module).reg_kvs), each.kept ? 1u : 0u) << each.directives;
  }
}

std::optional<std::string> decoded_and_encoded(const std::string& data) {
  // The item points into the string without owning its bytes, so the string must outlive the
  // decoding.
  const ov_kvs_item_t item = {"name", data.data(), static_cast<uint32_t>(data.size())};
  const auto value = kvs2reg(&item);
  return value ? std::optional(reg2kvs(*value)) : std::nullopt;
}

TEST(StoredRecord, IsPackedLittleEndian) {
  // The layout is the type in 8 bytes, the digest's length in 2, the size in 8, the length of the
  // digest's name in 4, that name with its final zero, and the digest. So 'MD' has length 3, and
  // -2 is stored as fe followed by seven ff. The value's own name is the key and is not packed.
  const std::string named = from_hex("0201000001000000 0200 feffffffffffffff 03000000 4d4400 00ff");
  EXPECT_EQ(reg2kvs({"name", 0x100000102, "MD", {"\x00\xff", 2}, -2}), named);
  // Without a digest both lengths are 0 and nothing follows them, which leaves the shortest
  // record, 22 bytes.
  const std::string bare = from_hex("0100000000000000 0000 0200000000000000 00000000");
  EXPECT_EQ(reg2kvs({"name", 1, nullptr, {}, 2}), bare);
  // A byte 1 says that the size is as read, and the reported size and digest may follow.
  const std::string tail = from_hex("0300000000000000 abcd");
  // Encoding must give back the same bytes, so the optional parts have to survive decoding. The
  // tail is 8 bytes of size and a digest as long as the record's first one, here 2 bytes.
  for (const std::string& data :
       {named, bare, named + tail, named + '\x01', named + '\x01' + tail, bare + '\x01'}) {
    EXPECT_EQ(decoded_and_encoded(data), data);
  }
  hivewatch_reg_val_t as_read = {"name", 1, nullptr, {}, 2};
  as_read.size_as_read = true;
  EXPECT_EQ(reg2kvs(as_read), bare + '\x01');

  // Refused are a record that is empty or cut, one with a stray byte or a mark other than 1, a
  // digest name without its final zero, and a digest of 65 bytes, which the encoder packs but the
  // decoder does not accept.
  for (const std::string& malformed :
       {std::string(), bare.substr(1), named + "x", named + '\x02' + tail,
        named.substr(0, named.size() - 1),
        from_hex("0100000000000000 0000 0200000000000000 02000000 4d44"),
        reg2kvs({"name", 1, "MD", std::string(65, 'x'), 2})}) {
    EXPECT_EQ(decoded_and_encoded(malformed), std::nullopt);
  }
}

}  // namespace
