// Comparing what a scan finds with the stored records, and reporting the differences.
#pragma once

#include <span>

#include "modules/input/hivewatch/hivewatch.h"

// NULL unless OpenSSL knows the digest and can compute it.
const EVP_MD* hivewatch_find_md(const char* name);

// The latest time in the store's records, or 0.
apr_time_t hivewatch_latest_time(ov_kvs_ctx_t& store);

// Makes every stored value count as not seen yet. `scan.scan_start` must be set.
void hivewatch_values_begin_scan(hivewatch_conf_t& conf);

// Reports the value if it has changed, and stores it as seen. A change reaches the store through
// `pending`. `digested` stands for the data, which has `size` bytes.
void hivewatch_valueprocess(ov_module_t* module, const std::string& path,
                            std::span<const uint8_t> digested, uint64_t size);

// After a complete scan: reports the values that it has not seen, whose removal waits in `pending`.
// False when it stopped, between two buckets of the store, with as many reports waiting as a slice
// may make; the next call goes on after the keys it has seen.
bool hivewatch_delete_detector(ov_module_t* module);
