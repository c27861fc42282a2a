// Builds signed requests from the queued records.

#include <cstdlib>

#include "common/support/clock.h"
#include "common/support/log.h"
#include "common/support/module.h"
#include "common/support/string.h"
#include "common/support/value.h"
#include "host/azure.h"
#include "modules/output/cloudout/cloudout.h"
#include "modules/output/cloudout/json/json.h"

namespace {

constexpr auto LOG_CATEGORY = OV_LOGMODULE_MODULE;

constexpr size_t DATE_BUFFER_SIZE = 128;

// A body is kept in pieces of about this size. With a piece for each record, a long queue would
// spend more time on allocations and cache misses than on its JSON.
constexpr size_t PIECE_SIZE = 64 << 10;

// The request that is being built.
struct batch_t {
  ov_http_message_ptr request;
  ov_record_t* first = nullptr;  // the records that its body holds
  ov_record_t* last = nullptr;
  std::string table_name;
  std::string piece;    // the end of the body, which the request does not hold yet
  uint64_t length = 0;  // of the body so far, without its closing bracket
};

// True when the record's table name differs from the current one, which it then becomes. Throws
// when the record has no valid one.
bool cloudout_update_table_name(ov_module_t* module, ov_record_t* record) {
  cloudout_conf_t& conf = cloudout_conf(module);
  if (conf.table_name_expr == nullptr) {
    return false;
  }
  ov_expr_eval_ctx_t eval_ctx;
  ov_expr_eval_ctx_init(&eval_ctx, record, module, nullptr);
  ov_evaluation_t value(&eval_ctx, conf.table_name_expr);
  if (!value->defined) {
    OV_THROW("'TableName' directive evaluated to undef");
  }
  if (value->type != OV_VALUE_TYPE_STRING) {
    OV_THROW("'TableName' directive evaluated to '%s', string type required",
             ov_value_type_to_string(value->type));
  }
  const std::string_view name = ov_string_view(value->string);
  if (!cloudout_is_table_name_valid(name)) {
    OV_THROW("'TableName' contains invalid characters");
  }
  const bool changed = conf.table_name && name != ov_string_view(conf.table_name.get());
  conf.table_name = value.take_string();
  return changed;
}

// Dates and signs a request whose body is complete. `table_name` must not lie in its headers.
void cloudout_prepare_headers(ov_module_t* module, ov_http_message_t* request,
                              std::string_view table_name) {
  const uint64_t content_length = cloudout_content_length(request);
  OV_ASSERT(content_length != 0);
  const cloudout_conf_t& conf = cloudout_conf(module);
  char date[DATE_BUFFER_SIZE];
  if (ov_azure_auth_get_x_ms_date(date, sizeof date) == 0) {
    OV_THROW("failed to get x-ms-date");
  }
  ov_string_ptr authorization(ov_host_call(ov_azure_generate_sentinel_key, conf.workspace_id.buf,
                                           conf.shared_key.buf, content_length, date));
  OV_ASSERT(authorization != NULL);
  ov_http_headers_t* headers = ov_http_message_get_headers(request);
  ov_http_set_header(headers, ov_string_make("Authorization"), std::move(authorization));
  ov_http_set_header(headers, ov_string_make("Log-Type"), ov_string_make(table_name));
  ov_http_set_header(headers, ov_string_make("x-ms-date"), ov_string_make(date));
}

void cloudout_append_json(std::string& body, ov_record_t* record) {
  const std::string_view text = ov_string_view(record->raw_event);
  if (text.empty()) {
    body += ov_string_view(ov_record_to_json_string_ex(record).get());
  } else if (json_is_object_text(text)) {
    body += text;
  } else {
    const ov_string_ptr escaped = ov_string_make(text);
    ov_string_checked(ov_string_escape_json(escaped.get()));
    body.append(R"({"raw_event": ")").append(ov_string_view(escaped.get())).append(R"("})");
  }
}

void hand_over_piece(batch_t& batch) {
  ov_http_message_append_string(batch.request.get(), ov_string_make(batch.piece).release(), false);
  batch.piece.clear();
}

void flush_batch(ov_module_t* module, batch_t& batch) {
  if (batch.request) {
    batch.piece += "]";
    hand_over_piece(batch);
    cloudout_prepare_headers(module, batch.request.get(), batch.table_name);
    cloudout_flight_add(cloudout_conf(module).flight, std::move(batch.request), batch.first,
                        batch.last);
    batch.length = 0;
  }
}

// False when the record is too large for any request, and has been taken from the queue. A request
// that it would make too large is closed first, so that it begins the next one.
bool add_record(ov_module_t* module, batch_t& batch, ov_record_t* record) {
  const cloudout_conf_t& conf = cloudout_conf(module);
  // The object goes straight into the piece, and is taken back out in the rare case that it does
  // not belong there.
  bool begins = !batch.request;
  const std::string_view separator = begins ? "[" : ",\n";
  batch.piece += separator;
  const size_t start = batch.piece.size();
  cloudout_append_json(batch.piece, record);
  const uint64_t size = batch.piece.size() - start;
  if (size + 2 >= CLOUDOUT_MAX_BODY_SIZE) {
    batch.piece.resize(start - separator.size());
    OV_LOG_ERROR("%s dropped a record of %" PRIu64
                 " bytes for table '%s': "
                 "a request must be smaller than %" PRIu64 " bytes",
                 module->name, size, conf.table_name->buf, CLOUDOUT_MAX_BODY_SIZE);
    ov_queue_remove(module, record);
    return false;
  }
  if (!begins && batch.length + separator.size() + size + 1 >= CLOUDOUT_MAX_BODY_SIZE) {
    const std::string json = batch.piece.substr(start);
    batch.piece.resize(start - separator.size());
    flush_batch(module, batch);
    batch.piece.append("[").append(json);
    begins = true;
  }
  if (begins) {
    batch.request = ov_http_message_new_request(&conf.method, nullptr, &conf.headers);
    batch.first = record;
    batch.table_name = ov_string_view(conf.table_name.get());
    batch.length = 1 + size;
  } else {
    batch.length += separator.size() + size;
  }
  batch.last = record;
  if (batch.piece.size() >= PIECE_SIZE) {
    hand_over_piece(batch);
  }
  return true;
}

}  // namespace

void cloudout_next_batch(ov_module_t* module) {
  cloudout_conf_t& conf = cloudout_conf(module);
  conf.signed_at = ov_now();
  batch_t batch;
  ov_record_t* last_kept = nullptr;
  while (ov_record_t* record = ov_module_logqueue_peek_batch_record(module, last_kept)) {
    bool table_changed = false;
    try {
      table_changed = cloudout_update_table_name(module, record);
    } catch (const ov_error_t& error) {
      // It could never be sent, and would hold up the records behind it.
      OV_LOG_ERROR("%s dropped a record: %s", module->name, error.what());
      ov_queue_remove(module, record);
      continue;
    }
    if (table_changed) {
      flush_batch(module, batch);
    }
    if (add_record(module, batch, record)) {
      last_kept = record;
    }
  }
  flush_batch(module, batch);
}

void cloudout_renew_signatures(ov_module_t* module) {
  cloudout_conf_t& conf = cloudout_conf(module);
  const apr_time_t now = ov_now();
  // A clock that has been set back leaves the date as far off as a long wait does.
  if (std::abs(now - conf.signed_at) <= CLOUDOUT_MAX_DATE_AGE) {
    return;
  }
  for (cloudout_request_t& request : conf.flight.requests) {
    const std::string table_name =
        ov_http_message_get_header_value(request.message.get(), "Log-Type")->buf;
    cloudout_prepare_headers(module, request.message.get(), table_name);
  }
  conf.signed_at = now;
}

uint64_t cloudout_content_length(const ov_http_message_t* request) {
  uint64_t length = 0;
  for (const ov_http_buffer_t* buffer : request->body) {
    length += buffer->len;
  }
  return length;
}
