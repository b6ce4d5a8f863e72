/*
 * lists.cpp: the singly linked list LL_LIST. Nodes are allocated by the
 * list; the data they point to belongs to the caller. The cursor is the
 * node last returned or added.
 */
#include <string.h>

#include "frame.h"

/* Allocates one zero-filled node; null when out of memory. */
static LL_NODE *NewInit(void) {
  LL_NODE *node = (LL_NODE *)d_alloc(sizeof(LL_NODE));
  if (node != NULL)
    memset(node, 0, sizeof(*node));
  return node;
}

extern "C" {

int32_t ll_access(LL_LIST *list) {
  list->cursor = NULL;
  return list->head != NULL && list->tail != NULL ? 1 : 0;
}

void **ll_first(LL_LIST *list) {
  list->cursor = list->head;
  return list->cursor != NULL ? &list->cursor->data : NULL;
}

void **ll_next(LL_LIST *list) {
  if (list->cursor == NULL)
    return ll_first(list);
  list->cursor = list->cursor->next;
  return list->cursor != NULL ? &list->cursor->data : NULL;
}

int32_t ll_append(LL_LIST *list, void *data) {
  LL_NODE *node = NewInit();
  if (node == NULL)
    return dberr(S_NOMEMORY);
  node->data = data;
  if (list->tail != NULL)
    list->tail->next = node;
  else
    list->head = node;
  list->tail = node;
  list->cursor = node;
  return 0;
}

int32_t ll_prepend(LL_LIST *list, void *data) {
  LL_NODE *node = NewInit();
  if (node == NULL)
    return dberr(S_NOMEMORY);
  node->data = data;
  node->next = list->head;
  list->head = node;
  if (list->tail == NULL)
    list->tail = node;
  list->cursor = node;
  return 0;
}

void ll_deaccess(LL_LIST *list) { list->cursor = NULL; }

void ll_free(LL_LIST *list) {
  LL_NODE *node = list->head;
  while (node != NULL) {
    LL_NODE *next = node->next;
    d_free(&node);
    node = next;
  }
  list->head = NULL;
  list->tail = NULL;
  list->cursor = NULL;
}

}  /* extern "C" */
