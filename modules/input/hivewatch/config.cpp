// The directives, and the opening of the store.

#include <apr_fnmatch.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/support/ascii.h"
#include "common/support/error.h"
#include "common/support/log.h"
#include "modules/input/hivewatch/fingerprint.h"
#include "modules/input/hivewatch/hivewatch.h"
#include "modules/input/hivewatch/instances.h"
#include "modules/input/hivewatch/registry.h"
#include "modules/input/hivewatch/store.h"
#include "modules/input/hivewatch/values.h"

namespace {

constexpr auto LOG_CATEGORY = OV_LOGMODULE_MODULE;

constexpr char DEFAULT_DIGEST[] = "SHA1";
constexpr size_t FIRST_VALUE_BUFFER_SIZE = 16384;

// Parses the argument as an expression of the configuration language, but accepts only a constant
// string, since patterns must be known before the module starts.
const char* string_literal(ov_module_t* module, const ov_directive_t* directive) {
  const ov_expr_t* expr =
      ov_host_call(ov_expr_parse, module, directive->args, module->pool, directive->filename,
                   directive->line, directive->args_column);
  if (expr == nullptr) {
    OV_THROW("missing directive value, string type required");
  }
  // An unknown type is let through here, because the next check gives a clearer message for
  // expressions that are not literals.
  if (expr->type != OV_VALUE_TYPE_STRING && expr->type != OV_VALUE_TYPE_UNKNOWN) {
    OV_THROW("string type required in expression, found '%s'", ov_value_type_to_string(expr->type));
  }
  // Must precede any look at expr->value, which is read only for a literal.
  if (expr->kind != OV_EXPR_KIND_LITERAL) {
    OV_THROW("only simple string literal type is supported in directive 'RegValue'/'Exclude'");
  }
  OV_ASSERT(expr->value.defined);
  if (expr->value.type != OV_VALUE_TYPE_STRING) {
    OV_THROW("%s RegValue directive evaluated to '%s', string type required", module->name,
             ov_value_type_to_string(expr->value.type));
  }
  return expr->value.string->buf;
}

hivewatch_reg_entry_t parse_pattern(ov_module_t* module, const ov_directive_t* directive,
                                    bool include) {
  hivewatch_reg_entry_t entry = hivewatch_pathglob_separator(string_literal(module, directive));
  if (entry.glob_candidate.empty()) {
    OV_THROW("%s RegValue/Exclude directive '%s' needs a mask or registry value name.",
             module->name, directive->args);
  }
  // An include is where a scan begins, so it needs a path under a known hive. An exclude only
  // filters what was found and may be a bare mask.
  if (include && entry.path.empty()) {
    OV_THROW("%s RegValue directive '%s' needs a path.", module->name, directive->args);
  }
  if (include && registry_hive(entry.path) == nullptr) {
    OV_THROW(
        "%s RegValue directive '%s' must start with a valid registry hive id (HKCC, HKU, HKCU, "
        "HKCR, HKLM) .",
        module->name, directive->args);
  }
  return entry;
}

void read_pattern(ov_module_t* module, const ov_directive_t* directive, bool include,
                  hivewatch_fingerprint_t& fingerprint) {
  hivewatch_reg_entry_t entry;
  try {
    entry = parse_pattern(module, directive, include);
  } catch (const ov_error_t& error) {
    // Raised again as a configuration error, so that the message is tied to the directive at
    // fault.
    OV_CONF_ERROR(directive, "Config error: %s", error.what());
  }
  // Recorded before the search for duplicates, so a repeated line alters the fingerprint although
  // the list stays the same. It also has to come before the entry is moved away.
  append_config_str(fingerprint, include ? "REGVAL" : "EXCLUDE", entry.full_regval_name);
  hivewatch_conf_t& conf = hivewatch_conf(module);
  hivewatch_entries_t& entries = include ? conf.includes : conf.excludes;
  if (std::none_of(entries.begin(), entries.end(), [&](const hivewatch_reg_entry_t& other) {
        return other.full_regval_name == entry.full_regval_name;
      })) {
    entries.push_back(std::move(entry));
  }
}

float parse_scan_interval(const ov_directive_t* directive) {
  char* end = nullptr;
  const float seconds = std::strtof(directive->args, &end);
  // Whatever follows the number could be a unit, which would not be the one meant.
  if (end == directive->args ||
      std::string_view(end).find_first_not_of(" \t") != std::string_view::npos ||
      !std::isfinite(seconds)) {
    OV_CONF_ERROR(directive, "invalid ScanInterval: %s", directive->args);
  }
  return seconds;
}

void read_directives(ov_module_t* module, hivewatch_fingerprint_t& fingerprint) {
  unsigned includes = 0;
  unsigned excludes = 0;
  for (const ov_directive_t* each = module->directives; each != nullptr; each = each->next) {
    const auto is = [each](const char* keyword) { return ov_iequals(each->keyword, keyword); };
    // These three are known keywords, skipped here because read_settings looks them up itself.
    if (ov_module_common_keyword(each->keyword) || is("recursive") || is("Digest") ||
        is("64bitview")) {
      continue;
    }
    if (is("RegValue") || is("Exclude")) {
      read_pattern(module, each, is("RegValue"), fingerprint);
      // Counts directives, so repeated patterns are included, unlike in the sizes of the two
      // lists.
      ++(is("RegValue") ? includes : excludes);
    } else if (is("ScanInterval")) {
      // Not part of the fingerprint: a new interval changes when a scan happens, not what it
      // finds.
      hivewatch_conf(module).scan_interval = parse_scan_interval(each);
    } else if (is("NoEscape")) {
      OV_LOG_WARNING(
          "The 'NoEscape' directive at %s:%d has been deprecated, use 'EscapeGlobPatterns' global "
          "directive instead",
          each->filename, each->line);
    } else {
      OV_CONF_ERROR(each, "invalid keyword: %s", each->keyword);
    }
  }
  append_config_str(fingerprint, "CFG_REGVAL_NO", std::to_string(includes));
  append_config_str(fingerprint, "CFG_EXCLUDE_NO", std::to_string(excludes));
}

// The first of that keyword, which is the one that counts, or NULL.
const ov_directive_t* first_directive(const ov_module_t* module, const char* keyword) {
  const ov_directive_t* each = module->directives;
  while (each != nullptr && !ov_iequals(each->keyword, keyword)) {
    each = each->next;
  }
  return each;
}

void read_settings(ov_module_t* module, hivewatch_fingerprint_t& fingerprint) {
  hivewatch_conf_t& conf = hivewatch_conf(module);
  const ov_directive_t* digest = first_directive(module, "Digest");
  // The name is kept as written, and goes into the fingerprint in that form. Writing "sha1" in
  // place of "SHA1" thus changes the recorded text.
  conf.md_type = digest != nullptr ? digest->args : DEFAULT_DIGEST;
  conf.md = hivewatch_find_md(conf.md_type.c_str());
  if (conf.md == nullptr) {
    // The text names the plug-in by an older name; the instance before it says which one is meant.
    OV_CONF_ERROR(digest, "%s: Unknown 'Digest' '%s' for module hivescan", module->name,
                  conf.md_type.c_str());
  }
  ov_host_call(ov_cfg_get_boolean, module->directives, "recursive", &conf.recursive);
  conf.noescape = !ov_ctx_get()->escape_glob_patterns;
  // With this flag a backslash in a pattern is an ordinary character, as suits registry paths.
  // Without it a backslash escapes the character after it, so a separator has to be doubled.
  conf.fnmatch_flags = conf.noescape ? APR_FNM_NOESCAPE : 0;
  ov_host_call(ov_cfg_get_boolean, module->directives, "64bitview", &conf.bitview64);
  // One of the two view flags is set in either case, so the view of the registry does not depend
  // on whether the process itself is 32-bit or 64-bit.
  conf.regsam = KEY_READ | (conf.bitview64 ? KEY_WOW64_64KEY : KEY_WOW64_32KEY);

  // The settings in effect are recorded, defaults included, so that writing out a default value
  // does not count as a change.
  append_config_str(fingerprint, "DIGEST", conf.md_type);
  append_config_str(fingerprint, "RECURSIVE", conf.recursive ? "1" : "0");
  append_config_str(fingerprint, "NOESCAPE", conf.noescape ? "1" : "0");
  append_config_str(fingerprint, "64BITVIEW", conf.bitview64 ? "1" : "0");
}

// Only finds out: what a change brings about happens when the module starts.
void find_whether_changed(ov_module_t* module, const hivewatch_fingerprint_t& fingerprint) {
  hivewatch_conf_t& conf = hivewatch_conf(module);
  conf.changed = !hivewatch_fingerprint_kept(module, fingerprint);
  conf.fingerprint = hivewatch_fingerprint_text(fingerprint);
}

}  // namespace

void hivewatch_config(ov_module_t* module) {
  // Set before anything else, since hivewatch_conf and the helpers below reach the configuration
  // through the module.
  module->config = ov_pool_new<hivewatch_conf_t>(module->pool);
  hivewatch_conf_t& conf = hivewatch_conf(module);
  conf.reg_value_buffer.resize(FIRST_VALUE_BUFFER_SIZE);
  hivewatch_check_store_name(module);

  hivewatch_fingerprint_t fingerprint;
  read_directives(module, fingerprint);
  read_settings(module, fingerprint);
  // Excludes alone would leave nothing to scan.
  if (conf.includes.empty()) {
    OV_CONF_ERROR(module->directives, "%s: 'RegValue' missing for module hivescan", module->name);
  }
  // Both readers must have run by now, as each adds its part to the fingerprint that is compared
  // here.
  find_whether_changed(module, fingerprint);
  // Claimed after all the checks, so that a configuration which fails does not hold the name.
  hivewatch_claim_name(module);
  OV_LOG_DEBUG("Module '%s' : includes: %u excludes: %u", module->name,
               static_cast<unsigned>(conf.includes.size()),
               static_cast<unsigned>(conf.excludes.size()));
}
