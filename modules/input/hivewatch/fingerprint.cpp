#include "modules/input/hivewatch/fingerprint.h"

#include <algorithm>

namespace {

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
