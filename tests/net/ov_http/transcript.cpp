/*
 * Turns what the multipart parser and the HTTP parser report into plain text, so that runs over
 * the same bytes cut in different places can be compared as strings. For multipart input the
 * callbacks append to one recording_t, which they reach through the parser's data pointer; a name
 * or a value may come in several pieces, and its closing mark is written only when something else
 * follows. For HTTP input a list of reads goes through one parser, and each completed message is
 * described.
 */
#include "tests/net/ov_http/transcript.h"

#include "common/net/ov_http/multipart.h"
#include "common/support/string.h"

namespace {

// What the callbacks of one run share. A value is open from its first piece until the next name,
// the next sign or the end of the run.
struct recording_t {
  std::string text;
  std::string name;  // held back until a value follows: a line without a colon is not a header
  bool in_value = false;
};

recording_t& recording_of(ov_multipart_parser_t* parser) {
  return *static_cast<recording_t*>(ov_multipart_parser_get_data(parser));
}

// Callers need not know whether a value is open: the exchange clears the flag and gives its old
// state, so each value gets one ';' and a second call adds nothing.
void end_value(recording_t& recording) {
  if (std::exchange(recording.in_value, false)) {
    recording.text += ';';
  }
}

int record_name(ov_multipart_parser_t* parser, std::string_view bytes) {
  end_value(recording_of(parser));
  recording_of(parser).name += bytes;
  return 0;
}

int record_value(ov_multipart_parser_t* parser, std::string_view bytes) {
  recording_t& recording = recording_of(parser);
  // Only the first piece of a value moves the held name into the text. The name "A" and the pieces
  // "b" and "c" give "A=b" and then "A=bc"; the ';' waits for end_value.
  if (!std::exchange(recording.in_value, true)) {
    recording.text += std::exchange(recording.name, "") + '=';
  }
  recording.text += bytes;
  return 0;
}

int record_data(ov_multipart_parser_t* parser, std::string_view bytes) {
  recording_of(parser).text += bytes;
  return 0;
}

template <char Sign>
int record_sign(ov_multipart_parser_t* parser) {
  recording_t& recording = recording_of(parser);
  end_value(recording);
  // A name that never got a value is dropped here, or it would become the start of the next part's
  // first header.
  recording.name.clear();
  recording.text += Sign;
  return 0;
}

constexpr ov_multipart_callbacks_t RECORDER = {record_name,      record_value,     record_data,
                                               record_sign<'<'>, record_sign<'|'>, record_sign<'>'>,
                                               record_sign<'.'>};

}  // namespace

reads_t split(std::string_view bytes, size_t first, size_t step) {
  reads_t reads;
  // "abcdef" with 1 and 2 gives "a", "bc", "de" and "f". A `first` of 0 only skips a round, but
  // `step` must be above 0, or the loop would not end while bytes are left.
  for (size_t size = first; !bytes.empty(); size = step) {
    if (const std::string_view read = bytes.substr(0, size); !read.empty()) {
      reads.emplace_back(read.begin(), read.end());
      bytes.remove_prefix(read.size());
    }
  }
  return reads;
}

std::string multipart_transcript(std::string_view delimiter, const reads_t& reads) {
  recording_t recording;
  const ov_multipart_parser_ptr parser = ov_multipart_parser_new(delimiter, &RECORDER);
  ov_multipart_parser_set_data(parser.get(), &recording);
  size_t position = 0;
  for (const std::vector<char>& read : reads) {
    const size_t consumed = ov_multipart_parser_execute(parser.get(), {read.data(), read.size()});
    position += consumed;
    // Taking less than was given means that the parser stopped. The position counts across reads:
    // 4 bytes of the first and 2 of the second give "!6".
    if (consumed < read.size()) {
      end_value(recording);
      return recording.text + '!' + std::to_string(position);
    }
  }
  end_value(recording);
  return recording.text;
}

std::vector<std::string> entries_of(ov_http_request_t* http) {
  std::vector<std::string> entries;
  for (const ov_string_t* entry = ov_http_payload_begin(http); entry != nullptr;
       entry = ov_http_payload_next(http)) {
    entries.emplace_back(ov_string_view(entry));
  }
  return entries;
}

std::string describe(const ov_http_request_t& http) {
  std::string text = std::to_string(ov_http_status_code(&http)) + ' ';
  for (const ov_http_header_field_t& field : http.headers) {
    text += field.name + '=' + field.value + ';';
  }
  if (http.payload != nullptr) {
    for (const ov_http_payload_entry_t& entry : http.payload->entries) {
      text.append("[").append(ov_string_view(entry.entry.get())).append("]");
      if (entry.part_content_length != nullptr) {
        text += ov_string_view(entry.part_content_length.get());
      }
    }
  }
  return text;
}

std::vector<std::string> http_transcript(int type, reads_t reads) {
  reads.emplace_back();  // the end of the connection
  std::vector<std::string> transcript;
  const ov_http_parser_ptr parser = ov_http_parser_new(type);
  ov_http_request_ptr message;
  try {
    for (std::vector<char>& read : reads) {
      ov_input_t input = input_over(read);
      // The body runs before the test, because the empty last read has to reach the parser too. A
      // read with several messages goes round until its bytes are used up.
      do {
        const ov_http_parser_result_t result = ov_http_parse_input(parser.get(), &message, &input);
        if (result == OV_HTTP_PARSER_FAILED) {
          transcript.emplace_back("failed");
          return transcript;
        }
        if (result == OV_HTTP_PARSER_COMPLETE) {
          transcript.push_back(describe(*message));
        }
      } while (input.buflen > 0);
    }
  } catch (const ov_error_t& error) {
    transcript.emplace_back(error.what());
  }
  return transcript;
}

ov_input_t input_over(std::vector<char>& bytes) {
  ov_input_t input{};
  input.buf = bytes.data();
  // The input only points into `bytes`, which must outlive it and keep its size.
  input.bufsize = input.buflen = static_cast<int32_t>(bytes.size());
  return input;
}
