// From the text of a configuration to its directive tree.

#include "common/support/ascii.h"
#include "common/support/string.h"
#include "standin/host/internal.h"

namespace {

constexpr std::string_view BYTE_ORDER_MARK = "\xef\xbb\xbf";

// Links directives in file order through `slot_`, which points at the pointer that the next one
// goes into: a section's first_child after an opening line, otherwise a next. Call finish after
// the last line, as it is what notices a section left open.
class tree_builder_t {
 public:
  tree_builder_t(const char* filename, apr_pool_t* pool)
      : filename_(ov_pool_copy(pool, filename)), pool_(pool) {}

  void add_line(std::string_view line) {
    // Counted before blank lines and comments are skipped, so that errors name the true line.
    ++line_number_;
    std::string_view text = ov_trim(line);
    if (text.empty() || text.front() == '#') {
      return;
    }
    const bool closes = ov_take_prefix(text, "</");
    const bool opens = !closes && ov_take_prefix(text, "<");
    const bool bracketed = (opens || closes) && text.ends_with('>');
    text.remove_suffix(bracketed ? 1 : 0);

    // Made before the checks because an error needs its keyword and place. A closing line gets one
    // as well, but it is not linked into the tree.
    ov_directive_t* directive = make_directive(line, text);
    if ((opens || closes) && !bracketed) {
      OV_CONF_ERROR(directive, "the line must end with '>'");
    }
    if (closes) {
      close_section(directive);
      return;
    }
    *slot_ = directive;
    slot_ = opens ? &directive->first_child : &directive->next;
    if (opens) {
      open_sections_.push_back(directive);
    }
  }

  ov_directive_t* finish() {
    if (!open_sections_.empty()) {
      OV_CONF_ERROR(open_sections_.back(), "<%s> is not closed", open_sections_.back()->keyword);
    }
    return first_;
  }

 private:
  // `text` is the part of `line` that holds keyword and argument.
  ov_directive_t* make_directive(std::string_view line, std::string_view text) {
    const std::string_view keyword = ov_take_while(text, [](char c) { return !ov_is_space(c); });
    const std::string_view args = ov_trim(text);
    auto* directive = ov_pool_new<ov_directive_t>(pool_);
    directive->keyword = ov_pool_copy(pool_, keyword);
    directive->args = ov_pool_copy(pool_, args);
    // Counts from 1 and works because `text` still points into `line`: in '  Port 80' the argument
    // starts at offset 7, hence column 8.
    directive->args_column = static_cast<int>(args.data() - line.data()) + 1;
    directive->filename = filename_;
    directive->line = line_number_;
    // The fields are C strings, so a NUL would silently cut them short.
    if (line.find('\0') != std::string_view::npos) {
      OV_CONF_ERROR(directive, "the line holds a NUL byte");
    }
    if (keyword.empty()) {
      OV_CONF_ERROR(directive, "the section has no name");
    }
    return directive;
  }

  void close_section(const ov_directive_t* end) {
    // Sections must close innermost first. The case of the name does not matter, but a closing
    // line with an argument is refused.
    if (open_sections_.empty() || !ov_iequals(open_sections_.back()->keyword, end->keyword) ||
        *end->args != '\0') {
      OV_CONF_ERROR(end, "unexpected </%s>", end->keyword);
    }
    slot_ = &open_sections_.back()->next;
    open_sections_.pop_back();
  }

  const char* filename_;
  apr_pool_t* pool_;
  int line_number_ = 0;
  ov_directive_t* first_ = nullptr;
  ov_directive_t** slot_ = &first_;  // where the next directive is linked
  std::vector<ov_directive_t*> open_sections_;
};

}  // namespace

ov_directive_t* config_parse(std::string_view text, const char* filename, apr_pool_t* pool) {
  tree_builder_t builder(filename, pool);
  ov_take_prefix(text, BYTE_ORDER_MARK);
  // The body runs at least once, so an empty text counts as one blank line, and a last line
  // without a newline is still read.
  do {
    builder.add_line(ov_take_while(text, [](char c) { return c != '\n'; }));
  } while (ov_take_prefix(text, "\n"));
  return builder.finish();
}
