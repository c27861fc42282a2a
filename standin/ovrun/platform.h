// What ovrun needs of the operating system beyond APR; there is a source file for each platform.
#pragma once

#include <apr_file_io.h>

#include <string>
#include <string_view>

#include "host/module.h"

// Has an interrupt, a termination request or a hang-up call ov_standin_request_stop.
void platform_init();

// The file of the plug-in `name`, in the program's own directory.
std::string platform_plugin_path(const std::string& name);

// Once, before the other two.
void platform_stdin_init(ov_module_t* module, apr_file_t* file);
// Sees to it that the module gets a read event, at the latest when standard input is ready.
void platform_stdin_await(ov_module_t* module);
// Appends what standard input has ready to `text`, without blocking: APR_EAGAIN when that is
// nothing.
apr_status_t platform_stdin_read(apr_file_t* file, std::string& text);

// Once, before the other two.
void platform_stdout_init(ov_module_t* module, apr_file_t* file);
// Writes to standard output what it takes of `bytes` now, and adds their count to `written`.
// Where the platform can poll standard output it never blocks; elsewhere it writes them all.
apr_status_t platform_stdout_write(apr_file_t* file, std::string_view bytes, size_t& written);
// Sees to it that the module gets an event, at the latest when standard output takes more.
void platform_stdout_await(ov_module_t* module);
