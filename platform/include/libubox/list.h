/* SPDX-License-Identifier: ISC */
/* Doubly linked circular list with an embedded link, as libubox has it. */
#ifndef LIBUBOX_LIST_H
#define LIBUBOX_LIST_H

#include <stdbool.h>
#include <stddef.h>
#include "utils.h"

/* Links records into a ring through a list_head embedded in each, so adding and removing allocate
   nothing. The head is a bare list_head that belongs to no record, and an empty list is a head
   pointing at itself. A head must therefore be initialised before its first use. Walks end on
   returning to the head, and container_of turns a link back into its record. */
struct list_head {
	struct list_head *next;
	struct list_head *prev;
};

/* clang-format off: reads better than its output for these macros */
#ifndef container_of
#define container_of(ptr, type, member) ((type *) ((char *) (ptr) -offsetof(type, member)))
#endif

#define LIST_HEAD_INIT(name) \
	{ \
		&(name), &(name) \
	}
#undef LIST_HEAD
#define LIST_HEAD(name) struct list_head name = LIST_HEAD_INIT(name)
/* clang-format on */

static inline void INIT_LIST_HEAD(struct list_head *list)
{
	list->next = list;
	list->prev = list;
}

static inline bool list_empty(const struct list_head *head)
{
	return head->next == head;
}

/* prev and next must be neighbours; in an empty list both are the head, which ends up pointing at
   _new both ways. */
static inline void _list_add(struct list_head *_new, struct list_head *prev, struct list_head *next)
{
	next->prev = _new;
	_new->next = next;
	_new->prev = prev;
	prev->next = _new;
}

static inline void list_add(struct list_head *_new, struct list_head *head)
{
	_list_add(_new, head, head->next);
}

static inline void list_add_tail(struct list_head *_new, struct list_head *head)
{
	_list_add(_new, head->prev, head);
}

/* The NULL links mean a second list_del would dereference NULL, and list_empty on entry gives
   false. */
static inline void list_del(struct list_head *entry)
{
	entry->next->prev = entry->prev;
	entry->prev->next = entry->next;
	entry->next = NULL;
	entry->prev = NULL;
}

/* Leaves entry as a ring of its own, so deleting it again is harmless. */
static inline void list_del_init(struct list_head *entry)
{
	entry->next->prev = entry->prev;
	entry->prev->next = entry->next;
	INIT_LIST_HEAD(entry);
}

#define list_entry(ptr, type, field) container_of(ptr, type, field)
/* On an empty list this yields a pointer computed from the head, not a record. */
#define list_first_entry(ptr, type, field) list_entry((ptr)->next, type, field)
#define list_last_entry(ptr, type, field) list_entry((ptr)->prev, type, field)

#define list_for_each(p, head) for (p = (head)->next; p != (head); p = p->next)

#define list_for_each_safe(p, n, head) \
	for (p = (head)->next, n = p->next; p != (head); p = n, n = p->next)

#define list_for_each_entry(p, h, field) \
	for (p = list_first_entry(h, __typeof__(*p), field); &p->field != (h); \
	     p = list_entry(p->field.next, __typeof__(*p), field))

/* n is fetched before the body runs, so the body may unlink or free p, but not n. */
#define list_for_each_entry_safe(p, n, h, field) \
	for (p = list_first_entry(h, __typeof__(*p), field), \
	    n = list_entry(p->field.next, __typeof__(*p), field); \
	     &p->field != (h); p = n, n = list_entry(n->field.next, __typeof__(*n), field))

#endif
