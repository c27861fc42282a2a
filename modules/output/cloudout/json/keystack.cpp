#include "modules/output/cloudout/json/json.h"

void keystack_push(ov_json_parser_ctx_t& ctx, std::string_view name) {
  if (ctx.keystack.size() < JSON_KEYSTACK_SIZE) {
    ctx.keystack.emplace_back(name.substr(0, JSON_MAX_KEY_LENGTH));
  }
}

void keystack_pop(ov_json_parser_ctx_t& ctx) {
  if (!keystack_is_empty(ctx)) {
    ctx.keystack.pop_back();
  }
}

void keystack_reset(ov_json_parser_ctx_t& ctx) { ctx.keystack.clear(); }

bool keystack_is_empty(const ov_json_parser_ctx_t& ctx) { return ctx.keystack.empty(); }
