#include "modules/input/hivewatch/fingerprint.h"

#include <algorithm>
#include <array>

#include "common/support/error.h"
#include "common/support/log.h"
#include "modules/input/hivewatch/hivewatch.h"

namespace {

constexpr auto LOG_CATEGORY = OV_LOGMODULE_MODULE;

// Every fingerprint has these pieces, whatever the configuration, and ends with the last one. A
// text that was cut short lacks the end at least.
constexpr std::array<std::string_view, 5> FIXED_KEYS = {
    "[CFG_REGVAL_NO:", "[CFG_EXCLUDE_NO:", "[DIGEST:", "[RECURSIVE:", "[NOESCAPE:"};
constexpr std::array<std::string_view, 2> LAST_PIECES = {"[64BITVIEW:0]", "[64BITVIEW:1]"};

bool is_whole(std::string_view text) {
  return std::any_of(LAST_PIECES.begin(), LAST_PIECES.end(),
                     [text](std::string_view last) { return text.ends_with(last); }) &&
         std::all_of(FIXED_KEYS.begin(), FIXED_KEYS.end(),
                     [text](std::string_view key) { return text.find(key) != text.npos; });
}

// True when the piece occurs in the text; marks every place where it does.
bool test_config_str(std::string_view text, std::string_view piece, std::vector<bool>& covered) {
  const size_t first = text.find(piece);
  for (size_t at = first; at != std::string_view::npos; at = text.find(piece, at + 1)) {
    std::fill_n(covered.begin() + static_cast<std::ptrdiff_t>(at), piece.size(), true);
  }
  return first != std::string_view::npos;
}

}  // namespace

void append_config_str(hivewatch_fingerprint_t& fingerprint, std::string_view key,
                       std::string_view value) {
  fingerprint.push_back(std::string("[").append(key).append(":").append(value).append("]"));
}

std::string hivewatch_fingerprint_text(const hivewatch_fingerprint_t& fingerprint) {
  std::string text;
  for (const std::string& piece : fingerprint) {
    text += piece;
  }
  return text;
}

// Values may hold brackets, so the text cannot be taken apart; it is searched instead. The counts
// alone would not show a pattern that gave way to a repetition of another: hence the cover.
bool hivewatch_fingerprint_matches(const hivewatch_fingerprint_t& fingerprint,
                                   std::string_view text) {
  std::vector<bool> covered(text.size());
  return std::all_of(fingerprint.begin(), fingerprint.end(),
                     [&](const auto& piece) { return test_config_str(text, piece, covered); }) &&
         std::find(covered.begin(), covered.end(), false) == covered.end();
}

bool hivewatch_fingerprint_kept(ov_module_t* module, const hivewatch_fingerprint_t& fingerprint) {
  char* text = nullptr;
  try {
    ov_host_call(ov_config_cache_get_string, module->name, HIVEWATCH_FINGERPRINT_KEY, &text);
  } catch (const ov_error_t& error) {
    OV_LOG_ERROR(
        "Module '%s': its kept configuration cannot be read, and its store starts empty: %s",
        module->name, error.what());
    return false;
  }
  const ov_text_ptr kept(text);
  if (kept == nullptr) {
    return false;
  }
  if (!is_whole(kept.get())) {
    OV_LOG_ERROR("Module '%s': its kept configuration is damaged, and its store starts empty",
                 module->name);
    return false;
  }
  return hivewatch_fingerprint_matches(fingerprint, kept.get());
}

void hivewatch_fingerprint_keep(ov_module_t* module, const std::string& text) {
  try {
    ov_host_call(ov_config_cache_set_string, module->name, HIVEWATCH_FINGERPRINT_KEY, text.c_str());
  } catch (const ov_error_t& error) {
    OV_LOG_ERROR(
        "Module '%s': its configuration cannot be kept, and its next start will empty its store: "
        "%s",
        module->name, error.what());
  }
}
