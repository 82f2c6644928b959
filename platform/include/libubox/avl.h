/* SPDX-License-Identifier: ISC */
/*
 * Only the node type of libubox's AVL tree: bus objects embed it as their
 * first member, so their layout and initialisers depend on it. The in-process
 * bus links objects through the node's list member and needs no tree.
 */
#ifndef LIBUBOX_AVL_H
#define LIBUBOX_AVL_H

#include <stdbool.h>
#include "list.h"

struct avl_node {
	struct list_head list;
	struct avl_node *parent;
	struct avl_node *left;
	struct avl_node *right;
	const void *key;
	signed char balance;
	bool leader;
};

#endif
