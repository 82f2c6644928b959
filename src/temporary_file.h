// SPDX-License-Identifier: ISC
// The temporary file of a child of run_as_service_account, which nothing
// leaves behind: neither a signal that ends the child nor a kill.
#ifndef FOTA_TEMPORARY_FILE_H
#define FOTA_TEMPORARY_FILE_H

#include <stddef.h>

// Creates the child's temporary file as mkstemp does (the template, at most
// max_temporary_path_length characters, becomes the path) and holds it until
// remove_temporary_file. Meanwhile SIGTERM, SIGINT and SIGHUP remove the
// file and end the child, and should the child be killed the parent removes
// it. The descriptor, or -1 with errno set.
constexpr size_t max_temporary_path_length = 63;
int create_temporary_file(char *path_template);
void remove_temporary_file();

#endif
