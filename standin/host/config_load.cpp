// From a directive tree to the global settings and the configured modules.

#include <algorithm>

#include "common/support/ascii.h"
#include "standin/host/internal.h"

namespace {

// What the host reads itself inside a module's section. Keep the list in step with
// find_descriptor, add_module and link_module.
constexpr const char* COMMON_KEYWORDS[] = {"Plugin",     "InputType", "BufferSize",
                                           "QueueLimit", "OnRecord",  "Every"};
constexpr int32_t DEFAULT_BUFFER_SIZE = 65000;
constexpr int32_t MAX_COUNT = 1 << 30;
constexpr double MIN_PERIOD_SECONDS = 0.001;
constexpr double MAX_PERIOD_SECONDS = 1e9;

// Runs `step`; a failure that names no place is reported at `directive`.
template <class Step>
void at_directive(const ov_directive_t* directive, Step step) {
  try {
    step();
  } catch (const ov_error_t& error) {
    // An error that already names its place passes through unchanged, or the message would carry
    // two prefixes of file and line.
    if (is_conf_error(error.record())) {
      throw;
    }
    OV_CONF_ERROR(directive, "%s", exception_text(error.record()).c_str());
  }
}

// A directive that may stand only once, or NULL.
const ov_directive_t* find_single(const ov_directive_t* first, const char* keyword) {
  // A repeat is reported at the second occurrence. An empty argument fails too, so callers that
  // get a directive can count on some text in it.
  const ov_directive_t* directive = find_directive(first, keyword);
  if (directive != nullptr) {
    if (const ov_directive_t* second = find_directive(directive->next, keyword)) {
      OV_CONF_ERROR(second, "'%s' is already defined", keyword);
    }
    if (*directive->args == '\0') {
      OV_CONF_ERROR(directive, "'%s' needs a value", keyword);
    }
  }
  return directive;
}

ov_loglevel_t parse_log_level(const ov_directive_t* directive) {
  for (const auto level :
       {OV_LOGLEVEL_DEBUG, OV_LOGLEVEL_INFO, OV_LOGLEVEL_WARNING, OV_LOGLEVEL_ERROR}) {
    if (ov_iequals(directive->args, ov_loglevel_to_string(level))) {
      return level;
    }
  }
  OV_CONF_ERROR(directive, "'LogLevel' must be debug, info, warning or error");
}

int32_t parse_count(const ov_directive_t* directive) {
  const auto count = ov_parse_number<int32_t>(directive->args);
  if (!count || *count < 1 || *count > MAX_COUNT) {
    OV_CONF_ERROR(directive, "'%s' must be a number from 1 to %d", directive->keyword, MAX_COUNT);
  }
  return *count;
}

void apply_globals(const ov_directive_t* first) {
  // The names are all checked before the first setting is applied, so a misspelt one changes
  // nothing. Module is let through here because ov_standin_configure handles it.
  for (const ov_directive_t* each = first; each != nullptr; each = each->next) {
    const auto is = [each](const char* keyword) { return ov_iequals(each->keyword, keyword); };
    if (!is("CacheDir") && !is("LogLevel") && !is("EscapeGlobPatterns") && !is("Module")) {
      OV_CONF_ERROR(each, "unknown global directive '%s'", each->keyword);
    }
  }
  ov_ctx_t& ctx = the_host().ctx;
  // A setting that the text does not mention keeps the value it already has in `ctx`.
  if (const ov_directive_t* directive = find_single(first, "CacheDir")) {
    ctx.cachedir = ov_host_call(ov_cfg_unquote_string, directive, ctx.pool);
    at_directive(directive, [&] { cachedir_check(ctx.cachedir, ctx.pool); });
  }
  if (const ov_directive_t* directive = find_single(first, "LogLevel")) {
    ctx.loglevel = parse_log_level(directive);
  }
  if (const ov_directive_t* directive = find_single(first, "EscapeGlobPatterns")) {
    ctx.escape_glob_patterns = ov_host_call(ov_cfg_boolean, directive);
  }
}

// Plug-ins name directories after their instance.
void check_module_name(const ov_directive_t* section) {
  const std::string_view name = section->args;
  // Neither a dot nor a slash gets through, which matters to path_of in the configuration cache:
  // it puts the name into a file name.
  if (name.empty() || !std::all_of(name.begin(), name.end(),
                                   [](char c) { return ov_is_alnum(c) || c == '_' || c == '-'; })) {
    OV_CONF_ERROR(section, "a module needs a name of letters, digits, '_' and '-'");
  }
  // add_module registers each module before the next section is checked, so two equal names in one
  // text clash as well.
  if (ov_standin_find_module(section->args) != nullptr) {
    OV_CONF_ERROR(section, "module '%s' is already defined", section->args);
  }
}

const ov_module_descriptor_t* find_descriptor(const ov_directive_t* section,
                                              ov_standin_resolver_t resolver) {
  const ov_directive_t* plugin = find_single(section->first_child, "Plugin");
  if (plugin == nullptr) {
    OV_CONF_ERROR(section, "module '%s' has no 'Plugin'", section->args);
  }
  const ov_module_descriptor_t* descriptor = nullptr;
  // The resolver must yield a descriptor or fail, since the version is read from the result at
  // once.
  at_directive(plugin, [&] { descriptor = ov_host_call(resolver, plugin); });
  // Checked before anything else is read from the descriptor, because another interface version
  // may lay it out differently.
  if (descriptor->version != OV_MODULE_API_VERSION) {
    OV_CONF_ERROR(plugin, "plug-in '%s' has interface version %u, but this host has version %u",
                  plugin->args, descriptor->version, OV_MODULE_API_VERSION);
  }
  return descriptor;
}

void add_module(const ov_directive_t* section, ov_standin_resolver_t resolver) {
  check_module_name(section);
  const ov_module_descriptor_t* descriptor = find_descriptor(section, resolver);
  const ov_directive_t* buffer_size = find_single(section->first_child, "BufferSize");

  // The host owns the instance through `instances`, and the loop's member list only borrows the
  // pointer. That pointer stays valid as more modules are added, because the object has its own
  // place on the heap.
  instance_t& instance = *the_host().instances.emplace_back(std::make_unique<instance_t>());
  instance.loop = &the_host().loop;
  the_host().loop.members.push_back(&instance);
  instance.descriptor = descriptor;
  instance.section = section;
  instance.type = descriptor->type;
  instance.pool = ov_pool_create_child(the_host().ctx.pool);
  // Name, section and directives point into the tree instead of being copied, so the tree must
  // outlive the instance. That is why it is parsed into the host's own pool.
  instance.name = section->args;
  instance.directives = section->first_child;
  instance.input_bufsize = buffer_size != nullptr ? parse_count(buffer_size) : DEFAULT_BUFFER_SIZE;
  instance.output_bufsize = instance.input_bufsize;
  if (const ov_directive_t* limit = find_single(section->first_child, "QueueLimit")) {
    instance.queue_limit = static_cast<size_t>(parse_count(limit));
  }
  // Runs last, when the fields above are filled in, as the plug-in gets the instance itself. The
  // input reader and the calls are not resolved yet; link_module does that later.
  if (descriptor->config != nullptr) {
    const log_scope_t scope(&instance);
    at_directive(section, [&] { ov_host_call(descriptor->config, &instance); });
  }
}

periodic_call_t parse_every(std::string_view text, apr_pool_t* pool) {
  const auto seconds =
      ov_parse_number<double>(ov_take_while(text, [](char c) { return !ov_is_space(c); }));
  // The negated form also refuses NaN, for which both comparisons are false. A period of 0.5
  // passes and becomes 0.5 * 1000000 = 500000 microseconds.
  if (!seconds || !(*seconds >= MIN_PERIOD_SECONDS && *seconds <= MAX_PERIOD_SECONDS)) {
    OV_THROW("'Every' takes a positive number of seconds and a call");
  }
  // The number has been taken off the front of `text`, so what is left is the call.
  return {.call = call_parse(text, pool),
          .interval = static_cast<apr_interval_time_t>(*seconds * APR_USEC_PER_SEC),
          .due = 0};
}

// Resolves what refers to other modules, which may stand later in the file.
void link_module(instance_t& instance) {
  if (const ov_directive_t* reader = find_single(instance.directives, "InputType")) {
    instance.input_func = ov_module_input_func_lookup(reader->args);
    if (instance.input_func == nullptr) {
      OV_CONF_ERROR(reader, "there is no input reader '%s'", reader->args);
    }
  }
  // OnRecord and Every may be repeated, so the whole list is walked and the calls are kept in file
  // order.
  for (const ov_directive_t* each = instance.directives; each != nullptr; each = each->next) {
    at_directive(each, [&] {
      if (ov_iequals(each->keyword, "OnRecord")) {
        instance.on_record.push_back(call_parse(each->args, instance.pool));
        call_check_caller(instance.on_record.back(), instance);
      } else if (ov_iequals(each->keyword, "Every")) {
        instance.every.push_back(parse_every(each->args, instance.pool));
        call_check_caller(instance.every.back().call, instance);
      }
    });
  }
}

}  // namespace

bool ov_module_common_keyword(const char* keyword) {
  return std::any_of(std::begin(COMMON_KEYWORDS), std::end(COMMON_KEYWORDS),
                     [keyword](const char* common) { return ov_iequals(keyword, common); });
}

void ov_standin_configure(const char* text, size_t len, const char* filename,
                          ov_standin_resolver_t resolver) {
  ov_at_border([&] {
    host_t& host = the_host();
    const ov_directive_t* first = config_parse({text, len}, filename, host.ctx.pool);
    apply_globals(first);
    // Linking waits until all the sections are added. It starts at this index because modules from
    // an earlier call have had their turn, and a second one would append their calls again.
    const size_t first_new = host.instances.size();
    for (const ov_directive_t* section = find_directive(first, "Module"); section != nullptr;
         section = find_directive(section->next, "Module")) {
      add_module(section, resolver);
    }
    for (size_t i = first_new; i < host.instances.size(); ++i) {
      link_module(*host.instances[i]);
    }
  });
}
