#include "modules/input/hivewatch/instances.h"

#include <algorithm>
#include <map>

#include "common/support/error.h"
#include "common/support/handles.h"
#include "common/support/utf16.h"

namespace {

// Letters whose capital lies at a fixed distance.
struct shifted_t {
  char16_t first;
  char16_t last;
  int distance;
};
constexpr shifted_t SHIFTED[] = {
    {u'a', u'z', -0x20},   {0xE0, 0xF6, -0x20},   {0xF8, 0xFE, -0x20},     {0xFF, 0xFF, 0x79},
    {0x3AC, 0x3AC, -0x26}, {0x3AD, 0x3AF, -0x25}, {0x3B1, 0x3C1, -0x20},   {0x3C2, 0x3C2, -0x1F},
    {0x3C3, 0x3CB, -0x20}, {0x3CC, 0x3CC, -0x40}, {0x3CD, 0x3CE, -0x3F},   {0x430, 0x44F, -0x20},
    {0x450, 0x45F, -0x50}, {0x561, 0x586, -0x30}, {0xFF41, 0xFF5A, -0x20},
};

// Runs of pairs in which the capital comes first, on an even or an odd number.
struct paired_t {
  char16_t first;  // a capital
  char16_t last;
};
constexpr paired_t PAIRED[] = {
    {0x100, 0x12F}, {0x132, 0x137},   {0x139, 0x148},   {0x14A, 0x177},
    {0x179, 0x17E}, {0x460, 0x481},   {0x48A, 0x4BF},   {0x4C1, 0x4CE},
    {0x4D0, 0x52F}, {0x1E00, 0x1E95}, {0x1EA0, 0x1EFF},
};

char16_t upper(char16_t unit) {
  for (const auto& [first, last, distance] : SHIFTED) {
    if (unit >= first && unit <= last) {
      return static_cast<char16_t>(unit + distance);
    }
  }
  for (const auto& [first, last] : PAIRED) {
    if (unit > first && unit <= last && (unit - first) % 2 == 1) {
      return static_cast<char16_t>(unit - 1);
    }
  }
  return unit;
}

// Before its first dot, in upper case: Windows takes "nul.x" for the device too.
bool names_device(const std::u16string& folded) {
  constexpr std::u16string_view DEVICES[] = {u"CON", u"PRN", u"AUX", u"NUL", u"CONIN$", u"CONOUT$"};
  constexpr std::u16string_view NUMBERED[] = {u"COM", u"LPT"};
  constexpr std::u16string_view NUMBERS = u"0123456789\u00B9\u00B2\u00B3";
  const std::u16string_view stem = std::u16string_view(folded).substr(0, folded.find(u'.'));
  return std::find(std::begin(DEVICES), std::end(DEVICES), stem) != std::end(DEVICES) ||
         (stem.size() == 4 && NUMBERS.find(stem[3]) != std::u16string_view::npos &&
          std::find(std::begin(NUMBERED), std::end(NUMBERED), stem.substr(0, 3)) !=
              std::end(NUMBERED));
}

// Each folded name, with the name as it is written.
struct instances_t {
  std::map<std::u16string, std::string> names;
};

// Never destroyed, since a host may destroy the modules' pools as the process ends.
instances_t& instances() {
  static auto* const all = new instances_t;
  return *all;
}

// Gives the name back when the module's pool goes.
struct claim_t {
  std::u16string folded;

  ~claim_t() { instances().names.erase(folded); }
};

}  // namespace

std::u16string hivewatch_name_folded(std::string_view name) {
  std::u16string folded = ov_utf16_of(name);
  std::transform(folded.begin(), folded.end(), folded.begin(), upper);
  return folded;
}

void hivewatch_claim_name(ov_module_t* module) {
  std::u16string folded = hivewatch_name_folded(module->name);
  if (names_device(folded)) {
    OV_CONF_ERROR(module->directives,
                  "module name '%s' is that of a device on Windows, where it can name no store",
                  module->name);
  }
  std::map<std::u16string, std::string>& names = instances().names;
  if (const auto other = names.find(folded); other != names.end()) {
    OV_CONF_ERROR(module->directives,
                  "module name '%s' differs only in letter case from that of module '%s', whose "
                  "store and fingerprint it would share on Windows",
                  module->name, other->second.c_str());
  }
  names.emplace(folded, module->name);
  ov_pool_new<claim_t>(module->pool, std::move(folded));
}
