/* SPDX-License-Identifier: ISC */
/* Conversion between json-c documents or JSON text and blobmsg attributes. */
#ifndef LIBUBOX_BLOBMSG_JSON_H
#define LIBUBOX_BLOBMSG_JSON_H

#include <stdbool.h>
#include "blobmsg.h"

struct json_object;

bool blobmsg_add_object(struct blob_buf *b, struct json_object *obj);
bool blobmsg_add_json_element(struct blob_buf *b, const char *name, struct json_object *obj);
bool blobmsg_add_json_from_string(struct blob_buf *b, const char *str);

/* Returns the text to print for attr instead of its value, or NULL for the default. */
typedef const char *(*blobmsg_json_format_t)(void *priv, struct blob_attr *attr);

/*
 * With list true, attr's value is printed as a table whatever attr's type,
 * but as an array for an extended ARRAY; else attr is printed as one element,
 * with its name when it has one ("" when it fails blobmsg_check_attr). NULL
 * for a raw length under 4, and for an element alone with an empty payload.
 * indent < 0 prints one line without whitespace; indent >= 0 prints tab
 * indented text starting at that depth, at most 16 tabs deep. The result is
 * malloc'd.
 */
char *blobmsg_format_json_with_cb(struct blob_attr *attr, bool list, blobmsg_json_format_t cb,
				  void *priv, int indent);

static inline char *blobmsg_format_json(struct blob_attr *attr, bool list)
{
	return blobmsg_format_json_with_cb(attr, list, NULL, NULL, -1);
}

static inline char *blobmsg_format_json_indent(struct blob_attr *attr, bool list, int indent)
{
	return blobmsg_format_json_with_cb(attr, list, NULL, NULL, indent);
}

#endif
