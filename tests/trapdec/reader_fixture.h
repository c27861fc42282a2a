// A host in which an input module hands datagrams to trapdec instances.
#pragma once

#include <gmock/gmock.h>

#include "modules/extension/trapdec/trapdec.h"
#include "tests/fixture/test_host.h"
#include "tests/trapdec/messages.h"

class reader_fixture_t : public testing::Test {
 protected:
  ov_module_t* configure(const std::string& directives, const std::string& name = "snmp") {
    return host.configure(ov_trapdec_module, directives, name);
  }

  // Leaves in the log what this datagram caused.
  ov_record_ptr read(std::string_view datagram, const char* reader = "snmp") {
    host.clear_log();
    return host.read_datagram(input, reader, datagram);
  }

  // The record's fields, with "now" for the time of decoding.
  std::vector<std::string> fields(std::string_view datagram, const char* reader = "snmp") {
    const ov_record_ptr record = read(datagram, reader);
    if (!record) {
      return host.log();
    }
    EXPECT_GT(record->raw_event->len, 0U);
    EXPECT_EQ(record_value(*record, "EventTime")->datetime, host.now());
    ov_record_set_string(record.get(), "EventTime", "now");
    return record_fields(*record);
  }

  // Why the datagram gives no record, or else the last field of its record.
  std::string outcome(std::string_view datagram, const char* reader = "snmp") {
    if (const ov_record_ptr record = read(datagram, reader)) {
      return record_fields(*record).back();
    }
    constexpr std::string_view PREFIX = "ERROR couldn't process invalid SNMP packet; ";
    for (const std::string& line : host.log()) {
      if (line.starts_with(PREFIX)) {
        EXPECT_EQ(host.logged(PREFIX), 1U);
        return line.substr(PREFIX.size());
      }
    }
    return testing::PrintToString(host.log());
  }

  test_host_t host;
  ov_module_t* input = host.plain_module(OV_MODULE_TYPE_INPUT);
};
