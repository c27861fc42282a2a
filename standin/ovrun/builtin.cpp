/*
 * Checks a built-in module's directives against the keywords that it accepts.
 */
#include "standin/ovrun/builtin.h"

#include <algorithm>

#include "common/support/ascii.h"
#include "common/support/error.h"

void builtin_check_keywords(const ov_module_t* module, std::initializer_list<const char*> known) {
  for (const ov_directive_t* each = module->directives; each != nullptr; each = each->next) {
    const auto matches = [each](const char* keyword) { return ov_iequals(each->keyword, keyword); };
    // A keyword passes if it is common to all modules or, ignoring case, equals one of the known
    // ones.
    if (!ov_module_common_keyword(each->keyword) &&
        std::none_of(known.begin(), known.end(), matches)) {
      OV_CONF_ERROR(each, "invalid keyword: %s", each->keyword);
    }
  }
}
